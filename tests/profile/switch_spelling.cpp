// Compiled, never run, by the profile tests: SWITCH names a switch the way an
// edition header and a caller write it. A misspelt name must not compile.
#include "profile/profile.h"

bool offered(const rz::profile::Profile& p) {
    using enum rz::profile::Switch;
    const rz::profile::Profile edition{{SWITCH, false}};
    return edition.get(SWITCH).has_value() &&
           rz::profile::is_feature_enabled(p, rz::profile::Switch::SWITCH);
}
