/*
 * Works on UTF-8 text: checks that it is well formed, trims and blanks it, changes case,
 * normalises to NFKC, and turns it into keys, whole numbers and timestamps. Character-wise work
 * goes through next_cp, which replaces broken sequences with U+FFFD; case mapping and NFKC pass
 * through ICU strings and back, with plain ASCII shortcuts for case. parse_int builds on
 * parse_whole_number, and parse_timestamp_ms on utc_offset_minutes and the civil-date arithmetic.
 * The functions keep no changing state of their own, though local times depend on the process's
 * time zone.
 */
#include "text/text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <ctime>
#include <limits>
#include <stdexcept>

namespace rz::text {

namespace {

// Decodes one code point at s[i], advancing i; invalid sequences give U+FFFD.
char32_t next_cp(std::string_view s, std::size_t& i) {
    // The macro reads the first byte unchecked, so i must be below s.size() on entry. It then
    // consumes at least one byte even from a broken sequence, which is what lets the loops over a
    // text end. ICU's index is 32-bit, so a text must stay under 2 GiB.
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()),
                    c);
    i = static_cast<std::size_t>(pos);
    return static_cast<char32_t>(c);
}

icu::UnicodeString to_icu(std::string_view s) {
    // Ill-formed bytes become U+FFFD here, so a round trip through from_icu gives well-formed
    // UTF-8 but not necessarily the same bytes.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string from_icu(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

#if defined(__SSE2__)
// Bit k set where byte k of a 64-byte block (held with the top bit of every
// byte flipped) is at least `min`, unsigned.
static inline std::uint64_t bytes_at_least(const __m128i (&v)[4], unsigned char min) {
    // Unsigned order is signed order after flipping the top bit.
    const __m128i bound = _mm_set1_epi8(static_cast<char>((min - 1) ^ 0x80));
    // The compare is strictly greater, hence min - 1 in the bound, and min must be at least 1. For
    // min 0x80 the bound is 0xFF, that is -1: byte 0x80 is held as 0 and passes, byte 0x7F is held
    // as -1 and does not.
    std::uint64_t mask = 0;
    for (int q = 0; q < 4; ++q)
        mask |= static_cast<std::uint64_t>(
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v[q], bound))))
                << (16 * q);
    return mask;
}

// Bit k set where byte k of the block is `value`.
static inline std::uint64_t bytes_equal(const __m128i (&v)[4], unsigned char value) {
    const __m128i x = _mm_set1_epi8(static_cast<char>(value ^ 0x80));
    std::uint64_t mask = 0;
    // Each 16-byte quarter yields 16 bits; they are widened to 64 bits before the shift, since the
    // last quarter moves up by 48.
    for (int q = 0; q < 4; ++q)
        mask |= static_cast<std::uint64_t>(
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v[q], x))))
                << (16 * q);
    return mask;
}

