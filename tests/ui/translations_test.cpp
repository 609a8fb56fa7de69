// The standard buttons of the program's boxes read in Japanese, as the
// toolkit's own translations have them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "ui/translations.h"

namespace rz::ui {
namespace {

TEST(ToolkitTranslations, StandardButtonsReadJapanese) {
    ASSERT_TRUE(install_toolkit_translations(*QCoreApplication::instance()))
        << "qtbase_ja missing: run scripts/deps";
    QMessageBox box(QMessageBox::Question, QStringLiteral("確認"), QStringLiteral("削除しますか？"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Ok);
    const auto text = [&](QMessageBox::StandardButton b) {
        return box.button(b)->text().remove(QLatin1Char('&')).toStdString();
    };
    EXPECT_TRUE(text(QMessageBox::Yes).starts_with("はい")) << text(QMessageBox::Yes);
    EXPECT_TRUE(text(QMessageBox::No).starts_with("いいえ")) << text(QMessageBox::No);
    EXPECT_TRUE(text(QMessageBox::Cancel).starts_with("キャンセル")) << text(QMessageBox::Cancel);
    EXPECT_EQ(text(QMessageBox::Ok), "OK");
}

}  // namespace
}  // namespace rz::ui
