/*
 * Checks that the settings file is created, read, completed, saved and set aside as expected, down
 * to the bytes on disk. Tests on the fixture get a scratch tree, write a file there or leave it
 * absent, run load_settings or update_settings_file, then compare both the returned Settings and
 * the file's text. Tests of read_settings alone parse strings and touch no disk. Loads through the
 * fixture go through its faulty file system, so a test can make writes fail partway. The saver
 * gets that file system just where a test passes it.
 */
#include "config/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/ini.h"
#include "fileio/faulty_file_system.h"
#include "fileio/fileio.h"
#include "lines.h"

namespace rz::config {
namespace {

namespace fs = std::filesystem;
using rz::profile::Profile;

using test_support::lines;

// Spelled out here instead of taken from default_settings_text(), so that a change to the shipped
// text shows up as a failing test. It names no window size, start_maximized, labels or due-review
// keys; those come from the defaults in code.
const std::string kDefaultText = lines({
    "[app]",
    "app_title=暗記カード",
    "EXCEL_PATH=RodevEzore.xlsx",
    "initial_sheet=sheet0",
    "wrong_sheet=回答シート",
    "data_start_row_default=2",
    "wrong_start_row=3",
    "wrong_only=false",
    "worst_first=false",
    "all_subjects=false",
    "",
    "[ui]",
    "auto_ratio=0.90",
    "min_width=820",
    "min_height=620",
    "max_width=2200",
    "max_height=1400",
    "thumb_size=400",
    "zoom_max=1200",
});

// Maps the default settings file name to MorvexLite.ini, which ini() below must match. A
// default-constructed Profile leads to MorvexPro.ini instead, so the two show that the name is
// taken from the profile.
const Profile& lite() {
    static const Profile p{{rz::profile::DEFAULT_INI_FILENAME, "MorvexLite.ini"}};
    return p;
}

// A scratch tree: root/prog is the program directory, root/cwd the working directory.
class SettingsFile : public ::testing::Test {
  protected:
    // The process id keeps test processes running at the same time apart, and the test name
    // separates tests within one process. The tree is removed first because a killed run may have
    // left one under a reused process id. root_ must be set before prog() and cwd(), which are
    // built from it.
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("rz_settings_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(prog());
        fs::create_directories(cwd());
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path prog() const { return root_ / "prog"; }
    fs::path cwd() const { return root_ / "cwd"; }
    fs::path ini() const { return prog() / "MorvexLite.ini"; }

    // Binary mode keeps \r\n and \n as given, which the byte comparisons need. The stream is a
    // temporary, closed at the end of the statement, so the data is in the file before the next
    // call reads it. It bypasses files_, so set faults don't affect it.
    void write(const fs::path& p, std::string_view data) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
    }
    // A file that can't be read gives the text <missing>, so a comparison fails with a readable
    // message instead of an exception.
    std::string read(const fs::path& p) { return fileio::read_file(p).value_or("<missing>"); }
    Settings load() { return load_settings(prog(), lite(), cwd(), files_); }
    // Finds set-aside copies by the ".unreadable-" in their names, directly in the program
    // directory. The order is whatever the directory iterator gives, so tests check the count
    // before using an element.
    std::vector<fs::path> aside_files() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(prog()))
            if (e.path().filename().string().find(".unreadable-") != std::string::npos)
                out.push_back(e.path());
        return out;
    }

    fs::path root_;
    // Acts as the real file system until a test calls set(). Each test has its own fixture object,
    // so faults don't carry over to the next one.
    fileio::testing::FaultyFileSystem files_;
};

