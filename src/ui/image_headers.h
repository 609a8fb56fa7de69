// What decoding the first frame of an image file will allocate, read from the
// file's headers before anything is decoded. The toolkit's reader reports the
// size of an image, which is not always what its decoder allocates: a GIF's
// decoder paints the first frame onto the whole logical screen, an animated
// WebP's onto its canvas, a lossless WebP's decodes into a buffer of its own
// first, and a progressive JPEG's keeps the coefficients of every block at
// full resolution whatever size it outputs.
#pragma once

#include <QByteArray>
#include <QSize>
#include <cstdint>

class QIODevice;

namespace rz::ui {

struct FrameHeader {
    // The size of the image the decoder returns at full scale when the file
    // says it (GIF, animated WebP); invalid: the reader's size is that size.
    QSize full;
    // What the decoder holds besides that image while it decodes, in bytes
    // (all of it freed once the image is read).
    std::uint64_t extra_bytes = 0;
    // A PNG stored interlaced (decoded whole even when a smaller size is asked for).
    bool interlaced = false;
};

// Reads the headers of the image on `file` in `format` ("gif", "webp",
// "jpeg", "png"; any other gives an empty result). `file` is left where it was.
// Headers that end early or make no sense give what was learnt so far: the
// decoder then refuses the file itself.
FrameHeader read_frame_header(QIODevice& file, const QByteArray& format);

}  // namespace rz::ui
