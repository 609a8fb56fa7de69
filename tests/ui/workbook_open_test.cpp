// Workbooks of the user's own: another one opened with Ctrl+O (the chooser
// answered through its seam) or dropped on the window, remembered in the
// settings file; relative images found beside the workbook; and the
// workbook in use read again when an independent writer (libxlsxwriter)
// changes it, in place or by writing a new file and renaming it over.
#include <QComboBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QMimeData>
#include <QUrl>

#include "config/ini.h"
#include "config/settings.h"
#include "image_files.h"
#include "study_fixture.h"
#include "ui/image_panel.h"
#include "ui/workbook_watcher.h"
#include "workbook/book_writer.h"
#include "workbook/openpyxl_reader.h"
#include "workbook/question_sheets.h"

namespace rz::ui {
namespace {

namespace fs = std::filesystem;
using testing::Cell;
using testing::SheetRow;
using testing::SheetRows;

// A question sheet: header, then one row per card (number, question, answer,
// question image).
SheetRows sheet(const std::string& name, const std::vector<std::vector<std::string>>& rows) {
    return testing::text_sheet(name, {"No", "問題", "解答", "問題画像"}, rows);
}

// Cards 1..n of the sheet 基礎.
std::vector<SheetRows> numbered_book(int n, const std::string& image = {}) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= n; ++i)
        rows.push_back(
            {std::to_string(i), "問" + std::to_string(i), "答" + std::to_string(i), image});
    return {sheet("基礎", rows)};
}

std::vector<SheetRows> other_book() {
    return {
        sheet("単語", {{"W1", "apple", "りんご"}, {"W2", "dog", "犬"}}),
        sheet("文法", {{"G1", "過去形", "ed"}, {"G2", "進行形", "ing"}, {"G3", "受動態", "be"}})};
}

class WorkbookOpenTest : public StudyWindowTest, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        profile_ = GetParam() ? all_on_profile() : lite_profile();
        write_text(ini(), config::default_settings_text());
        fs::create_directories(elsewhere());
    }

    fs::path book_path() const { return dir() / "RodevEzore.xlsx"; }
    fs::path ini() const { return dir() / "MorvexLite.ini"; }
    // A folder away from the program directory, as a USB stick would be.
    fs::path elsewhere() const { return dir() / "stick"; }

    RodevezoreApp* open_book(int cards = 3) {
        testing::write_book(book_path(), numbered_book(cards));
        return open(args_for(workbook::load_cards(book_path(), "基礎")));
    }

    // Opens the window with the chooser answering `answer` (nullopt: cancelled).
    RodevezoreApp* open_with_chooser(std::optional<fs::path> answer) {
        testing::write_book(book_path(), numbered_book(3));
        StudyEnvironment env;
        env.program_dir = dir();
        env.boxes = boxes_;
        // A second further at every look: the last-position records tell
        // which sheet was shown last.
        env.now = [t = std::make_shared<int>(0)] {
            return fixed_time() + std::chrono::seconds(++*t);
        };
        env.random_seed = 7;
        env.choose_workbook = [this, answer](QWidget*, const fs::path& start) {
            chooser_started_in_.push_back(start);
            return answer;
        };
        window_ =
            new RodevezoreApp(args_for(workbook::load_cards(book_path(), "基礎")), profile_, env);
        probe_.emplace(window_.data());
        window_->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window_));
        window_->activateWindow();
        QApplication::setActiveWindow(window_);
        return window_;
    }

    void press_ctrl_o() {
        if (!QApplication::activeWindow()) {
            window_->activateWindow();
            QApplication::setActiveWindow(window_);
            EXPECT_TRUE(QTest::qWaitForWindowActive(window_, 1000));
        }
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window_;
        QTest::keyClick(target, Qt::Key_O, Qt::ControlModifier);
    }

    // Drags `files` over `target` and drops them; true when the drag was taken.
    bool drop(QWidget* target, const std::vector<fs::path>& files) {
        QMimeData data;
        QList<QUrl> urls;
        for (const fs::path& f : files)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(fileio::path_text(f))));
        data.setUrls(urls);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        const bool taken = enter.isAccepted();
        QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        QApplication::processEvents();  // the opening waits for the drop to finish
        return taken;
    }

    std::string title() const { return window_->windowTitle().toStdString(); }
    std::string question() { return probe().question_box()->toPlainText().toStdString(); }
    std::vector<std::string> chooser_entries() const {
        auto* c = window_->findChild<QComboBox*>("sheet_combo");
        std::vector<std::string> out;
        for (int i = 0; i < c->count(); ++i) out.push_back(c->itemText(i).toStdString());
        return out;
    }
    std::optional<std::string> remembered() const {
        const auto text = ui::read_text(ini());
        if (!text) return std::nullopt;
        return config::IniDocument::parse(*text).get("app", "excel_path");
    }
    std::string boxes() const {
        std::string all;
        for (const auto& b : boxes_->shown) all += b.kind + ":" + b.title + ":" + b.text + "\n";
        return all;
    }
    bool wait_for(const std::function<bool()>& done, int ms = 2000) {
        return QTest::qWaitFor(done, ms);
    }

    std::vector<fs::path> chooser_started_in_;
};