// EXCEL_PATH is left out because its value depends on the caller: read_settings gives the text as
// written, load_settings a resolved path.
void expect_default_values(const Settings& s) {
    const Settings d;
    EXPECT_EQ(s.app_title, "暗記カード");
    EXPECT_EQ(s.initial_sheet, "sheet0");
    EXPECT_EQ(s.wrong_sheet, "回答シート");
    EXPECT_EQ(s.data_start_row_default, 2);
    EXPECT_EQ(s.wrong_start_row, 3);
    EXPECT_FALSE(s.wrong_only || s.worst_first || s.all_subjects);
    EXPECT_EQ(s.app_version, "Ver1.00");
    EXPECT_EQ(s.ui.window_width, 0);
    EXPECT_EQ(s.ui.window_height, 0);
    EXPECT_FALSE(s.ui.start_maximized);
    EXPECT_DOUBLE_EQ(s.ui.auto_ratio, 0.9);
    EXPECT_EQ(s.ui.min_width, 820);
    EXPECT_EQ(s.ui.min_height, 620);
    EXPECT_EQ(s.ui.max_width, 2200);
    EXPECT_EQ(s.ui.max_height, 1400);
    EXPECT_EQ(s.ui.thumb_size, 400);
    EXPECT_EQ(s.ui.zoom_max, 1200);
    EXPECT_EQ(s.ui.reverse_label_normal, "解答⇔設問");
    EXPECT_EQ(s.ui.reverse_label_reversed, "設問⇔解答");
}

TEST_F(SettingsFile, DefaultTextIsByteExact) {
    EXPECT_EQ(default_settings_text(), kDefaultText);
}

// The workbook exists in none of the searched places, so the path falls back to the first
// candidate, next to the settings file.
TEST_F(SettingsFile, MissingFileIsCreatedWithTheDefaultText) {
    Settings s = load();
    EXPECT_EQ(read(ini()), kDefaultText);
    expect_default_values(s);
    EXPECT_EQ(s.ini_path, ini().string());
    EXPECT_TRUE(fs::path(s.ini_path).is_absolute());
    EXPECT_EQ(s.EXCEL_PATH, (prog() / "RodevEzore.xlsx").string());
}

TEST_F(SettingsFile, FileNameComesFromTheProfile) {
    load_settings(prog(), Profile{}, cwd());
    EXPECT_EQ(read(prog() / "MorvexPro.ini"), kDefaultText);
    EXPECT_FALSE(fs::exists(ini()));
}

// The relative path is resolved against the process's working directory, so that is moved to root_
// for the call. It is put back before the check because it is shared by the whole process and
// TearDown deletes root_.
TEST_F(SettingsFile, RelativeProgramDirIsMadeAbsolute) {
    fs::path old = fs::current_path();
    fs::current_path(root_);
    Settings s = load_settings("prog/../prog", lite(), cwd());
    fs::current_path(old);
    EXPECT_EQ(s.ini_path, ini().string());
}

// One file mixes the accepted spellings: a byte order mark, CRLF, keys in either case, "=" or ":"
// as separator, a full-width digit (４ reads as 4), Yes and on for true, and .5 without a leading
// zero. Keys it lacks, such as wrong_start_row, get their defaults in memory without being added
// to the file.
TEST_F(SettingsFile, ExistingFileIsReadAndLeftAlone) {
    const std::string text =
        "\xEF\xBB\xBF# my settings\r\n[app]\r\nexcel_path = cards.xlsx\r\napp_title: 単語帳\r\n"
        "DATA_START_ROW_DEFAULT = ４\r\nwrong_only = Yes\r\n[ui]\r\nwindow_width = 1000\r\n"
        "start_maximized = on\r\nauto_ratio = .5\r\nreverse_label_normal = 表\r\n";
    write(ini(), text);
    Settings s = load();
    EXPECT_EQ(read(ini()), text);
    EXPECT_EQ(s.app_title, "単語帳");
    EXPECT_EQ(s.EXCEL_PATH, (prog() / "cards.xlsx").string());
    EXPECT_EQ(s.data_start_row_default, 4);
    EXPECT_EQ(s.wrong_start_row, 3);
    EXPECT_TRUE(s.wrong_only);
    EXPECT_EQ(s.ui.window_width, 1000);
    EXPECT_TRUE(s.ui.start_maximized);
    EXPECT_DOUBLE_EQ(s.ui.auto_ratio, 0.5);
    EXPECT_EQ(s.ui.reverse_label_normal, "表");
    EXPECT_EQ(s.ui.reverse_label_reversed, "設問⇔解答");
}

