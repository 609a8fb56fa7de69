#include "memory/fsrs.h"

#include <gtest/gtest.h>

namespace rz::memory {
namespace {

// Values worked out from the published formulas with the default weights,
// each rounded to eight decimals where the model rounds.
struct StepCase {
    const char* what;
    std::optional<MemoryState> before;
    int elapsed;
    Grade grade;
    MemoryState after;
};

TEST(Fsrs, NextStateFollowsTheFormulas) {
    const MemoryState learnt{2.3065, 2.11810397};
    const StepCase cases[] = {
        {"first again", std::nullopt, 0, Grade::again, {0.212, 6.4133}},
        {"first hard", std::nullopt, 0, Grade::hard, {1.2931, 5.11217071}},
        {"first good", std::nullopt, 0, Grade::good, {2.3065, 2.11810397}},
        // Initial difficulty of easy is below 1 before it is clamped.
        {"first easy", std::nullopt, 5, Grade::easy, {8.2956, 1}},
        {"good after 3 days", learnt, 3, Grade::good, {13.82690327, 2.11121424}},
        {"hard after 3 days", learnt, 3, Grade::hard, {9.23487052, 4.75285849}},
        {"easy after 3 days", learnt, 3, Grade::easy, {23.88306328, 1}},
        {"again after 3 days", learnt, 3, Grade::again, {0.63685069, 7.39450274}},
        {"good the same day", learnt, 0, Grade::good, {2.3065, 2.11121424}},
        {"again the same day", learnt, 0, Grade::again, {0.77508398, 7.39450274}},
        {"easy the same day", learnt, 0, Grade::easy, {3.94605407, 1}},
        // Damping: at difficulty 10 another again barely moves it.
        {"again at the hardest", MemoryState{5, 10}, 2, Grade::again, {0.84111865, 9.98522837}},
    };
    for (const auto& c : cases) {
        const MemoryState got = next_state(c.before, c.elapsed, c.grade);
        EXPECT_DOUBLE_EQ(got.stability, c.after.stability) << c.what;
        EXPECT_DOUBLE_EQ(got.difficulty, c.after.difficulty) << c.what;
    }
}

TEST(Fsrs, AForgottenCardNeverKeepsMoreThanItsSameDayShrink) {
    // A long-stable card forgotten after a month: the forgetting formula
    // gives far less than the stability shrunk by the same-day factor.
    const MemoryState got = next_state(MemoryState{100, 5}, 30, Grade::again);
    EXPECT_DOUBLE_EQ(got.stability, 3.38869849);
    // A tiny stability cannot rise by being forgotten.
    const MemoryState tiny = next_state(MemoryState{0.01, 9}, 40, Grade::again);
    EXPECT_LE(tiny.stability, 0.01);
    EXPECT_GE(tiny.stability, 0.001);
}

TEST(Fsrs, RetrievabilityIsNinetyPercentAtTheStability) {
    EXPECT_DOUBLE_EQ(retrievability(2.3065, 2.3065), 0.9);
    EXPECT_DOUBLE_EQ(retrievability(2, 2.3065), 0.90949326);
    EXPECT_DOUBLE_EQ(retrievability(0, 5), 1);
    // The trainable decay w20 shapes the curve: a faster decay forgets sooner
    // past the stability.
    Parameters steep;
    steep.w[20] = 0.5;
    EXPECT_DOUBLE_EQ(retrievability(10, 10, steep), 0.9);
    EXPECT_LT(retrievability(100, 10, steep), retrievability(100, 10));
}

TEST(Fsrs, IntervalRoundsAndStaysWithinBounds) {
    struct Case {
        double stability;
        double retention;
        int maximum;
        int days;
    };
    const Case cases[] = {
        {2.3065, 0.9, 36500, 2}, {2.3065, 0.8, 36500, 8},    {2.3065, 0.97, 36500, 1},
        {0.212, 0.9, 36500, 1},  {36500, 0.9, 36500, 36500}, {1000, 0.9, 30, 30},
        {1000, 0.9, 1, 1},       {100, 0.9, 36500, 100},
    };
    for (const auto& c : cases) {
        Parameters p;
        p.desired_retention = c.retention;
        p.maximum_interval_days = c.maximum;
        EXPECT_EQ(next_interval(c.stability, p), c.days) << c.stability << " at " << c.retention;
    }
}

}  // namespace
}  // namespace rz::memory
