// The debounced settings rewrite after the window stops changing, the save of
// the close box, and the start in the maximised state.
#include <QScreen>
#include <cmath>

#include "config/ini.h"
#include "study_fixture.h"
#include "ui/geometry.h"

namespace rz::ui {
namespace {

// `text` with the line end the settings file is written with (CRLF on Windows).
std::string line_ended(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += config::kLineEnd;
        else
            out += c;
    }
    return out;
}

class WindowGeometryTest : public StudyWindowTest {
  protected:
    std::filesystem::path ini() const { return dir() / "MorvexLite.ini"; }
    std::string ini_text() const { return read_text(ini()).value_or("<missing>"); }
    // Waits up to 3 s for the settings file to read `want` (its debounced save
    // runs on the event loop); fails with the text it has when it never does.
    void expect_ini_soon(std::string_view lines) {
        const std::string want = line_ended(lines);
        (void)QTest::qWaitFor([&] { return ini_text() == want; }, 3000);
        EXPECT_EQ(ini_text(), want);
    }
};

const char* const kDefaultIni =
    "[app]\napp_title=暗記カード\nEXCEL_PATH=RodevEzore.xlsx\ninitial_sheet=sheet0\n"
    "wrong_sheet=回答シート\ndata_start_row_default=2\nwrong_start_row=3\nwrong_only=false\n"
    "worst_first=false\nall_subjects=false\n\n[ui]\nauto_ratio=0.90\nmin_width=820\n"
    "min_height=620\nmax_width=2200\nmax_height=1400\nthumb_size=400\nzoom_max=1200\n";

TEST_F(WindowGeometryTest, FirstAppearanceIsSavedInTheRewrittenForm) {
    write_text(ini(), kDefaultIni);
    open(three_cards());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ini_text() != kDefaultIni; }, 3000));
    const std::string w = std::to_string(window_->width());
    const std::string h = std::to_string(window_->height());
    EXPECT_EQ(
        ini_text(),
        line_ended(
            "[app]\napp_title = 暗記カード\nexcel_path = RodevEzore.xlsx\ninitial_sheet = sheet0\n"
            "wrong_sheet = 回答シート\ndata_start_row_default = 2\nwrong_start_row = 3\n"
            "wrong_only = false\nworst_first = false\nall_subjects = false\n\n[ui]\n"
            "auto_ratio = 0.90\nmin_width = 820\nmin_height = 620\nmax_width = 2200\n"
            "max_height = 1400\nthumb_size = 400\nzoom_max = 1200\nstart_maximized = false\n"
            "window_width = " +
            w + "\nwindow_height = " + h + "\n\n"));
}

TEST_F(WindowGeometryTest, ResizeIsSavedOnce400msAfterTheLastChange) {
    open(three_cards());
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(ini()); }, 3000));
    // A burst of changes: nothing is written while they keep coming.
    for (int i = 0; i < 6; ++i) {
        window_->resize(1000 + 10 * i, 700);
        QTest::qWait(100);
        EXPECT_EQ(ini_text().find("window_width = 10"), std::string::npos) << i;
    }
    expect_ini_soon("[ui]\nstart_maximized = false\nwindow_width = 1050\nwindow_height = 700\n\n");
}

TEST_F(WindowGeometryTest, ClockTicksDoNotRewriteTheFile) {
    open(three_cards());
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(ini()); }, 3000));
    std::filesystem::remove(ini());
    for (int i = 0; i < 3; ++i) probe().tick_clock();
    QTest::qWait(700);
    EXPECT_FALSE(std::filesystem::exists(ini()));
}

TEST_F(WindowGeometryTest, CloseBoxSavesAtOnceAndMaximisedKeepsTheStoredSize) {
    write_text(ini(), "[ui]\nwindow_width = 1111\nwindow_height = 777\n");
    StudyArgs a = args_for(three_cards());
    open(std::move(a));
    window_->setWindowState(Qt::WindowMaximized);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->isMaximized(); }, 3000));
    window_->close();  // what the window manager's close request does
    EXPECT_EQ(ini_text(), line_ended("[ui]\nwindow_width = 1111\nwindow_height = 777\n"
                                     "start_maximized = true\n\n"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull());
}

TEST_F(WindowGeometryTest, StartsMaximisedWhenSavedSo) {
    StudyArgs a = args_for(three_cards());
    a.ui_settings.start_maximized = true;
    open(std::move(a));
    EXPECT_TRUE(window_->isMaximized() || (window_->windowState() & Qt::WindowMaximized));
    EXPECT_EQ(window_->minimumSize(), QSize(820, 620));
}

// Also run at other scale factors, and under a window manager (tests/hidpi):
// the size a first run at scale 1 saves on a 1920 x 1080 screen must not push
// the window off a screen that is smaller in the toolkit's pixels.
TEST_F(WindowGeometryTest, ASizeSavedAtScaleOneStaysWithinTheScreen) {
    StudyArgs a = args_for(three_cards());
    a.ui_settings.window_width = 1728;
    a.ui_settings.window_height = 972;
    open(std::move(a));
    const QRect available = window_->screen()->availableGeometry();
    // Where a window manager frames the window, the frame must fit too; it is
    // known only once the window manager has framed the window.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return available.contains(window_->frameGeometry()); }, 3000));
    // As large as fits (with a pixel to spare on each side at a fractional
    // scale, where the frame's size in the toolkit's pixels is rounded; the
    // frame measured here after the move may round a pixel the other way).
    const QSize most =
        QSize(1728, 972).boundedTo(available.size().shrunkBy(frame_margins(*window_)));
    const qreal dpr = window_->devicePixelRatioF();
    const int spare = dpr == std::floor(dpr) ? 2 : 3;
    EXPECT_LE(window_->width(), most.width());
    EXPECT_GE(window_->width(), most.width() - spare);
    EXPECT_LE(window_->height(), most.height());
    EXPECT_GE(window_->height(), most.height() - spare);
    const auto on_screen = [&](QWidget* w) {
        return available.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
    };
    EXPECT_TRUE(on_screen(probe().button("exit_button")));
    EXPECT_TRUE(on_screen(probe().help_label()));
    // The start-up save writes the size the window has, as after every start.
    QTest::qWait(500);  // past the debounce of the last change
    expect_ini_soon(
        "[ui]\nstart_maximized = false\nwindow_width = " + std::to_string(window_->width()) +
        "\nwindow_height = " + std::to_string(window_->height()) + "\n\n");
}

TEST_F(WindowGeometryTest, ADeletedSettingsFileComesBackWithTheUiSectionOnly) {
    write_text(ini(), kDefaultIni);
    open(three_cards());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ini_text() != kDefaultIni; }, 3000));
    std::filesystem::remove(ini());
    window_->resize(900, 650);
    expect_ini_soon("[ui]\nstart_maximized = false\nwindow_width = 900\nwindow_height = 650\n\n");
}

}  // namespace
}  // namespace rz::ui
