/*
 * Turns the entries compiled into the build into one shared Profile and answers questions about
 * it. The constructor stores entries in optional slots, so a missing switch stays distinct from
 * one set to off, and the fallback is applied only on reading.
 */
#include "profile/profile.h"

#include "MorvexFunctions.h"

namespace rz::profile {

std::string_view switch_name(Switch s) {
    // In the enum's order.
    static constexpr std::array<std::string_view, kSwitchCount> kNames = {
        "USE_SELF_GRADE_CORRECT", "USE_SELF_GRADE_INCORRECT",  "USE_OX_BUTTONS",
        "USE_SAVE_ANSWER",        "USE_TOGGLE_ANSWER_EXPLAIN", "USE_BOOKMARK_TOGGLE",
        "USE_BOOKMARK_CLEAR_ALL", "USE_BOOKMARK_NEXT",         "USE_TOPIC_REVIEW",
        "USE_DUE_REVIEW",
    };
    return kNames[static_cast<std::size_t>(s)];
}

Profile::Profile(std::initializer_list<Entry> entries) {
    // Entries apply in order, so a later one for the same switch or for the name wins.
    for (const Entry& e : entries) {
        if (e.is_switch) {
            set(e.which, e.on);
        } else {
            set_ini_file_name(e.ini_file_name);
        }
    }
}

const Profile& Profile::built_in() {
    // The edition header names its switches bare.
    using enum Switch;
    // Built once, on the first call; later calls return the same object.
    static const Profile p{MORVEX_FUNCTIONS};
    return p;
}

std::string ini_file_name(const Profile& p) {
    auto name = p.ini_file_name_entry();
    // An entry that is present but empty counts as missing too.
    if (!name || name->empty()) return std::string(kFallbackIniFileName);
    return *name;
}

bool is_feature_enabled(const Profile& p, Switch s, bool fallback) {
    return p.get(s).value_or(fallback);
}

std::pair<bool, std::string> can_self_grade(const Profile& p, bool is_ok) {
    // An absent switch counts as on, so only an explicit off refuses.
    if (is_ok && !is_feature_enabled(p, Switch::USE_SELF_GRADE_CORRECT))
        return {false, "この版では「正解にする」は使用できません。"};
    if (!is_ok && !is_feature_enabled(p, Switch::USE_SELF_GRADE_INCORRECT))
        return {false, "この版では「不正解にする」は使用できません。"};
    return {true, std::string()};
}

}  // namespace rz::profile
