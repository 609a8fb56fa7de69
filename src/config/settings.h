// The settings record: the typed content of the settings file.
#pragma once

#include <filesystem>
#include <string>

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
    std::string wrong_sheet = "回答シート";
    int data_start_row_default = 2;
    int wrong_start_row = 3;
    bool wrong_only = false;
    bool worst_first = false;
    bool all_subjects = false;
    UiSettings ui;
};

}  // namespace rz::config
