#include "ui/logging.h"

#include <QString>
#include <array>
#include <exception>
#include <string>

#include "ui/ui_text.h"

namespace rz::ui {

namespace {

// Warnings and below are off unless a logging rule turns them on.
Q_LOGGING_CATEGORY(lc_fileio, "rodevezore.fileio", QtCriticalMsg)
Q_LOGGING_CATEGORY(lc_text, "rodevezore.text", QtCriticalMsg)
Q_LOGGING_CATEGORY(lc_config, "rodevezore.config", QtCriticalMsg)
Q_LOGGING_CATEGORY(lc_xlsx, "rodevezore.xlsx", QtCriticalMsg)
Q_LOGGING_CATEGORY(lc_workbook, "rodevezore.workbook", QtCriticalMsg)
Q_LOGGING_CATEGORY(lc_records, "rodevezore.records", QtCriticalMsg)
Q_LOGGING_CATEGORY(lc_study, "rodevezore.study", QtCriticalMsg)
Q_LOGGING_CATEGORY(lc_ui, "rodevezore.ui", QtCriticalMsg)
Q_LOGGING_CATEGORY(lc_app, "rodevezore.app", QtCriticalMsg)

void to_category(diag::Layer layer, std::string_view message) noexcept {
    try {
        qCWarning(log_category(layer)).noquote() << qs(message);
    } catch (...) {
        // Logging must never take the program down.
    }
}

}  // namespace

const QLoggingCategory& log_category(diag::Layer layer) {
    // In the order of diag::Layer.
    using Category = const QLoggingCategory& (*)();
    static constexpr std::array<Category, diag::kLayerCount> kCategories = {
        lc_fileio, lc_text, lc_config, lc_xlsx, lc_workbook, lc_records, lc_study, lc_ui, lc_app};
    const auto i = static_cast<std::size_t>(layer);
    return i < kCategories.size() ? kCategories[i]() : lc_ui();
}

void install_log_sink() {
    diag::set_sink(&to_category);
}

void report_swallowed(const std::source_location& from) noexcept {
    try {
        // The path below src/ is enough to find the place.
        std::string_view file = from.file_name();
        if (const auto at = file.rfind("src/"); at != std::string_view::npos)
            file.remove_prefix(at);
        const std::string where = std::string(file) + ":" + std::to_string(from.line());
        diag::swallowed(diag::Layer::ui, where);
    } catch (...) {
        diag::swallowed(diag::Layer::ui, "a window command");
    }
}

}  // namespace rz::ui
