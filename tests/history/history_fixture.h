// A program directory with a Japanese name per test, removed afterwards, and
// small makers of reviews and states; sql() reads a database with SQLite
// itself, past the store.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "history/history_store.h"

namespace rz::history::testing {

namespace fs = std::filesystem;

// Gives each test its own root_ with dir_ inside it, and points file_ at the history path for
// dir_. SetUp makes the directories but no database, so the test decides whether a store,
// write_bytes() or make_database() puts something at file_. The free helpers then look at the file
// from outside or build values to compare with what comes back. They report no failed open or
// statement: a failure shows only as empty or missing data in the test's own expectations.
class HistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "rz_history_" + std::to_string(::getpid()) + "_" +
                           info->test_suite_name() + "_" + info->name();
        // Names of parameterized tests contain '/', which would split this single directory name
        // into nested ones.
        std::replace(name.begin(), name.end(), '/', '_');
        root_ = fs::temp_directory_path() / name;
        fs::remove_all(root_);
        dir_ = root_ / u8"学習者の記録";
        fs::create_directories(dir_);
        file_ = history_path(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        // A directory left without owner rights could not be emptied, so they are added back
        // first; errors go to ec because cleaning up must not throw.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }

    // Files of the directory whose name starts with `prefix`.
    std::vector<fs::path> files_starting(const std::string& prefix) const {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(dir_))
            if (fileio::path_text(e.path().filename()).starts_with(prefix))
                found.push_back(e.path());
        // Directory iteration has no fixed order, so sorting lets tests compare whole lists.
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path root_, dir_, file_;
};

inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_bytes(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The first column of every row `query` gives, as text.
inline std::vector<std::string> sql(const fs::path& db_path, const std::string& query) {
    sqlite3* db = nullptr;
    std::vector<std::string> rows;
    // Without SQLITE_OPEN_CREATE a missing file stays missing and the result is simply empty.
    if (sqlite3_open_v2(fileio::path_text(db_path).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
        SQLITE_OK) {
        sqlite3_exec(
            db, query.c_str(),
            [](void* out, int, char** values, char**) {
                // SQLite passes a null pointer for an SQL NULL, which a std::string cannot be
                // built from.
                static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0]
                                                                                 : "NULL");
                return 0;
            },
            &rows, nullptr);
    }
    // Also needed after a failed open, which usually still hands out a handle; closing null does
    // nothing.
    sqlite3_close(db);
    return rows;
}

// A database made by SQLite alone, holding what `script` makes.
inline void make_database(const fs::path& db_path, const std::string& script) {
    sqlite3* db = nullptr;
    // Creates the file if needed; in an existing database the script runs on top of what is there.
    sqlite3_open(fileio::path_text(db_path).c_str(), &db);
    sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

inline Review review(const Deck& deck, std::string question_no, std::int64_t at_ms,
                     bool is_ok = true) {
    Review r;
    r.at_ms = at_ms;
    r.utc_offset_minutes = 540;
    r.deck = deck;
    r.question_no = std::move(question_no);
    r.is_ok = is_ok;
    // Set once from is_ok: a caller that flips is_ok later must change the grade too.
    r.grade = is_ok ? memory::Grade::good : memory::Grade::again;
    r.duration_ms = 4200;
    r.mode = "random,reverse";
    return r;
}

inline memory::CardMemory state(double stability, std::int64_t at_ms, int reviews = 1) {
    memory::CardMemory m;
    m.state = {stability, 5.25};
    m.first_review_ms = at_ms - 86'400'000;
    m.last_review_ms = at_ms;
    m.due_ms = at_ms + 3 * 86'400'000;
    m.reviews = reviews;
    // Integer division: 1 or 2 reviews give 0 lapses, 3 give 1.
    m.lapses = reviews / 3;
    return m;
}

}  // namespace rz::history::testing
