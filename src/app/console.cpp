/*
 * Turns the operating system's command line into UTF-8 arguments and connects the standard streams
 * to the parent's console. The Windows half does the work; elsewhere argv is copied as it stands
 * and stderr counts as connected.
 */
#include "app/console.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#endif

namespace rz::app {

#ifdef _WIN32

namespace {

// The length of -1 makes the count include the terminating zero: "abc" gives n = 4 and a string of
// 3. An empty text (1) and a failed conversion (0) both give an empty string.
std::string utf8_of(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// Whether `handle` already leads somewhere (a file, a pipe or a console).
bool is_connected(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

std::vector<std::string> command_line_args(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return args;
    for (int i = 1; i < count; ++i) args.push_back(utf8_of(wide[i]));
    LocalFree(wide);
    return args;
}

bool attach_parent_console() {
    // Both states are taken before attaching, and only a stream that leads nowhere is reopened, so
    // redirected output keeps going to its file.
    const bool out = is_connected(STD_OUTPUT_HANDLE);
    const bool err = is_connected(STD_ERROR_HANDLE);
    bool err_seen = err;
    if ((!out || !err) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (!out) _wfreopen(L"CONOUT$", L"w", stdout);
        if (!err) err_seen = _wfreopen(L"CONOUT$", L"w", stderr) != nullptr;
    }
    // The texts are UTF-8; a console shows them right only when told so.
    SetConsoleOutputCP(CP_UTF8);
    return err_seen;
}

#else

std::vector<std::string> command_line_args(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

bool attach_parent_console() {
    return true;
}

#endif

}  // namespace rz::app
