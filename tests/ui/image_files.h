// Image files for the window tests: plain pictures drawn with Qt, and small
// files whose decoders allocate far more than they hold: a PNG that declares
// more pixels than it has, GIF and animated WebP canvases around a frame of one
// pixel, a progressive JPEG at full colour resolution, complete PNGs of zeros.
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

inline std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

inline std::string png_chunk(const std::string& type, const std::string& data) {
    return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A PNG of a few dozen bytes that declares width x height RGBA pixels.
inline void write_png_bomb(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    std::string ihdr = be32(width) + be32(height);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
    // A valid zlib stream of one stored block of zeros (the rest is missing).
    const std::string idat = std::string("\x78\x01\x01\x10\x00\xef\xff", 7) + std::string(16, '\0');
    std::ofstream(path, std::ios::binary)
        << (std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
            png_chunk("IDAT", idat) + png_chunk("IEND", ""));
}

inline std::string le16(unsigned v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8)};
}
inline std::string le24(std::uint32_t v) {
    return le16(v) + static_cast<char>(v >> 16);
}
inline std::string le32(std::uint32_t v) {
    return le16(v) + le16(v >> 16);
}

// A GIF of a few dozen bytes: a screen_w x screen_h logical screen and one
// frame of w x h at (left, top) whose data ends at once. Disposal 3 (restore
// previous) has the decoder save the screen under the frame.
inline void write_gif(const fs::path& path, unsigned screen_w, unsigned screen_h, unsigned left,
                      unsigned top, unsigned w, unsigned h, int disposal = 0) {
    std::string gif = "GIF89a" + le16(screen_w) + le16(screen_h) + std::string("\x80\0\0", 3) +
                      std::string("\0\0\0\xff\xff\xff", 6);
    if (disposal)
        gif += std::string("\x21\xf9\x04", 3) + char(disposal << 2) + std::string(4, '\0');
    gif += "," + le16(left) + le16(top) + le16(w) + le16(h) + '\0';
    gif += std::string("\x02\x02\x44\x01\x00;", 6);
    std::ofstream(path, std::ios::binary) << gif;
}

inline std::string riff_chunk(const std::string& fourcc, const std::string& data) {
    return fourcc + le32(static_cast<std::uint32_t>(data.size())) + data +
           (data.size() % 2 ? std::string(1, '\0') : std::string());
}

// An animated WebP: a canvas_w x canvas_h canvas and one lossless frame of a
// single pixel at its top-left corner.
inline void write_animated_webp(const fs::path& path, std::uint32_t canvas_w,
                                std::uint32_t canvas_h) {
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    writer.setQuality(100);  // lossless
    ASSERT_TRUE(writer.write(pixel));
    const std::string frame = buffer.data().mid(12).toStdString();  // its VP8L chunk
    const std::string body =
        riff_chunk("VP8X", std::string("\x02\0\0\0", 4) + le24(canvas_w - 1) + le24(canvas_h - 1)) +
        riff_chunk("ANIM", std::string(6, '\0')) +
        riff_chunk("ANMF", le24(0) + le24(0) + le24(0) + le24(0) + le24(100) + '\0' + frame);
    std::ofstream(path, std::ios::binary)
        << ("RIFF" + le32(static_cast<std::uint32_t>(body.size() + 4)) + "WEBP" + body);
}

// A progressive JPEG of a few hundred bytes whose frame declares
// width x height with every colour component at full resolution; its scans
// are those of a 16 x 16 picture.
inline void write_progressive_jpeg(const fs::path& path, unsigned width, unsigned height) {
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(picture));
    std::string jpeg = buffer.data().toStdString();
    const std::size_t sof = jpeg.find("\xff\xc2");
    ASSERT_NE(sof, std::string::npos);
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width);
    for (int c = 0; c < 3; ++c) jpeg[sof + 11 + 3 * c] = 0x11;
    std::ofstream(path, std::ios::binary) << jpeg;
}

// A zlib stream of `n` zero bytes: one literal, then matches of 258 bytes at
// distance 1 (fixed Huffman codes), so that hundreds of megabytes take a
// hundredth of that.
inline std::string zlib_zeros(std::uint64_t n) {
    std::string out("\x78\x01", 2);
    std::uint32_t acc = 0;
    int bits = 0;
    const auto put = [&](std::uint32_t v, int count) {  // least significant bit first
        acc |= v << bits;
        for (bits += count; bits >= 8; bits -= 8, acc >>= 8) out.push_back(static_cast<char>(acc));
    };
    const auto code = [&](std::uint32_t c,
                          int length) {  // Huffman codes most significant bit first
        std::uint32_t reversed = 0;
        for (int i = 0; i < length; ++i) reversed |= ((c >> i) & 1u) << (length - 1 - i);
        put(reversed, length);
    };
    put(1, 1);  // the final block
    put(1, 2);  // fixed codes
    std::uint64_t left = n;
    if (left > 0) {
        code(0x30, 8);  // the literal 0
        --left;
    }
    for (; left >= 258; left -= 258) {
        code(0xc5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    for (; left > 0; --left) code(0x30, 8);
    code(0, 7);  // end of block
    if (bits > 0) put(0, 8 - bits);
    return out + be32(static_cast<std::uint32_t>((n % 65521) << 16 | 1));  // Adler-32 of zeros
}

// A complete PNG of width x height pixels, all zero (palette entry 0 for a
// palette image).
inline void write_png_zeros(const fs::path& path, std::uint32_t width, std::uint32_t height,
                            int bit_depth, int colour_type) {
    const int channels = colour_type == 2 ? 3 : colour_type == 6 ? 4 : colour_type == 4 ? 2 : 1;
    const std::uint64_t row =
        1 +
        (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(channels * bit_depth) + 7) /
            8;
    std::string ihdr = be32(width) + be32(height);
    ihdr += static_cast<char>(bit_depth);
    ihdr += static_cast<char>(colour_type);
    ihdr += std::string(3, '\0');
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr);
    if (colour_type == 3) png += png_chunk("PLTE", std::string("\x10\x60\x30", 3));
    png += png_chunk("IDAT", zlib_zeros(row * height)) + png_chunk("IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

}  // namespace rz::ui
