// The study window's commands, in one table: per command its keys, its
// button (row, text, the gap before it), the edition's switch that offers it
// and what it runs. The window binds the keys from it and CommandRows builds
// and places the buttons from it; the session answers what is offered.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "profile/profile.h"

namespace rz::study {
class Session;
}

namespace rz::ui {

class RodevezoreApp;

// In the order of the table.
enum class CommandId : unsigned char {
    jump,
    reverse,
    random,
    topic,
    due,
    check,
    toggle_explain,
    save,
    bookmark,
    clear_bookmarks,
    prev,
    next,
    next_bookmark,
    self_ok,
    self_ng,
    exit,
};
inline constexpr std::size_t kCommandCount = 16;

// Where a command's button sits.
enum class ButtonRow : unsigned char {
    command,     // the command row after the jump entry, always there
    topic,       // the command row after the random button, placed when offered
    action,      // the action row's function buttons, placed when offered
    action_end,  // the action row's right edge, always there
};

// The gap in pixels before a button: `joined` when one of `after` is placed
// before it in its row (always when `after` names none), else `alone`.
struct Gap {
    int joined = 8;
    int alone = 8;
    std::array<std::optional<CommandId>, 2> after{};
};

struct Command {
    CommandId id;
    // Qt::Key values bound for the whole application with auto-repeat; 0: none.
    std::array<int, 2> keys;
    // The key acts as a click of the button, so a disabled button blocks it;
    // otherwise the key runs the command whatever the button's state.
    bool key_clicks;
    const char* name;  // the button's object name
    const char* text;  // the button's first text; null: given by the window
    ButtonRow row;
    Gap gap;
    std::optional<profile::Switch> offered_by;  // none: every edition
    void (*run)(RodevezoreApp&);
};

// Every command; the buttons of a row in the order they are placed.
std::span<const Command> commands();
const Command& command(CommandId id);

// Whether the edition offers `id` now: the switches are read at every call.
bool offered(const study::Session& session, CommandId id);

}  // namespace rz::ui
