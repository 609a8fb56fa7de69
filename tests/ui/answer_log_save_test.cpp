// "回答保存(F3)": the verdict of the current card written into the workbook's
// answer-log sheet, the saved-verdict text and its clearing, and the refusals.
#include <xlsxwriter.h>

#include <QElapsedTimer>

#include "study_fixture.h"
#include "workbook/openpyxl_reader.h"

namespace rz::ui {
namespace {

using rz::testing::openpyxl_rows;
using rz::testing::PyRow;

// Saves verdicts with F3 into a real workbook and reads the answer-log sheet back to check them.
// SetUp() writes the question sheet with libxlsxwriter, then each test opens the window on the
// same cards, judges with F1 and saves. Results are checked on three sides: the result line, the
// message boxes and the workbook itself. A save needs an earlier F1, and a refused or failed save
// must leave the result line as it was.
class AnswerLogSaveTest : public StudyWindowTest {
  protected:
    void SetUp() override {
        profile_ = all_on_profile();
        // The question sheet of the window's cards, written by an independent writer.
        lxw_workbook* book = workbook_new(workbook().c_str());
        lxw_worksheet* sheet = workbook_add_worksheet(book, "基礎");
        const char* header[] = {"No.", "問題", "正解"};
        for (int c = 0; c < 3; ++c) worksheet_write_string(sheet, 0, c, header[c], nullptr);
        int r = 1;
        for (const auto& card : three_cards()) {
            // The temporary string lives until the call returns, which is long enough for the C
            // function to use its pointer.
            worksheet_write_string(sheet, r, 0, std::string(card->question_no).c_str(), nullptr);
            worksheet_write_string(sheet, r, 1, std::string(card->question).c_str(), nullptr);
            worksheet_write_string(sheet, r, 2, std::string(card->answer).c_str(), nullptr);
            ++r;
        }
        // libxlsxwriter creates the file on closing, so no test could open the workbook before
        // this succeeds.
        ASSERT_EQ(workbook_close(book), LXW_NO_ERROR);
    }

    std::filesystem::path workbook() const { return dir() / "RodevEzore.xlsx"; }
    std::vector<PyRow> log_rows() const { return openpyxl_rows(workbook(), "回答シート"); }
    // Gives the first error box as "title: text", or an empty string if there is none, so a failed
    // comparison prints the actual message.
    std::string error_text() const {
        for (const auto& b : boxes_->shown) {
            if (b.kind == "error") return b.title + ": " + b.text;
        }
        return {};
    }
};

// Cells read back carry their type: "s:" for text, "n:" for a number, and an empty string for an
// empty cell.
constexpr const char* kStamp = "s:2025-01-31 08:05:09";

TEST_F(AnswerLogSaveTest, F3AfterF1WritesTheRecordAndClearsTheLine900MsLater) {
    open(three_cards());
    type_answer("東京都");
    press(Qt::Key_F1);
    // Started before the save, so it never reads less than the save's timer.
    QElapsedTimer since_press;
    since_press.start();
    press(Qt::Key_F3);
    EXPECT_EQ(error_text(), "");
    EXPECT_EQ(result(), "💾 正解保存：No.1");
    // Still shown well before 900 ms (the line is read before the clock, and
    // the timer can only fire while events are processed), gone after.
    QTest::qWait(std::max<int>(0, 600 - static_cast<int>(since_press.elapsed())));
    const std::string mid = result();
    // On a slow machine the line may rightly be gone by now, so it is checked only if under 800 ms
    // have passed.
    if (since_press.elapsed() < 800) {
        EXPECT_EQ(mid, "💾 正解保存：No.1");
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return result().empty(); }, 3000));
    EXPECT_GE(since_press.elapsed(), 850);  // a coarse timer may fire a little early
    EXPECT_EQ(result(), "");

    const auto rows = log_rows();
    // Two heading rows, field names and then Japanese titles, come before the first record.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0],
              (PyRow{"s:source_sheet", "s:question_no", "s:judge", "s:question", "s:answer",
                     "s:subject", "s:mistakes", "s:consecutive_ok", "s:last_miss", "s:last_ok"}));
    EXPECT_EQ(rows[1][0], "s:シート名");
    // A first correct answer gives 0 mistakes, a run of 1, no last miss and the stamp as last
    // success.
    EXPECT_EQ(rows[2], (PyRow{"s:基礎", "s:1", "s:○", "s:日本の首都は？", "s:東京都", "", "n:0",
                              "n:1", "", kStamp}));
}

