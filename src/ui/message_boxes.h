// Modal boxes of the study window behind a small interface, so that tests can
// answer and inspect them instead of blocking on a real box.
#pragma once

#include <QString>

class QWidget;

namespace rz::ui {

class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    virtual void error(const QString& title, const QString& text) = 0;
    virtual void info(const QString& title, const QString& text) = 0;
    // A yes/no question; true for yes.
    virtual bool ask(const QString& title, const QString& text) = 0;
};

// Real application-modal boxes owned by `parent` (may be null).
class QtMessageBoxes final : public MessageBoxes {
  public:
    explicit QtMessageBoxes(QWidget* parent) : parent_(parent) {}
    void set_parent(QWidget* parent) { parent_ = parent; }
    void error(const QString& title, const QString& text) override;
    void info(const QString& title, const QString& text) override;
    bool ask(const QString& title, const QString& text) override;

  private:
    QWidget* parent_;
};

// A start-up failure: an error box titled "エラー" with no main window on screen.
void show_startup_error(const QString& text);

}  // namespace rz::ui
