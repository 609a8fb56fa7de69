// The edition profile: named switches fixed at build time. Entries are looked
// up by name so that a profile lacking an entry gets the documented fallback
// (a switch counts as on, the settings file is "MorvexPro.ini").
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace rz::profile {

using Value = std::variant<bool, std::string_view>;
struct Entry {
    std::string_view name;
    Value value;
};

class Profile {
  public:
    Profile() = default;
    explicit Profile(std::initializer_list<Entry> entries);
    // The profile compiled into this build (editions/<edition>/MorvexFunctions.h).
    static const Profile& built_in();

    std::optional<bool> get_bool(std::string_view name) const;
    std::optional<std::string> get_text(std::string_view name) const;
    void set(std::string_view name, Value v);  // for tests and profile building
    void erase(std::string_view name);

  private:
    std::map<std::string, Value, std::less<>> entries_;
};

inline constexpr std::string_view kFallbackIniFileName = "MorvexPro.ini";

// DEFAULT_INI_FILENAME, or "MorvexPro.ini" when the profile has none.
std::string ini_file_name(const Profile& p);
// The named switch, or `fallback` when the profile lacks it.
bool is_feature_enabled(const Profile& p, std::string_view name, bool fallback = true);
// (allowed, reason) for self-grading as correct (is_ok) or wrong.
std::pair<bool, std::string> can_self_grade(const Profile& p, bool is_ok);

}  // namespace rz::profile