TEST_F(AnswerLogSaveTest, TheClearingOutlivesALaterCardDisplay) {
    open(three_cards());
    type_answer("大阪");
    press(Qt::Key_F1);
    press(Qt::Key_F3);
    EXPECT_EQ(result(), "💾 不正解保存：No.1");
    // Moving on does not cancel the clearing started by the save, so it also wipes the verdict of
    // card 2 below.
    press(Qt::Key_F8);
    type_answer("3776m");
    press(Qt::Key_F1);
    EXPECT_EQ(result(), "✅ 正解！");
    EXPECT_TRUE(QTest::qWaitFor([&] { return result().empty(); }, 3000));
    EXPECT_EQ(result(), "");
    const auto rows = log_rows();
    ASSERT_EQ(rows.size(), 3u);
    // The answer column holds the card's answer, not the reply 大阪. A miss gives 1 mistake, a run
    // of 0 and the stamp under last_miss.
    EXPECT_EQ(rows[2], (PyRow{"s:基礎", "s:1", "s:×", "s:日本の首都は？", "s:東京都", "", "n:1",
                              "n:0", kStamp}));
}

TEST_F(AnswerLogSaveTest, NoSaveBeforeF1AndTheFileStaysByteIdentical) {
    // Read before open(), so that a change made by merely opening the window would show too.
    const auto before = ui::read_text(workbook());
    open(three_cards());
    press(Qt::Key_F3);
    press(Qt::Key_F10);  // self-graded, still not judged by F1
    EXPECT_EQ(result(), "✅ 正解！（自己採点）");
    press(Qt::Key_F3);
    ASSERT_EQ(boxes_->shown.size(), 2u);
    for (const auto& b : boxes_->shown) {
        EXPECT_EQ(b.kind, "info");
        EXPECT_EQ(b.title, "情報");
        EXPECT_EQ(b.text, "先に「回答(F1)」で判定してください（保存は判定後のみ）。");
    }
    EXPECT_EQ(result(), "✅ 正解！（自己採点）");
    EXPECT_EQ(ui::read_text(workbook()), before);
}

TEST_F(AnswerLogSaveTest, SelfGradedAfterF1SavesTheOverridingVerdict) {
    open(three_cards());
    type_answer("大阪");
    press(Qt::Key_F1);
    press(Qt::Key_F10);
    press(Qt::Key_F3);
    EXPECT_EQ(result(), "💾 正解保存：No.1");
    const auto rows = log_rows();
    ASSERT_EQ(rows.size(), 3u);
    // The sheet takes the self-graded verdict, not the wrong one from F1, and the run in column 7
    // counts it as a success.
    EXPECT_EQ(rows[2][2], "s:○");
    EXPECT_EQ(rows[2][7], "n:1");
}

TEST_F(AnswerLogSaveTest, FailuresShowTheSaveErrorBoxAndKeepTheLine) {
    open(three_cards());
    type_answer("東京都");
    press(Qt::Key_F1);

    // Open in a spreadsheet program elsewhere: its lock file is beside the workbook.
    const auto lock = dir() / ".~lock.RodevEzore.xlsx#";
    // The second field names the user holding the file, and the error box must pass that name on.
    write_text(lock, ",someone,host,31.01.2025 08:00,file:///home/someone/.config/libreoffice/4;");
    const auto before = ui::read_text(workbook());
    press(Qt::Key_F3);
    EXPECT_EQ(result(), "✅ 正解！");
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].title, "保存エラー");
    EXPECT_NE(boxes_->shown[0].text.find("someone"), std::string::npos) << boxes_->shown[0].text;
    EXPECT_EQ(ui::read_text(workbook()), before);
    // Without this the next save could fail on the lock again instead of on the missing workbook.
    std::filesystem::remove(lock);

    // The workbook has gone.
    std::filesystem::remove(workbook());
    // The failed save left the card judged, so F3 tries again rather than asking for F1 first.
    press(Qt::Key_F3);
    ASSERT_EQ(boxes_->shown.size(), 2u);
    EXPECT_EQ(boxes_->shown[1].title, "保存エラー");
    EXPECT_EQ(boxes_->shown[1].text, "Excelファイルが見つかりません: " + book_text());
    EXPECT_EQ(result(), "✅ 正解！");
}

TEST_F(AnswerLogSaveTest, TheLiteEditionOffersNoSave) {
    // Replaces the full profile from SetUp(), and must do so before open().
    profile_ = lite_profile();
    const auto before = ui::read_text(workbook());
    open(three_cards());
    type_answer("東京都");
    press(Qt::Key_F1);
    press(Qt::Key_F3);
    // F3 is silent here: neither a save nor the box that asks for a judgement.
    EXPECT_TRUE(boxes_->shown.empty());
    EXPECT_EQ(result(), "✅ 正解！");
    EXPECT_EQ(ui::read_text(workbook()), before);
}

}  // namespace
}  // namespace rz::ui