TEST_P(WorkbookOpenTest, CtrlOOpensTheChosenWorkbookLikeASheetSwitchAndRemembersIt) {
    const fs::path other = elsewhere() / fileio::path_from_text("英語.xlsx");
    testing::write_book(other, other_book());
    open_with_chooser(other);
    type_answer(QStringLiteral("答1"));
    press(Qt::Key_F1);
    ASSERT_EQ(probe().correct_count(), 1);

    press_ctrl_o();
    ASSERT_EQ(chooser_started_in_, std::vector<fs::path>{dir()});  // the workbook's folder
    EXPECT_EQ(boxes(), "");
    EXPECT_EQ(title(), "暗記カード Ver1.00 - 英語.xlsx [単語]");
    EXPECT_EQ(chooser_entries(), (std::vector<std::string>{"単語", "文法"}));
    EXPECT_EQ(question(), "apple");
    EXPECT_EQ(probe().correct_count(), 0);
    EXPECT_TRUE(status().starts_with("No:W1   1 / 2   ○:0   ✕:0"));
    // Remembered: absolute, in the rewritten form, the other settings kept.
    EXPECT_EQ(remembered(), std::optional<std::string>(fileio::path_text(other)));
    const std::string ini_text = ui::read_text(ini()).value_or("");
    const std::string end(config::kLineEnd);
    EXPECT_NE(ini_text.find("excel_path = " + fileio::path_text(other) + end), std::string::npos)
        << ini_text;
    EXPECT_NE(ini_text.find("wrong_sheet = 回答シート" + end), std::string::npos) << ini_text;
    EXPECT_EQ(config::load_settings(dir(), profile_).EXCEL_PATH, fileio::path_text(other));

    // Its sheets switch within it; the next Ctrl+O starts in its folder.
    auto* chooser = window_->findChild<QComboBox*>("sheet_combo");
    chooser->setCurrentIndex(1);
    emit chooser->activated(1);
    EXPECT_EQ(title(), "暗記カード Ver1.00 - 英語.xlsx [文法]");
    press(Qt::Key_F8);
    press_ctrl_o();
    EXPECT_EQ(chooser_started_in_.back(), elsewhere());
    // Opened again, it comes back on the sheet and card it showed last.
    EXPECT_EQ(title(), "暗記カード Ver1.00 - 英語.xlsx [文法]");
    EXPECT_EQ(probe().current_no(), "G2");
    EXPECT_EQ(boxes(), "");
}

