// Sheet switching from the chooser: what is replaced, what stays, and the
// failures that leave the previous deck in use. The workbook is written with
// libxlsxwriter and rewritten where a test needs the file to change.
#include <QComboBox>
#include <QGroupBox>

#include "image_files.h"
#include "study_fixture.h"
#include "workbook/book_writer.h"
#include "workbook/question_sheets.h"

namespace rz::ui {
namespace {

using testing::Cell;
using testing::SheetRow;
using testing::SheetRows;

// Runs the window against a real four-sheet workbook and checks what a pick in the sheet chooser
// does to the deck, the counts, the title and the record files. The fixture writes the book, loads
// 基礎 and opens the window on it; choose() then drives the combo box, and results are read through
// the probe, the recorded boxes and the files on disk. The profile has to be set before the window
// is built, so SetUp does it, and each test runs once with the switches off and once with them on.
SheetRows sheet(const std::string& name, const std::vector<std::vector<std::string>>& rows) {
    return testing::text_sheet(
        name, {"No", "問題", "解答", "問題画像", "解答画像", "解説", "語呂", "科目", "論点"}, rows);
}

// The argument changes only the first question of 基礎, so a test can rewrite the file and tell new
// content from old. The one row of 空 has an answer but a blank question, which leaves that sheet
// without cards. The last sheet's name really has a blank at each end.
std::vector<SheetRows> book(const std::string& first_question = "日本の首都は？") {
    return {sheet("基礎", {{"1", first_question, "東京都"},
                           {"2", "富士山の高さは？", "3776m"},
                           {"3", "琵琶湖がある県は？", "滋賀県"}}),
            sheet("応用", {{"A1", "応用問題1", "答1", "images/q.png", "", "", "", "", "論点甲"},
                           {"A2", "応用問題2", "答2"}}),
            sheet("空", {{"9", "", "答だけ"}}), sheet(" 端 ", {{"E1", "端の問題", "端の答"}})};
}

class SheetSwitchTest : public StudyWindowTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override { profile_ = GetParam() ? all_on_profile() : lite_profile(); }

    fs::path book_path() const { return dir() / "RodevEzore.xlsx"; }

    // The file is written before load_cards reads it. args_for() fills in the same file name and
    // 基礎 as the source sheet, so the loaded cards, the path and the sheet name must be changed
    // together.
    RodevezoreApp* open_book(bool random = false) {
        testing::write_book(book_path(), book());
        StudyArgs a = args_for(workbook::load_cards(book_path(), "基礎"));
        a.random = random;
        return open(std::move(a));
    }

    QComboBox* chooser() const { return window_->findChild<QComboBox*>("sheet_combo"); }

    // Picks an entry as the user does.
    void choose(const std::string& entry) {
        // findText gives -1 for an entry that is not listed. The ASSERT then leaves only this
        // helper, and the calling test goes on.
        const int i = chooser()->findText(QString::fromStdString(entry));
        ASSERT_GE(i, 0) << entry;
        chooser()->setCurrentIndex(i);
        // Qt emits activated only for a user's pick, not for setCurrentIndex, so it is sent by
        // hand. This also makes picking the entry already shown count as a pick.
        emit chooser()->activated(i);
    }

