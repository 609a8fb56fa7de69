/*
 * Tells the shared clean-up in fileio which names count as this program's own, in two passes:
 * exact names in the program directory, then a suffix in its logs directory.
 */
#include "app/stale_files.h"

#include "diag/diag.h"
#include "fileio/replace.h"
#include "records/last_position.h"
#include "records/shiori.h"

namespace rz::app {

std::size_t remove_stale_temporaries(const std::filesystem::path& program_dir,
                                     std::string_view ini_name,
                                     std::filesystem::file_time_type run_start) {
    try {
        const std::string shiori = records::shiori_path(program_dir).filename().string();
        const std::string last = records::last_position_path(program_dir).filename().string();
        std::size_t removed = fileio::remove_stale_temporaries(
            program_dir,
            [&](std::string_view name) {
                return name == ini_name || name == shiori || name == last;
            },
            run_start);
        // Log names are not known in advance, so the ending decides.
        removed += fileio::remove_stale_temporaries(
            program_dir / "logs", [](std::string_view name) { return name.ends_with(".log"); },
            run_start);
        return removed;
    } catch (...) {
        // A failure here must not stop the start-up. The count is lost too: if the second pass
        // throws, 0 is returned even when the first removed files.
        diag::swallowed(diag::Layer::app, "removing stale temporaries");
        return 0;
    }
}

}  // namespace rz::app
