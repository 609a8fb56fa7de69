#include "history/history_store.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <span>
#include <string_view>
#include <thread>

#include "fileio/fileio.h"

namespace rz::history {

namespace {

namespace fs = std::filesystem;

// Each step brings the schema from the version before it to `version`.
struct Migration {
    int version;
    const char* sql;
};
constexpr Migration kMigrations[] = {
    {1,
     // Reviews have no index but their key: the states are what is read
     // often, the reviews only for an export.
     "CREATE TABLE decks(id INTEGER PRIMARY KEY, workbook TEXT NOT NULL, sheet TEXT NOT NULL,"
     " UNIQUE(workbook, sheet));"
     "CREATE TABLE cards(deck INTEGER NOT NULL, question_no TEXT NOT NULL,"
     " stability REAL NOT NULL, difficulty REAL NOT NULL, first_review_ms INTEGER NOT NULL,"
     " last_review_ms INTEGER NOT NULL, due_ms INTEGER NOT NULL, reviews INTEGER NOT NULL,"
     " lapses INTEGER NOT NULL, PRIMARY KEY(deck, question_no)) WITHOUT ROWID;"
     "CREATE TABLE reviews(id INTEGER PRIMARY KEY, deck INTEGER NOT NULL,"
     " question_no TEXT NOT NULL, at_ms INTEGER NOT NULL, utc_offset_minutes INTEGER NOT NULL,"
     " is_ok INTEGER NOT NULL, grade INTEGER NOT NULL, duration_ms INTEGER NOT NULL,"
     " mode TEXT NOT NULL, self_graded INTEGER NOT NULL);"},
};
static_assert(std::size(kMigrations) == kSchemaVersion);

// How long a write waits for another program's transaction to end.
constexpr int kBusyTimeoutMs = 10000;

// A failure of SQLite, with its result code kept so that damage can be told
// from other failures.
class SqliteFailure : public fileio::WriteError {
  public:
    SqliteFailure(const std::string& message, std::string reason, int code)
        : WriteError(message, std::move(reason)), code_(code) {}
    int code() const { return code_; }
    bool is_damage() const {
        return (code_ & 0xff) == SQLITE_CORRUPT || (code_ & 0xff) == SQLITE_NOTADB;
    }

  private:
    int code_;
};

std::string reason_for(int code, int system_error) {
    switch (code & 0xff) {
        case SQLITE_FULL:
            return fileio::write_failure_reason(ENOSPC);
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return fileio::write_failure_reason(EACCES);
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return fileio::write_failure_reason(EBUSY);
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            return "学習履歴のファイルが壊れています";
        case SQLITE_NOMEM:
            return "メモリが足りません";
        case SQLITE_IOERR:
#ifndef _WIN32
            // The Windows system code is no errno value; SQLite reports a full
            // disk there as SQLITE_FULL itself.
            switch (system_error) {
                case ENOSPC:
                case EFBIG:
#ifdef EDQUOT
                case EDQUOT:
#endif
                    return fileio::write_failure_reason(ENOSPC);
                case EACCES:
                case EPERM:
                case EROFS:
                    return fileio::write_failure_reason(EACCES);
                default:
                    break;
            }
#else
            (void)system_error;
#endif
            // The system's code is often gone by the time SQLite reports: a
            // write refused in the middle of the file is, on the systems this
            // runs on, a full disk or a used-up quota (ENOSPC at the first
            // byte SQLite reports as SQLITE_FULL itself).
            if (code == SQLITE_IOERR_WRITE) return fileio::write_failure_reason(ENOSPC);
            return "ディスクの読み書きに失敗しました";
        default:
            return std::string("データベースのエラーです: ") + sqlite3_errstr(code);
    }
}

[[noreturn]] void fail(sqlite3* db, int code, const fs::path& path) {
    const int system_error = db ? sqlite3_system_errno(db) : 0;
    std::string reason = reason_for(code, system_error);
    throw SqliteFailure(
        "学習履歴を保存できません: " + fileio::path_text(path) + "（" + reason + "）", reason,
        code);
}

void exec(sqlite3* db, const char* sql, const fs::path& path) {
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(db, rc, path);
}

// A transaction that is rolled back unless committed.
class Transaction {
  public:
    Transaction(sqlite3* db, const fs::path& path) : db_(db), path_(path) {
        // IMMEDIATE: the write lock is taken (or waited for) now, so a
        // read-modify-write never meets another writer's commit halfway.
        exec(db_, "BEGIN IMMEDIATE", path_);
    }
    ~Transaction() {
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        exec(db_, "COMMIT", path_);
        done_ = true;
    }