// What an empty value means depends on the key: the title and the sheet name stay empty, while
// numbers and labels take their defaults.
TEST(ReadSettings, ValuesThatFallBack) {
    auto s = read_settings(IniDocument::parse(
        "[app]\napp_title =\ninitial_sheet =\nwrong_start_row = 3.0\nall_subjects = maybe\n"
        "[ui]\nmin_width = abc\nauto_ratio =\nstart_maximized = Yes\nreverse_label_normal =\n"
        "reverse_label_reversed =  \u3000\nmax_width = 9999999999\nzoom_max = -1\n"));
    EXPECT_EQ(s.app_title, "");      // present but empty: empty (the window falls back)
    EXPECT_EQ(s.initial_sheet, "");  // present but empty: the first sheet
    EXPECT_EQ(s.wrong_start_row, 3);
    EXPECT_FALSE(s.all_subjects);
    EXPECT_EQ(s.ui.min_width, 820);
    EXPECT_DOUBLE_EQ(s.ui.auto_ratio, 0.9);
    EXPECT_TRUE(s.ui.start_maximized);
    EXPECT_EQ(s.ui.reverse_label_normal, "解答⇔設問");
    // The value is a single ideographic space (U+3000), which counts as blank just like an empty
    // one.
    EXPECT_EQ(s.ui.reverse_label_reversed, "設問⇔解答");
    // 9999999999 doesn't fit a 32-bit int, so the default 2200 is used instead of a wrapped or
    // clamped number.
    EXPECT_EQ(s.ui.max_width, 2200);
    // A negative number is still a number: zoom_max has no lower bound at this stage, unlike the
    // due-review keys below.
    EXPECT_EQ(s.ui.zoom_max, -1);
    // Still the bare name from the defaults; the search for the workbook belongs to load_settings.
    EXPECT_EQ(s.EXCEL_PATH, "RodevEzore.xlsx");
}

// The rows sit on both sides of the limits: retention lies strictly between 0 and 1, the interval
// is at least 1 day, the hour runs from 0 to 23, and new cards may be 0 but not negative. A bad
// value falls back on its own, without affecting its neighbours.
TEST(ReadSettings, DueReviewKeysAndTheirBounds) {
    struct Case {
        std::string app;  // lines of [app]
        double retention;
        int max_interval, day_start, new_cards;
    } cases[] = {
        {"", 0.9, 36500, 4, 20},
        {"desired_retention = 0.85\nmaximum_interval_days = 365\nday_starts_at_hour = 0\n"
         "new_cards_per_day = 0\n",
         0.85, 365, 0, 0},
        {"DESIRED_RETENTION = ０.９５\nday_starts_at_hour = 23\nmaximum_interval_days = 1\n", 0.95,
         1, 23, 20},
        // Out of range or not a number: the default.
        {"desired_retention = 1\nmaximum_interval_days = 0\nday_starts_at_hour = 24\n"
         "new_cards_per_day = -1\n",
         0.9, 36500, 4, 20},
        {"desired_retention = 0\nday_starts_at_hour = -1\nnew_cards_per_day = many\n", 0.9, 36500,
         4, 20},
        {"desired_retention = -0.5\nmaximum_interval_days = 1.5\n", 0.9, 36500, 4, 20},
        {"desired_retention = 90%\nday_starts_at_hour =\n", 0.9, 36500, 4, 20},
    };
    // The [ui] section carries 7 and 0.5 under the same names. In the first row, with nothing in
    // [app], a reader that ignored sections would return those instead of 20 and 0.9.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app);
        // The keys are read from [app] only.
        const Settings s = read_settings(IniDocument::parse(
            "[app]\n" + c.app + "[ui]\nnew_cards_per_day = 7\ndesired_retention = 0.5\n"));
        EXPECT_DOUBLE_EQ(s.desired_retention, c.retention);
        EXPECT_EQ(s.maximum_interval_days, c.max_interval);
        EXPECT_EQ(s.day_starts_at_hour, c.day_start);
        EXPECT_EQ(s.new_cards_per_day, c.new_cards);
    }
    // The shipped edition's default text does not name them.
    for (const char* key :
         {"desired_retention", "maximum_interval_days", "day_starts_at_hour", "new_cards_per_day"})
        EXPECT_EQ(default_settings_text().find(key), std::string::npos) << key;
}

