// Start-up housekeeping of the files the program keeps beside itself.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace rz::app {

// Removes the temporaries of record writes that a run killed before its rename
// left behind (fileio::remove_stale_temporaries): in `program_dir` those of
// the settings file (`ini_name`), the bookmark file and the last-position
// file, in its logs directory those of the progress logs. A write in progress
// keeps its temporary; of the names older versions used, only those last
// changed before `run_start` go. Returns how many were removed; never throws.
std::size_t remove_stale_temporaries(const std::filesystem::path& program_dir,
                                     std::string_view ini_name,
                                     std::filesystem::file_time_type run_start);

}  // namespace rz::app
