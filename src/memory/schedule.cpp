#include "memory/schedule.h"

#include <algorithm>
#include <cmath>

namespace rz::memory {
namespace {

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 86'400'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int days_between(std::int64_t from_ms, std::int64_t to_ms, int offset, int hour) {
    const std::int64_t d = learner_day(to_ms, offset, hour) - learner_day(from_ms, offset, hour);
    return static_cast<int>(std::clamp<std::int64_t>(d, 0, 1'000'000));
}

}  // namespace

std::int64_t learner_day(std::int64_t utc_ms, int utc_offset_minutes, int day_starts_at_hour) {
    return floor_div(utc_ms + utc_offset_minutes * kMinuteMs - day_starts_at_hour * kHourMs,
                     kDayMs);
}

std::int64_t learner_day_start_ms(std::int64_t day, int utc_offset_minutes,
                                  int day_starts_at_hour) {
    return day * kDayMs + day_starts_at_hour * kHourMs - utc_offset_minutes * kMinuteMs;
}

CivilDate civil_date(std::int64_t day) {
    // Days counted in 400-year eras from 0000-03-01, so that the leap day ends a year.
    const std::int64_t z = day + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = yoe + era * 400 + (m <= 2);
    return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

// Both days are taken at the offset of now: the state keeps no offset, and a
// change of time zone by itself makes no day pass.
ReviewOutcome review(const std::optional<CardMemory>& before, std::int64_t at_ms,
                     int utc_offset_minutes, Grade grade, const Scheduling& s) {
    const int hour = s.day_starts_at_hour;
    CardMemory after;
    if (before) {
        after = *before;
        const int elapsed = days_between(before->last_review_ms, at_ms, utc_offset_minutes, hour);
        after.state = next_state(before->state, elapsed, grade, s.model);
        if (grade == Grade::again) ++after.lapses;
    } else {
        after.state = next_state(std::nullopt, 0, grade, s.model);
        after.first_review_ms = at_ms;
        after.lapses = 0;
        after.reviews = 0;
    }
    ++after.reviews;
    after.last_review_ms = at_ms;
    const int interval = grade == Grade::again ? 0 : next_interval(after.state.stability, s.model);
    const std::int64_t today = learner_day(at_ms, utc_offset_minutes, hour);
    after.due_ms = learner_day_start_ms(today + interval, utc_offset_minutes, hour);
    return {after, interval};
}

DuePlan plan_due_review(std::span<const std::optional<CardMemory>> cards, std::int64_t now_ms,
                        int utc_offset_minutes, const Scheduling& s) {
    const int hour = s.day_starts_at_hour;
    const std::int64_t today = learner_day(now_ms, utc_offset_minutes, hour);
    const std::int64_t day_end = learner_day_start_ms(today + 1, utc_offset_minutes, hour);

    struct Due {
        double r;
        std::size_t index;
    };
    std::vector<Due> due;
    int first_today = 0;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const auto& c = cards[i];
        if (!c) continue;
        if (learner_day(c->first_review_ms, utc_offset_minutes, hour) == today) ++first_today;
        if (c->due_ms >= day_end) continue;
        const double days = std::max(0.0, static_cast<double>(now_ms - c->last_review_ms) / kDayMs);
        double r = retrievability(days, c->state.stability, s.model);
        if (!(r >= 0)) r = 0;  // a damaged state (no stability) counts as forgotten
        due.push_back({r, i});
    }
    std::stable_sort(due.begin(), due.end(), [](const Due& a, const Due& b) { return a.r < b.r; });

    DuePlan plan;
    for (const Due& d : due) plan.order.push_back(d.index);
    plan.due = due.size();
    const int allowance = std::max(0, s.new_cards_per_day - first_today);
    for (std::size_t i = 0; i < cards.size() && plan.fresh < static_cast<std::size_t>(allowance);
         ++i) {
        if (cards[i]) continue;
        plan.order.push_back(i);
        ++plan.fresh;
    }
    if (!plan.order.empty()) return plan;

    for (const auto& c : cards) {
        if (!c) continue;
        const std::int64_t day = learner_day(c->due_ms, utc_offset_minutes, hour);
        if (!plan.next_day || day < *plan.next_day) {
            plan.next_day = day;
            plan.next_count = 1;
        } else if (day == *plan.next_day) {
            ++plan.next_count;
        }
    }
    return plan;
}

// The log keeps no review history, only its outcome: when the card was last
// answered right and wrong, the run of right answers since the last miss and
// how many misses there were. The seed replays the shortest history those
// facts imply through the model itself:
//  - the later of last_ok and last_miss is the last review, graded by which
//    of the two it is (a tie counts as the miss);
//  - misses (at least one when last_miss is known, at most kMostMisses) are
//    again grades on the day of last_miss, the first of them the card's first
//    review; further misses that day make the card harder and its stability
//    shorter, as the same-day rule says;
//  - when the last review is right, the run since the last miss is
//    consecutive_ok good grades (at least one, at most kMostRun), spread
//    evenly from last_miss to last_ok; with no miss known, the run is
//    spaced at the intervals the model itself sets, as if each were reviewed
//    when due but never more than kLongestGap days apart (nothing says how
//    long the run took), and ends at last_ok; misses with no date are left
//    out, as there is no day to put them on;
//  - when the last review is the miss and a right answer came before it, the
//    card was first answered right at last_ok.
// A year of right answers thus gives a long stability, a card just missed a
// short one, and counts no log should hold are clamped.
std::optional<CardMemory> seed_from_answer_log(const AnswerLogFacts& facts, int utc_offset_minutes,
                                               const Scheduling& s) {
    constexpr int kMostMisses = 10;
    constexpr int kMostRun = 20;
    constexpr int kLongestGap = 30;
    if (!facts.last_ok_ms && !facts.last_miss_ms) return std::nullopt;
    const bool ends_right =
        facts.last_ok_ms && (!facts.last_miss_ms || *facts.last_ok_ms > *facts.last_miss_ms);
    const int misses = facts.last_miss_ms ? std::clamp(facts.mistakes, 1, kMostMisses) : 0;
    const int run = ends_right ? std::clamp(facts.consecutive_ok, 1, kMostRun) : 0;

    struct Step {
        std::int64_t at_ms;
        Grade grade;
    };
    std::vector<Step> steps;
    if (!ends_right && facts.last_ok_ms) steps.push_back({*facts.last_ok_ms, Grade::good});
    for (int i = 0; i < misses; ++i) steps.push_back({*facts.last_miss_ms, Grade::again});

    std::optional<CardMemory> card;
    auto apply = [&](std::int64_t at_ms, Grade grade) {
        card = review(card, at_ms, utc_offset_minutes, grade, s).after;
    };
    for (const Step& st : steps) apply(st.at_ms, st.grade);
    if (!ends_right) return card;

    const std::int64_t last_ok = *facts.last_ok_ms;
    if (facts.last_miss_ms) {
        const std::int64_t from = *facts.last_miss_ms;
        for (int k = 1; k <= run; ++k) apply(from + (last_ok - from) * k / run, Grade::good);
        return card;
    }
    // No miss: find the run's intervals first, then lay it out backwards from last_ok.
    std::vector<int> gaps;  // days between one good grade and the next
    {
        std::optional<MemoryState> st;
        for (int k = 0; k < run; ++k) {
            const int gap =
                k == 0 ? 0 : std::min(next_interval(st->stability, s.model), kLongestGap);
            if (k > 0) gaps.push_back(gap);
            st = next_state(st, gap, Grade::good, s.model);
        }
    }
    std::int64_t at = last_ok;
    std::vector<std::int64_t> times{at};
    for (auto it = gaps.rbegin(); it != gaps.rend(); ++it) {
        at -= static_cast<std::int64_t>(*it) * kDayMs;
        times.push_back(at);
    }
    for (auto it = times.rbegin(); it != times.rend(); ++it) apply(*it, Grade::good);
    return card;
}

}  // namespace rz::memory
