// Card images and sheet switching in the study window:
//  - F8 onto a card whose question image (a 4000 x 3000 JPEG) is already in
//    the panel's cache;
//  - the first decode of such an image (reduced decode for thumbnail and
//    enlarged window, and a full-size decode for comparison);
//  - a switch to a 10,000-card sheet until its first card is shown;
//  - resident memory after showing 500 distinct 12-megapixel photos in turn
//    (reported as counters, in MB);
//  - peak and resident memory of a card whose question and answer image is a
//    35-byte GIF with an 8000 x 8000 logical screen (run it on its own:
//    --benchmark_filter=HostileGif, the peak is the process's);
//  - the peak memory of decoding one small file that declares a large canvas,
//    for every format (BM_DecodePeak/<case>: peak_MB above the resident memory
//    before it, decoded 1 or refused 0); the peak is reset before each case
//    (/proc/self/clear_refs), so all of them run in one process (Linux only).
// Run with QT_QPA_PLATFORM=offscreen when there is no display.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <xlsxwriter.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "canvas_files.h"
#include "profile/profile.h"
#include "qt_bench_main.h"
#include "study_window.h"
#include "ui/image_panel.h"
#include "ui/rodevezore_app.h"
#include "workbook/question_sheets.h"

namespace {

namespace fs = std::filesystem;

// A photo-like 4000 x 3000 JPEG (noise over gradients, so it does not
// compress to nothing).
void write_photo(const fs::path& path) {
    QImage image(4000, 3000, QImage::Format_RGB32);
    std::mt19937 rng(42);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = static_cast<int>(rng() % 32);
            line[x] = qRgb((x / 16 + n) & 255, (y / 12 + n) & 255, ((x + y) / 28 + n) & 255);
        }
    }
    fs::create_directories(path.parent_path());
    image.save(QString::fromStdString(path.string()), "JPEG", 85);
}

// 35 bytes: an 8000 x 8000 logical screen around one frame of one pixel.
void write_hostile_gif(const fs::path& path) {
    fs::create_directories(path.parent_path());
    const char gif[] =
        "GIF89a\x40\x1f\x40\x1f\x80\0\0\0\0\0\xff\xff\xff,\0\0\0\0\x01\0\x01\0\0\x02\x02"
        "\x44\x01\0;";
    std::ofstream(path, std::ios::binary).write(gif, sizeof gif - 1);
}

// Sheets A (10 cards) and B (`big` cards), every card naming `image` as its
// question image and, with `answer_too`, as its answer image.
void write_book(const fs::path& path, int big, const std::string& image, bool answer_too) {
    lxw_workbook* wb = workbook_new(path.c_str());
    for (const auto& [name, rows] : {std::pair{"A", 10}, std::pair{"B", big}}) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, name);
        worksheet_write_string(ws, 0, 0, "No", nullptr);
        for (int r = 1; r <= rows; ++r) {
            const std::string no = std::to_string(r);
            const std::string q = "問題文その" + no + "：この設問の答えは何でしょうか";
            const std::string a = "答え" + no;
            worksheet_write_string(ws, r, 0, no.c_str(), nullptr);
            worksheet_write_string(ws, r, 1, q.c_str(), nullptr);
            worksheet_write_string(ws, r, 2, a.c_str(), nullptr);
            if (!image.empty()) worksheet_write_string(ws, r, 3, image.c_str(), nullptr);
            if (answer_too) worksheet_write_string(ws, r, 4, image.c_str(), nullptr);
        }
    }
    workbook_close(wb);
}

struct Study {
    QTemporaryDir dir;
    QPointer<rz::ui::RodevezoreApp> window;

    // `image` names a file that `make_image` writes under the program directory.
    Study(int big, const std::string& image = {},
          const std::function<void(const fs::path&)>& make_image = {}, bool answer_too = false) {
        const fs::path root = dir.path().toStdString();
        if (make_image) make_image(root / image);
        write_book(root / "RodevEzore.xlsx", big, image, answer_too);
        auto study = rz::bench::study_on(root / "RodevEzore.xlsx", root, "B");
        window = new rz::ui::RodevezoreApp(std::move(study.args), rz::profile::Profile::built_in(),
                                           study.env);
        window->show();
        QApplication::setActiveWindow(window);
        (void)QTest::qWaitForWindowExposed(window);
    }
    ~Study() { delete window.data(); }

    QWidget* focus() const {
        QWidget* w = QApplication::focusWidget();
        return w ? w : window.data();
    }
    void choose(const char* sheet) {
        auto* combo = window->findChild<QComboBox*>("sheet_combo");
        combo->setCurrentIndex(combo->findText(QString::fromUtf8(sheet)));
        window->on_sheet_selected();
    }
};

