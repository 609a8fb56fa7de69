// Small helpers shared by the window's source files (not part of the API).
#pragma once

#include <QString>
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

// Runs a command from a button, key or timer. The event loop must never see an
// exception; a command that fails simply leaves the previous state.
template <class F>
void guarded(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace rz::ui
