#include "profile/profile.h"

#include "MorvexFunctions.h"

namespace rz::profile {

Profile::Profile(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) set(e.name, e.value);
}

const Profile& Profile::built_in() {
    static const Profile p{MORVEX_FUNCTIONS};
    return p;
}

std::optional<bool> Profile::get_bool(std::string_view name) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    if (const bool* b = std::get_if<bool>(&it->second)) return *b;
    // A text entry used as a switch: non-empty text is on, as a truth test would read it.
    return !std::get<std::string_view>(it->second).empty();
}

std::optional<std::string> Profile::get_text(std::string_view name) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    if (const auto* s = std::get_if<std::string_view>(&it->second)) return std::string(*s);
    return std::nullopt;
}

void Profile::set(std::string_view name, Value v) {
    entries_.insert_or_assign(std::string(name), v);
}

void Profile::erase(std::string_view name) {
    auto it = entries_.find(name);
    if (it != entries_.end()) entries_.erase(it);
}

std::string ini_file_name(const Profile& p) {
    auto name = p.get_text("DEFAULT_INI_FILENAME");
    if (!name || name->empty()) return std::string(kFallbackIniFileName);
    return *name;
}

bool is_feature_enabled(const Profile& p, std::string_view name, bool fallback) {
    return p.get_bool(name).value_or(fallback);
}

std::pair<bool, std::string> can_self_grade(const Profile& p, bool is_ok) {
    if (is_ok && !is_feature_enabled(p, "USE_SELF_GRADE_CORRECT"))
        return {false, "この版では「正解にする」は使用できません。"};
    if (!is_ok && !is_feature_enabled(p, "USE_SELF_GRADE_INCORRECT"))
        return {false, "この版では「不正解にする」は使用できません。"};
    return {true, std::string()};
}

}  // namespace rz::profile
