// Image files for the window tests: plain pictures drawn with Qt, names that
// open as pipes or devices, and (canvas_files.h) small files whose decoders
// allocate far more than they hold.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "canvas_files.h"
#include "fileio/fileio.h"

namespace rz::ui {

namespace fs = std::filesystem;

// A name that opens as a pipe no one writes to, for as long as it lives: a
// FIFO in `dir` on POSIX; on Windows, where pipes live in a namespace of their
// own, a named pipe that waits for a client (absolute, so `dir` is not used).
class WaitingPipe {
  public:
    WaitingPipe(const fs::path& dir, const std::string& name) {
#ifdef _WIN32
        (void)dir;
        path_ = fs::path(L"\\\\.\\pipe\\rz-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                         fs::path(name).wstring());
        pipe_ = CreateNamedPipeW(path_.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 4, 0, 0, 0,
                                 nullptr);
        ok_ = pipe_ != INVALID_HANDLE_VALUE;
#else
        path_ = dir / name;
        ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
#endif
    }
    WaitingPipe(const WaitingPipe&) = delete;
    WaitingPipe& operator=(const WaitingPipe&) = delete;
    ~WaitingPipe() {
#ifdef _WIN32
        if (ok_) CloseHandle(pipe_);
#endif
    }
    bool ok() const {
        return ok_;
    }
    const fs::path& path() const {
        return path_;
    }

  private:
    fs::path path_;
    bool ok_ = false;
#ifdef _WIN32
    HANDLE pipe_ = INVALID_HANDLE_VALUE;
#endif
};

// A device that reads without end.
#ifdef _WIN32
inline const fs::path kEndlessDevice = L"\\\\.\\NUL";
#else
inline const fs::path kEndlessDevice = "/dev/zero";
#endif

// A w x h picture in `color` with a white top-left quarter.
inline void draw_image(const fs::path& path, int w, int h, QColor color,
                       const char* format = "PNG") {
    fs::create_directories(path.parent_path());
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QPainter(&image).fillRect(0, 0, w / 2, h / 2, Qt::white);
    ASSERT_TRUE(image.save(QString::fromStdString(fileio::path_text(path)), format, 90));
}

}  // namespace rz::ui