TEST_P(WorkbookOpenTest, AWorkbookThatCannotBeOpenedShowsTheErrorBoxAndKeepsTheDeck) {
    const fs::path broken = elsewhere() / fileio::path_from_text("壊れた.xlsx");
    write_text(broken, "not a workbook");
    const fs::path empty = elsewhere() / fileio::path_from_text("空.xlsx");
    testing::write_book(empty, {sheet("空", {{"1", "", "答だけ"}})});
    struct Case {
        fs::path path;
        std::string message_start;
    };
    for (const Case& c : std::vector<Case>{
             {elsewhere() / fileio::path_from_text("ない.xlsx"), "Excelファイルが見つかりません: "},
             {broken, ""},
             {empty, "カードが0件です。"}}) {
        SCOPED_TRACE(c.path);
        boxes_->shown.clear();
        open_with_chooser(c.path);
        press(Qt::Key_F8);
        const std::string shown = probe().current_no();
        press_ctrl_o();
        ASSERT_EQ(boxes_->shown.size(), 1u) << boxes();
        EXPECT_EQ(boxes_->shown[0].kind, "error");
        EXPECT_EQ(boxes_->shown[0].title, "エラー");
        EXPECT_TRUE(boxes_->shown[0].text.starts_with(c.message_start)) << boxes_->shown[0].text;
        EXPECT_EQ(title(), "暗記カード Ver1.00 - RodevEzore.xlsx [基礎]");
        EXPECT_EQ(probe().current_no(), shown);
        EXPECT_EQ(chooser_entries(), std::vector<std::string>{"基礎"});
        EXPECT_EQ(remembered(), std::optional<std::string>("RodevEzore.xlsx"));
        delete window_.data();
    }
    // Cancelled: nothing happens.
    boxes_->shown.clear();
    open_with_chooser(std::nullopt);
    press_ctrl_o();
    EXPECT_EQ(boxes(), "");
    EXPECT_EQ(title(), "暗記カード Ver1.00 - RodevEzore.xlsx [基礎]");
}

