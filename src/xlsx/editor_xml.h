// Small helpers shared by the editor's parts: XML text escapes of the
// spreadsheet vocabulary and A1 references in formulas.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xlsx/cell_ref.h"

namespace rz::xlsx::detail {

// The inverse for writing: characters XML 1.0 cannot hold and carriage
// returns become _xHHHH_, an underscore that would start such an escape
// becomes _x005F_, and malformed UTF-8 becomes U+FFFD.
std::string encode_escapes(std::string_view s);

// The formula of a shared-formula cell `rows`/`cols` away from the master
// whose formula is `master`: relative references shift, absolute ones ($)
// stay. Nullopt when a shifted reference would leave the sheet.
std::optional<std::string> shift_formula(std::string_view master, long rows, long cols);

}  // namespace rz::xlsx::detail
