// Scratch directories, whole-file helpers and a fixed clock for the record tests.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileio/fileio.h"

namespace rz::records::testing {

namespace fs = std::filesystem;

// A fresh program directory per test, removed afterwards. Local time is UTC so
// timestamps are predictable.
class RecordsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "rz_records_" + std::to_string(::getpid()) + "_" +
                           info->test_suite_name() + "_" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / name;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }

    fs::path dir_;
};

inline std::chrono::system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi,
                                                int s) {
    using namespace std::chrono;
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

inline void write_bytes(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An absolute POSIX path as this system spells it absolute: "/w/a.xlsx" stays
// so on Linux and is "Z:\w\a.xlsx" under wine, whose drive Z: is the host's root.
inline std::string abs_text(std::string_view posix) {
    return fileio::path_text(fs::absolute(fileio::path_from_text(posix)));
}

// Names of the entries of a directory, sorted.
inline std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(fileio::path_text(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// Sets or clears the immutable attribute (needs CAP_LINUX_IMMUTABLE and a file
// system that supports it). Returns false when that is not possible here.
inline bool set_immutable([[maybe_unused]] const fs::path& p, [[maybe_unused]] bool on) {
#ifdef _WIN32
    return false;  // Windows has no such attribute
#else
    int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
#endif
}

}  // namespace rz::records::testing