TEST_P(WorkbookOpenTest, AWorkbookHandedOverByALaterStartOpensAsCtrlOOpensIt) {
    const fs::path other = elsewhere() / fileio::path_from_text("英語.xlsx");
    testing::write_book(other, other_book());
    open_with_chooser(std::nullopt);

    // Nothing named: the window only comes to the front.
    window_->take_instance_request({});
    EXPECT_EQ(title(), "暗記カード Ver1.00 - RodevEzore.xlsx [基礎]");
    // One that cannot be opened: the box Ctrl+O shows, and the deck stays.
    window_->take_instance_request(
        {fileio::path_text(elsewhere() / fileio::path_from_text("ない.xlsx"))});
    ASSERT_EQ(boxes_->shown.size(), 1u) << boxes();
    EXPECT_EQ(boxes_->shown[0].title, "エラー");
    EXPECT_TRUE(boxes_->shown[0].text.starts_with("Excelファイルが見つかりません: "));
    EXPECT_EQ(title(), "暗記カード Ver1.00 - RodevEzore.xlsx [基礎]");
    EXPECT_EQ(remembered(), std::optional<std::string>("RodevEzore.xlsx"));

    // While a box waits for an answer the workbook stays; it opens once the
    // box has closed.
    auto* box = new QDialog(window_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(true);
    box->show();
    ASSERT_EQ(QApplication::activeModalWidget(), box);
    window_->take_instance_request({fileio::path_text(other)});
    QTest::qWait(400);
    EXPECT_EQ(title(), "暗記カード Ver1.00 - RodevEzore.xlsx [基礎]");
    box->close();
    EXPECT_TRUE(wait_for([&] { return title() == "暗記カード Ver1.00 - 英語.xlsx [単語]"; }))
        << title();
    EXPECT_EQ(question(), "apple");
    EXPECT_EQ(remembered(), std::optional<std::string>(fileio::path_text(other)));
    EXPECT_EQ(boxes_->shown.size(), 1u) << boxes();
}

TEST_P(WorkbookOpenTest, AWorkbookOpensOnTheFirstSheetThatHasCards) {
    const fs::path other = elsewhere() / fileio::path_from_text("章立て.xlsx");
    const auto chapters = [](bool second_has_cards) {
        return std::vector<SheetRows>{
            sheet("序章", {{"1", "", "答だけ"}}), sheet("第1章", {{"C1", "一章の問", "一章の答"}}),
            sheet("第2章", {{"D1", second_has_cards ? "二章の問" : "", "二章の答"}})};
    };
    testing::write_book(other, chapters(true));
    open_with_chooser(other);
    press_ctrl_o();
    EXPECT_EQ(boxes(), "");
    EXPECT_EQ(title(), "暗記カード Ver1.00 - 章立て.xlsx [第1章]");
    EXPECT_EQ(question(), "一章の問");
    EXPECT_EQ(chooser_entries(), (std::vector<std::string>{"序章", "第1章", "第2章"}));
    EXPECT_EQ(window_->findChild<QComboBox*>("sheet_combo")->currentIndex(), 1);

    // The sheet shown there last, emptied meanwhile, gives way as well (a drop
    // opens as Ctrl+O does).
    auto* chooser = window_->findChild<QComboBox*>("sheet_combo");
    chooser->setCurrentIndex(2);
    emit chooser->activated(2);
    ASSERT_EQ(title(), "暗記カード Ver1.00 - 章立て.xlsx [第2章]");
    ASSERT_TRUE(drop(probe().top_info(), {book_path()}));
    ASSERT_TRUE(wait_for([&] { return title() == "暗記カード Ver1.00 - RodevEzore.xlsx [基礎]"; }));
    testing::write_book(other, chapters(false));
    ASSERT_TRUE(drop(probe().top_info(), {other}));
    EXPECT_TRUE(wait_for([&] { return title() == "暗記カード Ver1.00 - 章立て.xlsx [第1章]"; }))
        << title() << "\n"
        << boxes();
    EXPECT_EQ(boxes(), "");
}

TEST_P(WorkbookOpenTest, ADroppedWorkbookOpensAndAnyOtherFileIsIgnored) {
    const fs::path other = elsewhere() / fileio::path_from_text("英語.xlsx");
    testing::write_book(other, other_book());
    const fs::path picture = elsewhere() / fileio::path_from_text("写真.png");
    draw_image(picture, 10, 10, Qt::red);
    open_book();
    QPlainTextEdit* answer = probe().answer_box();
    type_answer(QStringLiteral("入力中"));

    // Not a workbook: not taken, and the answer box does not get its name.
    EXPECT_FALSE(drop(answer->viewport(), {picture}));
    EXPECT_EQ(answer->toPlainText().toStdString(), "入力中");
    EXPECT_EQ(title(), "暗記カード Ver1.00 - RodevEzore.xlsx [基礎]");

    // Onto the answer box, among other files: the workbook opens.
    EXPECT_TRUE(drop(answer->viewport(), {picture, other}));
    EXPECT_TRUE(wait_for([&] { return title() == "暗記カード Ver1.00 - 英語.xlsx [単語]"; }))
        << title();
    EXPECT_EQ(boxes(), "");
    EXPECT_EQ(question(), "apple");
    EXPECT_EQ(answer->toPlainText().toStdString(), "");  // a new card display
    EXPECT_EQ(remembered(), std::optional<std::string>(fileio::path_text(other)));

    // Onto any other part of the window: the same.
    EXPECT_TRUE(drop(probe().top_info(), {book_path()}));
    EXPECT_TRUE(wait_for([&] { return title() == "暗記カード Ver1.00 - RodevEzore.xlsx [基礎]"; }))
        << title();
    EXPECT_EQ(remembered(), std::optional<std::string>(fileio::path_text(book_path())));
}

TEST_P(WorkbookOpenTest, RelativeImagesComeFromTheProgramDirectoryFirstThenTheWorkbooksFolder) {
    const fs::path stick_book = elsewhere() / fileio::path_from_text("持ち出し.xlsx");
    testing::write_book(stick_book, numbered_book(2, "images/q.png"));
    draw_image(elsewhere() / "images" / "q.png", 100, 50, Qt::blue);
    open_with_chooser(stick_book);
    press_ctrl_o();
    ASSERT_EQ(boxes(), "");
    ImagePanel* panel = nullptr;
    for (auto* p : window_->findChildren<QObject*>())
        if (auto* ip = dynamic_cast<ImagePanel*>(p);
            ip && ip->frame()->objectName() == "question_image_frame")
            panel = ip;
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->frame()->isVisible());
    EXPECT_EQ(panel->_resolve_path("images/q.png"), elsewhere() / "images" / "q.png");
    EXPECT_FALSE(panel->thumb_label()->pixmap().isNull());
    EXPECT_EQ(panel->thumb_label()->pixmap().width(), 100);

    // The program directory's file of that name wins.
    draw_image(dir() / "images" / "q.png", 60, 60, Qt::red);
    press(Qt::Key_F8);
    EXPECT_EQ(panel->_resolve_path("images/q.png"), dir() / "images" / "q.png");
    EXPECT_EQ(panel->thumb_label()->pixmap().width(), 60);
    // Neither has it: "画像なし".
    EXPECT_EQ(panel->_resolve_path("images/none.png"), dir() / "images" / "none.png");
}

