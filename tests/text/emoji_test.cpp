#include "text/emoji.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace rz::text {
namespace {

using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(EmojiRanges, Table) {
    const struct {
        std::u16string text;
        Ranges expected;
    } cases[] = {
        {u"✅ 正解！", {{0, 1}}},  // emoji presentation by default
        {u"ℹ️ 正解（比較対象セルが空です）", {{0, 2}}},  // U+2139 U+FE0F
        {u"ℹ 情報", {}},  // text presentation by default
        {u"✖ 不正解", {}},
        {u"✖️", {{0, 2}}},
        {u"✅︎", {}},  // U+FE0E asks for text
        {u"語呂：1と#", {}},
        {u"1️⃣", {{0, 3}}},                               // keycap
        {u"👍🏽 👨‍👩‍👧", {{0, 4}, {5, 13}}},  // skin tone; ZWJ family
        {u"🍎🍊", {{0, 4}}},                                    // neighbours make one range
        {u"©️ ©", {{0, 2}}},
        {u"No:1   ○:3   ✕:1", {}},
        {u"", {}},
    };
    int row = 0;
    for (const auto& c : cases) EXPECT_EQ(emoji_ranges(c.text), c.expected) << "row " << row++;
}

}  // namespace
}  // namespace rz::text
