// The window's font family. "Yu Gothic UI" is a Windows font; where it is
// missing the fallbacks stand in, in order: on Windows "Meiryo UI" and "MS UI
// Gothic" (older or trimmed installations), then "Noto Sans CJK JP" (Linux,
// and Wine, which offers the host's fonts), then the system's own fallback.
#pragma once

#include <QFont>
#include <QStringList>

namespace rz::ui {

inline constexpr const char* kUiFontFamily = "Yu Gothic UI";
inline constexpr const char* kUiFontFallback = "Noto Sans CJK JP";

// The families tried after kUiFontFamily, in order.
QStringList ui_font_fallbacks();

// Registers the substitution once per process.
void register_font_fallback();

// The family at `point_size`, bold when asked.
QFont ui_font(int point_size, bool bold = false);

}  // namespace rz::ui
