// Text of the given lines, each ending with the platform's line end, as the
// settings files are written.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "config/ini.h"

namespace rz::config::test_support {

inline std::string lines(std::initializer_list<std::string_view> ls) {
    std::string out;
    for (auto l : ls) {
        out += l;
        out += kLineEnd;
    }
    return out;
}

}  // namespace rz::config::test_support
