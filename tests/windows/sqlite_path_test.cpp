// SQLite as the Windows build links it, where a Japanese user's files are: a
// database in WAL mode in a folder and under a file name in Japanese, named to
// SQLite in UTF-8. Its rows keep their Japanese text across a close and a
// reopen, and the companion files are made beside it under its own name.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "fileio/scratch_dir.h"

namespace rz::fileio {
namespace {

class Db {
  public:
    explicit Db(const fs::path& file) {
        const int rc = sqlite3_open_v2(path_text(file).c_str(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) ADD_FAILURE() << "open: " << sqlite3_errstr(rc);
    }
    ~Db() { close(); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    void close() {
        if (db_ != nullptr) {
            EXPECT_EQ(sqlite3_close(db_), SQLITE_OK);
        }
        db_ = nullptr;
    }
    sqlite3* get() const { return db_; }

    // The first column of every row the statement gives.
    std::vector<std::string> column(const std::string& sql,
                                    const std::vector<std::string>& args = {}) {
        sqlite3_stmt* st = nullptr;
        std::vector<std::string> out;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
            return out;
        }
        for (std::size_t i = 0; i < args.size(); ++i)
            sqlite3_bind_text(st, static_cast<int>(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        return out;
    }

  private:
    sqlite3* db_ = nullptr;
};

class SqlitePath : public testing::ScratchDirTest {
  protected:
    // The names in the folder as Windows lists them (UTF-16).
    std::set<std::wstring> names(const fs::path& folder) const {
        std::set<std::wstring> out;
        for (const auto& e : fs::directory_iterator(folder))
            out.insert(e.path().filename().wstring());
        return out;
    }
};

TEST_F(SqlitePath, WalDatabaseUnderJapaneseNamesKeepsJapaneseText) {
    const fs::path folder = dir_ / path_from_text("学習者") / path_from_text("問題集フォルダー");
    fs::create_directories(folder);
    const fs::path file = folder / path_from_text("学習履歴.sqlite3");
    // Japanese of the BMP, a character beyond it (a surrogate pair in UTF-16)
    // and full-width punctuation.
    const std::vector<std::string> sheets = {"日本史", "𠮷野家の問題", "理科（第２章）"};
    {
        Db db(file);
        ASSERT_NE(db.get(), nullptr);
        EXPECT_EQ(db.column("PRAGMA journal_mode=WAL"), std::vector<std::string>{"wal"});
        db.column("CREATE TABLE review(sheet TEXT NOT NULL, question TEXT NOT NULL)");
        for (const auto& s : sheets) db.column("INSERT INTO review VALUES(?1, 'Q001「問」')", {s});
        EXPECT_EQ(db.column("SELECT sheet FROM review ORDER BY rowid"), sheets);
        EXPECT_EQ(db.column("SELECT question FROM review WHERE sheet = ?1", {"𠮷野家の問題"}),
                  std::vector<std::string>{"Q001「問」"});
        // The companions of the open database, beside it under its name; nothing
        // else (no name mangled on the way to Windows) anywhere in the folders.
        EXPECT_EQ(names(folder),
                  (std::set<std::wstring>{L"学習履歴.sqlite3", L"学習履歴.sqlite3-wal",
                                          L"学習履歴.sqlite3-shm"}));
        EXPECT_EQ(names(dir_), std::set<std::wstring>{L"学習者"});
        EXPECT_GT(fs::file_size(folder / L"学習履歴.sqlite3-wal"), 0u);
        // SQLite names the file it opened in UTF-8 too.
        const char* opened = sqlite3_db_filename(db.get(), "main");
        ASSERT_NE(opened, nullptr);
        EXPECT_TRUE(fs::equivalent(path_from_text(opened), file)) << opened;
    }
    // The last connection's close folds the log into the database.
    EXPECT_EQ(names(folder), std::set<std::wstring>{L"学習履歴.sqlite3"});

    Db db(file);
    ASSERT_NE(db.get(), nullptr);
    EXPECT_EQ(db.column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(db.column("SELECT sheet FROM review ORDER BY rowid"), sheets);
    EXPECT_EQ(db.column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    db.column("INSERT INTO review VALUES('地理', 'Q002')");
    EXPECT_TRUE(fs::exists(folder / L"学習履歴.sqlite3-wal"));
    EXPECT_EQ(db.column("SELECT count(*) FROM review"), std::vector<std::string>{"4"});
}

// The options the Windows library is built with, as the program relies on them.
TEST_F(SqlitePath, LibraryIsBuiltForTheProgram) {
    EXPECT_EQ(sqlite3_threadsafe(), 1);
    EXPECT_TRUE(sqlite3_compileoption_used("OMIT_LOAD_EXTENSION"));
    Db db(dir_ / path_from_text("設定.sqlite3"));
    ASSERT_NE(db.get(), nullptr);
    // A string in double quotes is refused, not taken as text.
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db.get(), "SELECT \"誤り\"", -1, &st, nullptr), SQLITE_ERROR);
    sqlite3_finalize(st);
}

}  // namespace
}  // namespace rz::fileio
