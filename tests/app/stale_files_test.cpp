/*
 * Fills a temporary directory with files of chosen names and modification times, calls
 * remove_stale_temporaries on it, and compares the returned count and the names that remain. A
 * file goes only if its name and its age both qualify.
 */
#include "app/stale_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fileio/fileio.h"

namespace rz::app {
namespace {

namespace fs = std::filesystem;

class StaleFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running side by side apart; remove_all clears what
        // an earlier process with the same id may have left.
        dir_ = fs::temp_directory_path() / ("rz_stale_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "logs");
    }
    void TearDown() override { fs::remove_all(dir_); }
    void make(const fs::path& p, fs::file_time_type when) {
        // The unnamed stream is closed at the end of this statement. Kept open, it could write its
        // byte after last_write_time and spoil the time just set.
        std::ofstream(p) << "x";
        fs::last_write_time(p, when);
    }
    // Directory order is unspecified, so the names go into a set. Subdirectories are listed as
    // well, which is why "logs" turns up in the expected names.
    std::set<std::string> names(const fs::path& d) const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(d))
            out.insert(fileio::path_text(e.path().filename()));
        return out;
    }
    fs::path dir_;
};

// A run killed during a write leaves "{file}.tmp-{16 hex}" beside the file;
// the next start removes those of the program's own files, older than itself.
TEST_F(StaleFiles, TemporariesOfKilledRunsGoAtTheNextStart) {
    const auto killed_run = fs::file_time_type::clock::now() - std::chrono::seconds(3);
    const std::string tail = ".tmp-0123456789abcdef";
    for (const char* name : {"MorvexLite.ini", "RodevEzoreShiori.dat", "RodevEzoreLastPosition.dat",
                             "MorvexPro.ini", "notes.txt"})
        make(dir_ / fileio::path_from_text(name + tail), killed_run);
    // In logs only the .log temporary goes. The .txt one stays, and so does the finished log,
    // although it is just as old.
    make(dir_ / "logs" / fileio::path_from_text("基礎.log" + tail), killed_run);
    make(dir_ / "logs" / fileio::path_from_text("基礎.txt" + tail), killed_run);
    make(dir_ / "logs" / fileio::path_from_text("基礎.log"), killed_run);

    const auto run_start = fs::file_time_type::clock::now();
    // A write of this run (or one another run makes now) is not touched.
    make(dir_ / ("RodevEzoreShiori.dat.tmp-aaaaaaaaaaaaaaaa"), run_start + std::chrono::seconds(1));

    // Four are removed: three in dir_ (the ini file named in the call and the two .dat files) and
    // one in logs.
    EXPECT_EQ(remove_stale_temporaries(dir_, "MorvexLite.ini", run_start), 4u);
    EXPECT_EQ(names(dir_),
              (std::set<std::string>{"MorvexPro.ini" + tail, "notes.txt" + tail,
                                     "RodevEzoreShiori.dat.tmp-aaaaaaaaaaaaaaaa", "logs"}));
    EXPECT_EQ(names(dir_ / "logs"), (std::set<std::string>{"基礎.txt" + tail, "基礎.log"}));
}

// With logs gone and dir_ empty, the call must return 0 rather than throw.
TEST_F(StaleFiles, MissingLogsDirectoryIsFine) {
    fs::remove_all(dir_ / "logs");
    EXPECT_EQ(remove_stale_temporaries(dir_, "MorvexLite.ini", fs::file_time_type::clock::now()),
              0u);
}

}  // namespace
}  // namespace rz::app
