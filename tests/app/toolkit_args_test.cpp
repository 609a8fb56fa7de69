// The toolkit gets the program name only, whatever the user typed: none of its
// own options (-reverse, -style, ...) can act. Each case builds the application
// object in a child process (one per process).
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cli.h"

namespace rz::app {
namespace {

// Exit status of the child: 0 when the application is as built (left to
// right, default style, no arguments beyond the program name), else a bit per
// difference.
int probe_application(int& argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int status = 0;
    if (QGuiApplication::layoutDirection() != Qt::LeftToRight) status |= 1;
    if (QApplication::style()->name() == QStringLiteral("windows")) status |= 2;
    if (QCoreApplication::arguments().size() != 1) status |= 4;
    if (QGuiApplication::platformName() != QStringLiteral("offscreen")) status |= 8;
    return status;
}

const std::vector<std::string> kCommandLine = {"rodevezore", "--reverse", "-style", "windows"};

TEST(ToolkitArgsDeathTest, UserArgumentsReachOnlyOurParser) {
    EXPECT_EXIT(
        {
            ToolkitArgs args(kCommandLine[0].c_str());
            std::exit(probe_application(args.argc, args.argv));
        },
        ::testing::ExitedWithCode(0), "");
}

// What the user's command line does to the toolkit when it is handed on: the
// probe above sees the difference.
TEST(ToolkitArgsDeathTest, HandedOnTheyWouldMirrorTheWindowAndChangeTheStyle) {
    EXPECT_EXIT(
        {
            std::vector<std::string> copy = kCommandLine;
            std::vector<char*> argv;
            for (std::string& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            int argc = static_cast<int>(copy.size());
            std::exit(probe_application(argc, argv.data()));
        },
        ::testing::ExitedWithCode(1 | 2), "");
}

TEST(ToolkitArgs, HoldsTheProgramNameOnly) {
    ToolkitArgs args("/opt/rz/rodevezore");
    EXPECT_EQ(args.argc, 1);
    EXPECT_STREQ(args.argv[0], "/opt/rz/rodevezore");
    EXPECT_EQ(args.argv[1], nullptr);
    ToolkitArgs unnamed(nullptr);
    EXPECT_STREQ(unnamed.argv[0], "rodevezore");
}

}  // namespace
}  // namespace rz::app
