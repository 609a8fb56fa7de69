#include "profile/profile.h"

#include "MorvexFunctions.h"

namespace rz::profile {

std::string_view switch_name(Switch s) {
    switch (s) {
        case Switch::USE_SELF_GRADE_CORRECT:
            return "USE_SELF_GRADE_CORRECT";
        case Switch::USE_SELF_GRADE_INCORRECT:
            return "USE_SELF_GRADE_INCORRECT";
        case Switch::USE_OX_BUTTONS:
            return "USE_OX_BUTTONS";
        case Switch::USE_SAVE_ANSWER:
            return "USE_SAVE_ANSWER";
        case Switch::USE_TOGGLE_ANSWER_EXPLAIN:
            return "USE_TOGGLE_ANSWER_EXPLAIN";
        case Switch::USE_BOOKMARK_TOGGLE:
            return "USE_BOOKMARK_TOGGLE";
        case Switch::USE_BOOKMARK_CLEAR_ALL:
            return "USE_BOOKMARK_CLEAR_ALL";
        case Switch::USE_BOOKMARK_NEXT:
            return "USE_BOOKMARK_NEXT";
        case Switch::USE_TOPIC_REVIEW:
            return "USE_TOPIC_REVIEW";
    }
    return {};
}

Profile::Profile(std::initializer_list<Entry> entries) {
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
    static const Profile p{MORVEX_FUNCTIONS};
    return p;
}

std::string ini_file_name(const Profile& p) {
    auto name = p.ini_file_name_entry();
    if (!name || name->empty()) return std::string(kFallbackIniFileName);
    return *name;
}

bool is_feature_enabled(const Profile& p, Switch s, bool fallback) {
    return p.get(s).value_or(fallback);
}

std::pair<bool, std::string> can_self_grade(const Profile& p, bool is_ok) {
    if (is_ok && !is_feature_enabled(p, Switch::USE_SELF_GRADE_CORRECT))
        return {false, "この版では「正解にする」は使用できません。"};
    if (!is_ok && !is_feature_enabled(p, Switch::USE_SELF_GRADE_INCORRECT))
        return {false, "この版では「不正解にする」は使用できません。"};
    return {true, std::string()};
}

}  // namespace rz::profile