// Well-formed per Unicode table 3-7 (no overlongs, no surrogates, nothing above
// U+10FFFF), 64 bytes at a time: record files are checked whole at every read. It works from bit
// masks of byte classes: a block is well-formed when its continuation bytes are exactly those that
// the lead bytes before them (in it or at the end of the last block) call for, no byte is C0, C1 or
// above F4, and the second bytes after E0, ED, F0 and F4 keep to their narrower ranges.
bool is_valid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::uint64_t carry = 0;  // continuations called for by the last block's final leads
    // One bit each: whether the last byte of the previous block was that lead, so that the first
    // byte of this block is its second byte.
    std::uint64_t after_e0_in = 0, after_ed_in = 0, after_f0_in = 0, after_f4_in = 0;
    unsigned char tail[64];
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    for (std::size_t i = 0; i < n; i += 64) {
        const unsigned char* block = p + i;
        // The last partial block is copied out, because loading 64 bytes straight from the text
        // would read past its end.
        if (n - i < 64) {
            // Padded with ASCII, so a sequence cut off by the end is broken.
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, p + i, n - i);
            block = tail;
        }
        __m128i v[4];
        for (int q = 0; q < 4; ++q)
            v[q] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * q)),
                                 flip);
        const std::uint64_t high = bytes_at_least(v, 0x80);
        if (high == 0) {
            // An all-ASCII block cannot supply continuations still owed. When nothing is owed the
            // four after_*_in flags are zero as well, as a lead in byte 63 would have set carry,
            // so skipping their update is sound.
            if (carry != 0) return false;
            continue;
        }
        const std::uint64_t ge_c0 = bytes_at_least(v, 0xC0), ge_c2 = bytes_at_least(v, 0xC2),
                            ge_e0 = bytes_at_least(v, 0xE0), ge_f0 = bytes_at_least(v, 0xF0),
                            ge_f5 = bytes_at_least(v, 0xF5);
        const std::uint64_t cont = high & ~ge_c0;
        // The classes nest: a four-byte lead is in all three masks and a three-byte lead in two,
        // so each shift below adds one further continuation.
        const std::uint64_t lead = ge_c2 & ~ge_f5, lead3 = ge_e0 & ~ge_f5, lead4 = ge_f0 & ~ge_f5;
        // For E3 81 82 at bytes 0 to 2, lead and lead3 both have bit 0, giving expected 0b110,
        // which equals cont. Comparing for equality catches a missing continuation and a stray one
        // alike.
        const std::uint64_t expected = (lead << 1) | (lead3 << 2) | (lead4 << 3) | carry;
        if (expected != cont || ((ge_c0 & ~ge_c2) | ge_f5) != 0) return false;
        // Collects what the shifts above pushed out past bit 63. F0 at byte 62 has room for one
        // continuation here, so lead3 gives bit 0 and lead4 bit 1: carry is 0b011, two owed at the
        // start of the next block.
        carry = (lead >> 63) | (lead3 >> 62) | (lead4 >> 61);
        const std::uint64_t is_e0 = bytes_equal(v, 0xE0), is_ed = bytes_equal(v, 0xED),
                            is_f0 = bytes_equal(v, 0xF0), is_f4 = bytes_equal(v, 0xF4);
        const std::uint64_t after_e0 = (is_e0 << 1) | after_e0_in,
                            after_ed = (is_ed << 1) | after_ed_in,
                            after_f0 = (is_f0 << 1) | after_f0_in,
                            after_f4 = (is_f4 << 1) | after_f4_in;
        after_e0_in = is_e0 >> 63;
        after_ed_in = is_ed >> 63;
        after_f0_in = is_f0 >> 63;
        after_f4_in = is_f4 >> 63;
        if ((after_e0 | after_ed | after_f0 | after_f4) == 0) continue;
        // Those second bytes are continuations already (checked above).
        const std::uint64_t ge_a0 = bytes_at_least(v, 0xA0), ge_90 = bytes_at_least(v, 0x90);
        // E0 needs a second byte from A0 and F0 one from 90, else the form is overlong. ED must
        // stay below A0, as ED A0 80 would be the surrogate U+D800, and F4 below 90, as F4 90 80
        // 80 would be U+110000.
        if (((after_e0 & ~ge_a0) | (after_ed & ge_a0) | (after_f0 & ~ge_90) | (after_f4 & ge_90)) !=
            0)
            return false;
    }
    // When the length is a multiple of 64 there is no padding to expose a cut-off sequence, so
    // continuations still owed are caught here. Empty text is well formed.
    return carry == 0;
}
#else
bool is_valid_utf8(std::string_view s) {
    // Well-formed sequences per Unicode table 3-7: no overlongs, no surrogates,
    // nothing above U+10FFFF. Record files are validated whole at every read.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    // Tests the k-th byte after the lead, checking the bound before reading, so a sequence cut off
    // by the end fails rather than reading past it.
    auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i + k < n && p[i + k] >= lo && p[i + k] <= hi;
    };
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            if (!cont(1)) return false;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            // Only the second byte has a narrower range, and only after E0 and ED here or F0 and
            // F4 below; later bytes use the full 80 to BF.
            unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
            if (!cont(1, lo, hi) || !cont(2)) return false;
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
            if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

#endif

