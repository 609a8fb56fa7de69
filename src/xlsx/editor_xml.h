// Small helpers shared by the editor's parts: XML text escapes of the
// spreadsheet vocabulary and A1 references in formulas.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rz::xlsx::detail {

inline constexpr std::uint32_t kEditMaxRows = 1048576;
inline constexpr std::uint32_t kEditMaxColumns = 16384;

// "B12" -> column 1 (0-based), row 12. False when malformed or out of range.
bool parse_cell_ref(std::string_view ref, std::uint32_t& col, std::uint32_t& row);
std::string column_letters(std::uint32_t col);  // 0 = A
std::string cell_ref(std::uint32_t col, std::uint32_t row);

// The inverse for writing: characters XML 1.0 cannot hold and carriage
// returns become _xHHHH_, an underscore that would start such an escape
// becomes _x005F_, and malformed UTF-8 becomes U+FFFD.
std::string encode_escapes(std::string_view s);

// The formula of a shared-formula cell `rows`/`cols` away from the master
// whose formula is `master`: relative references shift, absolute ones ($)
// stay. Nullopt when a shifted reference would leave the sheet.
std::optional<std::string> shift_formula(std::string_view master, long rows, long cols);

}  // namespace rz::xlsx::detail
