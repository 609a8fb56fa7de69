// Small image files whose decoders allocate far more than they hold: a PNG
// that declares more pixels than it has, GIF and WebP canvases around a frame
// of one pixel, a progressive JPEG at full colour resolution, complete PNGs
// and run-length BMPs of zeros. Shared by the window tests and the image
// benchmark; a writer that cannot make its file throws.
#pragma once

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace rz::ui {

namespace fs = std::filesystem;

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
    gif += ',';  // appended, not "," + ...: GCC 12 at -O3 warns (-Wrestrict) on that
    gif += le16(left) + le16(top) + le16(w) + le16(h) + '\0';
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
    if (!writer.write(pixel)) throw std::runtime_error("no WebP encoder");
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
    if (!writer.write(picture)) throw std::runtime_error("no JPEG encoder");
    std::string jpeg = buffer.data().toStdString();
    const std::size_t sof = jpeg.find("\xff\xc2");
    if (sof == std::string::npos) throw std::runtime_error("no progressive frame");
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
// palette image); `interlaced`: stored in the seven passes of Adam7.
inline void write_png_zeros(const fs::path& path, std::uint32_t width, std::uint32_t height,
                            int bit_depth, int colour_type, bool interlaced = false) {
    const int channels = colour_type == 2 ? 3 : colour_type == 6 ? 4 : colour_type == 4 ? 2 : 1;
    const auto stored = [&](std::uint64_t w, std::uint64_t h) {  // rows with their filter byte
        if (w == 0 || h == 0) return std::uint64_t{0};
        return h * (1 + (w * static_cast<std::uint64_t>(channels * bit_depth) + 7) / 8);
    };
    std::uint64_t bytes = stored(width, height);
    if (interlaced) {
        struct Pass {
            unsigned x0, dx, y0, dy;
        };
        static const Pass passes[] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                      {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
        bytes = 0;
        for (const Pass& p : passes)
            bytes += stored(width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0,
                            height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0);
    }
    std::string ihdr = be32(width) + be32(height);
    ihdr += static_cast<char>(bit_depth);
    ihdr += static_cast<char>(colour_type);
    ihdr += std::string(2, '\0');
    ihdr += static_cast<char>(interlaced ? 1 : 0);
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr);
    if (colour_type == 3) png += png_chunk("PLTE", std::string("\x10\x60\x30", 3));
    png += png_chunk("IDAT", zlib_zeros(bytes)) + png_chunk("IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

// A BMP of width x height pixels of 8 bits, run-length encoded: its data is
// only the end-of-bitmap code, so the pixels are all palette entry 0.
inline void write_bmp_rle(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    const std::string palette = std::string("\x30\x60\x10\0", 4) + std::string(4, '\xff');
    const std::string data("\0\x01", 2);
    const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(palette.size());
    std::string bmp =
        "BM" + le32(offset + static_cast<std::uint32_t>(data.size())) + le32(0) + le32(offset);
    bmp += le32(40) + le32(width) + le32(height) + le16(1) + le16(8) + le32(1 /* RLE8 */) +
           le32(static_cast<std::uint32_t>(data.size())) + le32(2835) + le32(2835) + le32(2) +
           le32(0);
    std::ofstream(path, std::ios::binary) << (bmp + palette + data);
}

// A still lossless WebP of width x height pixels of one colour: the bitstream
// of a single pixel whose header declares the larger size. Every code of a
// one-colour picture has one symbol, so its pixels take no bits at all.
inline void write_lossless_webp(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    writer.setQuality(100);  // lossless
    if (!writer.write(pixel)) throw std::runtime_error("no WebP encoder");
    std::string webp = buffer.data().toStdString();
    if (webp.compare(12, 4, "VP8L") != 0) throw std::runtime_error("not a plain lossless WebP");
    // 14 bits width - 1, 14 bits height - 1, then alpha and version (kept).
    const auto old = static_cast<std::uint32_t>(static_cast<unsigned char>(webp[21]) |
                                                (static_cast<unsigned char>(webp[22]) << 8) |
                                                (static_cast<unsigned char>(webp[23]) << 16) |
                                                (static_cast<unsigned char>(webp[24]) << 24));
    const std::uint32_t fields = (old & 0xf0000000u) | ((height - 1) << 14) | (width - 1);
    webp.replace(21, 4, le32(fields));
    std::ofstream(path, std::ios::binary) << webp;
}

}  // namespace rz::ui