// The workbook rewritten while the window shows card 2, judged, with a reply typed.
struct Rewrite {
    const char* name;
    bool by_rename;
};

class LiveReloadTest : public WorkbookOpenTest {
  protected:
    void rewrite(const std::vector<SheetRows>& book, bool by_rename) {
        if (!by_rename) {
            testing::write_book(book_path(), book);
            return;
        }
        // As spreadsheet programs save: a new file beside it, renamed over it.
        const fs::path fresh = dir() / "RodevEzore.xlsx.new";
        testing::write_book(fresh, book);
        fs::rename(fresh, book_path());
    }
    bool reloaded() const { return status().starts_with("🔄 "); }
};

TEST_P(LiveReloadTest, AChangedWorkbookIsReadAgainKeepingTheCardTheCountsAndTheReply) {
    for (const bool by_rename : {false, true}) {
        SCOPED_TRACE(by_rename ? "renamed over" : "in place");
        open_book(3);
        press(Qt::Key_F8);
        type_answer(QStringLiteral("違う"));
        press(Qt::Key_F1);
        ASSERT_EQ(probe().wrong_count(), 1);
        const std::string result_before = result();

        // Two cards more, one before the card on screen.
        std::vector<SheetRows> book = numbered_book(3);
        book[0].rows.insert(
            book[0].rows.begin() + 1,
            SheetRow{2, {std::string("0"), std::string("問0"), std::string("答0")}});
        for (std::size_t i = 2; i < book[0].rows.size(); ++i)
            book[0].rows[i].number = static_cast<int>(i) + 1;
        book[0].rows.push_back(
            SheetRow{6, {std::string("9"), std::string("新しい問題"), std::string("新しい答")}});
        type_answer(QStringLiteral("書きかけ"));
        rewrite(book, by_rename);

        ASSERT_TRUE(wait_for([&] { return reloaded(); })) << status();
        EXPECT_EQ(boxes(), "");
        EXPECT_TRUE(
            status().starts_with("🔄 ブックを再読み込みしました（5件）   No:2   3 / 5   ○:0   ✕:1"))
            << status();
        EXPECT_EQ(probe().current_no(), "2");
        EXPECT_TRUE(probe().checked());
        EXPECT_EQ(result(), result_before);
        EXPECT_EQ(probe().answer_box()->toPlainText().toStdString(), "書きかけ");
        EXPECT_EQ(lower(), "答2");

        // The new card is there for the jump box; the notice goes with the display.
        probe().jump_entry()->setText(QStringLiteral("9"));
        window_->jump_to_question();
        EXPECT_EQ(question(), "新しい問題");
        EXPECT_EQ(probe().wrong_count(), 1);
        EXPECT_FALSE(reloaded());
        delete window_.data();
    }
}

