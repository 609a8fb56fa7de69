/*
 * Forwards to Qt's static message box functions, which return only after the user has closed the
 * box.
 */
#include "ui/message_boxes.h"

#include <QMessageBox>

namespace rz::ui {

void QtMessageBoxes::error(const QString& title, const QString& text) {
    QMessageBox::critical(parent_, title, text);
}

void QtMessageBoxes::info(const QString& title, const QString& text) {
    QMessageBox::information(parent_, title, text);
}

bool QtMessageBoxes::ask(const QString& title, const QString& text) {
    // No is the default button, so a hasty Enter declines; Escape also gives false.
    return QMessageBox::question(parent_, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void show_startup_error(const QString& text) {
    QMessageBox::critical(nullptr, QStringLiteral("エラー"), text);
}

}  // namespace rz::ui
