// The temporary a save of a workbook is written to beside it before it is
// renamed into place: ".~rz-save.{file name}.{pid}.tmp". One rule for the
// editor that writes it and for start-up, which clears what a killed run left.
#pragma once

#include <cstddef>
#include <filesystem>

namespace rz::xlsx {

// The temporary of a save of `workbook` by process `pid`.
std::filesystem::path save_temporary_path(const std::filesystem::path& workbook, long pid);

// Removes the save temporaries of `workbook` (regular files beside it named for
// it) whose process is gone, and any named for this process, which is not
// saving when this is called. Returns how many were removed; never throws.
std::size_t remove_stale_save_temporaries(const std::filesystem::path& workbook);

}  // namespace rz::xlsx