TEST_P(LiveReloadTest, AHalfWrittenWorkbookIsNotTakenAndTheCompletedOneIs) {
    open_book(3);
    press(Qt::Key_F8);
    testing::write_book(dir() / "next.xlsx", numbered_book(4));
    const std::string full = ui::read_text(dir() / "next.xlsx").value();
    // The writer stopped half-way (and stays there): silently not taken.
    write_text(book_path(), full.substr(0, full.size() / 2));
    QTest::qWait(1200);
    EXPECT_FALSE(reloaded()) << status();
    EXPECT_EQ(boxes(), "");
    EXPECT_EQ(probe().cards().size(), 3u);
    EXPECT_EQ(probe().current_no(), "2");
    EXPECT_FALSE(window_->workbook_watcher().reading());

    // Written to the end: taken on this change.
    write_text(book_path(), full);
    ASSERT_TRUE(wait_for([&] { return reloaded(); })) << status();
    EXPECT_EQ(probe().cards().size(), 4u);
    EXPECT_EQ(probe().current_no(), "2");
    EXPECT_EQ(boxes(), "");
}

TEST_P(LiveReloadTest, AnF3SaveOfOurOwnDoesNotReadTheWorkbookAgain) {
    if (!GetParam()) GTEST_SKIP() << "the shipped edition has no F3 save";
    open_book(3);
    type_answer(QStringLiteral("答1"));
    press(Qt::Key_F1);
    press(Qt::Key_F3);
    ASSERT_EQ(result(), "💾 正解保存：No.1") << boxes();
    QTest::qWait(1000);
    EXPECT_FALSE(reloaded()) << status();
    EXPECT_FALSE(window_->workbook_watcher().reading());
    EXPECT_EQ(boxes(), "");
    // The watch goes on: a change by someone else is still read.
    testing::write_book(book_path(), numbered_book(4));
    EXPECT_TRUE(wait_for([&] { return reloaded(); })) << status();
}

// Cards numbered by their place: column A left blank.
std::vector<SheetRows> unnumbered_book(const std::vector<std::string>& questions) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& q : questions) rows.push_back({"", q, "答" + q});
    return {sheet("基礎", rows)};
}

TEST_P(LiveReloadTest, WithoutNumbersTheCardOnScreenIsFoundByItsTextAndAGoneOneGivesWayUnjudged) {
    const bool pro = GetParam();
    testing::write_book(book_path(), unnumbered_book({"甲", "乙", "丙", "丁"}));
    open(args_for(workbook::load_cards(book_path(), "基礎")));
    press(Qt::Key_F8);
    type_answer(QStringLiteral("答乙"));
    press(Qt::Key_F1);
    ASSERT_EQ(probe().correct_count(), 1);
    const std::string result_before = result();

    // The row above deleted: 乙 is card 1 now, and still judged.
    rewrite(unnumbered_book({"乙", "丙", "丁"}), true);
    ASSERT_TRUE(wait_for([&] { return reloaded(); })) << status();
    EXPECT_EQ(question(), "乙");
    EXPECT_EQ(probe().current_no(), "1");
    EXPECT_TRUE(probe().checked());
    EXPECT_EQ(result(), result_before);
    EXPECT_EQ(lower(), "答乙");
    EXPECT_EQ(probe().answer_box()->toPlainText().toStdString(), "答乙");
    if (pro) {
        press(Qt::Key_F3);
        ASSERT_EQ(result(), "💾 正解保存：No.1") << boxes();
        const auto rows = testing::openpyxl_rows(book_path(), "回答シート");
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(rows[2].begin(), rows[2].begin() + 5),
                  (std::vector<std::string>{"s:基礎", "s:1", "s:○", "s:乙", "s:答乙"}));
    }

    // The card on screen deleted: the card now in its place, unjudged.
    rewrite(unnumbered_book({"丙", "丁"}), false);
    ASSERT_TRUE(wait_for([&] { return question() == "丙"; })) << status();
    EXPECT_TRUE(reloaded()) << status();
    EXPECT_FALSE(probe().checked());
    EXPECT_EQ(result(), "");
    EXPECT_EQ(lower(), "");
    EXPECT_EQ(probe().answer_box()->toPlainText().toStdString(), "");
    if (pro) {
        press(Qt::Key_F3);
        ASSERT_EQ(boxes_->shown.size(), 1u) << boxes();
        EXPECT_EQ(boxes_->shown[0].text,
                  "先に「回答(F1)」で判定してください（保存は判定後のみ）。");
    }
    // F1 judges it and counts.
    type_answer(QStringLiteral("違う"));
    press(Qt::Key_F1);
    EXPECT_EQ(probe().wrong_count(), 1);
    EXPECT_EQ(probe().correct_count(), 1);
    if (pro) {
        press(Qt::Key_F3);
        ASSERT_EQ(result(), "💾 不正解保存：No.1") << boxes();
        const auto rows = testing::openpyxl_rows(book_path(), "回答シート");
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(rows[2].begin(), rows[2].begin() + 5),
                  (std::vector<std::string>{"s:基礎", "s:1", "s:×", "s:丙", "s:答丙"}));
    }
}

