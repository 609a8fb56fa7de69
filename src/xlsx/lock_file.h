// The lock files spreadsheet programs keep beside a workbook they have open:
// LibreOffice's ".~lock.{name}#" and the other program's "~${name}". A save
// refuses while one is there, naming who holds it when the file says.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace rz::xlsx {

struct LockFile {
    std::filesystem::path path;
    std::string owner;  // empty when the file names no one readable
};

// The first lock file beside `workbook`; nullopt when there is none.
std::optional<LockFile> find_lock_file(const std::filesystem::path& workbook);

}  // namespace rz::xlsx
