// The study window's top bar: the sheet chooser, the mode label, the clock,
// the status line, and at the right edge "進捗リセット" and "進捗ログ".
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "study/session.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace rz::ui {

class FittedLabel;
class RodevezoreApp;

class TopBar final : public QWidget {
  public:
    // A child of `window`, whose commands its chooser and buttons run.
    // `sheets`: the chooser's entries; `selected`: the entry shown.
    TopBar(RodevezoreApp& window, const std::vector<std::string>& sheets, int selected);

    // The status line, and both progress buttons enabled when the sheet has a log.
    void show_status(const study::StatusLine& status);
    void show_mode(const std::string& text);
    void show_clock(const std::string& text);
    // The chooser's entries, `selected` shown as chosen (-1: none), without
    // running a sheet switch.
    void show_sheets(const std::vector<std::string>& sheets, int selected);

    // Owned by the bar.
    QComboBox* sheet_combo = nullptr;
    QLabel *mode_label = nullptr, *clock_label = nullptr;
    FittedLabel* top_info = nullptr;  // the status line, on further lines when too long
    QPushButton *progress_reset_button = nullptr, *progress_log_button = nullptr;
};

}  // namespace rz::ui
