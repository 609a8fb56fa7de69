// The image panel on its own: the decoder's guards against hostile files, the
// bounded cache, and decoding once per image while moving back and forth.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "fileio/fileio.h"
#include "image_files.h"
#include "ui/image_panel.h"

namespace rz::ui {
namespace {

namespace fs = std::filesystem;

class ImagePanelTest : public ::testing::Test {
  protected:
    fs::path dir() const { return tmp_.path().toStdString(); }
    fs::path draw(const std::string& name, int w, int h, const char* format = "PNG") {
        const fs::path p = dir() / name;
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        EXPECT_TRUE(image.save(QString::fromStdString(fileio::path_text(p)), format));
        return p;
    }
    QTemporaryDir tmp_;
};

TEST_F(ImagePanelTest, FifoIsRefusedWithoutWaitingForAWriter) {
    WaitingPipe pipe(dir(), "fifo.png");
    ASSERT_TRUE(pipe.ok());
    const fs::path fifo = pipe.path();
    auto read = std::async(std::launch::async, [&] {
        try {
            read_image_file(fifo);
            return std::string("decoded");
        } catch (const Error&) {
            return std::string("refused");
        }
    });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Free the reader so the test can end, then fail.
#ifndef _WIN32
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
#endif
        FAIL() << "reading a FIFO blocked";
    }
    EXPECT_EQ(read.get(), "refused");
    EXPECT_THROW(read_image_file(kEndlessDevice), Error);
    EXPECT_THROW(read_image_file(dir()), Error);
}

TEST_F(ImagePanelTest, DecodesOnlyTheAllowedFormatsWithinTheSizeBound) {
    EXPECT_EQ(read_image_file(draw("a.bmp", 7, 5, "BMP")).size(), QSize(7, 5));
    // A 7 x 5 lossless WebP. The Windows build carries no WebP decoder (the
    // README says so), so there the file is refused like any other format.
    const std::string webp(
        "RIFF\x1c\x00\x00\x00WEBPVP8L\x0f\x00\x00\x00\x2f\x06\x00\x01\x00\x07\x50\xb2\x88"
        "\xfe\x07\x22\xa2\xff\x01\x00",
        36);
    std::ofstream(dir() / "a.webp", std::ios::binary) << webp;
#ifdef _WIN32
    EXPECT_THROW(read_image_file(dir() / "a.webp"), Error);
#else
    EXPECT_EQ(read_image_file(dir() / "a.webp").size(), QSize(7, 5));
#endif
    const std::string gif(
        "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
        43);
    std::ofstream(dir() / "a.gif", std::ios::binary) << gif;
    EXPECT_EQ(read_image_file(dir() / "a.gif").size(), QSize(1, 1));
    // A format outside the card-image list is refused even when a plugin
    // could read it (the name does not matter, the content does). ICO: a
    // plugin of the Windows build as well as of Linux's.
    EXPECT_THROW(read_image_file(draw("a.png", 7, 5, "ICO")), Error);
    // 8193 x 8193 pixels need more than the decode bound.
    write_png_bomb(dir() / "over.png", 8193, 8193);
    EXPECT_THROW(read_image_file(dir() / "over.png"), Error);

    // Decoded straight to the size that fits; the file's size is reported.
    QSize original;
    const QImage reduced =
        read_image_file(draw("b.jpg", 4000, 3000, "JPEG"), {1200, 1200}, &original);
    EXPECT_EQ(reduced.size(), QSize(1200, 900));
    EXPECT_EQ(original, QSize(4000, 3000));
    EXPECT_EQ(read_image_file(dir() / "b.jpg", {5000, 5000}).size(), QSize(4000, 3000));
}

// Each format's decoder is checked for what it holds at its peak, which is not
// always the size the reader reports; a file whose decode would hold more than
// the bound is refused, and what is kept never exceeds the box asked for. Each
// refused canvas has a smaller one of the same writer beside it that decodes.
TEST_F(ImagePanelTest, DecoderAllocationsAreBoundedAndTheImageKeptIsReduced) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
        QSize original;  // invalid: refused
        QSize kept;
    };
    const QSize refused;
    const std::vector<Case> cases = {
        // The reader reports the 1 x 1 frame; the decoder paints it on the
        // screen: 256 MB for 8000 x 8000.
        {"screen.gif",
         [](const fs::path& p) { write_gif(p, 8000, 8000, 0, 0, 1, 1); },
         refused,
         {}},
        {"screen_small.gif",
         [](const fs::path& p) { write_gif(p, 5000, 5000, 0, 0, 1, 1); },
         {5000, 5000},
         {1200, 1200}},
        // A screen of zero takes the frame's extent.
        {"extent.gif",
         [](const fs::path& p) { write_gif(p, 0, 0, 3999, 2999, 1, 1); },
         {4000, 3000},
         {1200, 900}},
        {"over.gif", [](const fs::path& p) { write_gif(p, 8193, 8193, 0, 0, 1, 1); }, refused, {}},
        // The screen under the frame is saved as well: twice the screen.
        {"saved.gif",
         [](const fs::path& p) { write_gif(p, 5000, 5000, 0, 0, 5000, 5000, 3); },
         refused,
         {}},
        {"saved_small.gif",
         [](const fs::path& p) { write_gif(p, 4000, 3000, 0, 0, 4000, 3000, 3); },
         {4000, 3000},
         {1200, 900}},
#ifndef _WIN32  // no WebP decoder in the Windows build
        // Composited on a canvas, the image returned.
        {"anim.webp", [](const fs::path& p) { write_animated_webp(p, 7000, 7000); }, refused, {}},
        {"anim_small.webp",
         [](const fs::path& p) { write_animated_webp(p, 4000, 3000); },
         {4000, 3000},
         {1200, 900}},
        // Decoded into a buffer of its own first: twice the image.
        {"lossless.webp",
         [](const fs::path& p) { write_lossless_webp(p, 5000, 5000); },
         refused,
         {}},
        {"lossless_small.webp",
         [](const fs::path& p) { write_lossless_webp(p, 4000, 3000); },
         {4000, 3000},
         {1200, 900}},
#endif
        // Coefficients of every block at full resolution: 216 MB.
        {"progressive.jpg",
         [](const fs::path& p) { write_progressive_jpeg(p, 6000, 6000); },
         refused,
         {}},
        {"progressive_small.jpg",
         [](const fs::path& p) { write_progressive_jpeg(p, 4000, 3000); },
         {4000, 3000},
         {1200, 900}},
        // Interlaced: decoded whole whatever size is asked for.
        {"interlaced.png",
         [](const fs::path& p) { write_png_zeros(p, 7000, 7000, 8, 6, true); },
         refused,
         {}},
        {"interlaced_small.png",
         [](const fs::path& p) { write_png_zeros(p, 4000, 3000, 8, 6, true); },
         {4000, 3000},
         {1200, 900}},
        // 16-bit channels take 8 bytes a pixel (converted in place).
        {"deep.png", [](const fs::path& p) { write_png_zeros(p, 5000, 5000, 16, 6); }, refused, {}},
        // A palette image is decoded whole, then converted beside itself.
        {"palette.png",
         [](const fs::path& p) { write_png_zeros(p, 7000, 7000, 8, 3); },
         refused,
         {}},
        {"palette_small.png",
         [](const fs::path& p) { write_png_zeros(p, 4000, 3000, 8, 3); },
         {4000, 3000},
         {1200, 900}},
        // A few bytes of run-length data fill a palette image of any size.
        {"rle.bmp", [](const fs::path& p) { write_bmp_rle(p, 7000, 7000); }, refused, {}},
        {"rle_small.bmp",
         [](const fs::path& p) { write_bmp_rle(p, 4000, 3000); },
         {4000, 3000},
         {1200, 900}},
        {"photo.bmp",
         [this](const fs::path& p) { draw(p.filename().string(), 2400, 1800, "BMP"); },
         {2400, 1800},
         {1200, 900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir() / c.name;
        c.write(file);
        if (!c.original.isValid()) {
            EXPECT_THROW(read_image_file(file, {1200, 1200}), Error);
            continue;
        }
        QSize original;
        const QImage image = read_image_file(file, {1200, 1200}, &original);
        EXPECT_EQ(original, c.original);
        EXPECT_EQ(image.size(), c.kept);
    }
}

TEST_F(ImagePanelTest, FitSizeNeverEnlargesAndKeepsAtLeastOnePixel) {
    EXPECT_EQ(fit_size({4000, 3000}, {1200, 1200}), QSize(1200, 900));
    EXPECT_EQ(fit_size({300, 200}, {1200, 1200}), QSize(300, 200));
    EXPECT_EQ(fit_size({10000, 1}, {398, 214}), QSize(398, 1));
}

TEST_F(ImagePanelTest, CacheDropsTheLeastRecentlyUsedBeyondItsBudget) {
    ImageCache cache(3 * 100 * 100 * 4);
    const auto entry = [] {
        ImageCache::Entry e;
        e.image = QImage(100, 100, QImage::Format_ARGB32);
        e.original = e.image.size();
        return e;
    };
    cache.put("a", entry());
    cache.put("b", entry());
    cache.put("c", entry());
    ASSERT_NE(cache.find("a"), nullptr);  // a is now the most recent
    cache.put("d", entry());
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache.find("b"), nullptr);
    EXPECT_NE(cache.find("a"), nullptr);
    EXPECT_NE(cache.find("c"), nullptr);
    EXPECT_LE(cache.bytes(), cache.budget());

    // An entry larger than the whole budget stays on its own.
    ImageCache::Entry huge;
    huge.image = QImage(400, 400, QImage::Format_ARGB32);
    cache.put("huge", std::move(huge));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_NE(cache.find("huge"), nullptr);
}

