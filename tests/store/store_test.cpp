// The card store's allocator: texts stay where they were put, and a packed view
// holds any address the platform hands out.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/packed_view.h"
#include "store/text_arena.h"

namespace rz::store {
namespace {

TEST(TextArena, StoredTextsNeverMoveWhileTheArenaGrows) {
    TextArena arena(64);  // a small first chunk, so that many more follow
    std::vector<std::pair<std::string_view, std::string>> kept;
    for (int i = 0; i < 20000; ++i) {
        std::string s =
            "問" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x');
        kept.emplace_back(arena.store(s), std::move(s));
    }
    kept.emplace_back(arena.store(std::string(3 << 20, 'y')), std::string(3 << 20, 'y'));
    for (const auto& [view, want] : kept) ASSERT_EQ(view, want);
    EXPECT_TRUE(arena.store("").empty());
    std::size_t total = 0;
    for (const auto& k : kept) total += k.second.size();
    EXPECT_GE(arena.used(), total);
}

TEST(PackedView, AnAddressBeyond48BitsIsRefused) {
    // Never dereferenced: the check comes before anything is read.
    const auto* wide = reinterpret_cast<const char*>(std::uintptr_t{1} << 48);
    EXPECT_THROW(PackedView(wide, 1), std::length_error);
    const auto* top = reinterpret_cast<const char*>((std::uintptr_t{1} << 48) - 16);
    EXPECT_EQ(PackedView(top, 3).address(), top);
    EXPECT_EQ(PackedView(top, 3).length(), 3u);
}

TEST(PackedView, LongTextsRoundTripThroughTheirRecord) {
    TextArena arena;
    const std::string shorter(PackedView::kEscape - 1, 'a');
    const std::string longer(PackedView::kEscape + 5, 'b');
    for (const std::string* s : {&shorter, &longer}) {
        const std::string_view stored = arena.store(*s);
        EXPECT_EQ(unpack_view(pack_view(stored, arena)), *s);
    }
}

}  // namespace
}  // namespace rz::store
