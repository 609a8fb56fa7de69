/*
 * Runs parse_args over tables of argument lists and checks the ParseOutcome that comes back. An
 * outcome is one of three kinds: options with status 0, no options with status 0 and the help text
 * in out, or no options with status 2 and the usage text plus an error line in err. The argument
 * lists leave out the program name, so an empty list stands for a bare start. The last test reads
 * help_text itself, line by line.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "text/text.h"

namespace rz::app {
namespace {

using Args = std::vector<std::string>;
using std::nullopt;

// The options a case expects. Cases fill the members by position, so their order matters:
// {nullopt, "2"} expects only a sheet, and {"a.xlsx", "2", "W", true, true} sets everything.
// nullopt means the option was not given, which differs from "" (given, but empty).
struct Want {
    std::optional<std::string> excel = nullopt;
    std::optional<std::string> sheet = nullopt;
    std::optional<std::string> wrong_sheet = nullopt;
    bool random = false;
    bool reverse = false;
};

// A long option may be shortened as long as one option alone matches: --rev can only be --reverse.
// When an option is repeated the last value wins, so a then b gives b. A separate value may be
// "-1" or "-", but one that looks like an option, such as "--odd name.xlsx", is given here with
// "=".
TEST(ParseArgs, AcceptedCommandLines) {
    struct Case {
        Args args;
        Want want;
    } cases[] = {
        {{}, {}},
        {{"--excel", "a.xlsx", "--sheet", "2", "--random", "--wrong-sheet", "W", "--reverse"},
         {"a.xlsx", "2", "W", true, true}},
        {{"--sheet=2"}, {nullopt, "2"}},
        {{"--sheet", "2"}, {nullopt, "2"}},
        {{"--sheet", ""}, {nullopt, ""}},  // present and empty: the first sheet
        {{"--sheet="}, {nullopt, ""}},
        {{"--excel", "", "--wrong-sheet="}, {"", nullopt, ""}},
        {{"--rev"}, {.reverse = true}},
        {{"--ran", "--reve"}, {.random = true, .reverse = true}},
        {{"--e", "x.xlsx", "--sh", "s", "--w", "w"}, {"x.xlsx", "s", "w"}},
        {{"--sheet", "a", "--sheet", "b"}, {nullopt, "b"}},
        {{"--sheet", "-1"}, {nullopt, "-1"}},
        {{"--excel=--odd name.xlsx"}, {"--odd name.xlsx"}},
        {{"--sheet", "シート１", "--excel=問題 集.xlsx"}, {"問題 集.xlsx", "シート１"}},
        {{"--sheet", "-"}, {nullopt, "-"}},
    };
    for (const auto& c : cases) {
        std::string label = testing::PrintToString(c.args);
        ParseOutcome r = parse_args(c.args);
        // ASSERT rather than EXPECT, because the lines below dereference r.options. A failure here
        // ends the test, so later cases are not run.
        ASSERT_TRUE(r.options) << label << r.err;
        EXPECT_EQ(r.exit_code, 0) << label;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_EQ(r.err, "") << label;
        EXPECT_EQ(r.options->excel, c.want.excel) << label;
        EXPECT_EQ(r.options->sheet, c.want.sheet) << label;
        EXPECT_EQ(r.options->wrong_sheet, c.want.wrong_sheet) << label;
        EXPECT_EQ(r.options->random, c.want.random) << label;
        EXPECT_EQ(r.options->reverse, c.want.reverse) << label;
    }
}

// --r is refused because it begins both --random and --reverse, and the message names the two
// candidates. After "--" even --reverse counts as a stray argument. "--sheet -h" lacks a value: -h
// is neither taken as the sheet nor obeyed as a request for help.
TEST(ParseArgs, MalformedCommandLinesExitWithStatusTwo) {
    struct Case {
        Args args;
        const char* message;  // part of the error line
    } cases[] = {
        {{"--r"}, "オプション --r があいまいです（候補: --random, --reverse）"},
        {{"--x"}, "認識できないオプションです: --x"},
        {{"-x"}, "認識できないオプションです: -x"},
        {{"--Random"}, "認識できないオプションです: --Random"},
        {{"cards.xlsx"}, "余分な引数です: cards.xlsx"},
        {{"--random", "extra"}, "余分な引数です: extra"},
        {{"--", "--reverse"}, "余分な引数です: --reverse"},
        {{"--sheet"}, "オプション --sheet には値が必要です"},
        {{"--excel", "--reverse"}, "オプション --excel には値が必要です"},
        {{"--sheet", "-h"}, "オプション --sheet には値が必要です"},
        {{"--random=1"}, "オプション --random は値を取りません"},
        {{"--reverse="}, "余分な引数です: "},
    };
    for (const auto& c : cases) {
        std::string label = testing::PrintToString(c.args);
        ParseOutcome r = parse_args(c.args);
        EXPECT_FALSE(r.options) << label;
        EXPECT_EQ(r.exit_code, 2) << label;
        EXPECT_EQ(r.out, "") << label;
        // The usage text has to come first in err; the error line is then looked for anywhere in
        // it, so text after the message is not checked.
        EXPECT_TRUE(r.err.starts_with(usage_text())) << label << r.err;
        EXPECT_NE(r.err.find(std::string("rodevezore: エラー: ") + c.message), std::string::npos)
            << label << r.err;
    }
}

// The toolkit never sees the command line (ToolkitArgs), so its options are
// simply not ours: each is a malformed command line.
TEST(ParseArgs, ToolkitOptionsAreNotOurs) {
    // The last list pairs a valid --reverse with -reverse: one bad argument spoils the whole
    // command line, and no options come back. The elements are spelled Args{...} because a
    // range-for cannot deduce a type from bare nested braces.
    for (const Args& args :
         {Args{"-reverse"}, Args{"-style", "fusion"}, Args{"-style=fusion"}, Args{"--style=fusion"},
          Args{"-platform", "offscreen"}, Args{"--platform", "xcb"}, Args{"-session", "s"},
          Args{"-qwindowgeometry", "10x10"}, Args{"-geometry", "10x10"}, Args{"-display", ":1"},
          Args{"-stylesheet", "a.qss"}, Args{"-widgetcount"}, Args{"-nograb"},
          Args{"-platformtheme", "gtk3"}, Args{"-plugin", "x"}, Args{"-qwindowtitle", "t"},
          Args{"--reverse", "-reverse"}}) {
        ParseOutcome r = parse_args(args);
        EXPECT_FALSE(r.options) << testing::PrintToString(args);
        EXPECT_EQ(r.exit_code, 2) << testing::PrintToString(args);
    }
}

// Status 0 without options tells the caller to print and stop, where status 2 would mean an error.
// Help is found after other valid arguments too: in "--sheet 2 --help" the sheet already has its
// value, unlike "--sheet -h" above.
TEST(ParseArgs, HelpPrintsToStdoutAndExitsZero) {
    for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"--he"}, Args{"--random", "-h"},
                             Args{"--sheet", "2", "--help"}}) {
        ParseOutcome r = parse_args(args);
        EXPECT_FALSE(r.options) << testing::PrintToString(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, help_text());
        EXPECT_EQ(r.err, "");
    }
}

TEST(HelpText, NamesEveryOptionWithItsTextOnOneLine) {
    const std::string help = help_text();
    EXPECT_TRUE(help.starts_with("usage: rodevezore [-h]")) << help;
    EXPECT_NE(help.find("\nExcelから暗記カードGUIを起動します（安定版）\n"), std::string::npos);
    struct Row {
        const char* option;
        const char* text;
    } rows[] = {
        {"--excel EXCEL", "Excelファイルパス（指定時のみiniより優先）"},
        {"--sheet SHEET", "シート名 or 番号（0始まり）。未指定は先頭シート"},
        {"--random", "ランダム出題（通常モード）"},
        {"--wrong-sheet WRONG_SHEET", "回答シート名（指定時のみiniより優先）"},
        {"--reverse", "設問/解答を逆転して開始"},
        {"-h [ --help ]", "このヘルプを表示して終了します"},
    };
    std::istringstream in(help);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // A line wrapped in the middle of a multi-byte character would leave invalid UTF-8 on both
        // sides of the break, so the check is made per line and not on the whole text.
        EXPECT_TRUE(text::is_valid_utf8(line)) << testing::PrintToString(line);
        lines.push_back(line);
    }
    for (const auto& row : rows) {
        bool found = false;
        for (const auto& line : lines) {
            // Both parts must be on the same line. The option's name alone proves little, since
            // the usage line can hold it as well.
            if (line.find(row.option) != std::string::npos &&
                line.find(row.text) != std::string::npos)
                found = true;
        }
        EXPECT_TRUE(found) << row.option << "\n" << help;
    }
}

}  // namespace
}  // namespace rz::app
