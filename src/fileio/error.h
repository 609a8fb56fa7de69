// The failure every layer throws when its message is meant for the user.
#pragma once

#include <stdexcept>

namespace rz {

// A failure whose message is meant for the user (shown as is in an error box):
// Japanese, saying what is wrong and, where it matters, that nothing was changed.
class Error : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace rz
