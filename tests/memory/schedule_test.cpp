#include "memory/schedule.h"

#include <gtest/gtest.h>

namespace rz::memory {
namespace {

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kHour = 3'600'000;
constexpr int kJst = 9 * 60;
constexpr int kNewYork = -5 * 60;

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t civil_day(int y, int m, int d) {
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

// The UTC instant of a local wall-clock time at `offset` minutes east of UTC.
std::int64_t local_ms(int y, int mo, int d, int h, int mi, int offset) {
    return civil_day(y, mo, d) * kDay + h * kHour + (mi - offset) * 60'000LL;
}

TEST(LearnerDay, StartsAtTheConfiguredLocalHour) {
    struct Case {
        const char* what;
        std::int64_t at;
        int offset;
        int hour;
        std::int64_t day;
    };
    const std::int64_t jan4 = civil_day(2027, 1, 4);
    const Case cases[] = {
        {"03:59 belongs to the day before", local_ms(2027, 1, 5, 3, 59, kJst), kJst, 4, jan4},
        {"04:00 starts the day", local_ms(2027, 1, 5, 4, 0, kJst), kJst, 4, jan4 + 1},
        {"04:01", local_ms(2027, 1, 5, 4, 1, kJst), kJst, 4, jan4 + 1},
        {"west of UTC", local_ms(2027, 1, 5, 3, 59, kNewYork), kNewYork, 4, jan4},
        {"west of UTC after the hour", local_ms(2027, 1, 5, 4, 1, kNewYork), kNewYork, 4, jan4 + 1},
        {"midnight start", local_ms(2027, 1, 5, 0, 0, kJst), kJst, 0, jan4 + 1},
        {"last minute of a midnight day", local_ms(2027, 1, 4, 23, 59, kJst), kJst, 0, jan4},
        {"before 1970", local_ms(1969, 12, 31, 3, 0, 0), 0, 4, -2},
        {"before 1970, after the hour", local_ms(1969, 12, 31, 5, 0, 0), 0, 4, -1},
        {"long before 1970", local_ms(1900, 3, 1, 12, 0, kJst), kJst, 4, civil_day(1900, 3, 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(learner_day(c.at, c.offset, c.hour), c.day) << c.what;
        const std::int64_t start = learner_day_start_ms(c.day, c.offset, c.hour);
        EXPECT_LE(start, c.at) << c.what;
        EXPECT_GT(start + kDay, c.at) << c.what;
        EXPECT_EQ(learner_day(start, c.offset, c.hour), c.day) << c.what;
        EXPECT_EQ(learner_day(start - 1, c.offset, c.hour), c.day - 1) << c.what;
    }
}

TEST(LearnerDay, NamesItsCalendarDate) {
    struct Case {
        int y, m, d;
    };
    const Case cases[] = {{1970, 1, 1},  {1969, 12, 31}, {2000, 2, 29}, {2100, 3, 1},
                          {1900, 2, 28}, {2027, 1, 5},   {1600, 1, 1},  {2400, 12, 31}};
    for (const auto& c : cases)
        EXPECT_EQ(civil_date(civil_day(c.y, c.m, c.d)), (CivilDate{c.y, c.m, c.d}))
            << c.y << '-' << c.m << '-' << c.d;
    // Day counts worked out independently.
    EXPECT_EQ(civil_date(0), (CivilDate{1970, 1, 1}));
    EXPECT_EQ(civil_date(20823), (CivilDate{2027, 1, 5}));
    EXPECT_EQ(civil_date(11016), (CivilDate{2000, 2, 29}));
    EXPECT_EQ(civil_date(-25508), (CivilDate{1900, 3, 1}));
    EXPECT_EQ(civil_date(-135140), (CivilDate{1600, 1, 1}));
    // 03:59 on 5 January, the day starting at 4, is the learner day of the 4th.
    EXPECT_EQ(civil_date(learner_day(local_ms(2027, 1, 5, 3, 59, kJst), kJst, 4)),
              (CivilDate{2027, 1, 4}));
}

TEST(Review, FirstReviewThenDueArithmetic) {
    const Scheduling s;
    const std::int64_t first = local_ms(2027, 1, 5, 22, 30, kJst);
    const ReviewOutcome a = review(std::nullopt, first, kJst, Grade::good, s);
    EXPECT_EQ(a.after.state, next_state(std::nullopt, 0, Grade::good));
    EXPECT_EQ(a.interval_days, 2);
    EXPECT_EQ(a.after.due_ms, local_ms(2027, 1, 7, 4, 0, kJst));
    EXPECT_EQ(a.after.first_review_ms, first);
    EXPECT_EQ(a.after.last_review_ms, first);
    EXPECT_EQ(a.after.reviews, 1);
    EXPECT_EQ(a.after.lapses, 0);

    // 02:00 two calendar days later is still the learner's next day: one
    // elapsed day, not two.
    const std::int64_t second = local_ms(2027, 1, 7, 2, 0, kJst);
    const ReviewOutcome b = review(a.after, second, kJst, Grade::good, s);
    EXPECT_EQ(b.after.state, next_state(a.after.state, 1, Grade::good));
    EXPECT_EQ(b.after.due_ms, local_ms(2027, 1, 6 + b.interval_days, 4, 0, kJst));
    EXPECT_EQ(b.after.first_review_ms, first);
    EXPECT_EQ(b.after.reviews, 2);

    // Again: due the same learner day, counted as a lapse.
    const std::int64_t third = second + 30 * kDay;
    const ReviewOutcome c = review(b.after, third, kJst, Grade::again, s);
    EXPECT_EQ(c.interval_days, 0);
    EXPECT_EQ(c.after.due_ms, local_ms(2027, 2, 5, 4, 0, kJst));
    EXPECT_EQ(c.after.state, next_state(b.after.state, 30, Grade::again));
    EXPECT_EQ(c.after.lapses, 1);
    EXPECT_EQ(c.after.reviews, 3);

    // A first review graded again is no lapse.
    EXPECT_EQ(review(std::nullopt, first, kJst, Grade::again, s).after.lapses, 0);
}

TEST(Review, ElapsedDaysAreCountedAtTheOffsetOfNow) {
    const Scheduling s;
    // Reviewed at 23:00 in Tokyo, then again ten hours later after flying to
    // New York: the same learner day there, so the short-term rule applies.
    const std::int64_t tokyo = local_ms(2027, 1, 5, 23, 0, kJst);
    const CardMemory card = review(std::nullopt, tokyo, kJst, Grade::good, s).after;
    const ReviewOutcome ny = review(card, tokyo + 10 * kHour, kNewYork, Grade::good, s);
    EXPECT_EQ(ny.after.state, next_state(card.state, 0, Grade::good));
    EXPECT_EQ(ny.after.due_ms,
              learner_day_start_ms(learner_day(tokyo + 10 * kHour, kNewYork, 4) + ny.interval_days,
                                   kNewYork, 4));
    // The same two instants in Tokyo are a day apart.
    const ReviewOutcome home = review(card, tokyo + 10 * kHour, kJst, Grade::good, s);
    EXPECT_EQ(home.after.state, next_state(card.state, 1, Grade::good));
    // A clock set back makes no day negative.
    const ReviewOutcome back = review(card, tokyo - 3 * kDay, kJst, Grade::good, s);
    EXPECT_EQ(back.after.state, next_state(card.state, 0, Grade::good));
}

CardMemory reviewed(double stability, std::int64_t last, std::int64_t due, std::int64_t first) {
    CardMemory c;
    c.state = {stability, 5};
    c.first_review_ms = first;
    c.last_review_ms = last;
    c.due_ms = due;
    c.reviews = 1;
    return c;
}

TEST(DuePlan, DueCardsLeastRetrievableFirstThenNewOnesInSheetOrder) {
    Scheduling s;
    s.new_cards_per_day = 2;
    const std::int64_t now = local_ms(2027, 1, 5, 9, 0, kJst);
    const std::int64_t today = learner_day_start_ms(learner_day(now, kJst, 4), kJst, 4);
    const std::int64_t long_ago = now - 100 * kDay;
    std::vector<std::optional<CardMemory>> cards = {
        std::nullopt,                                               // 0 new
        reviewed(10, now - 10 * kDay, today - kDay, long_ago),      // 1 due, r = 0.9
        reviewed(2, now - 10 * kDay, today, long_ago),              // 2 due, least retrievable
        reviewed(10, now - 10 * kDay, today + 1 * kDay, long_ago),  // 3 due tomorrow
        std::nullopt,                                               // 4 new
        reviewed(10, now - 10 * kDay, today + kDay - 1, long_ago),  // 5 due tonight, ties 1
        std::nullopt,                                               // 6 new, over the allowance
    };
    DuePlan plan = plan_due_review(cards, now, kJst, s);
    EXPECT_EQ(plan.order, (std::vector<std::size_t>{2, 1, 5, 0, 4}));
    EXPECT_EQ(plan.due, 3u);
    EXPECT_EQ(plan.fresh, 2u);
    EXPECT_FALSE(plan.next_day);

    // A card first reviewed today takes one of the day's new cards; one
    // first reviewed before today's 04:00 does not.
    cards[3]->first_review_ms = today + kHour;
    cards[1]->first_review_ms = today - kHour;
    plan = plan_due_review(cards, now, kJst, s);
    EXPECT_EQ(plan.order, (std::vector<std::size_t>{2, 1, 5, 0}));
    EXPECT_EQ(plan.fresh, 1u);

    s.new_cards_per_day = 0;
    EXPECT_EQ(plan_due_review(cards, now, kJst, s).fresh, 0u);
}

TEST(DuePlan, NothingDueTellsTheNextDayAndItsCount) {
    Scheduling s;
    s.new_cards_per_day = 0;
    const std::int64_t now = local_ms(2027, 1, 5, 9, 0, kJst);
    const std::int64_t day = learner_day(now, kJst, 4);
    auto on = [&](std::int64_t d) { return learner_day_start_ms(d, kJst, 4); };
    const std::vector<std::optional<CardMemory>> cards = {
        reviewed(10, now - kDay, on(day + 5), now - kDay), std::nullopt,
        reviewed(10, now - kDay, on(day + 3), now - kDay),
        reviewed(10, now - kDay, on(day + 3) + 5 * kHour, now - kDay),
        reviewed(10, now - kDay, on(day + 4), now - kDay)};
    const DuePlan plan = plan_due_review(cards, now, kJst, s);
    EXPECT_TRUE(plan.order.empty());
    EXPECT_EQ(plan.next_day, day + 3);
    EXPECT_EQ(plan.next_count, 2u);

    // Nothing reviewed at all: no next day.
    const std::vector<std::optional<CardMemory>> fresh = {std::nullopt};
    EXPECT_FALSE(plan_due_review(fresh, now, kJst, s).next_day);
}

TEST(Seed, ARunOfRightAnswersGivesALongStabilityAndAMissAShortOne) {
    const Scheduling s;
    const std::int64_t now = local_ms(2027, 1, 5, 9, 0, kJst);

    // Missed a year ago, right ten times since, the last today.
    AnswerLogFacts year{now, now - 365 * kDay, 10, 1};
    const auto kept = seed_from_answer_log(year, kJst, s);
    ASSERT_TRUE(kept);
    EXPECT_GT(kept->state.stability, 100);
    EXPECT_EQ(kept->last_review_ms, now);
    EXPECT_EQ(kept->first_review_ms, now - 365 * kDay);
    EXPECT_EQ(kept->reviews, 11);
    EXPECT_EQ(kept->lapses, 0);
    EXPECT_GT(kept->due_ms, now + 30 * kDay);

    // Right a year ago, missed yesterday.
    AnswerLogFacts missed{now - 365 * kDay, now - kDay, 0, 1};
    const auto lost = seed_from_answer_log(missed, kJst, s);
    ASSERT_TRUE(lost);
    EXPECT_LT(lost->state.stability, 5);
    EXPECT_EQ(lost->last_review_ms, now - kDay);
    EXPECT_EQ(lost->due_ms, learner_day_start_ms(learner_day(now - kDay, kJst, 4), kJst, 4));
    EXPECT_EQ(lost->lapses, 1);

    // Right many times with no miss: spaced as the model would, it is long.
    AnswerLogFacts never_missed{now, std::nullopt, 8, 0};
    const auto sure = seed_from_answer_log(never_missed, kJst, s);
    ASSERT_TRUE(sure);
    EXPECT_GT(sure->state.stability, 100);
    EXPECT_EQ(sure->last_review_ms, now);
    EXPECT_LT(sure->first_review_ms, now - 100 * kDay);
    EXPECT_EQ(sure->reviews, 8);
}

TEST(Seed, MoreMissesMakeAHarderCardAndAbsurdCountsAreClamped) {
    const Scheduling s;
    const std::int64_t now = local_ms(2027, 1, 5, 9, 0, kJst);
    auto seeded = [&](int mistakes, int run) {
        return *seed_from_answer_log({now, now - 30 * kDay, run, mistakes}, kJst, s);
    };
    EXPECT_GT(seeded(5, 1).state.difficulty, seeded(1, 1).state.difficulty);
    EXPECT_EQ(seeded(1'000'000, 3), seeded(10, 3));
    EXPECT_EQ(seeded(2, 1'000'000), seeded(2, 20));
    // Negative or missing counts read as the least the dates imply.
    EXPECT_EQ(seeded(-4, -1), seeded(1, 1));

    EXPECT_FALSE(seed_from_answer_log({}, kJst, s));
    // A miss and a right answer at the same instant: the miss counts last.
    const auto tie = seed_from_answer_log({now, now, 3, 1}, kJst, s);
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->due_ms, learner_day_start_ms(learner_day(now, kJst, 4), kJst, 4));
}

}  // namespace
}  // namespace rz::memory