std::u32string to_u32(std::string_view s) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is an upper bound and the loop does
    // not reallocate.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) out.push_back(next_cp(s, i));
    return out;
}

std::string to_utf8(char32_t c) {
    char buf[4];
    int32_t len = 0;
    UBool err = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, static_cast<UChar32>(c), err);
    // Surrogates and values above U+10FFFF have no UTF-8 form; they come out as the three bytes of
    // U+FFFD.
    if (err) return "\xEF\xBF\xBD";
    return std::string(buf, static_cast<std::size_t>(len));
}

std::string to_utf8(std::u32string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) out += to_utf8(c);
    return out;
}

bool is_white_space(char32_t c) {
    // Nothing above U+3000 (the ideographic space) is white space, so most
    // Japanese text is answered without a property lookup.
    if (c > 0x3000) return false;
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim_view_any(std::string_view s) {
    // First pass, bytes only. The result stays a view into the caller's text, which must outlive
    // it.
    auto ascii_space = [](unsigned char c) { return c == 0x20 || (c >= 0x09 && c <= 0x0D); };
    std::size_t b = 0, e = s.size();
    while (b < e && ascii_space(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && ascii_space(static_cast<unsigned char>(s[e - 1]))) --e;
    s = s.substr(b, e - b);
    // Ends that are plain ASCII non-blanks need no decoding.
    if (s.empty() || (static_cast<unsigned char>(s.front()) < 0x80 &&
                      static_cast<unsigned char>(s.back()) < 0x80))
        return s;
    std::size_t begin = 0;
    // This pass takes ASCII blanks too, since they can follow a wide one: with U+3000, a space and
    // x, the first pass stops at U+3000 and this one removes both. begin moves only after a
    // character proved to be white space.
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!is_white_space(next_cp(s, next))) break;
        begin = next;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        int32_t pos = static_cast<int32_t>(end);
        UChar32 c;
        // Passing begin as the lower limit keeps the step back from entering what the front loop
        // has already removed.
        U8_PREV_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), static_cast<int32_t>(begin),
                        pos, c);
        if (!is_white_space(static_cast<char32_t>(c))) break;
        end = static_cast<std::size_t>(pos);
    }
    return s.substr(begin, end - begin);
}

std::string trim(std::string_view s) {
    return std::string(trim_view(s));
}

bool is_blank(std::string_view s) {
    // A quick refusal for text with an ASCII non-blank before any other character. At the first
    // non-ASCII byte it gives up, and the loop below decides from the start again. Empty text
    // counts as blank.
    for (unsigned char c : s) {
        if (c >= 0x80) break;
        if (!(c == 0x20 || (c >= 0x09 && c <= 0x0D))) return false;
    }
    for (std::size_t i = 0; i < s.size();)
        if (!is_white_space(next_cp(s, i))) return false;
    return true;
}

std::string to_lower(std::string_view s) {
    bool ascii_lower = true;
    for (unsigned char c : s)
        if (c >= 0x80 || (c >= 'A' && c <= 'Z')) ascii_lower = false;
    if (ascii_lower) return std::string(s);
    return from_icu(to_icu(s).toLower(icu::Locale::getRoot()));
}

std::string to_upper(std::string_view s) {
    bool ascii_upper = true;
    for (unsigned char c : s)
        if (c >= 0x80 || (c >= 'a' && c <= 'z')) ascii_upper = false;
    if (ascii_upper) return std::string(s);
    // The result can be longer than the input, as ß becomes SS.
    return from_icu(to_icu(s).toUpper(icu::Locale::getRoot()));
}

std::string nfkc(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) throw std::runtime_error("NFKC normaliser unavailable");
    icu::UnicodeString u = to_icu(s);
    // Converts back from u instead of returning s, so ill-formed bytes turn into U+FFFD whether or
    // not the text was already normalised.
    if (n->isNormalized(u, status) && U_SUCCESS(status)) return from_icu(u);
    // A failure left over from isNormalized would make normalize give up at once, so the status is
    // cleared first.
    status = U_ZERO_ERROR;
    icu::UnicodeString out = n->normalize(u, status);
    if (U_FAILURE(status)) throw std::runtime_error("NFKC normalisation failed");
    return from_icu(out);
}

