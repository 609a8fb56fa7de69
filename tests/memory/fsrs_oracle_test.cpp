// Checks the memory model against the reference scheduler, run by node over
// random review sequences: every stability, difficulty and retrievability
// within 1e-9 relative, every interval to the day.
//   fsrs_oracle_test <node> <oracle.cjs> <node_modules dir>
#include "memory/fsrs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace rz::memory {
namespace {

// All three are set from the command line in main before the tests run, because the suite set-up
// already needs them to start the reference.
std::string g_node;
std::string g_script;
std::string g_modules;

// `grade` runs from 1 to 4 and is cast straight to Grade; `elapsed` is in days since the previous
// review, and the model is given 0 instead for the first one.
struct Review {
    int grade;
    int elapsed;
};
// Retention stays a whole number of thousandths so both sides get the same double: 905 is written
// as "0.905" for the reference and divided by 1000.0 for the model.
struct Sequence {
    int retention_per_mille;
    int maximum;
    std::vector<Review> reviews;
};
// The fields stand in the order the reference prints them, four numbers to a step.
struct Step {
    double stability;
    double difficulty;
    int interval;
    double retrievability;
};

// Out of 20 draws, on average 5 are the same day, 7 within ten days, 5 within a year and 3 beyond
// it, so the same-day path and very long gaps both come up often.
int elapsed_days(std::mt19937_64& rng) {
    const int kind = std::uniform_int_distribution<int>(0, 19)(rng);
    if (kind < 5) return 0;
    if (kind < 12) return std::uniform_int_distribution<int>(1, 10)(rng);
    if (kind < 17) return std::uniform_int_distribution<int>(11, 365)(rng);
    return std::uniform_int_distribution<int>(366, 3650)(rng);  // gaps of years
}

// The fixed seed makes a failing sequence come up again at the same index on the next run with the
// same standard library.
std::vector<Sequence> random_sequences(std::size_t count) {
    std::mt19937_64 rng(20270105);
    const int maxima[] = {1, 2, 3, 5, 7, 30, 100, 365, 1000, 36500};
    std::vector<Sequence> all(count);
    for (Sequence& s : all) {
        s.retention_per_mille = std::uniform_int_distribution<int>(700, 970)(rng);
        // 0 to 9 pick a listed maximum, where the small ones make the cap take effect; 10 draws
        // one from the whole range.
        const int pick = std::uniform_int_distribution<int>(0, 10)(rng);
        s.maximum = pick < 10 ? maxima[pick] : std::uniform_int_distribution<int>(1, 36500)(rng);
        const int length = std::uniform_int_distribution<int>(1, 20)(rng);
        for (int i = 0; i < length; ++i)
            s.reviews.push_back({std::uniform_int_distribution<int>(1, 4)(rng), elapsed_days(rng)});
    }
    return all;
}

// Takes at most three digits, since the padding is 3 minus their number, unsigned: 905 gives
// "0.905" and 50 would give "0.050".
std::string retention_text(int per_mille) {
    std::string digits = std::to_string(per_mille);
    return "0." + std::string(3 - digits.size(), '0') + digits;
}

// The reference's steps of every sequence, or a failure saying why not.
std::vector<std::vector<Step>> run_oracle(const std::vector<Sequence>& sequences) {
    // The process id keeps test runs going on at the same time from overwriting each other's
    // input.
    const auto input = std::filesystem::temp_directory_path() /
                       ("rz_fsrs_oracle." + std::to_string(::getpid()) + ".txt");
    {
        // The enclosing block closes the stream, so everything is flushed to disk before the
        // reference opens the file.
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        for (const Sequence& s : sequences) {
            // One line per sequence: retention, maximum, then grade and days in pairs, as in
            // "0.905 365 3 0 4 12".
            out << retention_text(s.retention_per_mille) << ' ' << s.maximum;
            for (const Review& r : s.reviews) out << ' ' << r.grade << ' ' << r.elapsed;
            out << '\n';
        }
    }
    const std::string cmd =
        "'" + g_node + "' '" + g_script + "' '" + g_modules + "' '" + input.string() + "'";
    std::string output;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot start " << g_node;
        return {};
    }
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    // The pipe is read to its end first, so the child can't block on a full one. This is a wait
    // status, not a bare exit code: exit 1 typically shows as 256.
    const int status = ::pclose(p);
    // Removed only after the child has ended, and before the status check so that a failed run
    // leaves no file behind either.
    std::filesystem::remove(input);
    if (status != 0) {
        ADD_FAILURE() << "the reference scheduler did not run (status " << status << "): " << cmd
                      << "\nnode and the ts-fsrs package are needed: run scripts/deps, and let "
                         "the test fsrs_oracle_install put the package in place";
        return {};
    }