// With nothing to read, the values come from the code alone, so this also ties the defaults in
// code to those in the default text.
TEST(ReadSettings, NoSectionsAtAllGiveEveryFallback) {
    expect_default_values(read_settings(IniDocument::parse("")));
}

// write() puts keys in lower case with spaces around "=", so EXCEL_PATH comes back as excel_path.
// Both forms must read the same, since a save turns the first into the second.
TEST(ReadSettings, RewrittenFormReadsLikeTheDefaultText) {
    auto original = IniDocument::parse(kDefaultText);
    auto rewritten = IniDocument::parse(original.write());
    EXPECT_NE(original.write().find("excel_path = RodevEzore.xlsx"), std::string::npos);
    Settings a = read_settings(original), b = read_settings(rewritten);
    EXPECT_EQ(a.EXCEL_PATH, b.EXCEL_PATH);
    EXPECT_EQ(b.EXCEL_PATH, "RodevEzore.xlsx");
    expect_default_values(b);
}

// Section names are matched by case, though keys are not: [APP] doesn't count as [app], so its
// title "Mine" is not used. The existing [ui] does count and is not added again, which keeps
// min_width at 900 instead of 820.
TEST_F(SettingsFile, UpperCaseAppSectionGetsTheDefaultAppSectionAppended) {
    const std::string text = "[APP]\napp_title=Mine\n[ui]\nwindow_width=1000\nmin_width=900\n";
    write(ini(), text);
    Settings s = load();
    // Nothing the user had is lost: the default [app] section follows it.
    std::string want =
        text + kLineEnd.data() +
        lines({"[app]", "app_title=暗記カード", "EXCEL_PATH=RodevEzore.xlsx",
               "initial_sheet=sheet0", "wrong_sheet=回答シート", "data_start_row_default=2",
               "wrong_start_row=3", "wrong_only=false", "worst_first=false", "all_subjects=false"});
    EXPECT_EQ(read(ini()), want);
    EXPECT_EQ(s.app_title, "暗記カード");
    EXPECT_EQ(s.ui.window_width, 1000);
    EXPECT_EQ(s.ui.min_width, 900);
    // The next start finds [app] and changes nothing.
    load();
    EXPECT_EQ(read(ini()), want);
}

// Two line ends go before the added text: the first finishes the line "k = v", the second makes
// the blank line between sections.
TEST_F(SettingsFile, MissingAppAndUiGetBothDefaultSections) {
    write(ini(), "; notes\n[other]\nk = v");  // no line end at the end
    Settings s = load();
    EXPECT_EQ(read(ini()),
              "; notes\n[other]\nk = v" + std::string(kLineEnd) + kLineEnd.data() + kDefaultText);
    expect_default_values(s);
}

// A file of nothing but white space is treated as empty: its blank lines are not kept in front of
// the default text.
TEST_F(SettingsFile, BlankFileIsReplacedByTheDefaultText) {
    write(ini(), " \n\n");
    load();
    EXPECT_EQ(read(ini()), kDefaultText);
}

TEST_F(SettingsFile, SavedSizeWithoutAppSectionStaysInForce) {
    // What the geometry saver leaves when the file was deleted during a run.
    write(ini(), lines({"[ui]", "start_maximized = false", "window_width = 1728",
                        "window_height = 972", ""}));
    Settings s = load();
    EXPECT_EQ(s.ui.window_width, 1728);
    EXPECT_EQ(s.ui.window_height, 972);
    EXPECT_EQ(s.app_title, "暗記カード");
    // The appended section spells the key EXCEL_PATH; the lower-case lookup finds it. The two
    // sections are the saved [ui] and the added [app].
    auto doc = IniDocument::parse(read(ini()));
    EXPECT_EQ(doc.get("app", "excel_path"), "RodevEzore.xlsx");
    EXPECT_EQ(doc.sections().size(), 2u);
}

