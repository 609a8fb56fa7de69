// The status line and the result line: texts that do not fit are cut with "…"
// and shown whole in the tooltip; emoji of the result line are drawn in the
// colour emoji font.
#include <QImage>

#include "study_fixture.h"
#include "ui/fitted_label.h"

namespace rz::ui {
namespace {

class FittedLabelTest : public StudyWindowTest {
  protected:
    FittedLabel* status_label() { return qobject_cast<FittedLabel*>(probe().top_info()); }
    FittedLabel* result_line() { return qobject_cast<FittedLabel*>(probe().result_label()); }
    void resize_to(int w, int h) {
        window_->resize(w, h);
        QApplication::processEvents();
    }
};

workbook::CardList forty_cards() {
    workbook::CardList cards;
    for (int i = 1; i <= 40; ++i)
        cards.push_back(make_card("Q" + std::to_string(1000 + i), "問", "答"));
    return cards;
}

// Pixels of the label's left `width` columns that are coloured (a colour
// emoji; the blue of ℹ️ is a muted one), not grey like text and its
// anti-aliasing.
int coloured_pixels(QWidget* label, int width) {
    const QImage image = label->grab().toImage();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < std::min(width, image.width()); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.hsvSaturation() > 40 && c.value() > 80) ++count;
        }
    return count;
}

TEST_F(FittedLabelTest, StatusLineAtTheMinimumWidthIsCutWithTheWholeTextInItsTooltip) {
    open(forty_cards());
    resize_to(820, 620);
    FittedLabel* line = status_label();
    ASSERT_NE(line, nullptr);
    const QString full = line->text();
    EXPECT_TRUE(full.endsWith(QStringLiteral("正解進捗:0/40 (0.0%)")));
    EXPECT_TRUE(line->is_elided());
    EXPECT_TRUE(line->displayed_text().endsWith(QChar(0x2026)));
    EXPECT_TRUE(full.startsWith(line->displayed_text().chopped(1)));
    EXPECT_EQ(line->toolTip(), full);
    // It stays between the clock and the progress buttons.
    EXPECT_LE(line->geometry().right(), probe().button("progress_reset_button")->x() - 8);

    // Wide enough: drawn whole, no tooltip; the next card's text refits at once.
    resize_to(1728, 972);
    EXPECT_FALSE(line->is_elided());
    EXPECT_EQ(line->displayed_text(), line->text());
    EXPECT_TRUE(line->toolTip().isEmpty());
    press(Qt::Key_F8);
    EXPECT_EQ(line->displayed_text().toStdString(), status());
    EXPECT_TRUE(status().starts_with("No:Q1002   2 / 40"));
}

TEST_F(FittedLabelTest, LongMnemonicIsCutAtTheEdgeOfTheMinimumProWindow) {
    profile_ = all_on_profile();
    std::string mnemonic;
    for (int i = 0; i < 12; ++i) mnemonic += "語呂合わせでとても長く覚える";
    open({make_card("1", "日本の首都は？", "東京都", "解説です", mnemonic)});
    resize_to(820, 620);
    type_answer(QStringLiteral("東京都"));
    press(Qt::Key_F1);
    QApplication::processEvents();

    FittedLabel* line = result_line();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(result(), "✅ 正解！    語呂：" + mnemonic);
    EXPECT_TRUE(line->is_elided());
    EXPECT_TRUE(line->displayed_text().startsWith(QStringLiteral("✅ 正解！    語呂：語呂合わせ")));
    EXPECT_TRUE(line->displayed_text().endsWith(QChar(0x2026)));
    EXPECT_EQ(line->toolTip(), line->text());
    // The window keeps its size and the line ends inside the lower area's margin.
    EXPECT_EQ(window_->width(), 820);
    EXPECT_EQ(line->x(), 12);
    EXPECT_LE(line->geometry().right(), probe().lower_area()->width() - 12);

    // A short result fits again and drops the tooltip.
    line->setText(QStringLiteral("✖ 不正解"));
    EXPECT_FALSE(line->is_elided());
    EXPECT_TRUE(line->toolTip().isEmpty());
}

TEST_F(FittedLabelTest, EveryEmojiOfTheResultLineIsDrawnInColour) {
    open({make_card("1", "空欄の問題", ""), make_card("2", "日本の首都は？", "東京都")});
    resize_to(1200, 800);
    FittedLabel* line = result_line();
    ASSERT_NE(line, nullptr);
    const int emoji_width = line->fontMetrics().height() * 2;
    const QRect empty_line = line->geometry();

    press(Qt::Key_F1);  // empty answer cell: nothing to compare with
    QApplication::processEvents();
    EXPECT_EQ(line->geometry().height(), empty_line.height());  // nothing below moves
    EXPECT_EQ(result(), "ℹ️ 正解（比較対象セルが空です）");
    EXPECT_EQ(line->drawn_family_at(0), QStringLiteral("Noto Color Emoji"));
    EXPECT_NE(line->drawn_family_at(3), QStringLiteral("Noto Color Emoji"));  // 正
    EXPECT_GT(coloured_pixels(line, emoji_width), 100);

    press(Qt::Key_F8);
    type_answer(QStringLiteral("東京都"));
    press(Qt::Key_F1);
    QApplication::processEvents();
    EXPECT_EQ(result(), "✅ 正解！");
    EXPECT_EQ(line->drawn_family_at(0), QStringLiteral("Noto Color Emoji"));
    EXPECT_GT(coloured_pixels(line, emoji_width), 100);
}

}  // namespace
}  // namespace rz::ui

namespace rz::ui {
namespace {

// One line, whatever the text holds: a tab or line break (a question number
// may hold one) takes the room of a blank, and nothing after it is lost.
TEST(FittedLabel, LineBreaksAndTabsStayOnTheOneLine) {
    FittedLabel label;
    const QString one_line = QStringLiteral("No:C D   2 / 3   回答進捗:2/3 (66.7%)");
    label.setText(QStringLiteral("No:C\nD   2 / 3   回答進捗:2/3 (66.7%)"));
    label.resize(label.sizeHint());
    EXPECT_EQ(label.sizeHint(), [&] {
        FittedLabel plain;
        plain.setText(one_line);
        return plain.sizeHint();
    }());
    EXPECT_FALSE(label.is_elided());
    EXPECT_TRUE(label.toolTip().isEmpty());
    label.setText(QStringLiteral("No:A\tB   2 / 3"));
    EXPECT_LE(label.sizeHint().height(), QFontMetrics(label.font()).height() + 4);
}

}  // namespace
}  // namespace rz::ui
