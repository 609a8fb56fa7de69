// Fuzz target for the .xlsx reader: any bytes as a package, every sheet read.
// Failures must be rz::Error; anything else (crash, other exception, sanitizer
// report, runaway memory) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fileio/fileio.h"
#include "xlsx/xlsx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rz::xlsx::Limits limits;
    limits.max_part_bytes = std::size_t{32} << 20;  // keeps each run fast and small
    try {
        const auto book = rz::xlsx::Workbook::open_memory(
            std::string(reinterpret_cast<const char*>(data), size), "fuzz.xlsx", limits);
        for (const auto& name : book.sheet_names()) {
            std::size_t cells = 0;
            book.for_each_row(name, 16,
                              [&](const rz::xlsx::Row& row) { cells += row.cells.size(); });
        }
    } catch (const rz::Error&) {
    }
    return 0;
}
