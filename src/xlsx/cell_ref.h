// A1 cell references and the size of a sheet, as both the reader and the
// editor take them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rz::xlsx::detail {

inline constexpr std::uint32_t kMaxRows = 1048576;
inline constexpr std::uint32_t kMaxColumns = 16384;

enum class RefResult { ok, malformed, out_of_range };

// "B12" -> column 1 (0-based), row 12. Letters may be lower case; `col` and
// `row` are set only when the result is ok.
RefResult parse_cell_ref(std::string_view ref, std::uint32_t& col, std::uint32_t& row);
std::string column_letters(std::uint32_t col);  // 0 = A
std::string cell_ref(std::uint32_t col, std::uint32_t row);

}  // namespace rz::xlsx::detail
