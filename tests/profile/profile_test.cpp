#include "profile/profile.h"

#include <gtest/gtest.h>

#include <string_view>

// Both shipped profiles, read side by side: each defines MORVEX_FUNCTIONS.
#include "editions/lite/MorvexFunctions.h"
namespace {
const rz::profile::Profile& lite_profile() {
    static const rz::profile::Profile p{MORVEX_FUNCTIONS};
    return p;
}
}  // namespace
#undef MORVEX_FUNCTIONS
#include "editions/pro/MorvexFunctions.h"
namespace {
const rz::profile::Profile& pro_profile() {
    static const rz::profile::Profile p{MORVEX_FUNCTIONS};
    return p;
}
}  // namespace
#undef MORVEX_FUNCTIONS

namespace rz::profile {
namespace {

constexpr std::string_view kSwitches[] = {
    "USE_SELF_GRADE_CORRECT", "USE_SELF_GRADE_INCORRECT",  "USE_OX_BUTTONS",
    "USE_SAVE_ANSWER",        "USE_TOGGLE_ANSWER_EXPLAIN", "USE_BOOKMARK_TOGGLE",
    "USE_BOOKMARK_CLEAR_ALL", "USE_BOOKMARK_NEXT",         "USE_TOPIC_REVIEW",
};

const std::pair<bool, std::string> kAllowed{true, ""};
const std::pair<bool, std::string> kNoCorrect{false, "この版では「正解にする」は使用できません。"};
const std::pair<bool, std::string> kNoIncorrect{false,
                                                "この版では「不正解にする」は使用できません。"};

TEST(Profile, LiteSwitchesEverythingOff) {
    const Profile& p = lite_profile();
    EXPECT_EQ(ini_file_name(p), "MorvexLite.ini");
    for (auto name : kSwitches) {
        EXPECT_EQ(p.get_bool(name), false) << name;  // present, not merely defaulted
        EXPECT_FALSE(is_feature_enabled(p, name)) << name;
    }
    EXPECT_EQ(can_self_grade(p, true), kNoCorrect);
    EXPECT_EQ(can_self_grade(p, false), kNoIncorrect);
}

TEST(Profile, ProSwitchesEverythingOnAndNamesNoFile) {
    const Profile& p = pro_profile();
    EXPECT_EQ(p.get_text("DEFAULT_INI_FILENAME"), std::nullopt);
    EXPECT_EQ(ini_file_name(p), "MorvexPro.ini");
    for (auto name : kSwitches) EXPECT_TRUE(is_feature_enabled(p, name, false)) << name;
    EXPECT_EQ(can_self_grade(p, true), kAllowed);
    EXPECT_EQ(can_self_grade(p, false), kAllowed);
}

TEST(Profile, BuiltInIsTheConfiguredEdition) {
    const std::string edition = RZ_TEST_EDITION;
    EXPECT_EQ(ini_file_name(Profile::built_in()),
              edition == "lite" ? "MorvexLite.ini" : "MorvexPro.ini");
    for (auto name : kSwitches)
        EXPECT_EQ(is_feature_enabled(Profile::built_in(), name), edition == "pro") << name;
}

TEST(Profile, MissingEntriesTakeTheFallbacks) {
    const Profile empty;
    EXPECT_EQ(ini_file_name(empty), "MorvexPro.ini");
    for (auto name : kSwitches) {
        EXPECT_TRUE(is_feature_enabled(empty, name)) << name;
        EXPECT_FALSE(is_feature_enabled(empty, name, false)) << name;
    }
    EXPECT_EQ(can_self_grade(empty, true), kAllowed);
    EXPECT_EQ(can_self_grade(empty, false), kAllowed);

    Profile p = lite_profile();
    p.erase("USE_OX_BUTTONS");
    p.erase("DEFAULT_INI_FILENAME");
    EXPECT_TRUE(is_feature_enabled(p, "USE_OX_BUTTONS"));
    EXPECT_FALSE(is_feature_enabled(p, "USE_SAVE_ANSWER"));
    EXPECT_EQ(ini_file_name(p), "MorvexPro.ini");
    // An empty name cannot name a file.
    p.set("DEFAULT_INI_FILENAME", std::string_view(""));
    EXPECT_EQ(ini_file_name(p), "MorvexPro.ini");
    p.set("DEFAULT_INI_FILENAME", std::string_view("Custom.ini"));
    EXPECT_EQ(ini_file_name(p), "Custom.ini");
}

TEST(Profile, SelfGradeReasonsFollowEachSwitch) {
    struct Case {
        std::optional<bool> correct, incorrect;  // nullopt: entry missing
        std::pair<bool, std::string> as_ok, as_wrong;
    } cases[] = {
        {false, true, kNoCorrect, kAllowed},
        {true, false, kAllowed, kNoIncorrect},
        {std::nullopt, false, kAllowed, kNoIncorrect},
        {false, std::nullopt, kNoCorrect, kAllowed},
    };
    for (const auto& c : cases) {
        Profile p;
        if (c.correct) p.set("USE_SELF_GRADE_CORRECT", *c.correct);
        if (c.incorrect) p.set("USE_SELF_GRADE_INCORRECT", *c.incorrect);
        EXPECT_EQ(can_self_grade(p, true), c.as_ok);
        EXPECT_EQ(can_self_grade(p, false), c.as_wrong);
    }
}

}  // namespace
}  // namespace rz::profile
