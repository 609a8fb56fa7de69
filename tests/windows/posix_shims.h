// The few POSIX calls the tests use for scratch folders, the clock's zone and
// child processes, in their Windows form. Included first in every test of a
// Windows build (tests/CMakeLists.txt); the program itself never uses them.
#pragma once

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <windows.h>

inline int setenv(const char* name, const char* value, int overwrite) {
    if (!overwrite && getenv(name) != nullptr) return 0;
    return _putenv_s(name, value);
}

inline void tzset() {
    _tzset();
}

// Replaces the trailing "XXXXXX" with letters and makes the folder.
inline char* mkdtemp(char* tmpl) {
    const size_t n = strlen(tmpl);
    if (n < 6) return nullptr;
    static unsigned counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned v = GetTickCount() ^ (GetCurrentProcessId() << 8) ^ (++counter * 2654435761u);
        for (size_t i = n - 6; i < n; ++i, v /= 26) tmpl[i] = static_cast<char>('a' + v % 26);
        if (_mkdir(tmpl) == 0) return tmpl;
    }
    return nullptr;
}

inline int getpid() {
    return static_cast<int>(GetCurrentProcessId());
}

// libxlsxwriter opens its file with the C library, which takes names in the
// ANSI code page; the tests hand it std::filesystem::path's native form.
struct lxw_workbook;
extern "C" lxw_workbook* workbook_new(const char* filename);
inline lxw_workbook* workbook_new(const wchar_t* filename) {
    char name[MAX_PATH * 4];
    if (WideCharToMultiByte(CP_ACP, 0, filename, -1, name, sizeof name, nullptr, nullptr) == 0)
        return nullptr;
    return workbook_new(name);
}

// libzip takes UTF-8 names on every platform.
struct zip;
extern "C" struct zip* zip_open(const char* name, int flags, int* error);
inline struct zip* zip_open(const wchar_t* name, int flags, int* error) {
    char utf8[MAX_PATH * 4];
    if (WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, sizeof utf8, nullptr, nullptr) == 0)
        return nullptr;
    return zip_open(utf8, flags, error);
}

inline FILE* popen(const char* command, const char* mode) {
    return _popen(command, mode);
}

inline int pclose(FILE* stream) {
    return _pclose(stream);
}
#endif
