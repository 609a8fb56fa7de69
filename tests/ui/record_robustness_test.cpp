// The window's records and figures under conditions a user's system brings:
// a decimal-comma locale, question numbers holding tabs or line breaks, and
// record files the user made read-only, and a disk that is full.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <filesystem>
#include <string>

#include "config/settings.h"
#include "fileio/faulty_file_system.h"
#include "fileio/fileio.h"
#include "study/file_review_keeper.h"
#include "study_fixture.h"

namespace rz::ui {
namespace {

class RecordRobustnessTest : public StudyWindowTest {
  protected:
    // Every record write queued so far has been made and its outcome shown.
    void settle() {
        window_->wait_for_record_writes();
        QApplication::processEvents();
    }
};

// Switches the process to a decimal-comma locale for one test.
class DecimalCommaLocale {
  public:
    DecimalCommaLocale()
        : before_(std::setlocale(LC_ALL, nullptr)),
          ok_(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr ||
              std::setlocale(LC_ALL, "German_Germany.1252") != nullptr) {}  // Windows' name
    ~DecimalCommaLocale() { std::setlocale(LC_ALL, before_.c_str()); }
    bool ok() const { return ok_; }

  private:
    std::string before_;
    bool ok_;
};

TEST_F(RecordRobustnessTest, FiguresAndSettingsIgnoreTheProcessLocale) {
    DecimalCommaLocale locale;
    ASSERT_TRUE(locale.ok()) << "de_DE.UTF-8 missing: run scripts/deps";
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    workbook::CardList cards;
    for (int i = 1; i <= 40; ++i) cards.push_back(make_card(std::to_string(i), "問", "答"));
    open(cards);
    type_answer(QStringLiteral("答"));
    press(Qt::Key_F1);
    EXPECT_NE(status().find("正答率:100.0%"), std::string::npos) << status();
    press(Qt::Key_F8);
    EXPECT_NE(status().find("回答進捗:1/40 (2.5%)   正解進捗:1/40 (2.5%)"), std::string::npos)
        << status();

    write_text(dir() / "MorvexLite.ini", "[ui]\nauto_ratio = 0.5\n");
    // The fixture's profile names MorvexLite.ini in either edition's build.
    EXPECT_DOUBLE_EQ(config::load_settings(dir(), profile_).ui.auto_ratio, 0.5);
}

// The log separates fields by tabs and lines by line ends; such numbers are
// judged, counted and found again like any other.
TEST_F(RecordRobustnessTest, QuestionNumbersWithTabsOrLineBreaksAreCounted) {
    open({make_card("A\tB", "問1", "答"), make_card("C\nD", "問2", "答"),
          make_card("C", "問3", "答")});
    for (int round = 0; round < 2; ++round) {
        for (int card = 0; card < 2; ++card) {
            type_answer(QStringLiteral("答"));
            press(Qt::Key_F1);
            press(Qt::Key_F8);
        }
        press(Qt::Key_F7);
        press(Qt::Key_F7);
    }
    EXPECT_NE(status().find("回答進捗:2/3 (66.7%)"), std::string::npos) << status();
    const auto log = read_text(log_path());
    ASSERT_TRUE(log);
    EXPECT_EQ(std::count(log->begin(), log->end(), '\n'), 2) << *log;
    EXPECT_NE(log->find("\tA␉B\tOK\t"), std::string::npos) << *log;
    EXPECT_NE(log->find("\tC␊D\tOK\t"), std::string::npos) << *log;
}

// CI runs as root, which the system lets write anything: the program looks at
// the permission bits itself.
TEST_F(RecordRobustnessTest, ReadOnlyRecordFilesAreLeftAsTheyAre) {
    namespace fs = std::filesystem;
    const fs::path shiori = dir() / "RodevEzoreShiori.dat";
    const fs::path last = dir() / "RodevEzoreLastPosition.dat";
    fs::create_directories(dir() / "logs");
    const std::string shiori_text = "CURRENT,/elsewhere.xlsx,s,0\r\n";
    const std::string last_text = "/elsewhere.xlsx,s,9,2024-01-01 00:00:00\r\n";
    const std::string log_text = "2024-01-01 00:00:00\t9\tNG\t古い\n";
    write_text(shiori, shiori_text);
    write_text(last, last_text);
    write_text(log_path(), log_text);
    const auto read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    for (const fs::path& p : {shiori, last, log_path()}) fs::permissions(p, read_only);

    open(three_cards());
    type_answer(QStringLiteral("東京都"));
    press(Qt::Key_F1);
    press(Qt::Key_F8);
    // The window goes on as after any failed record write, and says so.
    EXPECT_EQ(probe().index(), 1);
    EXPECT_EQ(probe().correct_count(), 1);
    settle();
    EXPECT_TRUE(
        status().starts_with("⚠ 記録を保存できません（書き込みが許可されていません）   "
                             "No:2   2 / 3   ○:1   ✕:0   正答率:100.0%"))
        << status();

    EXPECT_EQ(read_text(shiori), shiori_text);
    EXPECT_EQ(read_text(last), last_text);
    EXPECT_EQ(read_text(log_path()), log_text);
    for (const fs::path& p : {shiori, last, log_path()})
        EXPECT_EQ(fs::status(p).permissions(), read_only) << p;
    for (const fs::path& d : {dir(), dir() / "logs"})
        for (const auto& e : fs::directory_iterator(d)) {
            const std::string name = e.path().filename().string();
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << e.path();
            EXPECT_FALSE(name.starts_with(".~rz.")) << e.path();  // a temporary of replace_file
        }
}

// A record that cannot be saved is said on the status line (no box), with
// why, for as long as its writes fail; the window goes on as usual.
TEST_F(RecordRobustnessTest, FailedRecordWritesAreShownUntilTheRecordIsSavedAgain) {
    open(three_cards());
    const std::string full = "⚠ 記録を保存できません（ディスクの空き容量が足りません）   ";
    fileio::testing::Faults faults;
    faults.fail_after_bytes = 0;
    faults.error = ENOSPC;
    files().set(faults);

    type_answer(QStringLiteral("東京都"));
    press(Qt::Key_F1);
    press(Qt::Key_F8);
    settle();
    // The verdict was not logged, so the progress figures do not count it.
    EXPECT_EQ(status(), full +
                            "No:2   2 / 3   ○:1   ✕:0   正答率:100.0%   回答進捗:0/3 (0.0%)   "
                            "正解進捗:0/3 (0.0%)");
    EXPECT_EQ(probe().index(), 1);
    EXPECT_FALSE(read_text(log_path()).has_value());
    press(Qt::Key_F1);  // wrong: counted as usual
    settle();
    EXPECT_TRUE(status().starts_with(full + "No:2   2 / 3   ○:1   ✕:1   ")) << status();

    // The newest failure says why.
    faults.error = EACCES;
    files().set(faults);
    press(Qt::Key_F8);
    settle();
    EXPECT_TRUE(
        status().starts_with("⚠ 記録を保存できません（書き込みが許可されていません）   No:3"))
        << status();

    // Room again: the position files are saved at the next card, but the
    // progress log stays unsaved (with its own reason) until a verdict is
    // logged again.
    files().clear();
    press(Qt::Key_F7);
    settle();
    EXPECT_TRUE(status().starts_with(full + "No:2")) << status();
    EXPECT_NE(read_text(dir() / "RodevEzoreLastPosition.dat")->find(",2,"), std::string::npos);
    type_answer(QStringLiteral("3776m"));
    press(Qt::Key_F1);
    settle();
    EXPECT_EQ(
        status(),
        "No:2   2 / 3   ○:2   ✕:1   正答率:66.7%   回答進捗:0/3 (0.0%)   正解進捗:0/3 (0.0%)");
    press(Qt::Key_F8);
    EXPECT_TRUE(status().starts_with("No:3   3 / 3   ○:2   ✕:1   正答率:66.7%   回答進捗:1/3 "))
        << status();
    EXPECT_TRUE(boxes_->shown.empty());
}

// A bookmark file that could not be read is set aside before it is replaced;
// when that is not possible it is kept, and the status line says so.
TEST_F(RecordRobustnessTest, UnreadableRecordThatCannotBeSetAsideIsShown) {
    namespace fs = std::filesystem;
    const fs::path shiori = dir() / "RodevEzoreShiori.dat";
    write_text(shiori, "\xff\xfe");
    fs::permissions(shiori, fs::perms::owner_read);
    open(three_cards());
    settle();
    EXPECT_TRUE(
        status().starts_with("⚠ 記録を保存できません（読み込めなかったしおりファイルを"
                             "退避できないため、保存しませんでした）   No:1   1 / 3"))
        << status();
    EXPECT_EQ(read_text(shiori), "\xff\xfe");
}

}  // namespace
}  // namespace rz::ui

namespace rz::ui {
namespace {

// The review history lies beside the records: the full edition keeps each F1
// in it, the shipped edition never makes the file.
TEST_F(RecordRobustnessTest, OnlyTheFullEditionKeepsTheReviewHistory) {
    namespace fs = std::filesystem;
    for (bool full : {false, true}) {
        SCOPED_TRACE(full);
        profile_ = full ? all_on_profile() : lite_profile();
        open(three_cards());
        type_answer(QStringLiteral("東京都"));
        press(Qt::Key_F1);
        delete window_.data();  // finishes every write
        QApplication::processEvents();
        bool any = false;
        for (const auto& e : fs::directory_iterator(dir()))
            any = any || e.path().filename().string().starts_with("RodevEzoreHistory");
        EXPECT_EQ(any, full);
        if (!full) continue;
        study::FileRecordKeeper records(dir());
        study::FileReviewKeeper history(records);
        const study::CardStates states = history.card_states({"RodevEzore.xlsx", "基礎"}).get();
        ASSERT_EQ(states.count("1"), 1u);
        EXPECT_EQ(states.at("1").reviews, 1);
        EXPECT_EQ(states.size(), 1u);
    }
}

}  // namespace
}  // namespace rz::ui