TEST_F(ImagePanelTest, MovingBackAndForthDecodesEachImageOnceWithinTheBudget) {
    QWidget parent;
    // Room for two reduced 4000 x 3000 images (1200 x 900, 4 bytes a pixel).
    ImagePanel panel(&parent, dir(), 220, 1200, 420,
                     std::make_shared<ImageCache>(2 * 1200 * 900 * 4 + 1024 * 1024));
    for (const char* name : {"p1.jpg", "p2.jpg", "p3.jpg"}) draw(name, 4000, 3000, "JPEG");

    panel.set_image("p1.jpg");
    panel.set_image("p2.jpg");
    EXPECT_EQ(panel.cache().size(), 2u);
    // Back to p1: served from the cache (its file now holds no image at all).
    std::ofstream(dir() / "p1.jpg", std::ios::binary | std::ios::trunc) << "junk";
    panel.set_image("p1.jpg");
    EXPECT_EQ(panel.thumb_label()->pixmap().size(), QSize(285, 214));
    EXPECT_EQ(panel.cache().size(), 2u);
    panel.set_image("p3.jpg");  // p2 was least recently used
    EXPECT_EQ(panel.cache().size(), 2u);
    EXPECT_LE(panel.cache().bytes(), panel.cache().budget());

    QWidget* zoom = panel.open_zoom();
    ASSERT_NE(zoom, nullptr);
    EXPECT_EQ(zoom->findChild<QLabel*>("zoom_image")->pixmap().size(), QSize(1200, 900));
    delete zoom;

    panel.set_image("  ");
    EXPECT_EQ(panel.thumb_label()->text().toStdString(), "(no image)");
    EXPECT_FALSE(panel.zoom_button()->isEnabled());
    EXPECT_EQ(panel.open_zoom(), nullptr);
}

}  // namespace
}  // namespace rz::ui
