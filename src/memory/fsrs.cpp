#include "memory/fsrs.h"

#include <algorithm>
#include <cmath>

// Every step is evaluated in the reference's order of operations, with its
// rounding to eight decimals where it rounds: stability and difficulty are
// carried from review to review, so a difference in the last place of one
// step would grow into a different interval.
namespace rz::memory {
namespace {

constexpr double kMinStability = 0.001;
constexpr double kMaxStability = 36500;

// Nearest integer, halves toward +infinity (not away from zero as std::round).
double round_half_up(double x) {
    const double f = std::floor(x);
    return x - f >= 0.5 ? f + 1 : f;
}

double round8(double x) {
    return round_half_up(x * 1e8) / 1e8;
}

double clamp(double v, double lo, double hi) {
    return std::min(std::max(v, lo), hi);
}

struct Decay {
    double decay;   // -w20
    double factor;  // 0.9^(1/decay) - 1, so that recall is 90 % at t = stability
};

Decay decay_of(const Parameters& p) {
    const double decay = -p.w[20];
    return {decay, round8(std::exp((1.0 / decay) * std::log(0.9)) - 1)};
}

double forgetting_curve(double t, double s, const Parameters& p) {
    const Decay d = decay_of(p);
    return round8(std::pow(1 + d.factor * t / s, d.decay));
}

double init_difficulty(int g, const Parameters& p) {
    return round8(p.w[4] - std::exp((g - 1) * p.w[5]) + 1);
}

double next_difficulty(double d, int g, const Parameters& p) {
    const double delta = -p.w[6] * (g - 3);
    const double damped = round8(delta * (10 - d) / 9);
    const double next = d + damped;
    const double init_easy = init_difficulty(4, p);
    return clamp(round8(p.w[7] * init_easy + (1 - p.w[7]) * next), 1, 10);
}

double recall_stability(double d, double s, double r, int g, const Parameters& p) {
    const auto& w = p.w;
    const double hard_penalty = g == 2 ? w[15] : 1;
    const double easy_bonus = g == 4 ? w[16] : 1;
    const double grown = s * (1 + std::exp(w[8]) * (11 - d) * std::pow(s, -w[9]) *
                                      (std::exp((1 - r) * w[10]) - 1) * hard_penalty * easy_bonus);
    return round8(clamp(grown, kMinStability, kMaxStability));
}

double forget_stability(double d, double s, double r, const Parameters& p) {
    const auto& w = p.w;
    const double after =
        w[11] * std::pow(d, -w[12]) * (std::pow(s + 1, w[13]) - 1) * std::exp((1 - r) * w[14]);
    return round8(clamp(after, kMinStability, kMaxStability));
}

double short_term_stability(double s, int g, const Parameters& p) {
    const auto& w = p.w;
    const double sinc = std::pow(s, -w[19]) * std::exp(w[17] * (g - 3 + w[18]));
    const double masked = g >= 2 ? std::max(sinc, 1.0) : sinc;
    return round8(clamp(s * masked, kMinStability, kMaxStability));
}

}  // namespace

double retrievability(double elapsed_days, double stability, const Parameters& p) {
    return forgetting_curve(elapsed_days, stability, p);
}

MemoryState next_state(const std::optional<MemoryState>& state, int elapsed_days, Grade grade,
                       const Parameters& p) {
    const int g = static_cast<int>(grade);
    // A state of zeros is the reference's "no state yet".
    if (!state || (state->stability == 0 && state->difficulty == 0)) {
        return {clamp(p.w[static_cast<std::size_t>(g - 1)], kMinStability, kMaxStability),
                clamp(init_difficulty(g, p), 1, 10)};
    }
    const double s = state->stability;
    const double d = state->difficulty;
    const int t = std::max(elapsed_days, 0);
    double next_s;
    if (t == 0) {
        next_s = short_term_stability(s, g, p);
    } else {
        const double r = forgetting_curve(t, s, p);
        if (grade == Grade::again) {
            // Never more than the state's stability shrunk by the same-day factor.
            const double after_fail = forget_stability(d, s, r, p);
            const double floor_s = s / std::exp(p.w[17] * p.w[18]);
            next_s = clamp(round8(floor_s), kMinStability, after_fail);
        } else {
            next_s = recall_stability(d, s, r, g, p);
        }
    }
    return {next_s, next_difficulty(d, g, p)};
}

int next_interval(double stability, const Parameters& p) {
    const Decay d = decay_of(p);
    const double days =
        round_half_up(stability / d.factor * (std::pow(p.desired_retention, 1 / d.decay) - 1));
    const int most = std::max(p.maximum_interval_days, 1);
    if (!(days >= 1)) return 1;  // also a retention outside (0, 1), which gives no number
    return days >= most ? most : static_cast<int>(days);
}

}  // namespace rz::memory
