// Where well-formed UTF-8 ends in a run of bytes (Unicode table 3-7: no
// overlongs, surrogates or values above U+10FFFF). Every XML part a workbook
// is read from passes through this check, so it is vectorised where the CPU
// allows; the byte-at-a-time form is the reference both must agree with.
#pragma once

#include <cstddef>

namespace rz::xlsx::detail {

struct Utf8Stop {
    // p[0, good) is well-formed and ends at a character boundary. When good <
    // n, either the input ends inside a sequence that is well-formed so far
    // (`incomplete`), or `bad` bytes (the maximal ill-formed subpart, at least
    // 1) follow that must be replaced.
    std::size_t good = 0;
    std::size_t bad = 0;
    bool incomplete = false;
};

Utf8Stop check_utf8(const unsigned char* p, std::size_t n);
Utf8Stop check_utf8_bytewise(const unsigned char* p, std::size_t n);

// Whether check_utf8 runs vectorised on this CPU (for tests and benchmarks).
bool utf8_check_vectorised();

}  // namespace rz::xlsx::detail