// 0x88 can't start a UTF-8 sequence, so the file can't be read as text. Its bytes must survive
// unchanged under the set-aside name, as the default text takes over the original name.
TEST_F(SettingsFile, InvalidUtf8IsSetAsideAndReplaced) {
    const std::string bytes = "[app]\napp_title=\x88\xC3\x8B\x4C\n";  // Shift_JIS-ish
    write(ini(), bytes);
    Settings s = load();
    expect_default_values(s);
    EXPECT_EQ(read(ini()), kDefaultText);
    auto aside = aside_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read(aside[0]), bytes);
}

// The failing rename stands in for a directory that can't be written, and stays in force for both
// halves. Loading must not throw: the program can start on defaults, and ini_path still names
// where the file would be.
TEST_F(SettingsFile, UnwritableDirectoryLeavesDefaultsInMemory) {
    fileio::testing::Faults faults;
    faults.fail_rename = true;
    files_.set(faults);
    Settings s = load();
    expect_default_values(s);
    EXPECT_FALSE(fs::exists(ini()));
    EXPECT_EQ(s.ini_path, ini().string());

    // The append for a missing [app] fails too; the file keeps its content.
    write(ini(), "[ui]\nwindow_width = 1000\n");
    s = load();
    EXPECT_EQ(s.ui.window_width, 1000);
    EXPECT_EQ(read(ini()), "[ui]\nwindow_width = 1000\n");
}

// The path exists but can't be read as a file. This must not be taken for a missing file, so
// nothing is moved away or replaced, and the defaults apply in memory.
TEST_F(SettingsFile, UnreadableFileIsLeftAlone) {
    fs::create_directories(ini() / "child");  // a directory where the file should be
    Settings s = load();
    expect_default_values(s);
    EXPECT_TRUE(fs::is_directory(ini() / "child"));
}

// Files are added from the last candidate to the first, so each new one has to win over those
// already there. prog() is passed both as the settings file's directory and as the program
// directory, so the first two candidates coincide here.
TEST_F(SettingsFile, WorkbookSearchOrder) {
    const fs::path rel = "data/cards.xlsx";
    auto resolve = [&](std::string_view p) {
        return resolve_workbook_path(p, prog(), prog(), cwd());
    };
    // Nowhere: the first candidate.
    EXPECT_EQ(resolve("data/cards.xlsx"), (prog() / rel).string());
    // Only the working directory (fourth candidate).
    write(cwd() / rel, "x");
    EXPECT_EQ(resolve("data/cards.xlsx"), (cwd() / rel).string());
    // The parent of the program directory (third) beats the working directory.
    write(root_ / rel, "x");
    EXPECT_EQ(resolve("data/cards.xlsx"), (root_ / rel).string());
    // The program directory beats both.
    write(prog() / rel, "x");
    EXPECT_EQ(resolve("data/cards.xlsx"), (prog() / rel).string());
    // Absolute: unchanged, existing or not.
    const std::string abs = (root_ / "elsewhere" / "x.xlsx").string();
    EXPECT_EQ(resolve(abs), abs);
    // Empty: the settings file's directory itself, which exists.
    EXPECT_EQ(fs::path(resolve("")), prog() / "");
}

TEST_F(SettingsFile, LoadResolvesTheWorkbookFromTheWorkingDirectory) {
    write(ini(), "[app]\nEXCEL_PATH = data/cards.xlsx\n");
    write(cwd() / "data/cards.xlsx", "x");
    EXPECT_EQ(load().EXCEL_PATH, (cwd() / "data/cards.xlsx").string());
    write(root_ / "data/cards.xlsx", "x");
    EXPECT_EQ(load().EXCEL_PATH, (root_ / "data/cards.xlsx").string());
}

