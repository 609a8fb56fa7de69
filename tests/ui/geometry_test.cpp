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
    EXPECT_EQ(_clamp(2300, 2500, 2200), 2500);
}

struct GeometryCase {
    const char* name;
    QSize screen;
    int saved_w, saved_h;
    int min_w, max_w;
    double ratio;
    QRect want;
};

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
        config::UiSettings ui;
        ui.window_width = c.saved_w;
        ui.window_height = c.saved_h;
        ui.min_width = c.min_w;
        ui.max_width = c.max_w;
        ui.auto_ratio = c.ratio;
        const InitialGeometry g = compute_initial_geometry(c.screen, ui);
        EXPECT_EQ(g.rect, c.want) << c.name;
        EXPECT_EQ(g.minimum, QSize(c.min_w, 620)) << c.name;
        EXPECT_FALSE(g.maximized);
    }
}

TEST(InitialGeometryTest, ValuesWrittenBySave) {
    using V = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(
        geometry_values(false, 1000, 700),
        (V{{"start_maximized", "false"}, {"window_width", "1000"}, {"window_height", "700"}}));
    EXPECT_EQ(geometry_values(true, 1920, 1080), (V{{"start_maximized", "true"}}));
}

}  // namespace
}  // namespace rz::ui
