// Small helpers shared by the window's source files (not part of the API).
#pragma once

#include <QString>
#include <source_location>
#include <string>
#include <string_view>

namespace rz::ui {

inline QString qs(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
inline QString qs(const char* utf8) {
    return QString::fromUtf8(utf8);
}
inline QString qs(const std::string& utf8) {
    return QString::fromStdString(utf8);
}
inline std::string utf8(const QString& s) {
    return s.toStdString();
}

// Reports the exception being handled as swallowed by the window code at `from`.
void report_swallowed(const std::source_location& from) noexcept;

// Runs a command from a button, key or timer. The event loop must never see an
// exception; a command that fails simply leaves the previous state, and is
// reported (with the place it was called from) to the ui logging category.
template <class F>
void guarded(F&& f, std::source_location from = std::source_location::current()) noexcept {
    try {
        f();
    } catch (...) {
        report_swallowed(from);
    }
}

}  // namespace rz::ui