    std::string question() { return probe().question_box()->toPlainText().toStdString(); }
    std::string title() const { return window_->windowTitle().toStdString(); }
    std::string errors() const {
        std::string all;
        for (const auto& b : boxes_->shown) all += b.kind + ":" + b.title + ":" + b.text + "\n";
        return all;
    }
};

TEST_P(SheetSwitchTest, SwitchReplacesTheDeckResetsTheRunAndComesBackToTheLastCard) {
    // Card A1 names images/q.png, so the picture is in place before its sheet is shown.
    draw_image(dir() / "images" / "q.png", 100, 50, Qt::red);
    open_book();
    EXPECT_EQ(probe().sheet_names(), (std::vector<std::string>{"基礎", "応用", "空", "端"}));
    press(Qt::Key_F8);
    type_answer(QStringLiteral("3776m"));
    press(Qt::Key_F1);
    // A count of 1 here gives the 0 expected after the switch its meaning.
    ASSERT_EQ(probe().correct_count(), 1);

    choose("応用");
    EXPECT_TRUE(boxes_->shown.empty()) << errors();
    EXPECT_EQ(title(), "暗記カード Ver1.00 - RodevEzore.xlsx [応用]");
    EXPECT_EQ(probe().cards().size(), 2u);
    EXPECT_EQ(question(), "応用問題1");
    EXPECT_EQ(probe().correct_count(), 0);
    EXPECT_FALSE(probe().checked());
    EXPECT_EQ(
        status(),
        "No:A1   1 / 2   ○:0   ✕:0   正答率:0.0%   回答進捗:0/2 (0.0%)   正解進捗:0/2 (0.0%)");
    // The new sheet's image index and panel; its own progress log.
    auto* panel = window_->findChild<QGroupBox*>("question_image_frame");
    EXPECT_TRUE(panel->isVisible());
    if (GetParam()) {
        EXPECT_EQ(probe().topic_label()->text().toStdString(), "論点甲");
    }
    // F1 with an empty answer box is still a judgement, enough to create the log of 応用. The F8
    // after it leaves that sheet on A2, which the last switch expects.
    press(Qt::Key_F1);
    EXPECT_TRUE(read_text(log_path("応用")).has_value());
    press(Qt::Key_F8);

    // Back to the first sheet: on the card shown last there.
    choose("基礎");
    // F8 had moved 基礎 to card 2 before the first switch. That card has no picture, so the panel
    // must hide again.
    EXPECT_EQ(probe().current_no(), "2");
    EXPECT_EQ(question(), "富士山の高さは？");
    EXPECT_FALSE(panel->isVisible());
    choose("応用");
    EXPECT_EQ(probe().current_no(), "A2");
    EXPECT_TRUE(boxes_->shown.empty()) << errors();
}

TEST_P(SheetSwitchTest, SameSheetAgainReloadsTheFileAndResetsTheCounts) {
    open_book();
    press(Qt::Key_F8);
    press(Qt::Key_F8);
    press(Qt::Key_F1);
    ASSERT_EQ(probe().wrong_count(), 1);
    // The file changes under the open window. Two steps back from card 3 then reach card 1, whose
    // new text proves the sheet was read again.
    testing::write_book(book_path(), book("日本の首都はどこ？（改）"));

    choose("基礎");
    EXPECT_TRUE(boxes_->shown.empty()) << errors();
    EXPECT_EQ(probe().current_no(), "3");  // the card that was shown
    EXPECT_EQ(probe().wrong_count(), 0);
    EXPECT_TRUE(status().starts_with("No:3   3 / 3   ○:0   ✕:0   "));
    press(Qt::Key_F7);
    press(Qt::Key_F7);
    EXPECT_EQ(question(), "日本の首都はどこ？（改）");
}

TEST_P(SheetSwitchTest, FailuresKeepThePreviousDeck) {
    open_book();
    press(Qt::Key_F8);
    // Clears the boxes first, so the one box counted belongs to this try. choose() has already
    // moved the combo box to the failing entry, so the check for 基礎 shows that the window set it
    // back. Being on card 2 rather than card 1 would expose a deck that was reloaded from its
    // start.
    const auto keeps_deck = [&](const std::string& entry, const std::string& message) {
        boxes_->shown.clear();
        choose(entry);
        ASSERT_EQ(boxes_->shown.size(), 1u) << entry;
        EXPECT_EQ(boxes_->shown[0].kind, "error");
        EXPECT_EQ(boxes_->shown[0].title, "エラー");
        EXPECT_EQ(boxes_->shown[0].text, message);
        EXPECT_EQ(probe().current_no(), "2");
        EXPECT_EQ(probe().cards().size(), 3u);
        EXPECT_EQ(title(), "暗記カード Ver1.00 - RodevEzore.xlsx [基礎]");
        EXPECT_EQ(chooser()->currentText().toStdString(), "基礎");
    };
    keeps_deck("空", "カードが0件です。");
    // The workbook lost a sheet after the chooser was filled.
    auto sheets = book();
    // Index 1 is 応用. The chooser still lists it, so the pick gets as far as the file.
    sheets.erase(sheets.begin() + 1);
    testing::write_book(book_path(), sheets);
    keeps_deck("応用", "Worksheet named '応用' not found");
    std::filesystem::remove(book_path());
    keeps_deck("応用", "Excelファイルが見つかりません: " + book_text());
}

TEST_P(SheetSwitchTest, SheetNamedWithBlanksAtItsEndsIsFoundByItsListedName) {
    open_book();
    choose("端");
    EXPECT_TRUE(boxes_->shown.empty()) << errors();
    EXPECT_EQ(question(), "端の問題");
    // The title keeps the blanks of the real sheet name, while the chooser entry and the records
    // below use 端.
    EXPECT_EQ(title(), "暗記カード Ver1.00 - RodevEzore.xlsx [ 端 ]");
    press(Qt::Key_F1);
    if (GetParam()) probe().button("bookmark_button")->click();

    // Every record of the sheet files it under the one name its deck key has.
    const std::string book = book_text();
    EXPECT_EQ(read_text(dir() / "RodevEzoreShiori.dat"),
              "CURRENT," + book + ",端,0\r\n" +
                  (GetParam() ? "BOOKMARK," + book + ",端,0\r\n" : std::string()));
    // This file has one line per sheet with the card's number, where the other one has a position
    // counted from 0: E1 here is 0 there.
    EXPECT_EQ(read_text(dir() / "RodevEzoreLastPosition.dat"),
              book + ",基礎,1,2025-01-31 08:05:09\r\n" + book + ",端,E1,2025-01-31 08:05:09\r\n");
    EXPECT_TRUE(read_text(log_path("端")).has_value());

    choose("基礎");
    EXPECT_EQ(question(), "日本の首都は？");
    // Back on the sheet: its position and bookmark are found again.
    choose("端");
    EXPECT_EQ(probe().current_no(), "E1");
    if (GetParam()) {
        EXPECT_TRUE(probe().window()->is_current_bookmarked());
    }
}

TEST_P(SheetSwitchTest, RandomAndReverseModeStay) {
    open_book(true);
    probe().button("reverse_button")->click();
    choose("応用");
    EXPECT_TRUE(probe().random_mode());
    EXPECT_TRUE(probe().reverse_mode());
    EXPECT_EQ(probe().mode_label()->text().toStdString(), "ランダム出題");
    // Reversed: the answer column is the question.
    const std::string no = probe().current_no();
    // The shuffle may put either card first, so the expected text follows from the card number
    // shown.
    EXPECT_EQ(question(), no == "A1" ? "答1" : "答2");
    EXPECT_EQ(probe().cards().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Editions, SheetSwitchTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "all_on" : "lite";
                         });

}  // namespace
}  // namespace rz::ui
