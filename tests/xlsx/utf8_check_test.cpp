// The vectorised UTF-8 check must stop exactly where the byte-at-a-time one
// does, for every kind of fault at every place relative to its 32-byte blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "xlsx/utf8_check.h"

namespace rz::xlsx::detail {
namespace {

std::string describe(const Utf8Stop& s) {
    return "good " + std::to_string(s.good) + " bad " + std::to_string(s.bad) +
           (s.incomplete ? " incomplete" : "");
}

void expect_same(const std::string& in, const std::string& what) {
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const Utf8Stop fast = check_utf8(p, in.size());
    const Utf8Stop ref = check_utf8_bytewise(p, in.size());
    EXPECT_EQ(describe(fast), describe(ref)) << what;
}

TEST(Utf8Check, BytewiseFindsEachFaultAndItsLength) {
    struct Case {
        std::string in;
        std::size_t good, bad;
        bool incomplete;
    };
    const std::vector<Case> cases = {
        {"abc", 3, 0, false},
        {"日本語", 9, 0, false},
        {"a\x80", 1, 1, false},              // lone continuation
        {"a\xC0\xAF", 1, 1, false},          // overlong two-byte lead
        {"\xE0\x9F\xBF", 0, 1, false},       // overlong three bytes
        {"\xED\xA0\x80", 0, 1, false},       // surrogate
        {"\xF4\x90\x80\x80", 0, 1, false},   // above U+10FFFF
        {"\xF5\x80", 0, 1, false},           // no such lead
        {"\xE6\x97x", 0, 2, false},          // cut short inside
        {"x\xE6\x97", 1, 0, true},           // cut by the end
        {"\xF0\x9F\x98\x80!", 5, 0, false},  // four bytes
    };
    for (const Case& c : cases) {
        const Utf8Stop s =
            check_utf8_bytewise(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size());
        EXPECT_EQ(describe(s), describe({c.good, c.bad, c.incomplete})) << c.in;
    }
}

TEST(Utf8Check, VectorisedStopsWhereBytewiseDoesForEveryFaultAtEveryOffset) {
    if (!utf8_check_vectorised()) GTEST_SKIP() << "no vector unit for UTF-8 on this CPU";
    const std::vector<std::string> faults = {
        "\x80",
        "\xBF",
        "\xC0\x80",
        "\xC1\xBF",
        "\xC2",
        "\xC2x",
        "\xE0\x80\x80",
        "\xE0\x9F\xBF",
        "\xE0\xA0",
        "\xE1\x80x",
        "\xED\xA0\x80",
        "\xED\xBF\xBF",
        "\xEF\xBF",
        "\xF0\x80\x80\x80",
        "\xF0\x8F\xBF\xBF",
        "\xF0\x90\x80",
        "\xF4\x90\x80\x80",
        "\xF4\x8F\xBF",
        "\xF5\x80\x80\x80",
        "\xF8\x88\x80\x80\x80",
        "\xFE",
        "\xFF",
        "\xC2\x80\x80",
        "\xE3\x81\x82\x80",
        "\xF0\x9F\x98\x80\x80",
    };
    // Well-formed fills, so a fault meets ASCII, three-byte and four-byte
    // neighbours on either side of a block boundary.
    const std::vector<std::string> fills = {"a", "é", "あ", "😀"};
    for (const std::string& fill : fills) {
        for (const std::string& fault : faults) {
            for (std::size_t before = 0; before < 80; ++before) {
                std::string in;
                while (in.size() < before) in += fill;
                in += fault;
                const std::size_t cut = in.size();
                for (int i = 0; i < 30; ++i) in += fill;
                expect_same(in, "fill [" + fill + "] fault at " + std::to_string(cut));
                expect_same(in.substr(0, cut), "fault at the end, " + std::to_string(cut));
            }
        }
    }
}

TEST(Utf8Check, VectorisedAgreesOnRandomMixturesOfWellFormedAndBrokenText) {
    if (!utf8_check_vectorised()) GTEST_SKIP() << "no vector unit for UTF-8 on this CPU";
    const std::vector<std::string> pieces = {"a", "<c r=\"A1\">", "é", "日", "本", "😀", " "};
    std::mt19937 rng(20261216);
    for (int round = 0; round < 4000; ++round) {
        std::string in;
        const std::size_t want = rng() % 400;
        while (in.size() < want) in += pieces[rng() % pieces.size()];
        // Most inputs get a byte or two changed; some stay well-formed.
        const int changes = static_cast<int>(rng() % 3);
        for (int c = 0; c < changes && !in.empty(); ++c)
            in[rng() % in.size()] = static_cast<char>(rng() % 256);
        expect_same(in, "round " + std::to_string(round));
        if (!in.empty())
            expect_same(in.substr(0, rng() % in.size()), "cut, round " + std::to_string(round));
    }
}

}  // namespace
}  // namespace rz::xlsx::detail
