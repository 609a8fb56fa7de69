/*
 * Sweeps leftover temporaries out of the program directory and then its logs directory, adding up
 * the two counts. Each sweep passes a predicate on the bare file name, so temporaries of unrelated
 * files, such as a user's own documents, are not asked for.
 */
#include "app/stale_files.h"

#include "diag/diag.h"
#include "fileio/fileio.h"
#include "fileio/replace.h"
#include "records/last_position.h"
#include "records/shiori.h"

namespace rz::app {

std::size_t remove_stale_temporaries(const std::filesystem::path& program_dir,
                                     std::string_view ini_name,
                                     std::filesystem::file_time_type run_start) {
    try {
        const std::string shiori = fileio::path_text(records::shiori_path(program_dir).filename());
        const std::string last =
            fileio::path_text(records::last_position_path(program_dir).filename());
        std::size_t removed = fileio::remove_stale_temporaries(
            program_dir,
            [&](std::string_view name) {
                return name == ini_name || name == shiori || name == last;
            },
            run_start);
        removed += fileio::remove_stale_temporaries(
            program_dir / u8"logs", [](std::string_view name) { return name.ends_with(".log"); },
            run_start);
        return removed;
    } catch (...) {
        // A failure in the second sweep also returns 0, even when the first one removed files.
        // Start-up does not depend on the count.
        diag::swallowed(diag::Layer::app, "removing stale temporaries");
        return 0;
    }
}

}  // namespace rz::app
