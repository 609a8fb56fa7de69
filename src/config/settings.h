// The settings record: the typed content of the settings file, and the
// functions that load it and rewrite the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fileio/file_system.h"
#include "profile/profile.h"
#include "text/text.h"

namespace rz::config {

inline constexpr const char* APP_VERSION = "Ver1.00";

struct UiSettings {
    int window_width = 0;
    int window_height = 0;
    bool start_maximized = false;
    double auto_ratio = 0.9;
    int min_width = 820;
    int min_height = 620;
    int max_width = 2200;
    int max_height = 1400;
    int thumb_size = 400;
    int zoom_max = 1200;
    std::string reverse_label_normal = "解答⇔設問";
    std::string reverse_label_reversed = "設問⇔解答";
};

struct Settings {
    std::string ini_path;  // absolute path of the settings file
    std::string app_title = "暗記カード";
    std::string app_version = APP_VERSION;
    std::string EXCEL_PATH = "RodevEzore.xlsx";  // resolved
    std::string initial_sheet = "sheet0";
    std::string wrong_sheet{text::DEFAULT_ANSWER_LOG_SHEET};
    int data_start_row_default = 2;
    int wrong_start_row = 3;
    bool wrong_only = false;
    bool worst_first = false;
    bool all_subjects = false;
    // Due review (full edition); read from [app] when present, never written
    // into the default text. A value out of range reads as the default.
    double desired_retention = 0.9;     // in (0, 1)
    int maximum_interval_days = 36500;  // >= 1
    int day_starts_at_hour = 4;         // 0..23
    int new_cards_per_day = 20;         // >= 0
    UiSettings ui;
};

class IniDocument;

// The text written when the settings file is missing, with kLineEnd line ends.
std::string default_settings_text();

// Reads the settings file named by `profile` in `program_dir`; creates it with
// the default text when missing, and adds the default [app] section (and [ui],
// when there is none) when the file has no section named exactly "app", keeping
// everything else the file holds. Never fails: a file that cannot be read or
// written leaves the defaults in force. A file that is not UTF-8 is set aside
// (renamed) and replaced by the default text. `working_dir` stands in for the
// current working directory in the workbook search (tests).
Settings load_settings(const std::filesystem::path& program_dir,
                       const rz::profile::Profile& profile = rz::profile::Profile::built_in(),
                       const std::optional<std::filesystem::path>& working_dir = std::nullopt,
                       fileio::FileSystem& files = fileio::system_file_system());

// The typed settings of a parsed file. EXCEL_PATH comes back trimmed and
// unresolved; ini_path is left empty.
Settings read_settings(const IniDocument& doc);

// Workbook search for a relative `excel_path`: the settings file's directory,
// the program directory, its parent and the working directory (current one
// when absent), each joined with the path; the first that exists, else the
// first. An absolute path comes back unchanged.
std::string resolve_workbook_path(std::string_view excel_path, const std::filesystem::path& ini_dir,
                                  const std::filesystem::path& program_dir,
                                  const std::optional<std::filesystem::path>& working_dir);

// Rewrites the settings file at `ini_path` with `values` set in `section`
// (added at the end of the section, the section at the end of the file), in
// the rewritten form of IniDocument::write. Everything else is read afresh
// from the file; a missing file reads as empty. When the rewrite would drop
// lines the reader had to skip, the old file is set aside first. A file that
// is not UTF-8 is left alone. Throws rz::Error on failure.
void update_settings_file(const std::filesystem::path& ini_path, std::string_view section,
                          const std::vector<std::pair<std::string, std::string>>& values,
                          fileio::FileSystem& files = fileio::system_file_system());

}  // namespace rz::config
