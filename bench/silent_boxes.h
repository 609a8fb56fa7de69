// Message boxes that answer at once, so a window benchmark never waits on one.
#pragma once

#include <QString>

#include "ui/message_boxes.h"

namespace rz::bench {

class SilentBoxes final : public rz::ui::MessageBoxes {
  public:
    void error(const QString&, const QString&) override {}
    void info(const QString&, const QString&) override {}
    bool ask(const QString&, const QString&) override { return false; }
};

}  // namespace rz::bench
