// The edition profile: switches fixed at build time. Each switch is an
// enumerator, so a misspelt switch does not compile; a profile may still leave
// an entry out and then gets the documented fallback (a switch counts as on,
// the settings file is "MorvexPro.ini").
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace rz::profile {

// The optional functions an edition switches on or off.
enum class Switch : unsigned char {
    USE_SELF_GRADE_CORRECT,
    USE_SELF_GRADE_INCORRECT,
    USE_OX_BUTTONS,
    USE_SAVE_ANSWER,
    USE_TOGGLE_ANSWER_EXPLAIN,
    USE_BOOKMARK_TOGGLE,
    USE_BOOKMARK_CLEAR_ALL,
    USE_BOOKMARK_NEXT,
    USE_TOPIC_REVIEW,
    USE_DUE_REVIEW,  // the review history and due review
};
inline constexpr std::size_t kSwitchCount = 10;
inline constexpr std::array<Switch, kSwitchCount> kAllSwitches = {
    Switch::USE_SELF_GRADE_CORRECT, Switch::USE_SELF_GRADE_INCORRECT,  Switch::USE_OX_BUTTONS,
    Switch::USE_SAVE_ANSWER,        Switch::USE_TOGGLE_ANSWER_EXPLAIN, Switch::USE_BOOKMARK_TOGGLE,
    Switch::USE_BOOKMARK_CLEAR_ALL, Switch::USE_BOOKMARK_NEXT,         Switch::USE_TOPIC_REVIEW,
    Switch::USE_DUE_REVIEW,
};
// The switch's name as an edition header writes it.
std::string_view switch_name(Switch s);

// The key of the settings file's name in an edition header.
struct IniFileNameKey {};
inline constexpr IniFileNameKey DEFAULT_INI_FILENAME{};

class Profile {
  public:
    // One line of an edition header: a switch, or the settings file's name.
    struct Entry {
        constexpr Entry(Switch s, bool on) : is_switch(true), which(s), on(on) {}
        constexpr Entry(IniFileNameKey, std::string_view name) : ini_file_name(name) {}
        bool is_switch = false;
        Switch which{};
        bool on = false;
        std::string_view ini_file_name;
    };

    Profile() = default;  // every entry missing
    Profile(std::initializer_list<Entry> entries);
    // The profile compiled into this build (editions/<edition>/MorvexFunctions.h).
    static const Profile& built_in();

    // nullopt when the profile lacks the entry.
    std::optional<bool> get(Switch s) const { return switches_[index(s)]; }
    std::optional<std::string> ini_file_name_entry() const { return ini_file_name_; }

    // For tests and profile building.
    void set(Switch s, bool on) { switches_[index(s)] = on; }
    void erase(Switch s) { switches_[index(s)].reset(); }
    void set_ini_file_name(std::string_view name) { ini_file_name_ = std::string(name); }
    void erase_ini_file_name() { ini_file_name_.reset(); }

  private:
    static constexpr std::size_t index(Switch s) { return static_cast<std::size_t>(s); }
    std::array<std::optional<bool>, kSwitchCount> switches_{};
    std::optional<std::string> ini_file_name_;
};

inline constexpr std::string_view kFallbackIniFileName = "MorvexPro.ini";

// DEFAULT_INI_FILENAME, or "MorvexPro.ini" when the profile has none.
std::string ini_file_name(const Profile& p);
// The switch, or `fallback` when the profile lacks it.
bool is_feature_enabled(const Profile& p, Switch s, bool fallback = true);
// (allowed, reason) for self-grading as correct (is_ok) or wrong.
std::pair<bool, std::string> can_self_grade(const Profile& p, bool is_ok);

}  // namespace rz::profile
