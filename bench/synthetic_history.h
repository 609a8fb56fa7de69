// A review history at the size the benchmarks measure, written straight into
// the program's schema (HistoryStore makes it) in one transaction: the store
// itself flushes one transaction per review, which would take hours here.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "history/history_store.h"

namespace rz::bench {

inline constexpr std::int64_t kDayMs = 86'400'000;

struct SyntheticHistory {
    int cards = 100'000;  // numbered "1" to cards
    int reviews = 1'000'000;
    std::int64_t start_ms = 1'672'531'200'000;  // 2023-01-01 UTC
    std::int64_t span_ms = 3 * 365 * kDayMs;
    int utc_offset_minutes = 540;
};

// Each card of `deck` reviewed reviews/cards times at widening intervals from
// a start in the first quarter of the span, three in four of them right, in
// time order; each card's state due one stability after its last review. The
// same stream of numbers every time, so every run measures the same file.
inline void write_synthetic_history(const std::filesystem::path& file, const history::Deck& deck,
                                    const SyntheticHistory& h = {}) {
    { history::HistoryStore schema(file); }
    struct Event {
        std::int64_t at;
        int card;
        int n;
    };
    std::mt19937_64 random(7);
    std::vector<Event> events;
    events.reserve(static_cast<std::size_t>(h.reviews));
    for (int card = 0; card < h.cards; ++card) {
        std::int64_t at = h.start_ms + static_cast<std::int64_t>(random() % (h.span_ms / 4));
        for (int n = 0; n < h.reviews / h.cards; ++n) {
            events.push_back({at, card, n});
            at +=
                (h.span_ms - (at - h.start_ms)) / 6 + static_cast<std::int64_t>(random() % kDayMs);
        }
    }
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.at < b.at; });

    sqlite3* db = nullptr;
    sqlite3_open(fileio::path_text(file).c_str(), &db);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO decks(workbook, sheet) VALUES(?1, ?2)", -1, &statement,
                       nullptr);
    sqlite3_bind_text(statement, 1, deck.workbook.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, deck.sheet.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(statement);
    sqlite3_finalize(statement);
    const sqlite3_int64 deck_id = sqlite3_last_insert_rowid(db);

    sqlite3_prepare_v2(db,
                       "INSERT INTO reviews(deck, question_no, at_ms, utc_offset_minutes,"
                       " is_ok, grade, duration_ms, mode, self_graded)"
                       " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0)",
                       -1, &statement, nullptr);
    std::vector<std::int64_t> first(static_cast<std::size_t>(h.cards));
    std::vector<std::int64_t> last(static_cast<std::size_t>(h.cards));
    for (const Event& e : events) {
        const std::string no = std::to_string(e.card + 1);
        const bool ok = random() % 4 != 0;
        sqlite3_bind_int64(statement, 1, deck_id);
        sqlite3_bind_text(statement, 2, no.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(statement, 3, e.at);
        sqlite3_bind_int(statement, 4, h.utc_offset_minutes);
        sqlite3_bind_int(statement, 5, ok ? 1 : 0);
        sqlite3_bind_int(statement, 6, ok ? 3 : 1);
        sqlite3_bind_int64(statement, 7, 1500 + static_cast<std::int64_t>(random() % 20000));
        sqlite3_bind_text(statement, 8, random() % 2 ? "random" : "sequential", -1, SQLITE_STATIC);
        sqlite3_step(statement);
        sqlite3_reset(statement);
        if (e.n == 0) first[static_cast<std::size_t>(e.card)] = e.at;
        last[static_cast<std::size_t>(e.card)] = e.at;
    }
    sqlite3_finalize(statement);

    sqlite3_prepare_v2(db, "INSERT INTO cards VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)", -1,
                       &statement, nullptr);
    for (int c = 0; c < h.cards; ++c) {
        const std::string no = std::to_string(c + 1);
        const auto i = static_cast<std::size_t>(c);
        const double stability = 1.0 + static_cast<double>(random() % 40000) / 100.0;
        sqlite3_bind_int64(statement, 1, deck_id);
        sqlite3_bind_text(statement, 2, no.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(statement, 3, stability);
        sqlite3_bind_double(statement, 4, 1.0 + static_cast<double>(random() % 900) / 100.0);
        sqlite3_bind_int64(statement, 5, first[i]);
        sqlite3_bind_int64(statement, 6, last[i]);
        sqlite3_bind_int64(statement, 7, last[i] + static_cast<std::int64_t>(stability) * kDayMs);
        sqlite3_bind_int(statement, 8, h.reviews / h.cards);
        sqlite3_bind_int(statement, 9, static_cast<int>(random() % 3));
        sqlite3_step(statement);
        sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

}  // namespace rz::bench
