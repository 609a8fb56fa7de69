// Where a text shows emoji, so that a window can draw them in a colour emoji
// font rather than leaving each to whichever font happens to hold it.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace rz::text {

// Code-unit ranges [begin, end) of the grapheme clusters of `utf16` that are
// shown as emoji: a first character with emoji presentation by default (✅),
// an emoji character asking for it with U+FE0F (ℹ️), a keycap, a skin-tone or
// ZWJ sequence. U+FE0E (text presentation) keeps a cluster text, and so does
// an emoji character with text presentation by default given alone (✖, ©, 1).
std::vector<std::pair<std::size_t, std::size_t>> emoji_ranges(std::u16string_view utf16);

}  // namespace rz::text
