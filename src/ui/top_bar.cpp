#include "ui/top_bar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "ui/fitted_label.h"
#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"
#include "ui/widgets.h"

namespace rz::ui {

namespace {

// Enough for the longest status line beside the bar's controls at 1152 px;
// only at narrower windows is it cut.
constexpr int kStatusLines = 4;

}  // namespace

TopBar::TopBar(RodevezoreApp& window, const std::vector<std::string>& sheets, int selected)
    : QWidget(&window) {
    setObjectName(QStringLiteral("top_bar"));
    // As tall as its contents at its width (the status line's lines); the
    // main area, which stretches, takes the rest of the window.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* bar = bare_row();
    setLayout(bar);
    bar->setContentsMargins(0, 6, 0, 0);

    sheet_combo = new QComboBox(this);
    sheet_combo->setObjectName(QStringLiteral("sheet_combo"));
    sheet_combo->setEditable(false);
    sheet_combo->setMinimumContentsLength(28);
    sheet_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    for (const std::string& name : sheets) sheet_combo->addItem(qs(name));
    sheet_combo->setCurrentIndex(selected);

    mode_label = new QLabel(qs("通常"), this);
    mode_label->setObjectName(QStringLiteral("mode_label"));
    clock_label = new QLabel(this);
    clock_label->setObjectName(QStringLiteral("clock_label"));
    // Too long for its room, the status line goes on over further lines,
    // broken only between its items, and the bar grows with it.
    top_info = new FittedLabel(this, kStatusLines, QStringLiteral("   "));
    top_info->setObjectName(QStringLiteral("top_info"));
    top_info->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The status line takes what is left; its text never widens the window.
    QSizePolicy status_policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_policy.setHeightForWidth(true);
    top_info->setSizePolicy(status_policy);
    progress_reset_button = make_button("進捗リセット", this, "progress_reset_button");
    progress_log_button = make_button("進捗ログ", this, "progress_log_button");
    using W = RodevezoreApp;
    // Only a pick by the user switches sheets (also a pick of the sheet shown).
    run_on(sheet_combo, &QComboBox::activated, &window, &W::on_sheet_selected);
    run_on(progress_reset_button, &QPushButton::clicked, &window, &W::reset_progress_log);
    run_on(progress_log_button, &QPushButton::clicked, &window, &W::show_progress_log);

    bar->addSpacing(10);
    bar->addWidget(sheet_combo);
    bar->addSpacing(8 + 4);
    bar->addWidget(mode_label);
    bar->addSpacing(12);
    bar->addWidget(clock_label);
    bar->addSpacing(12);
    bar->addWidget(top_info, 1);
    bar->addSpacing(8);
    bar->addWidget(progress_reset_button);
    bar->addSpacing(8);
    bar->addWidget(progress_log_button);
    bar->addSpacing(10);
}

void TopBar::show_status(const study::StatusLine& status) {
    top_info->setText(qs(status.text));
    progress_log_button->setEnabled(status.has_progress_log);
    progress_reset_button->setEnabled(status.has_progress_log);
}

void TopBar::show_mode(const std::string& text) {
    mode_label->setText(qs(text));
}

void TopBar::show_clock(const std::string& text) {
    clock_label->setText(qs(text));
}

void TopBar::show_sheets(const std::vector<std::string>& sheets, int selected) {
    const QSignalBlocker quiet(sheet_combo);
    sheet_combo->clear();
    for (const std::string& name : sheets) sheet_combo->addItem(qs(name));
    sheet_combo->setCurrentIndex(selected);
}

}  // namespace rz::ui
