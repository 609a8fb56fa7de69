// The command line: five optional long options, -h/--help, no positional
// arguments. Parsing never exits the process; the caller prints `out`/`err`
// and ends with `exit_code` when no options come back.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace rz::app {

struct Options {
    std::optional<std::string> excel;        // --excel (present even when empty)
    std::optional<std::string> sheet;        // --sheet
    bool random = false;                     // --random
    std::optional<std::string> wrong_sheet;  // --wrong-sheet
    bool reverse = false;                    // --reverse
};

struct ParseOutcome {
    std::optional<Options> options;  // set when the program should go on
    int exit_code = 0;               // 0 after --help, 2 on a malformed command line
    std::string out;                 // for stdout (help)
    std::string err;                 // for stderr (usage and the error)
};

// `args` are the arguments after the program name, as UTF-8.
ParseOutcome parse_args(const std::vector<std::string>& args);

// What the toolkit gets in place of the command line: the program name alone.
// Every argument belongs to parse_args, so none can switch on one of the
// toolkit's own options (-reverse would mirror the window; -style, -platform,
// -session, -qwindowgeometry, ...). The platform is still chosen through the
// environment (QT_QPA_PLATFORM). Must outlive the application object, which
// keeps argc and argv.
class ToolkitArgs {
  public:
    explicit ToolkitArgs(const char* program_name);
    ToolkitArgs(const ToolkitArgs&) = delete;
    ToolkitArgs& operator=(const ToolkitArgs&) = delete;

    int argc = 1;
    char* argv[2] = {nullptr, nullptr};

  private:
    std::string name_;
};

// "usage: rodevezore [-h] ..." with a line end.
std::string usage_text();
// Usage, the program description and one line per option.
std::string help_text();

}  // namespace rz::app
