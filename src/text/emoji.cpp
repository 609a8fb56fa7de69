/*
 * Splits UTF-16 text into grapheme clusters with ICU and reports the stretches that show as emoji.
 * emoji_ranges walks the cluster boundaries from front to back and puts each cluster to
 * is_emoji_cluster, which judges it by its first character and the marks after it. Accepted
 * clusters that touch are merged, so the ranges come out in ascending order with a gap between
 * them.
 */
#include "text/emoji.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <memory>

namespace rz::text {

namespace {

constexpr UChar32 kTextStyle = 0xFE0E;
constexpr UChar32 kEmojiStyle = 0xFE0F;
constexpr UChar32 kZwj = 0x200D;
constexpr UChar32 kKeycap = 0x20E3;

bool is_emoji_cluster(const char16_t* s, int32_t begin, int32_t end) {
    int32_t i = begin;
    UChar32 first;
    U16_NEXT(s, i, end, first);
    bool asks_emoji = false, joined = false, modified = false, keycap = false;
    while (i < end) {
        UChar32 c;
        U16_NEXT(s, i, end, c);
        if (c == kTextStyle) return false;
        asks_emoji |= c == kEmojiStyle;
        joined |= c == kZwj;
        keycap |= c == kKeycap;
        modified |= u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER) != 0;
    }
    // Tested before the first character's own properties: the digit 1 followed by U+20E3 is emoji,
    // while 1 alone is not.
    if (keycap) return true;
    if (u_hasBinaryProperty(first, UCHAR_EMOJI_PRESENTATION)) return true;
    if (!u_hasBinaryProperty(first, UCHAR_EMOJI)) return false;
    return asks_emoji || modified ||
           (joined && u_hasBinaryProperty(first, UCHAR_EXTENDED_PICTOGRAPHIC));
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> emoji_ranges(std::u16string_view utf16) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    if (utf16.empty()) return out;
    // Aliases the caller's buffer without copying (false: not NUL-terminated), so break positions
    // index utf16 directly.
    const icu::UnicodeString text(false, utf16.data(), static_cast<int32_t>(utf16.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> clusters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // An ICU failure looks to the caller like a text without emoji.
    if (U_FAILURE(status) || !clusters) return out;
    clusters->setText(text);
    for (int32_t begin = clusters->first(), end = clusters->next(); end != icu::BreakIterator::DONE;
         begin = end, end = clusters->next()) {
        if (!is_emoji_cluster(utf16.data(), begin, end)) continue;
        // Neighbouring emoji make one range.
        if (!out.empty() && out.back().second == static_cast<std::size_t>(begin))
            out.back().second = static_cast<std::size_t>(end);
        else
            out.emplace_back(static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
    }
    return out;
}

}  // namespace rz::text
