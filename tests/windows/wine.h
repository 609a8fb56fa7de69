// Whether the test runs under Wine (its ntdll exports wine_get_version), for
// the few cases that need what Wine does not implement; false elsewhere.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace rz::testing {

inline bool under_wine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace rz::testing