  private:
    sqlite3* db_;
    const fs::path& path_;
    bool done_ = false;
};

}  // namespace

// A prepared statement kept for the connection's life; reset after each use.
class HistoryStore::Statement {
  public:
    Statement(sqlite3* db, const char* sql, const fs::path& path) : db_(db), path_(path) {
        const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
        if (rc != SQLITE_OK) fail(db, rc, path);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds the values in order, from parameter 1.
    template <class... Values>
    Statement& bind(const Values&... values) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        int i = 0;
        (bind_one(++i, values), ...);
        return *this;
    }
    // True while there is a row; the statement is reset after the last one.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        sqlite3_reset(stmt_);
        if (rc != SQLITE_DONE) fail(db_, rc, path_);
        return false;
    }
    void run() {
        while (step()) {
        }
    }
    void reset() { sqlite3_reset(stmt_); }
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    double real(int column) const { return sqlite3_column_double(stmt_, column); }
    std::string text(int column) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
    }

  private:
    void bind_one(int i, std::int64_t v) { check(sqlite3_bind_int64(stmt_, i, v)); }
    void bind_one(int i, int v) { check(sqlite3_bind_int64(stmt_, i, v)); }
    void bind_one(int i, bool v) { check(sqlite3_bind_int(stmt_, i, v ? 1 : 0)); }
    void bind_one(int i, double v) { check(sqlite3_bind_double(stmt_, i, v)); }
    void bind_one(int i, const std::string& v) {
        check(sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8));
    }
    void check(int rc) const {
        if (rc != SQLITE_OK) fail(db_, rc, path_);
    }

    sqlite3* db_;
    const fs::path& path_;
    sqlite3_stmt* stmt_ = nullptr;
};

fs::path history_path(const fs::path& program_dir) {
    return program_dir / u8"RodevEzoreHistory.sqlite3";
}

HistoryStore::HistoryStore(fs::path path, OnDamage on_damage) : path_(std::move(path)) {
    open(on_damage);
}

void HistoryStore::open(OnDamage on_damage) {
    try {
        open_and_check();
    } catch (const SqliteFailure& f) {
        if (!f.is_damage() || on_damage == OnDamage::refuse) {
            close();
            throw;
        }
        start_over();
    } catch (...) {
        close();
        throw;
    }
}

HistoryStore::~HistoryStore() {
    close();
}