long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    return -1;
}

void BM_F8_CachedQuestionImage(benchmark::State& state) {
    Study s(10000, "images/photo.jpg", write_photo);
    QWidget* focus = s.focus();
    QTest::keyClick(focus, Qt::Key_F8);  // the image is decoded and cached here
    for (auto _ : state) QTest::keyClick(focus, Qt::Key_F8);
}
BENCHMARK(BM_F8_CachedQuestionImage)->Unit(benchmark::kMillisecond)->Iterations(2000);

// The same display without any image, for the cost of the image itself.
void BM_F8_NoImage(benchmark::State& state) {
    Study s(10000);
    QWidget* focus = s.focus();
    for (auto _ : state) QTest::keyClick(focus, Qt::Key_F8);
}
BENCHMARK(BM_F8_NoImage)->Unit(benchmark::kMillisecond)->Iterations(2000);

// A panel's first display of a 4000 x 3000 JPEG: decoded at the size the
// enlarged window needs (1200 x 900), thumbnail made from that.
void BM_FirstDecode_Thumbnail(benchmark::State& state) {
    QTemporaryDir dir;
    const fs::path photo = fs::path(dir.path().toStdString()) / "photo.jpg";
    write_photo(photo);
    QWidget parent;
    for (auto _ : state) {
        rz::ui::ImagePanel panel(&parent, photo.parent_path(), 220);
        panel.set_image("photo.jpg");
        benchmark::DoNotOptimize(panel.thumb_label());
    }
}
BENCHMARK(BM_FirstDecode_Thumbnail)->Unit(benchmark::kMillisecond);

// For comparison: decoding the whole 12-megapixel frame.
void BM_FirstDecode_FullSize(benchmark::State& state) {
    QTemporaryDir dir;
    const fs::path photo = fs::path(dir.path().toStdString()) / "photo.jpg";
    write_photo(photo);
    for (auto _ : state) benchmark::DoNotOptimize(rz::ui::read_image_file(photo));
}
BENCHMARK(BM_FirstDecode_FullSize)->Unit(benchmark::kMillisecond);

// From a 10-card sheet to the 10,000-card sheet, until its first card is shown.
void BM_SwitchTo10000CardSheet(benchmark::State& state) {
    Study s(10000);
    for (auto _ : state) {
        state.PauseTiming();
        s.choose("A");
        state.ResumeTiming();
        s.choose("B");
    }
}
BENCHMARK(BM_SwitchTo10000CardSheet)->Unit(benchmark::kMillisecond);

// 500 distinct 12-megapixel photos shown in turn in one panel (the files are
// copies of one photo under 500 names, so each is decoded).
void BM_Resident_500Photos(benchmark::State& state) {
    // Built by appending: GCC 12 at -O3 warns (-Wrestrict) on "p" + std::to_string(i).
    const auto name = [](int i) {
        std::string n = "p";
        n += std::to_string(i);
        n += ".jpg";
        return n;
    };
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    write_photo(root / "photo.jpg");
    for (int i = 0; i < 500; ++i) fs::create_hard_link(root / "photo.jpg", root / name(i));
    QWidget parent;
    const double before = static_cast<double>(status_kb("VmRSS")) / 1024.0;
    for (auto _ : state) {
        rz::ui::ImagePanel panel(&parent, root, 220);
        for (int i = 0; i < 500; ++i) panel.set_image(name(i));
        state.counters["cached_images"] = static_cast<double>(panel.cache().size());
        state.counters["cache_MB"] = static_cast<double>(panel.cache().bytes()) / (1024.0 * 1024.0);
        state.counters["rss_MB"] = static_cast<double>(status_kb("VmRSS")) / 1024.0;
    }
    state.counters["rss_before_MB"] = before;
    state.counters["peak_rss_MB"] = static_cast<double>(status_kb("VmHWM")) / 1024.0;
}
BENCHMARK(BM_Resident_500Photos)->Unit(benchmark::kSecond)->Iterations(1);

// The hostile GIF as a card's question and answer image: shown, answered (F1),
// enlarged once.
void BM_Resident_HostileGif(benchmark::State& state) {
    const double before = static_cast<double>(status_kb("VmRSS")) / 1024.0;
    for (auto _ : state) {
        Study s(10, "images/screen.gif", write_hostile_gif, true);
        QTest::keyClick(s.focus(), Qt::Key_F1);
        auto* zoom = s.window->findChild<QPushButton*>("zoom_button");
        if (zoom) zoom->click();
        QApplication::processEvents();
        state.counters["rss_MB"] = static_cast<double>(status_kb("VmRSS")) / 1024.0;
    }
    state.counters["rss_before_MB"] = before;
    state.counters["peak_rss_MB"] = static_cast<double>(status_kb("VmHWM")) / 1024.0;
}
BENCHMARK(BM_Resident_HostileGif)->Unit(benchmark::kMillisecond)->Iterations(1);

