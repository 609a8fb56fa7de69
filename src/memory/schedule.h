// Scheduling over the memory model: the learner's day, one review of a card,
// which cards a due review takes, and a first state seeded from what the
// answer-log sheet already knows. Times are UTC milliseconds; the learner's
// day is local time (the UTC offset at that moment) shifted by the hour the
// day starts at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "memory/fsrs.h"

namespace rz::memory {

struct Scheduling {
    Parameters model;
    int day_starts_at_hour = 4;  // 0..23
    int new_cards_per_day = 20;  // >= 0
};

// What is kept of a card between reviews.
struct CardMemory {
    MemoryState state;
    std::int64_t first_review_ms = 0;
    std::int64_t last_review_ms = 0;
    std::int64_t due_ms = 0;  // the start of the learner's day it is due on
    int reviews = 0;
    int lapses = 0;  // reviews graded again after the first
    bool operator==(const CardMemory&) const = default;
};

// The learner's day of an instant, as a day count from 1970-01-01; and the
// instant that day starts at under the same offset.
std::int64_t learner_day(std::int64_t utc_ms, int utc_offset_minutes, int day_starts_at_hour);
std::int64_t learner_day_start_ms(std::int64_t day, int utc_offset_minutes, int day_starts_at_hour);

// The calendar date a learner day is named by (proleptic Gregorian).
struct CivilDate {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    bool operator==(const CivilDate&) const = default;
};
CivilDate civil_date(std::int64_t day);

struct ReviewOutcome {
    CardMemory after;
    int interval_days = 0;  // 0: due again the same learner day
};

// One review at `at_ms`: elapsed days are learner days since the last
// review; a card graded again is due again the same day, any other grade
// next_interval days later.
ReviewOutcome review(const std::optional<CardMemory>& before, std::int64_t at_ms,
                     int utc_offset_minutes, Grade grade, const Scheduling& s);

// The cards a due review takes, as indexes into `cards` (a sheet's cards in
// sheet order; absent: never reviewed): those due by the end of the learner's
// day of `now_ms`, least retrievable now first (ties in sheet order), then
// never-reviewed ones in sheet order, as many as new_cards_per_day less the
// cards first reviewed that day. When it takes none: the next learner day
// with cards due and how many.
struct DuePlan {
    std::vector<std::size_t> order;
    std::size_t due = 0;    // of order, the reviewed ones
    std::size_t fresh = 0;  // of order, the never-reviewed ones
    std::optional<std::int64_t> next_day;
    std::size_t next_count = 0;
};
DuePlan plan_due_review(std::span<const std::optional<CardMemory>> cards, std::int64_t now_ms,
                        int utc_offset_minutes, const Scheduling& s);

// What the answer-log sheet holds of a card (timestamps converted to UTC ms).
struct AnswerLogFacts {
    std::optional<std::int64_t> last_ok_ms;
    std::optional<std::int64_t> last_miss_ms;
    int consecutive_ok = 0;
    int mistakes = 0;
};
// A first state for a card with no history from what the log holds; absent
// when it holds no review. The rule is documented with the definition.
std::optional<CardMemory> seed_from_answer_log(const AnswerLogFacts& facts, int utc_offset_minutes,
                                               const Scheduling& s);

}  // namespace rz::memory
