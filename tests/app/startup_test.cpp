#include "app/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xlsxwriter.h>
#ifdef _WIN32
#include <tlhelp32.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "fileio/fileio.h"

namespace rz::app {
namespace {

namespace fs = std::filesystem;

// Sheets given as name -> rows of cells (row 1 is the header).
using Sheet = std::pair<std::string, std::vector<std::vector<std::string>>>;

void write_workbook(const fs::path& path, const std::vector<Sheet>& sheets) {
    lxw_workbook* wb = workbook_new(path.c_str());
    for (const auto& [name, rows] : sheets) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
        for (std::size_t r = 0; r < rows.size(); ++r)
            for (std::size_t c = 0; c < rows[r].size(); ++c)
                if (!rows[r][c].empty())
                    worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                                           rows[r][c].c_str(), nullptr);
    }
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
}

class Startup : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("rz_startup_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        book_ = dir_ / "deck.xlsx";
        const std::vector<std::string> header{"No", "問題", "解答"};
        write_workbook(book_, {{"基礎", {header, {"Q001", "日本の首都は？", "東京"}}},
                               {"応用",
                                {header,
                                 {"A1", "富士山の高さは？", "3776m"},
                                 {"A2", "琵琶湖のある県は？", "滋賀県"}}},
                               {"空", {header, {"Q9", "", "答えだけ"}}},
                               {"回答シート", {{"ログ"}}}});
        settings_.EXCEL_PATH = book_.string();
        settings_.ini_path = (dir_ / "MorvexLite.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The message of the start-up failure, the same whether the cards are
    // read in turn or on the loading thread (which never fails the plan).
    std::string failure(const Options& o) {
        std::string in_turn = "(no failure)";
        try {
            prepare_study(settings_, o);
        } catch (const Error& e) {
            in_turn = e.what();
        }
        std::string on_thread = "(no failure)";
        StudyStart started = start_study(settings_, o);
        const ui::StudyArgs plan = started.plan.get();
        EXPECT_EQ(plan.source_sheet, plan_study(settings_, o).source_sheet);
        try {
            started.cards.get();
        } catch (const Error& e) {
            on_thread = e.what();
        }
        EXPECT_EQ(on_thread, in_turn);
        return in_turn;
    }

    fs::path dir_, book_;
    config::Settings settings_;
};

TEST_F(Startup, PicksTheSheetFromCommandLineOrSettings) {
    struct Case {
        std::optional<std::string> sheet;
        std::string initial_sheet;
        std::string expected;
        std::size_t cards;
    } cases[] = {
        {std::nullopt, "sheet0", "基礎", 1},
        {std::string(""), "応用", "基礎", 1},  // --sheet "" opens the first sheet
        {std::string("1"), "sheet0", "応用", 2},
        {std::nullopt, "応用", "応用", 2},
        {std::string("SHEET0"), "応用", "基礎", 1},
    };
    for (const auto& c : cases) {
        settings_.initial_sheet = c.initial_sheet;
        Options o;
        o.sheet = c.sheet;
        ui::StudyArgs a = prepare_study(settings_, o);
        EXPECT_EQ(a.source_sheet, c.expected) << c.initial_sheet;
        ASSERT_EQ(a.cards.size(), c.cards);
        EXPECT_EQ(a.cards, a.base_cards);
        EXPECT_EQ(a.cards[0]->source_sheet, c.expected);
        // The chooser's list comes from the same read of the workbook.
        EXPECT_EQ(a.question_sheets, (std::vector<std::string>{"基礎", "応用", "空"}));
    }
}

TEST_F(Startup, EmptyOptionsFallBackToSettings) {
    settings_.wrong_sheet = "ログ";
    Options o;
    o.excel = "";
    o.wrong_sheet = "";
    o.random = true;
    ui::StudyArgs a = prepare_study(settings_, o);
    EXPECT_EQ(a.excel_path, book_.string());
    EXPECT_EQ(a.wrong_sheet, "ログ");
    EXPECT_TRUE(a.random);
    EXPECT_EQ(a.app_version, "Ver1.00");

    o.wrong_sheet = "回答シート";
    o.excel = book_.string();
    settings_.EXCEL_PATH = (dir_ / "elsewhere.xlsx").string();
    a = prepare_study(settings_, o);
    EXPECT_EQ(a.excel_path, book_.string());
    EXPECT_EQ(a.wrong_sheet, "回答シート");
}

TEST_F(Startup, TheSchedulingSettingsReachTheSession) {
    settings_.desired_retention = 0.8;
    settings_.maximum_interval_days = 400;
    settings_.day_starts_at_hour = 2;
    settings_.new_cards_per_day = 5;
    const memory::Scheduling s = plan_study(settings_, Options{}).scheduling;
    EXPECT_DOUBLE_EQ(s.model.desired_retention, 0.8);
    EXPECT_EQ(s.model.maximum_interval_days, 400);
    EXPECT_EQ(s.day_starts_at_hour, 2);
    EXPECT_EQ(s.new_cards_per_day, 5);
    EXPECT_EQ(s.model.w, memory::kDefaultWeights);
}

TEST_F(Startup, FailuresCarryTheBoxMessage) {
    Options o;
    o.sheet = "9";
    EXPECT_EQ(failure(o), "Worksheet named '9' not found");
    o.sheet = "空";
    EXPECT_EQ(failure(o), "カードが0件です。問題列に1行以上入力してください。");
    o.sheet.reset();
    o.excel = (dir_ / "missing.xlsx").string();
    EXPECT_EQ(failure(o), "Excelファイルが見つかりません: " + (dir_ / "missing.xlsx").string());
}

TEST_F(Startup, RelativeCommandLinePathIsTakenFromTheWorkingDirectory) {
    auto old = fs::current_path();
    fs::current_path(dir_);
    Options o;
    o.excel = "nothing-here.xlsx";
    std::string msg = failure(o);
    fs::current_path(old);
    EXPECT_EQ(msg, "Excelファイルが見つかりません: " + (dir_ / "nothing-here.xlsx").string());
}

// A workbook under a Japanese folder and name opens from the settings and from
// the command line, and a missing one is named as the user wrote it. The
// paths are handed over as UTF-8 text, as the settings file and the command
// line give them; on Windows they must not be read in the ANSI code page.
TEST_F(Startup, JapanesePathsOpenFromSettingsAndCommandLine) {
    const fs::path folder = dir_ / fileio::path_from_text("私の 学習 フォルダ");
    fs::create_directories(folder);
    // libxlsxwriter names its file in the ANSI code page: written under an
    // ASCII name, then renamed.
    const fs::path book = folder / fileio::path_from_text("問題集①.xlsx");
    fs::rename(book_, book);
    const std::string book_text = fileio::path_text(book);

    struct Case {
        std::string setting;
        std::optional<std::string> excel;
    } cases[] = {
        {book_text, std::nullopt},
        {fileio::path_text(dir_ / "elsewhere.xlsx"), book_text},
    };
    for (const Case& c : cases) {
        settings_.EXCEL_PATH = c.setting;
        Options o;
        o.excel = c.excel;
        const ui::StudyArgs a = prepare_study(settings_, o);
        EXPECT_EQ(a.excel_path, book_text);
        EXPECT_EQ(a.source_sheet, "基礎");
        ASSERT_EQ(a.cards.size(), 1u);
        EXPECT_EQ(a.cards[0]->question, "日本の首都は？");
        EXPECT_EQ(a.question_sheets, (std::vector<std::string>{"基礎", "応用", "空"}));
        EXPECT_EQ(failure(o), "(no failure)");
    }

    Options missing;
    missing.excel = fileio::path_text(folder / fileio::path_from_text("ない.xlsx"));
    EXPECT_EQ(failure(missing), "Excelファイルが見つかりません: " + *missing.excel);
}

// A save killed before its rename leaves its temporary beside the workbook;
// the next start removes the ones of that workbook whose process is gone.
// The id of another process that runs throughout the test: init on Linux,
// the service control manager on Windows (and under wine).
long live_process_id() {
#ifdef _WIN32
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    long id = 0;
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok && id == 0;
         ok = Process32NextW(snapshot, &entry))
        if (_wcsicmp(entry.szExeFile, L"services.exe") == 0) id = entry.th32ProcessID;
    CloseHandle(snapshot);
    return id;
#else
    return 1;
#endif
}

