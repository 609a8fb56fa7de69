#include "xlsx/utf8_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define RZ_UTF8_AVX2 1
#endif

namespace rz::xlsx::detail {

Utf8Stop check_utf8_bytewise(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        // Eight ASCII bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return {i, 1, false};
        }
        std::size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            const unsigned char b = p[i + k];
            const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            if (!ok) return {i, k, false};
        }
        if (k < len) return {i, 0, true};
        i += len;
    }
    return {n, 0, false};
}

namespace {

// The start of the character that holds byte k-1 when that character may
// run on past k; else k. Everything before p[k] is known well-formed.
std::size_t boundary_before(const unsigned char* p, std::size_t k) {
    for (std::size_t j = 1; j <= 3 && j <= k; ++j) {
        const unsigned char c = p[k - j];
        if (c < 0x80) return k;
        if (c >= 0xC0) {
            const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            return j < len ? k - j : k;
        }
    }
    return k;
}

#ifdef RZ_UTF8_AVX2

// Validation by table lookups on nibbles, 32 bytes at a time (the method of
// Keiser and Lemire, "Validating UTF-8 in less than one instruction per
// byte", 2021). Each error class is a bit; a pair of bytes is ill-formed when
// the classes of its first byte's high and low nibble and its second byte's
// high nibble share a bit.
constexpr std::uint8_t kTooShort = 1 << 0;   // lead then no continuation
constexpr std::uint8_t kTooLong = 1 << 1;    // ASCII then continuation
constexpr std::uint8_t kOverlong3 = 1 << 2;  // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;   // F4 90..BF, F5.. 80..BF
constexpr std::uint8_t kSurrogate = 1 << 4;  // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;  // C0, C1
constexpr std::uint8_t kTooLarge1000 = 1 << 6;
constexpr std::uint8_t kOverlong4 = 1 << 6;  // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;   // continuation then continuation
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

#define RZ_TABLE(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)
#define RZ_C(x) static_cast<char>(x)

__attribute__((target("avx2"))) inline __m256i nibble_high(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
}

// The 32 bytes that end N bytes before the end of `in`, continuing `prev`.
template <int N>
__attribute__((target("avx2"))) inline __m256i shifted(__m256i in, __m256i prev) {
    return _mm256_alignr_epi8(in, _mm256_permute2x128_si256(prev, in, 0x21), 16 - N);
}

__attribute__((target("avx2"))) inline __m256i block_errors(__m256i in, __m256i prev) {
    const __m256i prev1 = shifted<1>(in, prev);
    const __m256i byte1_high = _mm256_shuffle_epi8(
        RZ_TABLE(RZ_C(kTooLong), RZ_C(kTooLong), RZ_C(kTooLong), RZ_C(kTooLong), RZ_C(kTooLong),
                 RZ_C(kTooLong), RZ_C(kTooLong), RZ_C(kTooLong), RZ_C(kTwoConts), RZ_C(kTwoConts),
                 RZ_C(kTwoConts), RZ_C(kTwoConts), RZ_C(kTooShort | kOverlong2), RZ_C(kTooShort),
                 RZ_C(kTooShort | kOverlong3 | kSurrogate),
                 RZ_C(kTooShort | kTooLarge | kTooLarge1000 | kOverlong4)),
        nibble_high(prev1));
    const __m256i byte1_low = _mm256_shuffle_epi8(
        RZ_TABLE(RZ_C(kCarry | kOverlong3 | kOverlong2 | kOverlong4), RZ_C(kCarry | kOverlong2),
                 RZ_C(kCarry), RZ_C(kCarry), RZ_C(kCarry | kTooLarge),
                 RZ_C(kCarry | kTooLarge | kTooLarge1000), RZ_C(kCarry | kTooLarge | kTooLarge1000),
                 RZ_C(kCarry | kTooLarge | kTooLarge1000), RZ_C(kCarry | kTooLarge | kTooLarge1000),
                 RZ_C(kCarry | kTooLarge | kTooLarge1000), RZ_C(kCarry | kTooLarge | kTooLarge1000),
                 RZ_C(kCarry | kTooLarge | kTooLarge1000), RZ_C(kCarry | kTooLarge | kTooLarge1000),
                 RZ_C(kCarry | kTooLarge | kTooLarge1000 | kSurrogate),
                 RZ_C(kCarry | kTooLarge | kTooLarge1000),
                 RZ_C(kCarry | kTooLarge | kTooLarge1000)),
        _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
    const __m256i byte2_high = _mm256_shuffle_epi8(
        RZ_TABLE(RZ_C(kTooShort), RZ_C(kTooShort), RZ_C(kTooShort), RZ_C(kTooShort),
                 RZ_C(kTooShort), RZ_C(kTooShort), RZ_C(kTooShort), RZ_C(kTooShort),
                 RZ_C(kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4),
                 RZ_C(kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge),
                 RZ_C(kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge),
                 RZ_C(kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge), RZ_C(kTooShort),
                 RZ_C(kTooShort), RZ_C(kTooShort), RZ_C(kTooShort)),
        nibble_high(in));
    const __m256i special = _mm256_and_si256(_mm256_and_si256(byte1_high, byte1_low), byte2_high);
    // The third and fourth bytes of a sequence must be continuations, which
    // the pair check alone reads as "two continuations".
    const __m256i third = _mm256_subs_epu8(shifted<2>(in, prev), _mm256_set1_epi8(0xE0 - 0x80));
    const __m256i fourth = _mm256_subs_epu8(shifted<3>(in, prev), _mm256_set1_epi8(0xF0 - 0x80));
    const __m256i must_continue =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(RZ_C(0x80)));
    return _mm256_xor_si256(must_continue, special);
}

// Nonzero where a sequence starting in the last three bytes of `in` runs on.
__attribute__((target("avx2"))) inline __m256i runs_on(__m256i in) {
    const __m256i limit = _mm256_setr_epi8(
        RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF),
        RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF),
        RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF),
        RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF), RZ_C(0xFF),
        RZ_C(0xFF), RZ_C(0xF0 - 1), RZ_C(0xE0 - 1), RZ_C(0xC0 - 1));
    return _mm256_subs_epu8(in, limit);
}

