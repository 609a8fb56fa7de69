// The initial window geometry from the settings and the screen.
#include <gtest/gtest.h>

#include <limits>

#include "ui/geometry.h"

namespace rz::ui {
namespace {

TEST(ClampTest, LowerBoundWinsWhenBoundsCross) {
    EXPECT_EQ(_clamp(5, 1, 10), 5);
    EXPECT_EQ(_clamp(-3, 1, 10), 1);
    EXPECT_EQ(_clamp(30, 1, 10), 10);
    // The bounds are crossed: 2300 is cut to 2200 by the upper one, then raised to 2500 by the
    // lower one. Applied the other way round they would give 2200.
    EXPECT_EQ(_clamp(2300, 2500, 2200), 2500);
}

struct GeometryCase {
    const char* name;
    QSize screen;
    // A saved size counts only when both values are set: 1000 with a height of 0 is ignored and
    // the size comes from the screen.
    int saved_w, saved_h;
    int min_w, max_w;
    double ratio;
    QRect want;
};

// Without a saved size the ratio applies: 1920 x 0.9 = 1728 and 1080 x 0.9 = 972, centred at (1920
// - 1728) / 2 = 96 and (1080 - 972) / 2 = 54. On 800 x 600 the 720 x 540 is raised to 820 x 620
// and the position stops at 0 instead of going negative. Ratios that are negative, infinite or not
// a number end at the minimum size.
TEST(InitialGeometryTest, SizeFromScreenOrSavedClampedAndCentred) {
    const GeometryCase cases[] = {
        {"full hd", {1920, 1080}, 0, 0, 820, 2200, 0.9, {96, 54, 1728, 972}},
        {"720p", {1280, 720}, 0, 0, 820, 2200, 0.9, {64, 36, 1152, 648}},
        {"small screen", {800, 600}, 0, 0, 820, 2200, 0.9, {0, 0, 820, 620}},
        {"saved too large", {1920, 1080}, 3000, 2000, 820, 2200, 0.9, {0, 0, 2200, 1400}},
        {"saved", {1920, 1080}, 1000, 700, 820, 2200, 0.9, {460, 190, 1000, 700}},
        {"half saved ignored", {1920, 1080}, 1000, 0, 820, 2200, 0.9, {96, 54, 1728, 972}},
        {"min above max", {1920, 1080}, 0, 0, 2500, 2200, 0.9, {0, 54, 2500, 972}},
        {"odd difference", {1921, 1081}, 1000, 700, 820, 2200, 0.9, {460, 190, 1000, 700}},
        {"ratio not a number",
         {1920, 1080},
         0,
         0,
         820,
         2200,
         std::numeric_limits<double>::quiet_NaN(),
         {550, 230, 820, 620}},
        {"ratio infinite",
         {1920, 1080},
         0,
         0,
         820,
         2200,
         std::numeric_limits<double>::infinity(),
         {550, 230, 820, 620}},
        {"ratio negative", {1920, 1080}, 0, 0, 820, 2200, -0.5, {550, 230, 820, 620}},
    };
    for (const GeometryCase& c : cases) {
        // The settings are made anew for each case, so no value is carried over from the one
        // before.
        config::UiSettings ui;
        ui.window_width = c.saved_w;
        ui.window_height = c.saved_h;
        ui.min_width = c.min_w;
        ui.max_width = c.max_w;
        ui.auto_ratio = c.ratio;
        const InitialGeometry g = compute_initial_geometry(c.screen, ui);
        EXPECT_EQ(g.rect, c.want) << c.name;
        // The minimum width is passed on as set, even when it is above the maximum; the minimum
        // height is 620 whatever the settings.
        EXPECT_EQ(g.minimum, QSize(c.min_w, 620)) << c.name;
        EXPECT_FALSE(g.maximized);
    }
}

TEST(InitialGeometryTest, FitToTheAvailableAreaAfterTheClamping) {
    struct Case {
        const char* name;
        QRect rect;
        QSize minimum;
        // An empty rectangle stands for no known screen and leaves rectangle and minimum as they
        // are.
        QRect available;
        QRect want;
        QSize want_minimum;
    };
    const Case cases[] = {
        // 1728 x 972 saved at scale 1, started at 1.5 on 1920 x 1080 (1280 x 720).
        {"other scale",
         {0, 0, 1728, 972},
         {820, 620},
         {0, 0, 1280, 720},
         {0, 0, 1280, 720},
         {820, 620}},
        // At scale 2 (960 x 540) not even the minimum fits.
        {"minimum too",
         {0, 0, 1728, 972},
         {820, 620},
         {0, 0, 960, 540},
         {0, 0, 960, 540},
         {820, 540}},
        {"fits as it is",
         {96, 54, 1728, 972},
         {820, 620},
         {0, 0, 1920, 1080},
         {96, 54, 1728, 972},
         {820, 620}},
        // A panel at the top: centred on the screen, moved below the panel.
        {"panel",
         {460, 10, 1000, 1060},
         {820, 620},
         {0, 40, 1920, 1040},
         {460, 40, 1000, 1040},
         {820, 620}},
        {"no screen", {0, 0, 1728, 972}, {820, 620}, {}, {0, 0, 1728, 972}, {820, 620}},
    };
    for (const Case& c : cases) {
        // Size is cut before position is moved: in the panel case 1060 becomes 1040, and the top
        // goes from 10 to 40, where the available area begins.
        const InitialGeometry g = fit_to_available({c.rect, c.minimum, false}, c.available);
        EXPECT_EQ(g.rect, c.want) << c.name;
        EXPECT_EQ(g.minimum, c.want_minimum) << c.name;
    }
}

TEST(PlaceOverTest, CentredOnTheOwnerOffsetPerWindowAndWhollyOnTheScreen) {
    const QRect screen(0, 0, 1920, 1080);
    struct Case {
        const char* name;
        QRect owner;
        QSize size;
        // The order is left, top, right, bottom. The wanted rectangle includes the frame: 900 + 2
        // + 2 = 904 wide and 600 + 30 + 2 = 632 high.
        QMargins frame;
        // Counted from 0, each further window moves 24 to the right and down: 510, 240 becomes
        // 534, 264. The 40th step would reach 1470, 1200 and is held at 1020, 480, the last place
        // where 900 x 600 fits.
        int nth;
        QRect available;
        QRect want;
    };
    const Case cases[] = {
        {"centred", {96, 54, 1728, 972}, {900, 600}, {}, 0, screen, {510, 240, 900, 600}},
        {"second", {96, 54, 1728, 972}, {900, 600}, {}, 1, screen, {534, 264, 900, 600}},
        {"framed", {96, 54, 1728, 972}, {900, 600}, {2, 30, 2, 2}, 0, screen, {508, 224, 904, 632}},
        {"owner off the corner",
         {1500, 900, 1728, 972},
         {900, 600},
         {},
         0,
         screen,
         {1020, 480, 900, 600}},
        {"owner off the top left",
         {-800, -500, 1000, 700},
         {900, 600},
         {},
         3,
         screen,
         {0, 0, 900, 600}},
        {"later ones stop at the edge",
         {96, 54, 1728, 972},
         {900, 600},
         {},
         40,
         screen,
         {1020, 480, 900, 600}},
        {"larger than the screen",
         {0, 0, 1280, 720},
         {1220, 920},
         {1, 20, 1, 1},
         0,
         {0, 0, 1280, 720},
         {29, 0, 1222, 720}},
        {"panel on top",
         {0, 0, 1920, 1080},
         {900, 1200},
         {},
         0,
         {0, 40, 1920, 1040},
         {510, 40, 900, 1040}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(place_over(c.owner, c.size, c.frame, c.nth, c.available), c.want) << c.name;
}

TEST(InitialGeometryTest, ValuesWrittenBySave) {
    using V = std::vector<std::pair<std::string, std::string>>;
    // The extra parentheses around the list keep the macro from splitting it at its commas.
    EXPECT_EQ(
        geometry_values(false, 1000, 700),
        (V{{"start_maximized", "false"}, {"window_width", "1000"}, {"window_height", "700"}}));
    // When maximized the size is left out, so 1920 x 1080 is not written as the size of the normal
    // window.
    EXPECT_EQ(geometry_values(true, 1920, 1080), (V{{"start_maximized", "true"}}));
}

}  // namespace
}  // namespace rz::ui