TEST_F(Startup, SaveTemporariesOfKilledRunsBesideTheWorkbookGo) {
    fs::create_directories(dir_ / "elsewhere");
    const auto make = [](const fs::path& p) { std::ofstream(p) << "x"; };
    const std::string dead = ".~rz-save.deck.xlsx.999999999.tmp";  // beyond any pid
    make(dir_ / dead);
    // Kept: a live process's, another workbook's, a name that only looks
    // alike, and one beside a workbook that is not opened.
    const long live = live_process_id();
    ASSERT_GT(live, 0);
    const std::vector<std::string> kept{".~rz-save.deck.xlsx." + std::to_string(live) + ".tmp",
                                        ".~rz-save.other.xlsx.999999999.tmp",
                                        ".~rz-save.deck.xlsx.99x.tmp", ".~rz-save.deck.xlsx..tmp"};
    for (const std::string& name : kept) make(dir_ / name);
    make(dir_ / "elsewhere" / dead);

    // Also when the workbook then fails to load.
    Options o;
    o.sheet = "空";
    StudyStart started = start_study(settings_, o);
    EXPECT_THROW(started.cards.get(), Error);

    EXPECT_FALSE(fs::exists(dir_ / dead));
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / dead));
}

}  // namespace
}  // namespace rz::app
