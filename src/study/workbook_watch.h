// When to re-read the workbook in use after it changed on disk. Spreadsheet
// programs save by writing the file in place or by writing a new file and
// renaming it over the old one; either way the file passes through states
// that are not a workbook yet. A change is taken only once the file's stamp
// has stayed the same for a settling time, and a state that could not be
// read is not tried again until the file changes once more.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "fileio/file_system.h"

namespace rz::study {

// What identifies one state of a file: the identity a replace checks (the
// same file, size and modification time) and, where the system has it, the
// status-change time.
struct FileStamp {
    fileio::FileIdentity identity;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at `path` (symbolic links followed); nullopt
// when there is none or it cannot be looked at.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

class WorkbookWatch {
  public:
    using Clock = std::chrono::steady_clock;
    enum class Step {
        idle,  // nothing to do until the file changes again
        wait,  // look again in a moment
        read,  // read the file now (its stamp is pending())
    };

    explicit WorkbookWatch(std::chrono::milliseconds settle = std::chrono::milliseconds(300))
        : settle_(settle) {}

    // The deck in use holds the file in this state (read at start-up, or
    // written by the program itself): no reload is due for it.
    void in_use(std::optional<FileStamp> stamp);
    // What to do, the file looking like `now` at time `t`.
    Step observe(std::optional<FileStamp> now, Clock::time_point t);
    // The state handed out by the last `read` step.
    const std::optional<FileStamp>& pending() const { return candidate_; }
    // Reading `stamp` failed: it is not tried again.
    void read_failed(const FileStamp& stamp);

  private:
    std::chrono::milliseconds settle_;
    std::optional<FileStamp> in_use_;
    std::optional<FileStamp> failed_;
    std::optional<FileStamp> candidate_;
    Clock::time_point candidate_since_{};
};

}  // namespace rz::study
