// The build machine's python3 (with Debian's openpyxl), run from a test of a
// Windows build under wine: wine starts Linux programs too, given their path
// on its Z: drive. But it only hands such a program to the host: the process
// it returns ends at once, before the program has run, with status 0, and a
// pipe for its output is closed then (Wine counts the pipe's Windows handles
// only), so what the program writes there is lost. The program therefore
// talks through a job folder instead: it reads its arguments from a UTF-8
// file there (so no code page stands between them) and leaves its standard
// output, standard error and exit status in a result file that appears whole,
// renamed into place. Windows paths among the arguments are translated to
// the Linux names of the same files (Wine's own wine_get_unix_file_name).
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "windows/wine.h"

namespace rz::testing {

// The Linux name of a file wine shows as `windows_path` (UTF-8 text); the
// text unchanged when it is no Windows path (or this is no wine).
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

namespace host_python_detail {

inline std::string utf8(const std::filesystem::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs in the host's python3: argv[1] is the job folder.
constexpr const char* kRunner = R"PY(
import io, os, runpy, sys, traceback
job = sys.argv[1]
open(os.path.join(job, 'started'), 'wb').close()
args = open(os.path.join(job, 'args'), 'rb').read().decode('utf-8').split('\0')[:-1]
out, err = io.BytesIO(), io.BytesIO()
sys.stdout = io.TextIOWrapper(out, encoding='utf-8', newline='\n', write_through=True)
sys.stderr = io.TextIOWrapper(err, encoding='utf-8', errors='backslashreplace',
                              newline='\n', write_through=True)
sys.argv = args
status = 0
try:
    runpy.run_path(args[0], run_name='__main__')
except SystemExit as e:
    if isinstance(e.code, int):
        status = e.code
    elif e.code is not None:
        print(e.code, file=sys.stderr)
        status = 1
except BaseException:
    traceback.print_exc()
    status = 1
sys.stdout.flush()
sys.stderr.flush()
part = os.path.join(job, 'result.part')
with open(part, 'wb') as f:
    f.write(b'%d\n%d\n' % (status, len(out.getvalue())) + out.getvalue() + err.getvalue())
os.replace(part, os.path.join(job, 'result'))
)PY";

}  // namespace host_python_detail

// Runs `script` (a file) with `args` (UTF-8 texts) in the build machine's
// python3; its standard output. std::runtime_error, with the reason, when
// python3 cannot be started, gives no result in time or exits with an error.
inline std::string run_host_python(const std::filesystem::path& script,
                                   const std::vector<std::string>& args) {
    namespace fs = std::filesystem;
    using host_python_detail::read_all;
    using host_python_detail::utf8;
    const wchar_t* python = L"Z:\\usr\\bin\\python3";
    if (GetFileAttributesW(python) == INVALID_FILE_ATTRIBUTES) {
        throw std::runtime_error(
            "no Z:\\usr\\bin\\python3: the read-backs run the build machine's python3 and need "
            "wine");
    }
    static std::mt19937_64 rng(std::random_device{}());
    const fs::path job =
        fs::temp_directory_path() /
        ("rz-host-python-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(rng()));
    fs::create_directories(job);
    struct Remove {
        fs::path dir;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } remove{job};
    {
        std::ofstream out(job / "args", std::ios::binary);
        out << host_path(utf8(script)) << '\0';
        for (const auto& a : args) out << host_path(a) << '\0';
        std::ofstream(job / "run.py", std::ios::binary) << host_python_detail::kRunner;
    }
    std::wstring line = std::wstring(python) + L" \"" +
                        fs::path(host_path(utf8(job / "run.py"))).wstring() + L"\" \"" +
                        fs::path(host_path(utf8(job))).wstring() + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        throw std::runtime_error("cannot start Z:\\usr\\bin\\python3 (error " +
                                 std::to_string(GetLastError()) + ")");
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);

    // Bounds well above what a loaded machine needs, below the tests' own timeout.
    using clock = std::chrono::steady_clock;
    const auto wait_for = [&](const char* name, std::chrono::seconds bound) {
        const auto until = clock::now() + bound;
        while (!fs::exists(job / name)) {
            if (clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    if (!wait_for("started", std::chrono::seconds(60))) {
        throw std::runtime_error("python3 started from wine did not run within 60 s");
    }
    if (!wait_for("result", std::chrono::seconds(240))) {
        throw std::runtime_error("python3 started from wine gave no result within 240 s");
    }
    const std::string result = read_all(job / "result");
    std::istringstream head(result);
    int status = -1;
    std::size_t out_size = 0;
    head >> status >> out_size;
    head.ignore(1);
    const std::size_t start = static_cast<std::size_t>(head.tellg());
    if (!head || start + out_size > result.size()) {
        throw std::runtime_error("python3's result is malformed: " + result);
    }
    // Warnings go where a Linux child's would: to the test's standard error.
    const std::string err = result.substr(start + out_size);
    if (status == 0 && !err.empty()) std::fwrite(err.data(), 1, err.size(), stderr);
    if (status != 0) {
        throw std::runtime_error("python3 exited with status " + std::to_string(status) + ": " +
                                 err);
    }
    return result.substr(start, out_size);
}

}  // namespace rz::testing
#endif