void HistoryStore::close() noexcept {
    find_deck_.reset();
    insert_deck_.reset();
    insert_review_.reset();
    update_review_.reset();
    upsert_card_.reset();
    seed_card_.reset();
    select_states_.reset();
    any_state_.reset();
    deck_ids_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void HistoryStore::open_and_check() {
    const std::string name = fileio::path_text(path_);
    const int rc =
        sqlite3_open_v2(name.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
        sqlite3* db = db_;
        try {
            fail(db, code, path_);
        } catch (...) {
            close();
            throw;
        }
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // Until the file has passed its check, closing it must not write the log
    // into it: a file set aside keeps the bytes it had.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

    // The version first: it is the first read of the file (a file that is no
    // database fails here), and a newer file is left exactly as it is.
    Statement version(db_, "PRAGMA user_version", path_);
    const int found = version.step() ? static_cast<int>(version.integer(0)) : 0;
    version.reset();
    if (found > kSchemaVersion) {
        const std::string reason = "新しい版のプログラムの学習履歴です";
        throw fileio::WriteError("学習履歴を開けません: " + name + "（" + reason + "）", reason);
    }

    // WAL: a commit appends to the log, and a kill at any moment leaves every
    // committed transaction; FULL: the log is flushed at each commit, so a
    // review reported written is on the disk.
    // Two programs making the file at once both convert it; the change takes
    // the file's lock without waiting (SQLite calls no busy handler where two
    // readers could each wait for the other), so it is tried again here.
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        const int wal = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        if (wal == SQLITE_OK) break;
        if ((wal & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() > give_up)
            fail(db_, wal, path_);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    exec(db_, "PRAGMA synchronous=FULL", path_);

    Statement check(db_, "PRAGMA quick_check", path_);
    std::string verdict = check.step() ? check.text(0) : std::string();
    check.reset();
    if (verdict != "ok")
        throw SqliteFailure("学習履歴のファイルが壊れています: " + name,
                            reason_for(SQLITE_CORRUPT, 0), SQLITE_CORRUPT);

    migrate();
    prepare_statements();
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
}

void HistoryStore::start_over() {
    // The file set aside keeps its bytes: its log goes beside it unapplied.
    if (db_) sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    close();
    const std::optional<fs::path> aside = fileio::set_aside(path_);
    if (!aside) {
        const std::string reason = reason_for(SQLITE_CORRUPT, 0);
        throw fileio::WriteError("学習履歴のファイルが壊れていて、別の名前にもできません: " +
                                     fileio::path_text(path_) + "（" + reason + "）",
                                 reason);
    }
    set_aside_ = aside;
    // The log goes with the file (SQLite finds it beside it by name); the
    // shared-memory index is rebuilt from it, so it is only removed.
    fileio::FileSystem& files = fileio::system_file_system();
    fs::path wal = path_;
    wal += u8"-wal";
    fs::path wal_aside = *aside;
    wal_aside += u8"-wal";
    std::error_code ec;
    if (fs::exists(wal, ec) && files.rename(wal, wal_aside, false) != 0) files.remove(wal);
    fs::path shm = path_;
    shm += u8"-shm";
    if (fs::exists(shm, ec)) files.remove(shm);
    try {
        open_and_check();
    } catch (...) {
        close();
        throw;
    }
}

void HistoryStore::migrate() {
    Statement version(db_, "PRAGMA user_version", path_);
    auto current = [&] {
        const int v = version.step() ? static_cast<int>(version.integer(0)) : 0;
        version.reset();
        return v;
    };
    if (current() == kSchemaVersion) return;
    Transaction tx(db_, path_);
    // Another program may have brought it up to date meanwhile.
    const int from = current();
    if (from > kSchemaVersion) {
        const std::string reason = "新しい版のプログラムの学習履歴です";
        throw fileio::WriteError(
            "学習履歴を開けません: " + fileio::path_text(path_) + "（" + reason + "）", reason);
    }
    for (const Migration& step : kMigrations) {
        if (step.version <= from) continue;
        exec(db_, step.sql, path_);
        exec(db_, ("PRAGMA user_version=" + std::to_string(step.version)).c_str(), path_);
    }
    tx.commit();
}

void HistoryStore::prepare_statements() {
    auto make = [&](const char* sql) { return std::make_unique<Statement>(db_, sql, path_); };
    find_deck_ = make("SELECT id FROM decks WHERE workbook=?1 AND sheet=?2");
    insert_deck_ = make("INSERT OR IGNORE INTO decks(workbook, sheet) VALUES(?1, ?2)");
    insert_review_ = make(
        "INSERT INTO reviews(deck, question_no, at_ms, utc_offset_minutes, is_ok, grade,"
        " duration_ms, mode, self_graded) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    update_review_ = make(
        "UPDATE reviews SET deck=?1, question_no=?2, at_ms=?3, utc_offset_minutes=?4,"
        " is_ok=?5, grade=?6, duration_ms=?7, mode=?8, self_graded=?9 WHERE id=?10");
    upsert_card_ = make(
        "INSERT OR REPLACE INTO cards(deck, question_no, stability, difficulty,"
        " first_review_ms, last_review_ms, due_ms, reviews, lapses)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    seed_card_ = make(
        "INSERT OR IGNORE INTO cards(deck, question_no, stability, difficulty,"
        " first_review_ms, last_review_ms, due_ms, reviews, lapses)"
        " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    select_states_ = make(
        "SELECT question_no, stability, difficulty, first_review_ms, last_review_ms, due_ms,"
        " reviews, lapses FROM cards WHERE deck=?1");
    any_state_ = make("SELECT 1 FROM cards WHERE deck=?1 LIMIT 1");
}

template <class F>
auto HistoryStore::with_recovery(F&& body) -> decltype(body()) {
    if (!db_) open();
    try {
        return body();
    } catch (const SqliteFailure& f) {
        // A rolled-back transaction may have named a deck that is not there.
        deck_ids_.clear();
        if (!f.is_damage()) throw;
    } catch (...) {
        deck_ids_.clear();
        throw;
    }
    start_over();
    return body();
}

std::int64_t HistoryStore::deck_id(const Deck& deck, bool create) {
    if (auto it = deck_ids_.find(deck); it != deck_ids_.end()) return it->second;
    if (create) insert_deck_->bind(deck.workbook, deck.sheet).run();
    Statement& find = *find_deck_;
    if (!find.bind(deck.workbook, deck.sheet).step()) return 0;
    const std::int64_t id = find.integer(0);
    find.reset();
    deck_ids_.emplace(deck, id);
    return id;
}

namespace {

void bind_card(auto& statement, std::int64_t deck, const std::string& question_no,
               const memory::CardMemory& m) {
    statement.bind(deck, question_no, m.state.stability, m.state.difficulty, m.first_review_ms,
                   m.last_review_ms, m.due_ms, m.reviews, m.lapses);
}

}  // namespace

std::int64_t HistoryStore::add_review(const Review& review, const memory::CardMemory& after) {
    return with_recovery([&] {
        Transaction tx(db_, path_);
        const std::int64_t deck = deck_id(review.deck, true);
        insert_review_
            ->bind(deck, review.question_no, review.at_ms, review.utc_offset_minutes, review.is_ok,
                   static_cast<int>(review.grade), review.duration_ms, review.mode,
                   review.self_graded)
            .run();
        const std::int64_t id = sqlite3_last_insert_rowid(db_);
        bind_card(*upsert_card_, deck, review.question_no, after);
        upsert_card_->run();
        tx.commit();
        return id;
    });
}

std::int64_t HistoryStore::replace_review(std::int64_t id, const Review& review,
                                          const memory::CardMemory& after) {
    return with_recovery([&] {
        Transaction tx(db_, path_);
        const std::int64_t deck = deck_id(review.deck, true);
        update_review_
            ->bind(deck, review.question_no, review.at_ms, review.utc_offset_minutes, review.is_ok,
                   static_cast<int>(review.grade), review.duration_ms, review.mode,
                   review.self_graded, id)
            .run();
        std::int64_t kept = id;
        if (sqlite3_changes(db_) == 0) {
            insert_review_
                ->bind(deck, review.question_no, review.at_ms, review.utc_offset_minutes,
                       review.is_ok, static_cast<int>(review.grade), review.duration_ms,
                       review.mode, review.self_graded)
                .run();
            kept = sqlite3_last_insert_rowid(db_);
        }
        bind_card(*upsert_card_, deck, review.question_no, after);
        upsert_card_->run();
        tx.commit();
        return kept;
    });
}

States HistoryStore::states(const Deck& deck) {
    return with_recovery([&] {
        States out;
        const std::int64_t id = deck_id(deck, false);
        if (id == 0) return out;
        Statement& select = *select_states_;
        select.bind(id);
        while (select.step()) {
            memory::CardMemory m;
            m.state.stability = select.real(1);
            m.state.difficulty = select.real(2);
            m.first_review_ms = select.integer(3);
            m.last_review_ms = select.integer(4);
            m.due_ms = select.integer(5);
            m.reviews = static_cast<int>(select.integer(6));
            m.lapses = static_cast<int>(select.integer(7));
            out.emplace(select.text(0), m);
        }
        return out;
    });
}

bool HistoryStore::has_states(const Deck& deck) {
    return with_recovery([&] {
        const std::int64_t id = deck_id(deck, false);
        if (id == 0) return false;
        Statement& any = *any_state_;
        const bool found = any.bind(id).step();
        any.reset();
        return found;
    });
}

std::size_t HistoryStore::seed_states(const Deck& deck, const States& states) {
    return with_recovery([&] {
        Transaction tx(db_, path_);
        const std::int64_t id = deck_id(deck, true);
        std::size_t added = 0;
        for (const auto& [question_no, m] : states) {
            bind_card(*seed_card_, id, question_no, m);
            seed_card_->run();
            added += static_cast<std::size_t>(sqlite3_changes(db_));
        }
        tx.commit();
        return added;
    });
}

void HistoryStore::for_each_review(
    const std::function<void(std::int64_t id, const Review&)>& visit) {
    with_recovery([&] {
        Statement all(db_,
                      "SELECT r.id, d.workbook, d.sheet, r.question_no, r.at_ms,"
                      " r.utc_offset_minutes, r.is_ok, r.grade, r.duration_ms, r.mode,"
                      " r.self_graded FROM reviews r JOIN decks d ON d.id = r.deck"
                      " ORDER BY r.at_ms, r.id",
                      path_);
        all.bind();
        while (all.step()) {
            Review r;
            r.deck = {all.text(1), all.text(2)};
            r.question_no = all.text(3);
            r.at_ms = all.integer(4);
            r.utc_offset_minutes = static_cast<int>(all.integer(5));
            r.is_ok = all.integer(6) != 0;
            r.grade = static_cast<memory::Grade>(all.integer(7));
            r.duration_ms = all.integer(8);
            r.mode = all.text(9);
            r.self_graded = all.integer(10) != 0;
            visit(all.integer(0), r);
        }
    });
}

}  // namespace rz::history
