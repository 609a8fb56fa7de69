// The command line and the console as the operating system gives them.
#pragma once

#include <string>
#include <vector>

namespace rz::app {

// The arguments after the program name, as UTF-8. On Windows they are taken
// from the UTF-16 command line (the narrow argv is in the ANSI code page).
std::vector<std::string> command_line_args(int argc, char** argv);

// Makes stdout and stderr reach the console the program was started from,
// for --help and the usage line. A Windows GUI program has no console of its
// own: it attaches to its parent's, unless its output is already redirected
// to a file or a pipe. Elsewhere nothing is to be done. Returns whether
// stderr now leads somewhere: false for a Windows program started from
// Explorer (a file dropped onto it, a shortcut), where what is written there
// is seen by nobody.
bool attach_parent_console();

}  // namespace rz::app