    std::vector<std::vector<Step>> steps;
    std::string_view rest = output;
    while (!rest.empty()) {
        // Without a final newline `end` is npos: substr then takes all that remains, and `rest`
        // becomes empty to end the loop.
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        std::vector<double> fields;
        const char* at = line.data();
        const char* stop = line.data() + line.size();
        while (at < stop) {
            double v = 0;
            const auto [next, ec] = std::from_chars(at, stop, v);
            if (ec != std::errc{}) {
                ADD_FAILURE() << "unreadable output of the reference: " << line;
                return {};
            }
            fields.push_back(v);
            // from_chars doesn't skip leading spaces, so the single separator is stepped over
            // here.
            at = next < stop && *next == ' ' ? next + 1 : next;
        }
        // Added even for an empty line, which keeps index i here matched to input sequence i.
        auto& seq = steps.emplace_back();
        // An incomplete group of four is dropped: 7 fields give one step, and the shorter length
        // is then counted as a disagreement.
        for (std::size_t i = 0; i + 3 < fields.size(); i += 4)
            seq.push_back(
                {fields[i], fields[i + 1], static_cast<int>(fields[i + 2]), fields[i + 3]});
    }
    return steps;
}

// Shortest text that reads back as the same double, in no locale.
std::string text(double v) {
    char buf[32];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc{} ? std::string(buf, end) : "?";
}

// Relative to the larger value. The `<=` lets two zeros match, as for recall at a first review,
// while a NaN never matches.
bool close(double ours, double theirs) {
    return std::abs(ours - theirs) <= 1e-9 * std::max(std::abs(ours), std::abs(theirs));
}

// How many steps of the sequences `p`'s model computes otherwise than the
// reference; the first few are described in `first`.
std::size_t disagreements(const std::vector<Sequence>& sequences,
                          const std::vector<std::vector<Step>>& reference, Parameters p,
                          std::string* first) {
    std::size_t bad = 0;
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        const Sequence& s = sequences[i];
        // `p` is a copy, so these two settings change per sequence while the caller's weights stay
        // as given.
        p.desired_retention = s.retention_per_mille / 1000.0;
        p.maximum_interval_days = s.maximum;
        // A sequence of the wrong length counts once and isn't described. `reference` itself must
        // have an entry for every sequence, which the tests assert beforehand.
        if (reference[i].size() != s.reviews.size()) {
            ++bad;
            continue;
        }
        std::optional<MemoryState> state;
        for (std::size_t k = 0; k < s.reviews.size(); ++k) {
            const Review& r = s.reviews[k];
            // Taken before the state is replaced, as it is the recall at the moment of review; a
            // first review has no state and gives 0.
            const double recall = state ? retrievability(r.elapsed, state->stability, p) : 0;
            // Each step builds on our own previous state, not the reference's, so an early
            // deviation carries into later steps.
            state = next_state(state, state ? r.elapsed : 0, static_cast<Grade>(r.grade), p);
            const int interval = next_interval(state->stability, p);
            const Step& want = reference[i][k];
            if (close(state->stability, want.stability) &&
                close(state->difficulty, want.difficulty) && interval == want.interval &&
                close(recall, want.retrievability))
                continue;
            // The increment comes first in the condition, so steps are counted even when `first`
            // is null or five are already described.
            if (++bad <= 5 && first) {
                *first += "sequence " + std::to_string(i) + " review " + std::to_string(k) +
                          " (grade " + std::to_string(r.grade) + " after " +
                          std::to_string(r.elapsed) + " days): ours s=" + text(state->stability) +
                          " d=" + text(state->difficulty) + " i=" + std::to_string(interval) +
                          " r=" + text(recall) + ", reference s=" + text(want.stability) +
                          " d=" + text(want.difficulty) + " i=" + std::to_string(want.interval) +
                          " r=" + text(want.retrievability) + "\n";
            }
        }
    }
    return bad;
}

// The data is static and filled once for the suite, so the reference runs a single time for both
// tests. If it fails, `reference_` stays empty and the size assertions stop them.
class FsrsOracle : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        sequences_ = random_sequences(12000);
        reference_ = run_oracle(sequences_);
    }
    static std::vector<Sequence> sequences_;
    static std::vector<std::vector<Step>> reference_;
};
std::vector<Sequence> FsrsOracle::sequences_;
std::vector<std::vector<Step>> FsrsOracle::reference_;

TEST_F(FsrsOracle, EveryStepAgrees) {
    ASSERT_EQ(reference_.size(), sequences_.size())
        << "the reference gave no answer for every sequence";
    std::string first;
    EXPECT_EQ(disagreements(sequences_, reference_, {}, &first), 0u) << first;
}

// The comparison is sharp enough to see one weight off in its fourth decimal.
TEST_F(FsrsOracle, AWeightOffByLittleIsSeen) {
    ASSERT_EQ(reference_.size(), sequences_.size());
    // For each weight shifted by 0.0001, more than 100 steps must differ, which shows the
    // sequences really exercise it. Index 20 is the decay of the forgetting curve.
    for (std::size_t w : {5u, 9u, 14u, 19u, 20u}) {
        Parameters off;
        off.w[w] += 1e-4;
        EXPECT_GT(disagreements(sequences_, reference_, off, nullptr), 100u) << "w" << w;
    }
}

}  // namespace
}  // namespace rz::memory

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Checked after InitGoogleTest, which removes its own flags from argv, so options such as a
    // test filter don't upset the count.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <node> <oracle.cjs> <node_modules dir>\n", argv[0]);
        return 2;
    }
    rz::memory::g_node = argv[1];
    rz::memory::g_script = argv[2];
    rz::memory::g_modules = argv[3];
    return RUN_ALL_TESTS();
}
