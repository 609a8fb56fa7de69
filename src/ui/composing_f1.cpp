#include "ui/composing_f1.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>

namespace rz::ui {

bool ComposingF1Filter::is_composing(const QPlainTextEdit& box) {
    const QTextLayout* layout = box.textCursor().block().layout();
    return layout && !layout->preeditAreaText().isEmpty();
}

bool ComposingF1Filter::_aimed_at_composing_box(WId target) const {
    // Only for the answer box with the keyboard focus in its own window, and
    // only while it composes; otherwise the F1 shortcut does the work.
    const QWidget* window = answer_box_->window();
    return answer_box_->hasFocus() && window->internalWinId() == target &&
           is_composing(*answer_box_);
}

void ComposingF1Filter::_judge_later() {
    // Queued, so no command runs inside native event processing.
    QMetaObject::invokeMethod(
        this, [this] { judge_(); }, Qt::QueuedConnection);
}

}  // namespace rz::ui