// Saving rewrites the whole file: lower-case keys, " = " as separator and a blank line after each
// section. Values stay as text, so 0.90 doesn't become 0.9. Keys new to [ui] go to its end in the
// order given, and as no content is lost, no copy is set aside.
TEST_F(SettingsFile, SaverRewritesInTheRewrittenForm) {
    load();
    update_settings_file(
        ini(), "ui",
        {{"start_maximized", "false"}, {"window_width", "1728"}, {"window_height", "972"}});
    EXPECT_EQ(read(ini()), lines({"[app]",
                                  "app_title = 暗記カード",
                                  "excel_path = RodevEzore.xlsx",
                                  "initial_sheet = sheet0",
                                  "wrong_sheet = 回答シート",
                                  "data_start_row_default = 2",
                                  "wrong_start_row = 3",
                                  "wrong_only = false",
                                  "worst_first = false",
                                  "all_subjects = false",
                                  "",
                                  "[ui]",
                                  "auto_ratio = 0.90",
                                  "min_width = 820",
                                  "min_height = 620",
                                  "max_width = 2200",
                                  "max_height = 1400",
                                  "thumb_size = 400",
                                  "zoom_max = 1200",
                                  "start_maximized = false",
                                  "window_width = 1728",
                                  "window_height = 972",
                                  ""}));
    EXPECT_TRUE(aside_files().empty());

    // Later saves replace the values where they stand; the next start reads them.
    update_settings_file(ini(), "ui", {{"start_maximized", "true"}});
    Settings s = load();
    EXPECT_TRUE(s.ui.start_maximized);
    EXPECT_EQ(s.ui.window_width, 1728);
    EXPECT_EQ(s.EXCEL_PATH, (prog() / "RodevEzore.xlsx").string());
}

// The empty section [z] keeps its header. A missing file is created with just the saved section,
// not the default text; the next load adds [app].
TEST_F(SettingsFile, SaverAddsUiAtTheEndAndCreatesAMissingFile) {
    write(ini(), "[app]\nk=v\n[z]\n");
    update_settings_file(ini(), "ui", {{"window_width", "900"}});
    EXPECT_EQ(read(ini()),
              lines({"[app]", "k = v", "", "[z]", "", "[ui]", "window_width = 900", ""}));

    fs::remove(ini());
    update_settings_file(ini(), "ui", {{"start_maximized", "true"}});
    EXPECT_EQ(read(ini()), lines({"[ui]", "start_maximized = true", ""}));
}

// Two things would be lost in the rewrite: the line without a separator, and the first of the two
// k lines, since the last value wins. The original is therefore kept whole under a set-aside name.
TEST_F(SettingsFile, SaverSetsAsideWhatTheRewriteWouldDrop) {
    const std::string text = "[app]\nEXCEL_PATH cards.xlsx\nk = 1\nk = 2\n";
    write(ini(), text);
    update_settings_file(ini(), "ui", {{"window_width", "900"}});
    auto aside = aside_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read(aside[0]), text);
    EXPECT_EQ(read(ini()), lines({"[app]", "k = 2", "", "[ui]", "window_width = 900", ""}));
    // Once clean, later saves set nothing more aside.
    update_settings_file(ini(), "ui", {{"window_width", "901"}});
    EXPECT_EQ(aside_files().size(), 1u);
}

// Unlike loading, saving doesn't set such a file aside or replace it; it throws and leaves the
// bytes in place.
TEST_F(SettingsFile, SaverLeavesANonUtf8FileAlone) {
    const std::string bytes = "[app]\napp_title=\x88\xC3\n";
    write(ini(), bytes);
    EXPECT_THROW(update_settings_file(ini(), "ui", {{"window_width", "900"}}), rz::Error);
    EXPECT_EQ(read(ini()), bytes);
    EXPECT_TRUE(aside_files().empty());
}

// The new content breaks off after 10 bytes, yet the old file stays whole because the name is
// switched over only after a complete write. files_ must be passed here, or the save would not
// meet the fault; load() runs first, while writes still work.
TEST_F(SettingsFile, SaverFailureKeepsTheOldFile) {
    load();
    fileio::testing::Faults faults;
    faults.fail_after_bytes = 10;
    files_.set(faults);
    EXPECT_THROW(update_settings_file(ini(), "ui", {{"window_width", "900"}}, files_), rz::Error);
    EXPECT_EQ(read(ini()), kDefaultText);
}

}  // namespace
}  // namespace rz::config
