// The build machine's python3 (with Debian's openpyxl), run from a test of a
// Windows build under wine: wine starts Linux programs too, given their path
// on its Z: drive. What the test hands over is translated on the way: a
// Windows path to the Linux name of the same file (Wine's own
// wine_get_unix_file_name), and the arguments travel in a UTF-8 file, so no
// code page stands between them. Wine does not return a Linux program's exit
// status, so success is a last line the wrapper writes after the script ran.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace rz::testing {

// The Linux name of a file wine shows as `windows_path`; the text unchanged
// when it is no Windows path (or this is no wine).
inline std::string host_path(const std::string& windows_path) {
    const bool looks_windows = windows_path.size() > 2 && windows_path[1] == ':' &&
                               (windows_path[2] == '\\' || windows_path[2] == '/');
    using Fn = char*(CDECL*)(LPCWSTR);
    static const auto to_unix = reinterpret_cast<Fn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!looks_windows || to_unix == nullptr) return windows_path;
    const std::u8string utf8(windows_path.begin(), windows_path.end());
    char* unix_name = to_unix(std::filesystem::path(utf8).c_str());
    if (unix_name == nullptr) return windows_path;
    std::string out(unix_name);
    HeapFree(GetProcessHeap(), 0, unix_name);
    return out;
}

// Runs `script` (a file) with `args` in the build machine's python3; its
// standard output, or std::runtime_error when it failed.
inline std::string run_host_python(const std::filesystem::path& script,
                                   const std::vector<std::string>& args) {
    static std::mt19937 rng(std::random_device{}());
    const std::filesystem::path arg_file =
        std::filesystem::temp_directory_path() / ("rz-host-args-" + std::to_string(rng()));
    {
        std::ofstream out(arg_file, std::ios::binary);
        out << host_path(script.string()) << '\0';
        for (const auto& a : args) out << host_path(a) << '\0';
    }
    static const char* kSentinel = "\x1erz-host-python-ok";
    const std::wstring command =
        L"Z:\\usr\\bin\\python3 -c \"import runpy,sys; "
        L"sys.argv=open(sys.argv[1],'rb').read().decode('utf-8').split('\\0')[:-1]; "
        L"runpy.run_path(sys.argv[0], run_name='__main__'); sys.stdout.flush(); "
        L"sys.stdout.write('\\x1erz-host-python-ok')\" " +
        std::filesystem::path(host_path(arg_file.string())).wstring();

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("CreatePipe");
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::wstring line = command;
    const bool started =
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(write_end);
    std::string out;
    if (started) {
        char buf[65536];
        DWORD n = 0;
        while (ReadFile(read_end, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(read_end);
    std::error_code ec;
    std::filesystem::remove(arg_file, ec);
    const std::string sentinel(kSentinel);
    if (!started || !out.ends_with(sentinel)) throw std::runtime_error("python3 failed: " + out);
    out.resize(out.size() - sentinel.size());
    return out;
}

}  // namespace rz::testing
#endif