// Small files that declare large canvases, each decoded as the panels do (to
// fit the enlarged window's 1200 x 1200).
struct Canvas {
    const char* name;
    std::function<void(const fs::path&)> write;
};

const std::vector<Canvas>& canvases() {
    using namespace rz::ui;
    static const std::vector<Canvas> all = {
        {"gif_screen_8000", write_hostile_gif},
        {"gif_screen_6000", [](const fs::path& p) { write_gif(p, 6000, 6000, 0, 0, 1, 1); }},
        {"gif_restore_5000",
         [](const fs::path& p) { write_gif(p, 5000, 5000, 0, 0, 5000, 5000, 3); }},
        {"gif_restore_3000",
         [](const fs::path& p) { write_gif(p, 3000, 3000, 0, 0, 3000, 3000, 3); }},
        {"png_rgba_8000", [](const fs::path& p) { write_png_zeros(p, 8000, 8000, 8, 6); }},
        {"png_interlaced_8000",
         [](const fs::path& p) { write_png_zeros(p, 8000, 8000, 8, 6, true); }},
        {"png_interlaced_5000",
         [](const fs::path& p) { write_png_zeros(p, 5000, 5000, 8, 6, true); }},
        {"png_16bit_4000", [](const fs::path& p) { write_png_zeros(p, 4000, 4000, 16, 6); }},
        {"png_16bit_3000", [](const fs::path& p) { write_png_zeros(p, 3000, 3000, 16, 6); }},
        {"png_palette_7000", [](const fs::path& p) { write_png_zeros(p, 7000, 7000, 8, 3); }},
        {"png_palette_5000", [](const fs::path& p) { write_png_zeros(p, 5000, 5000, 8, 3); }},
        {"png_gray_7000", [](const fs::path& p) { write_png_zeros(p, 7000, 7000, 8, 0); }},
        {"bmp_rle_7000", [](const fs::path& p) { write_bmp_rle(p, 7000, 7000); }},
        {"bmp_rle_5000", [](const fs::path& p) { write_bmp_rle(p, 5000, 5000); }},
        {"jpeg_progressive_6000", [](const fs::path& p) { write_progressive_jpeg(p, 6000, 6000); }},
        {"jpeg_progressive_4000", [](const fs::path& p) { write_progressive_jpeg(p, 4000, 3000); }},
        {"jpeg_photo_4000", write_photo},
        {"webp_lossless_8000", [](const fs::path& p) { write_lossless_webp(p, 8000, 8000); }},
        {"webp_lossless_5000", [](const fs::path& p) { write_lossless_webp(p, 5000, 5000); }},
        {"webp_lossless_4000", [](const fs::path& p) { write_lossless_webp(p, 4000, 4000); }},
        {"webp_animated_6000", [](const fs::path& p) { write_animated_webp(p, 6000, 6000); }},
        {"webp_animated_4000", [](const fs::path& p) { write_animated_webp(p, 4000, 4000); }},
        {"webp_animated_3000", [](const fs::path& p) { write_animated_webp(p, 3000, 3000); }},
    };
    return all;
}

void BM_DecodePeak(benchmark::State& state, const Canvas& canvas) {
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / canvas.name;
    canvas.write(file);
    double peak = 0, decoded = 0;
    for (auto _ : state) {
        // Free heap pages go back to the system, so that a decode that reuses
        // them counts them again; then the peak starts again from here.
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = status_kb("VmRSS");
        try {
            benchmark::DoNotOptimize(rz::ui::read_image_file(file, {1200, 1200}));
            decoded = 1;
        } catch (const rz::Error&) {
            decoded = 0;
        }
        peak = static_cast<double>(status_kb("VmHWM") - before) / 1024.0;
    }
    state.counters["peak_MB"] = peak;
    state.counters["decoded"] = decoded;
}

const bool registered = [] {
    for (const Canvas& c : canvases())
        benchmark::RegisterBenchmark((std::string("BM_DecodePeak/") + c.name).c_str(),
                                     BM_DecodePeak, c)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    return true;
}();

}  // namespace

int main(int argc, char** argv) {
    return rz::bench::qt_bench_main(argc, argv);
}
