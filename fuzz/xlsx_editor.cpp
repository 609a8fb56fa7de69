// Fuzz target for the editor's worksheet parser: any bytes as a sheet's XML,
// every cell read, some cells edited, the result written and parsed again,
// and the same edits with and without fresh cells giving the same bytes;
// and the same bytes as a stored deflate stream, read in segments. Failures
// must be rz::Error (or a stream refused); anything else is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fileio/fileio.h"
#include "xlsx/deflate_segments.h"
#include "xlsx/editor_internal.h"
#include "xlsx/sheet_rewrite.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        rz::xlsx::detail::exercise_sheet(bytes);
    } catch (const rz::Error&) {
    }
    rz::xlsx::detail::exercise_fresh_cells(bytes);
    // As a stream: whatever it inflates to, written again in segments with
    // every one of them reused, it must give the same bytes.
    rz::xlsx::detail::DeflatedPart part;
    for (const std::uint64_t want : {std::uint64_t{size}, std::uint64_t{size} * 4 + 64}) {
        const auto inflated = rz::xlsx::detail::inflate_raw(bytes, want);
        if (!inflated) continue;
        const std::uint32_t crc = rz::xlsx::detail::crc32_of(*inflated);
        if (!rz::xlsx::detail::inflate_segments(bytes, want, crc, &part)) __builtin_trap();
        // Read in stretches, the same bytes.
        if (rz::xlsx::detail::inflate_segments(bytes, want, crc, nullptr, 3) != *inflated)
            __builtin_trap();
        const auto again =
            rz::xlsx::detail::deflate_segmented(*inflated, {{0, 0, inflated->size()}}, &part);
        if (again.crc != crc || rz::xlsx::detail::inflate_raw(again.compressed, want) != *inflated)
            __builtin_trap();
        // The save's read-back of it agrees.
        if (!rz::xlsx::detail::reads_back(again, again.compressed, *inflated, *inflated))
            __builtin_trap();
    }
    return 0;
}
