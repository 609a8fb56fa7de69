// The window's font family. "Yu Gothic UI" is a Windows font; where it is
// missing, "Noto Sans CJK JP" stands in (and the system's fallback beyond that).
#pragma once

#include <QFont>

namespace rz::ui {

inline constexpr const char* kUiFontFamily = "Yu Gothic UI";
inline constexpr const char* kUiFontFallback = "Noto Sans CJK JP";

// Registers the substitution once per process.
void register_font_fallback();

// The family at `point_size`, bold when asked.
QFont ui_font(int point_size, bool bold = false);

}  // namespace rz::ui
