/*
 * Checks what the profile queries answer for both editions, for the built-in profile and for
 * profiles with entries missing. Each edition header supplies its entries through the same macro,
 * so its profile function must stand between that include and the #undef; the macro expands there
 * and the next header can define it afresh. The tests then share these two profiles read-only and
 * build or copy their own where they change entries.
 */
#include "profile/profile.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

// Both shipped profiles, read side by side: each defines MORVEX_FUNCTIONS.
#include "editions/lite/MorvexFunctions.h"
namespace {
const rz::profile::Profile& lite_profile() {
    using rz::profile::DEFAULT_INI_FILENAME;
    using enum rz::profile::Switch;
    // The using declarations above let the macro's entries name the switches and
    // DEFAULT_INI_FILENAME without qualification.
    static const rz::profile::Profile p{MORVEX_FUNCTIONS};
    return p;
}
}  // namespace
#undef MORVEX_FUNCTIONS
#include "editions/pro/MorvexFunctions.h"
namespace {
const rz::profile::Profile& pro_profile() {
    using enum rz::profile::Switch;
    static const rz::profile::Profile p{MORVEX_FUNCTIONS};
    return p;
}
}  // namespace
#undef MORVEX_FUNCTIONS

namespace rz::profile {
namespace {

// The answer to a self-grading request pairs the permission with the message to show, which is
// empty when grading is allowed.
const std::pair<bool, std::string> kAllowed{true, ""};
const std::pair<bool, std::string> kNoCorrect{false, "この版では「正解にする」は使用できません。"};
const std::pair<bool, std::string> kNoIncorrect{false,
                                                "この版では「不正解にする」は使用できません。"};

TEST(Profile, LiteSwitchesEverythingOff) {
    const Profile& p = lite_profile();
    EXPECT_EQ(ini_file_name(p), "MorvexLite.ini");
    for (Switch sw : kAllSwitches) {
        // get() yields an optional, and an empty one does not equal false, so a missing entry
        // fails here.
        EXPECT_EQ(p.get(sw), false) << switch_name(sw);  // present, not merely defaulted
        EXPECT_FALSE(is_feature_enabled(p, sw)) << switch_name(sw);
    }
    EXPECT_EQ(can_self_grade(p, true), kNoCorrect);
    EXPECT_EQ(can_self_grade(p, false), kNoIncorrect);
}

TEST(Profile, ProSwitchesEverythingOnAndNamesNoFile) {
    const Profile& p = pro_profile();
    EXPECT_EQ(p.ini_file_name_entry(), std::nullopt);
    EXPECT_EQ(ini_file_name(p), "MorvexPro.ini");
    // With false as the fallback, a missing entry would read as off, so a pass proves that the
    // entry exists and is on.
    for (Switch sw : kAllSwitches) EXPECT_TRUE(is_feature_enabled(p, sw, false)) << switch_name(sw);
    EXPECT_EQ(can_self_grade(p, true), kAllowed);
    EXPECT_EQ(can_self_grade(p, false), kAllowed);
}

TEST(Profile, BuiltInIsTheConfiguredEdition) {
    const std::string edition = RZ_TEST_EDITION;
    EXPECT_EQ(ini_file_name(Profile::built_in()),
              edition == "lite" ? "MorvexLite.ini" : "MorvexPro.ini");
    for (Switch sw : kAllSwitches)
        EXPECT_EQ(is_feature_enabled(Profile::built_in(), sw), edition == "pro") << switch_name(sw);
}

TEST(Profile, MissingEntriesTakeTheFallbacks) {
    const Profile empty;
    EXPECT_EQ(ini_file_name(empty), "MorvexPro.ini");
    for (Switch sw : kAllSwitches) {
        EXPECT_TRUE(is_feature_enabled(empty, sw)) << switch_name(sw);
        // The caller's fallback decides for a missing entry; without one, the switch counts as on.
        EXPECT_FALSE(is_feature_enabled(empty, sw, false)) << switch_name(sw);
    }
    EXPECT_EQ(can_self_grade(empty, true), kAllowed);
    EXPECT_EQ(can_self_grade(empty, false), kAllowed);

    // A copy, because the static behind lite_profile() is shared by the other tests.
    Profile p = lite_profile();
    p.erase(Switch::USE_OX_BUTTONS);
    p.erase_ini_file_name();
    EXPECT_TRUE(is_feature_enabled(p, Switch::USE_OX_BUTTONS));
    // Erasing one entry leaves the others alone: this one still holds lite's stored false.
    EXPECT_FALSE(is_feature_enabled(p, Switch::USE_SAVE_ANSWER));
    EXPECT_EQ(ini_file_name(p), "MorvexPro.ini");
    // An empty name cannot name a file.
    p.set_ini_file_name("");
    EXPECT_EQ(ini_file_name(p), "MorvexPro.ini");
    p.set_ini_file_name("Custom.ini");
    EXPECT_EQ(ini_file_name(p), "Custom.ini");
}

TEST(Profile, EverySwitchHasItsOwnName) {
    std::set<std::string_view> names;
    for (Switch s : kAllSwitches) names.insert(switch_name(s));
    // The set drops duplicates, so two switches sharing a name would leave it short of
    // kSwitchCount.
    EXPECT_EQ(names.size(), kSwitchCount);
    EXPECT_EQ(switch_name(Switch::USE_TOPIC_REVIEW), "USE_TOPIC_REVIEW");
}

// Each direction of grading obeys its own switch: with correct off and incorrect missing, marking
// right is refused while marking wrong falls back to allowed.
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
        if (c.correct) p.set(Switch::USE_SELF_GRADE_CORRECT, *c.correct);
        if (c.incorrect) p.set(Switch::USE_SELF_GRADE_INCORRECT, *c.incorrect);
        EXPECT_EQ(can_self_grade(p, true), c.as_ok);
        EXPECT_EQ(can_self_grade(p, false), c.as_wrong);
    }
}

}  // namespace
}  // namespace rz::profile
