// Fuzz target for the editor's worksheet parser: any bytes as a sheet's XML,
// every cell read, some cells edited, the result written and parsed again.
// Failures must be rz::Error; anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fileio/fileio.h"
#include "xlsx/editor_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        rz::xlsx::detail::exercise_sheet(
            std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const rz::Error&) {
    }
    return 0;
}