std::string remove_white_space(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t start = i;
        // Copies the original bytes rather than re-encoding the code point, so broken sequences
        // pass through unchanged.
        if (!is_white_space(next_cp(s, i))) out.append(s.substr(start, i - start));
    }
    return out;
}

std::strong_ordering WholeNumber::operator<=>(const WholeNumber& o) const {
    auto magnitude = [](const std::string& a, const std::string& b) {
        // More digits means larger only because digits has no leading zeros, as parse_whole_number
        // ensures; at equal length, text order is numeric order.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    };
    // Zero is treated as unsigned, so a negative flag on it does not make it less than plain zero.
    bool zero_a = digits == "0", zero_b = o.digits == "0";
    bool neg_a = negative && !zero_a, neg_b = o.negative && !zero_b;
    if (neg_a != neg_b) return neg_a ? std::strong_ordering::less : std::strong_ordering::greater;
    auto m = magnitude(digits, o.digits);
    // Between two negatives the larger magnitude is the smaller number: for -12 and -7, m is
    // greater and the result is less.
    return neg_a ? 0 <=> m : m;
}

std::optional<long long> WholeNumber::to_int64() const {
    // The largest 64-bit signed value has 19 digits, so without leading zeros anything longer is
    // out of range.
    if (digits.size() > 19) return std::nullopt;
    unsigned long long v = 0;
    for (char c : digits) {
        unsigned long long d = static_cast<unsigned long long>(c - '0');
        if (v > (~0ULL - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    // The negative side reaches one further. That last value, 2^63, is returned as min() directly,
    // because it does not fit a long long that could then be negated.
    const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
    if (v > limit) return std::nullopt;
    if (negative)
        return v == limit ? std::numeric_limits<long long>::min() : -static_cast<long long>(v);
    return static_cast<long long>(v);
}

std::optional<WholeNumber> parse_whole_number(std::string_view s) {
    WholeNumber w;
    std::size_t i = 0;
    // Only an ASCII sign is taken, and white space is not skipped, so callers trim first if they
    // need to.
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        w.negative = s[i] == '-';
        ++i;
    }
    bool prev_digit = false, prev_underscore = false;
    std::string digits;
    while (i < s.size()) {
        char32_t c = next_cp(s, i);
        if (c == U'_') {
            // An underscore must follow a digit, which refuses a leading one and two in a row; a
            // trailing one is refused after the loop.
            if (!prev_digit) return std::nullopt;
            prev_digit = false;
            prev_underscore = true;
            continue;
        }
        int32_t v;
        if (c < 0x80) {
            if (c < U'0' || c > U'9') return std::nullopt;
            v = static_cast<int32_t>(c - U'0');
        } else {
            // Decimal digits of any script are accepted, so a full-width １ counts as 1, while
            // signs such as ② are not decimal digits and are refused.
            if (u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return std::nullopt;
            v = u_charDigitValue(static_cast<UChar32>(c));
        }
        if (v < 0 || v > 9) return std::nullopt;
        digits.push_back(static_cast<char>('0' + v));
        prev_digit = true;
        prev_underscore = false;
    }
    if (digits.empty() || prev_underscore) return std::nullopt;
    std::size_t nz = digits.find_first_not_of('0');
    // Brings the number to one form, which the comparison relies on: "-0１_2" gives negative 12,
    // and "-000" gives plain 0.
    w.digits = nz == std::string::npos ? "0" : digits.substr(nz);
    if (w.digits == "0") w.negative = false;
    return w;
}

std::optional<int> parse_int(std::string_view s) {
    auto w = parse_whole_number(s);
    if (!w) return std::nullopt;
    auto v = w->to_int64();
    // Too large for 64 bits and too large for int end the same way, as nullopt; nothing is
    // clamped.
    if (!v || *v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*v);
}

std::string sheet_key(std::optional<std::string_view> name) {
    // No name and a name of nothing but white space share the empty key. Otherwise "Sheet 1" and
    // "sheet1" give the same key.
    if (!name) return std::string();
    // U+3000 is white space already, so removing all white space covers it.
    return to_lower(trim(remove_white_space(*name)));
}

namespace {
std::string format_local(std::chrono::system_clock::time_point t, const char* fmt) {
    std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
#ifdef _WIN32
    // The two platforms take these arguments in opposite order. Both fill the caller's tm rather
    // than a shared static one, so concurrent calls do not overwrite each other.
    localtime_s(&tm, &tt);
#else
    localtime_r(&tt, &tm);
#endif
    char buf[64];
    // strftime returns 0 when the text does not fit in buf, which would give an empty string; keep
    // any new format well below 64 characters.
    std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return std::string(buf, n);
}
}  // namespace

std::string timestamp_text(std::chrono::system_clock::time_point t) {
    // This is the 19-character shape parse_timestamp_ms reads back, so the two must change
    // together. Fractions of a second are lost.
    return format_local(t, "%Y-%m-%d %H:%M:%S");
}

std::string clock_text(std::chrono::system_clock::time_point t) {
    return format_local(t, "%Y/%m/%d %H:%M:%S");
}

namespace {
// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so that a leap day falls at the end of its year and does not shift
    // the months after it.
    y -= m <= 2;
    // Rounds down for negative years too, keeping yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days, and 719468 is the count at 1970-01-01. For that date y is 1969,
    // era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t seconds_of(const std::tm& tm) {
    // Reads the fields as if they were UTC, whatever zone they came from; tm counts years from
    // 1900 and months from 0.
    return days_from_civil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                           static_cast<unsigned>(tm.tm_mday)) *
               86400 +
           tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}
}  // namespace

int utc_offset_minutes(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm local{};
    std::tm utc{};
#ifdef _WIN32
    if (localtime_s(&local, &tt) != 0 || gmtime_s(&utc, &tt) != 0) return 0;
#else
    if (!localtime_r(&tt, &local) || !gmtime_r(&tt, &utc)) return 0;
#endif
    // The same instant written in both zones, subtracted: 09:00 local against 00:00 UTC gives 540,
    // so zones east of UTC are positive. A failed conversion above gives 0.
    return static_cast<int>((seconds_of(local) - seconds_of(utc)) / 60);
}

std::optional<std::int64_t> parse_timestamp_ms(std::string_view text) {
    const std::string s = trim(text);
    // "YYYY-MM-DD HH:MM:SS", ASCII digits only.
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd";
    // The exact length makes every index below valid, in the shape loop and in num.
    if (s.size() != shape.size()) return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = s[i] >= '0' && s[i] <= '9';
        if (shape[i] == 'd' ? !digit : s[i] != shape[i]) return std::nullopt;
    }
    const auto num = [&s](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
        return v;
    };
    const int year = num(0, 4), month = num(5, 2), day = num(8, 2);
    const int hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
    // The month is checked before it indexes kDays. Lower bounds for the time fields are not
    // needed, as digits cannot give a negative number.
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
    // The local time read as UTC, less the offset in force then (looked up
    // twice, so an offset that changes near it is the one at the instant
    // itself). Not mktime: glibc's reads the zone again at every call.
    const std::int64_t as_utc =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
    const auto offset_at = [](std::int64_t utc_s) {
        return std::int64_t{60} * utc_offset_minutes(std::chrono::system_clock::time_point(
                                      std::chrono::seconds(utc_s)));
    };
    // Where clocks go from UTC-5 to UTC-4 at 07:00 UTC, 03:30 local that day first looks up 03:30
    // UTC and finds -5, so the guess is 08:30 UTC. The offset there is -4, which gives the right
    // 07:30 UTC.
    const std::int64_t guess = as_utc - offset_at(as_utc);
    return (as_utc - offset_at(guess)) * 1000;
}

std::size_t length_u32(std::string_view s) {
    std::size_t n = 0;
    // Gives the length to_u32 would have without building the string; the count is of code points,
    // so a letter and its combining mark are two.
    for (std::size_t i = 0; i < s.size(); ++n) next_cp(s, i);
    return n;
}

}  // namespace rz::text