#undef RZ_TABLE
#undef RZ_C

// How far p[0, n) is well-formed, in whole 32-byte blocks, backed up to a
// character boundary; the caller checks from there byte by byte.
__attribute__((target("avx2"))) std::size_t valid_blocks(const unsigned char* p, std::size_t n) {
    __m256i prev = _mm256_setzero_si256();
    __m256i prev_runs_on = _mm256_setzero_si256();
    std::size_t k = 0;
    for (; k + 32 <= n; k += 32) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
        __m256i errors;
        if (_mm256_movemask_epi8(in) == 0) {
            errors = prev_runs_on;
            prev_runs_on = _mm256_setzero_si256();
        } else {
            errors = block_errors(in, prev);
            prev_runs_on = runs_on(in);
        }
        if (!_mm256_testz_si256(errors, errors)) break;
        prev = in;
    }
    return boundary_before(p, k);
}

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

#endif

}  // namespace

bool utf8_check_vectorised() {
#ifdef RZ_UTF8_AVX2
    return has_avx2();
#else
    return false;
#endif
}

Utf8Stop check_utf8(const unsigned char* p, std::size_t n) {
#ifdef RZ_UTF8_AVX2
    if (has_avx2()) {
        // Whole blocks vectorised; the last bytes, and the stretch where a
        // block found a fault, byte by byte (which finds the fault's exact
        // place within 64 bytes).
        constexpr std::size_t kStretch = 64;
        std::size_t i = 0;
        for (;;) {
            i += valid_blocks(p + i, n - i);
            const std::size_t stretch = std::min(kStretch, n - i);
            Utf8Stop s = check_utf8_bytewise(p + i, stretch);
            s.good += i;
            if (s.good == n || s.bad != 0 || (s.incomplete && i + stretch == n)) return s;
            i = s.good;  // a character cut by the stretch's end, or the stretch done
        }
    }
#endif
    return check_utf8_bytewise(p, n);
}

}  // namespace rz::xlsx::detail
