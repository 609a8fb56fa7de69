// Image files for the window tests: plain pictures drawn with Qt, and a PNG
// that declares far more pixels than it holds.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace rz::ui {

namespace fs = std::filesystem;

// A w x h picture in `color` with a white top-left quarter.
inline void draw_image(const fs::path& path, int w, int h, QColor color,
                       const char* format = "PNG") {
    fs::create_directories(path.parent_path());
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    QPainter(&image).fillRect(0, 0, w / 2, h / 2, Qt::white);
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), format, 90));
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

}  // namespace rz::ui
