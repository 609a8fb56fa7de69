// The window's records and figures under conditions a user's system brings:
// a decimal-comma locale, question numbers holding tabs or line breaks, and
// record files the user made read-only.
#include <algorithm>
#include <clocale>
#include <filesystem>

#include "config/settings.h"
#include "study_fixture.h"

namespace rz::ui {
namespace {

using RecordRobustnessTest = StudyWindowTest;

// Switches the process to a decimal-comma locale for one test.
class DecimalCommaLocale {
  public:
    DecimalCommaLocale()
        : before_(std::setlocale(LC_ALL, nullptr)),
          ok_(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr) {}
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
    EXPECT_DOUBLE_EQ(config::load_settings(dir()).ui.auto_ratio, 0.5);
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
    // The window goes on as after any failed record write.
    EXPECT_EQ(probe().index(), 1);
    EXPECT_EQ(probe().correct_count(), 1);
    EXPECT_TRUE(status().starts_with("No:2   2 / 3   ○:1   ✕:0   正答率:100.0%")) << status();

    EXPECT_EQ(read_text(shiori), shiori_text);
    EXPECT_EQ(read_text(last), last_text);
    EXPECT_EQ(read_text(log_path()), log_text);
    for (const fs::path& p : {shiori, last, log_path()})
        EXPECT_EQ(fs::status(p).permissions(), read_only) << p;
    for (const fs::path& d : {dir(), dir() / "logs"})
        for (const auto& e : fs::directory_iterator(d))
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace rz::ui
