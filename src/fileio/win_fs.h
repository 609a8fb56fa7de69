// Windows-only helpers of fileio, for the layers that replace a file of their
// own (the workbook save). Include only under _WIN32.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace rz::fileio {

// How often a replacement is tried while another program (a virus scanner,
// the search indexer) holds the target, and the pause between the tries.
inline constexpr int kReplaceAttempts = 10;
inline constexpr std::chrono::milliseconds kReplaceRetryPause{50};

// Why a Windows call failed with `error`, in the program's words for the
// failures a user can act on (a file in use, a full disk, a refused write),
// in the system's otherwise.
std::string win_error_reason(DWORD error);

// Moves `from` over `to` (ReplaceFileW when `to` exists, keeping its
// attributes and security; MoveFileExW with write-through otherwise),
// retrying briefly while another program holds either. False with the error
// in `err` when it did not happen; `to` is then as it was.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to, DWORD& err);

}  // namespace rz::fileio
