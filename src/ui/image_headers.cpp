#include "ui/image_headers.h"

#include <QIODevice>
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace rz::ui {

namespace {

constexpr std::uint64_t kBytesPerPixel = 4;  // the decoders' 32-bit frames

std::uint64_t area(std::uint64_t w, std::uint64_t h) {
    return w * h;
}

// Reads a header field by field; every read past the end fails.
class Bytes {
  public:
    explicit Bytes(QIODevice& device) : device_(device) {}
    template <std::size_t N>
    bool read(std::array<unsigned char, N>& out, std::size_t n = N) {
        return n <= N && device_.read(reinterpret_cast<char*>(out.data()),
                                      static_cast<qint64>(n)) == static_cast<qint64>(n);
    }
    int byte() {
        char c = 0;
        return device_.getChar(&c) ? static_cast<unsigned char>(c) : -1;
    }
    bool skip(std::uint64_t n) {
        const qint64 to = device_.pos() + static_cast<qint64>(n);
        return to <= device_.size() && device_.seek(to);
    }

  private:
    QIODevice& device_;
};

unsigned le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
unsigned le24(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16);
}
std::uint32_t le32(const unsigned char* p) {
    return le24(p) | (static_cast<std::uint32_t>(p[3]) << 24);
}
unsigned be16(const unsigned char* p) {
    return (p[0] << 8) | p[1];
}

// GIF: the decoder allocates the logical screen (or, when that is zero, the
// extent of the first frame) and paints the frame onto it; a frame whose
// disposal is "restore previous" has the screen under it saved first.
FrameHeader gif_header(Bytes& in) {
    FrameHeader h;
    std::array<unsigned char, 13> head{};
    if (!in.read(head)) return h;
    const unsigned screen_w = le16(&head[6]);
    const unsigned screen_h = le16(&head[8]);
    if ((head[10] & 0x80) && !in.skip(3u * (2u << (head[10] & 7)))) return h;
    int disposal = 0;
    const auto skip_sub_blocks = [&in] {
        for (int size = in.byte(); size != 0; size = in.byte())
            if (size < 0 || !in.skip(static_cast<unsigned>(size))) return false;
        return true;
    };
    for (;;) {
        const int introducer = in.byte();
        if (introducer == 0x2c) break;     // the first frame
        if (introducer != 0x21) return h;  // no frame: nothing is decoded
        if (in.byte() == 0xf9) {           // graphic control: the frame's disposal
            std::array<unsigned char, 255> block{};
            const int size = in.byte();
            if (size < 0 || !in.read(block, static_cast<std::size_t>(size))) return h;
            disposal = size >= 1 ? (block[0] >> 2) & 7 : 3;  // too short to say: the worst
        }
        if (!skip_sub_blocks()) return h;
    }
    std::array<unsigned char, 9> frame{};
    if (!in.read(frame)) return h;
    const unsigned left = le16(&frame[0]), top = le16(&frame[2]);
    const unsigned width = le16(&frame[4]), height = le16(&frame[6]);
    const unsigned canvas_w = screen_w > 0 ? screen_w : left + width;
    const unsigned canvas_h = screen_h > 0 ? screen_h : top + height;
    h.full = QSize(static_cast<int>(canvas_w), static_cast<int>(canvas_h));
    if (disposal == 3 && canvas_w > 0 && canvas_h > 0) {
        // The saved area is the frame clipped to the screen, at least one pixel.
        const auto span = [](unsigned from, unsigned length, unsigned limit) {
            const unsigned first = std::min(limit - 1, from);
            const unsigned last =
                std::min(limit - 1, std::max(1u, std::min(from + length, limit)) - 1);
            return last >= first ? last - first + 1 : 1u;
        };
        h.extra_bytes =
            kBytesPerPixel * area(span(left, width, canvas_w), span(top, height, canvas_h));
    }
    return h;
}

// WebP: the decoder reads the whole file into memory first. A still image
// fills its canvas exactly (anything else is refused by the decoder); a
// lossless one is decoded into a buffer of 32-bit pixels of its own before it
// is written out, and an alpha plane is decoded whole beside a lossy one. An
// animation's frames are composited onto a canvas that is the image returned;
// each frame is decoded on its own first (lossless: into a buffer as well).
FrameHeader webp_header(Bytes& in, std::uint64_t file_size) {
    FrameHeader h;
    h.extra_bytes = file_size;
    std::array<unsigned char, 12> riff{};
    std::array<unsigned char, 8> chunk{};
    std::array<unsigned char, 12> fields{};
    if (!in.read(riff) || !in.read(chunk)) return h;
    if (std::memcmp(chunk.data(), "VP8L", 4) == 0) {
        std::array<unsigned char, 5> head{};
        if (!in.read(head)) return h;
        const std::uint32_t bits = le32(&head[1]);
        h.extra_bytes += kBytesPerPixel * area((bits & 0x3fff) + 1u, ((bits >> 14) & 0x3fff) + 1u);
        return h;
    }
    if (std::memcmp(chunk.data(), "VP8X", 4) != 0) return h;  // plain lossy: rows at a time
    std::uint32_t size = le32(&chunk[4]);
    if (size < 10 || !in.read(fields, 10) || !in.skip(size - 10 + (size & 1))) return h;
    const std::uint64_t canvas_w = le24(&fields[4]) + 1u, canvas_h = le24(&fields[7]) + 1u;
    if (!(fields[0] & 0x02)) {  // still: the chunk that holds the pixels says how
        while (in.read(chunk)) {
            size = le32(&chunk[4]);
            if (std::memcmp(chunk.data(), "VP8L", 4) == 0) {
                h.extra_bytes += kBytesPerPixel * area(canvas_w, canvas_h);
                break;
            }
            if (std::memcmp(chunk.data(), "ALPH", 4) == 0)
                h.extra_bytes += area(canvas_w, canvas_h);
            if (std::memcmp(chunk.data(), "VP8 ", 4) == 0) break;
            if (!in.skip(static_cast<std::uint64_t>(size) + (size & 1))) break;
        }
        return h;
    }
    h.full = QSize(static_cast<int>(canvas_w), static_cast<int>(canvas_h));
    std::uint64_t frame = area(canvas_w, canvas_h);  // until the first frame says
    while (in.read(chunk)) {
        size = le32(&chunk[4]);
        if (std::memcmp(chunk.data(), "ANMF", 4) == 0) {
            if (size >= 12 && in.read(fields, 12))
                frame = area(le24(&fields[6]) + 1u, le24(&fields[9]) + 1u);
            break;
        }
        if (!in.skip(static_cast<std::uint64_t>(size) + (size & 1))) break;
    }
    h.extra_bytes += 2 * kBytesPerPixel * frame;
    return h;
}

// JPEG: a progressive file, or one whose first scan holds only some of the
// components, is decoded from a buffer of every block's coefficients (two
// bytes each of 64) at full resolution, whatever size is output.
FrameHeader jpeg_header(Bytes& in) {
    FrameHeader h;
    if (in.byte() != 0xff || in.byte() != 0xd8) return h;
    struct Component {
        unsigned h = 1, v = 1;
    };
    std::vector<Component> components;
    unsigned width = 0, height = 0;
    bool progressive = false;
    unsigned scan_components = 0;
    for (;;) {
        int marker = in.byte();
        while (marker >= 0 && marker != 0xff)
            marker = in.byte();  // stray bytes, skipped as the decoder does
        while (marker == 0xff) marker = in.byte();
        if (marker < 0 || marker == 0xd9) return h;
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue;  // no length
        std::array<unsigned char, 6> field{};
        if (!in.read(field, 2) || be16(field.data()) < 2) return h;
        std::uint64_t rest = be16(field.data()) - 2u;
        if (marker == 0xda) {
            const int count = in.byte();
            if (count < 0) return h;
            scan_components = static_cast<unsigned>(count);
            break;
        }
        const bool frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frame && components.empty() && rest >= 6) {
            if (!in.read(field)) return h;
            rest -= 6;
            height = be16(&field[1]);
            width = be16(&field[3]);
            progressive = (marker & 3) == 2;
            for (unsigned c = 0; c < field[5] && rest >= 3; ++c, rest -= 3) {
                // Component id, sampling factors (horizontal << 4 | vertical), table.
                std::array<unsigned char, 3> component{};
                if (!in.read(component)) return h;
                const unsigned sampling = component[1];
                components.push_back({std::max(1u, sampling >> 4), std::max(1u, sampling & 15u)});
            }
            if (components.empty()) return h;
        }
        if (!in.skip(rest)) return h;
    }
    if (components.empty() || (!progressive && scan_components >= components.size())) return h;
    unsigned max_h = 1, max_v = 1;
    for (const Component& c : components) {
        max_h = std::max(max_h, c.h);
        max_v = std::max(max_v, c.v);
    }
    const auto blocks = [](std::uint64_t pixels, unsigned factor, unsigned max_factor) {
        const std::uint64_t n = (pixels * factor + 8u * max_factor - 1) / (8u * max_factor);
        return (n + factor - 1) / factor * factor;  // whole units of the sampling factor
    };
    for (const Component& c : components)
        h.extra_bytes += 128u * blocks(width, c.h, max_h) * blocks(height, c.v, max_v);
    return h;
}

// PNG: an interlaced image is decoded whole, whatever size is asked for.
FrameHeader png_header(Bytes& in) {
    FrameHeader h;
    std::array<unsigned char, 29> head{};
    if (in.read(head)) h.interlaced = head[28] != 0;
    return h;
}

}  // namespace

FrameHeader read_frame_header(QIODevice& file, const QByteArray& format) {
    const qint64 start = file.pos();
    Bytes in(file);
    FrameHeader h;
    if (format == "gif")
        h = gif_header(in);
    else if (format == "webp")
        h = webp_header(in, static_cast<std::uint64_t>(std::max<qint64>(0, file.size())));
    else if (format == "jpeg")
        h = jpeg_header(in);
    else if (format == "png")
        h = png_header(in);
    file.seek(start);
    return h;
}

}  // namespace rz::ui
