// Start-up housekeeping of the files the program keeps beside itself.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace rz::app {

// Removes the temporaries of atomic writes that a run killed before its rename
// left behind: in `program_dir` those of the settings file (`ini_name`), the
// bookmark file and the last-position file, in its logs directory those of the
// progress logs. Only files last changed before `run_start` go; this run's own
// writes start later. Returns how many were removed; never throws.
std::size_t remove_stale_temporaries(const std::filesystem::path& program_dir,
                                     std::string_view ini_name,
                                     std::filesystem::file_time_type run_start);

}  // namespace rz::app
