// The memory model: FSRS-6 with its published default parameters. Pure
// functions of plain numbers; time enters only as whole elapsed days.
#pragma once

#include <array>
#include <optional>

namespace rz::memory {

// The 21 published default weights of FSRS-6.
inline constexpr std::array<double, 21> kDefaultWeights = {
    0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194, 0.001,  1.8722, 0.1666, 0.796,
    1.4835, 0.0614, 0.2629, 1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542};

// A review's grade. The window gives only again (wrong) and good (correct).
enum class Grade : int { again = 1, hard = 2, good = 3, easy = 4 };

// What the model knows of a card: stability in days (the interval at which
// recall falls to 90 %) and difficulty in [1, 10].
struct MemoryState {
    double stability = 0;
    double difficulty = 0;
    bool operator==(const MemoryState&) const = default;
};

struct Parameters {
    std::array<double, 21> w = kDefaultWeights;
    double desired_retention = 0.9;     // in (0, 1)
    int maximum_interval_days = 36500;  // >= 1
};

// Probability of recall after `elapsed_days` (>= 0) at `stability` (> 0).
double retrievability(double elapsed_days, double stability, const Parameters& p = {});

// The state after a review graded `grade`, `elapsed_days` (whole days, >= 0)
// after the previous one; `state` absent: the card's first review. A review
// on the day of the previous one (0 days) takes the short-term rule.
MemoryState next_state(const std::optional<MemoryState>& state, int elapsed_days, Grade grade,
                       const Parameters& p = {});

// Whole days until recall falls to p.desired_retention, in [1, p.maximum_interval_days].
int next_interval(double stability, const Parameters& p = {});

}  // namespace rz::memory
