// A1 cell references: one reading for the reader and the editor.
#include "xlsx/cell_ref.h"

#include <algorithm>

namespace rz::xlsx::detail {

// "B12" -> column 1 (0-based), row 12.
RefResult parse_cell_ref(std::string_view r, std::uint32_t& col, std::uint32_t& row) {
    std::size_t i = 0;
    std::uint64_t c = 0;
    bool too_far = false;
    for (; i < r.size(); ++i) {
        char ch = r[i];
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        if (ch < 'A' || ch > 'Z') break;
        // Letters are base 26 digits running from A = 1 to Z = 26, so "AB" gives 1 * 26 + 2 = 28,
        // which is column 27 counted from 0.
        c = c * 26 + static_cast<std::uint64_t>(ch - 'A' + 1);
        // Clamping stops a long run of letters from overflowing, while the scan goes on so that
        // malformed text is still reported as malformed.
        if (c > kMaxColumns) {
            too_far = true;
            c = kMaxColumns + 1;
        }
    }
    if (i == 0 || i == r.size()) return RefResult::malformed;
    std::uint64_t n = 0;
    for (std::size_t k = i; k < r.size(); ++k) {
        if (r[k] < '0' || r[k] > '9') return RefResult::malformed;
        n = std::min<std::uint64_t>(n * 10 + static_cast<std::uint64_t>(r[k] - '0'), kMaxRows + 1);
    }
    // Rows count from 1, so "A0" is malformed, not out of range.
    if (n == 0) return RefResult::malformed;
    if (too_far || n > kMaxRows) return RefResult::out_of_range;
    col = static_cast<std::uint32_t>(c - 1);
    row = static_cast<std::uint32_t>(n);
    return RefResult::ok;
}

std::string column_letters(std::uint32_t col) {
    std::string name;
    // There is no zero digit, hence the n - 1: column 27 gives n = 28, then 'B', then n = 1 and
    // 'A', making "AB".
    for (std::uint32_t n = col + 1; n > 0; n = (n - 1) / 26) {
        name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    }
    return name;
}

std::string cell_ref(std::uint32_t col, std::uint32_t row) {
    return column_letters(col) + std::to_string(row);
}

}  // namespace rz::xlsx::detail