TEST_P(LiveReloadTest, TheChooserFollowsTheWorkbookAndTheStatusLineSaysTheSheetOnScreenIsGone) {
    const auto book = [](const std::string& first, bool third) {
        std::vector<SheetRows> b = numbered_book(3);
        b[0].name = first;
        b.push_back(sheet("応用", {{"A1", "応用の問", "応用の答"}}));
        if (third) b.push_back(sheet("発展", {{"B1", "発展の問", "発展の答"}}));
        return b;
    };
    testing::write_book(book_path(), book("基礎", false));
    open(args_for(workbook::load_cards(book_path(), "基礎")));
    auto* chooser = window_->findChild<QComboBox*>("sheet_combo");
    press(Qt::Key_F8);
    type_answer(QStringLiteral("答2"));
    press(Qt::Key_F1);

    // A sheet added: listed from the reload on.
    rewrite(book("基礎", true), true);
    ASSERT_TRUE(wait_for([&] { return reloaded(); })) << status();
    EXPECT_EQ(chooser_entries(), (std::vector<std::string>{"基礎", "応用", "発展"}));
    EXPECT_EQ(chooser->currentIndex(), 0);

    // The sheet on screen renamed: its cards stay in use, the status line says
    // it is gone, and no entry of the chooser stands for it.
    const std::string gone = "⚠ 表示中のシート「基礎」がブックにありません   ";
    rewrite(book("基礎（旧）", true), false);
    ASSERT_TRUE(wait_for([&] { return status().starts_with(gone); })) << status();
    EXPECT_EQ(boxes(), "");
    EXPECT_EQ(chooser_entries(), (std::vector<std::string>{"基礎（旧）", "応用", "発展"}));
    EXPECT_EQ(chooser->currentIndex(), -1);
    EXPECT_EQ(probe().current_no(), "2");
    EXPECT_TRUE(probe().checked());
    EXPECT_EQ(title(), "暗記カード Ver1.00 - RodevEzore.xlsx [基礎]");
    // Said until the sheet is back.
    press(Qt::Key_F8);
    EXPECT_TRUE(status().starts_with(gone + "No:3")) << status();

    // Back under its name: read again, the notice gone.
    rewrite(book("基礎", true), true);
    ASSERT_TRUE(wait_for([&] { return reloaded(); })) << status();
    EXPECT_TRUE(status().starts_with("🔄 ブックを再読み込みしました（3件）   No:3")) << status();
    EXPECT_EQ(chooser_entries(), (std::vector<std::string>{"基礎", "応用", "発展"}));
    EXPECT_EQ(chooser->currentIndex(), 0);
}

INSTANTIATE_TEST_SUITE_P(Editions, WorkbookOpenTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "pro" : "lite";
                         });
INSTANTIATE_TEST_SUITE_P(Editions, LiveReloadTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "pro" : "lite";
                         });

}  // namespace
}  // namespace rz::ui
