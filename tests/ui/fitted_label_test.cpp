// The status line and the result line: texts too long for one line go on over
// further lines, those too long for all of them are cut with "…" and shown
// whole in the tooltip; emoji of the result line are drawn in the colour
// emoji font.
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

TEST_F(FittedLabelTest, StatusLineGoesOnOverLinesBrokenBetweenItsItems) {
    open(forty_cards());
    resize_to(820, 620);
    FittedLabel* line = status_label();
    ASSERT_NE(line, nullptr);
    const QString full = line->text();
    EXPECT_TRUE(full.endsWith(QStringLiteral("正解進捗:0/40 (0.0%)")));
    // Broken only where items meet, nothing cut; the bar makes room for every line.
    const QStringList lines = line->displayed_text().split(QLatin1Char('\n'));
    EXPECT_GT(lines.size(), 1);
    EXPECT_EQ(lines.join(QStringLiteral("   ")), full);
    EXPECT_FALSE(line->is_elided());
    EXPECT_TRUE(line->toolTip().isEmpty());
    EXPECT_GE(line->height(), line->heightForWidth(line->width()));
    EXPECT_GE(line->height(), line->fontMetrics().height() * lines.size());
    // It stays between the clock and the progress buttons.
    EXPECT_LE(line->geometry().right(), probe().button("progress_reset_button")->x() - 8);
    EXPECT_GE(line->x(), probe().clock_label()->geometry().right());

    // Wide enough: one line, no tooltip; the next card's text refits at once.
    resize_to(1728, 972);
    EXPECT_FALSE(line->is_elided());
    EXPECT_EQ(line->displayed_text(), line->text());
    EXPECT_TRUE(line->toolTip().isEmpty());
    EXPECT_LT(line->height(), line->fontMetrics().height() * 2);  // the bar is one line again
    press(Qt::Key_F8);
    EXPECT_EQ(line->displayed_text().toStdString(), status());
    EXPECT_TRUE(status().starts_with("No:Q1002   2 / 40"));
}

TEST_F(FittedLabelTest, AVeryLongMnemonicTakesThreeLinesAndOnlyThenIsCut) {
    profile_ = all_on_profile();
    std::string mnemonic;
    for (int i = 0; i < 12; ++i) mnemonic += "語呂合わせでとても長く覚える";
    open({make_card("1", "日本の首都は？", "東京都", "解説です", mnemonic)});
    resize_to(1000, 900);
    type_answer(QStringLiteral("東京都"));
    press(Qt::Key_F1);
    for (int round = 0; round < 3; ++round) QApplication::processEvents();

    FittedLabel* line = result_line();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(result(), "✅ 正解！    語呂：" + mnemonic);
    const auto expect_cut_after = [&](int count) {
        EXPECT_TRUE(line->is_elided());
        const QStringList lines = line->displayed_text().split(QLatin1Char('\n'));
        EXPECT_EQ(lines.size(), count);
        EXPECT_TRUE(lines.front().startsWith(QStringLiteral("✅ 正解！    語呂：語呂合わせ")));
        EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));
        EXPECT_TRUE(line->text().startsWith(lines.join(QString()).chopped(1)));
        EXPECT_EQ(line->toolTip(), line->text());
        // Every line drawn is inside the label, the label inside the lower area's margin.
        EXPECT_GE(line->contentsRect().height(), line->fontMetrics().height() * count);
        EXPECT_EQ(line->x(), 12);
        EXPECT_LE(line->geometry().right(), probe().lower_area()->width() - 12);
    };
    expect_cut_after(3);

    // The minimum window has room for fewer lines above the lower box: the
    // last one it holds is cut, none is clipped, and the window keeps its size.
    resize_to(820, 620);
    for (int round = 0; round < 3; ++round) QApplication::processEvents();
    EXPECT_EQ(window_->width(), 820);
    expect_cut_after(std::min(3, line->contentsRect().height() / line->fontMetrics().height()));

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

namespace rz::ui {
namespace {

// A text of more lines than allowed: the last line is cut between items'
// characters and ends in "…", each line before it a run of whole items, and
// the tooltip holds the whole text; wide enough, it is whole again.
TEST(FittedLabel, TextBeyondTheLastLineIsCutWithTheWholeTextInTheTooltip) {
    const QString separator = QStringLiteral("   ");
    FittedLabel label(nullptr, 4, separator);
    QStringList items;
    for (int i = 0; i < 40; ++i) items << QStringLiteral("項目%1:%2").arg(i).arg(i * 11);
    const QString full = items.join(separator);
    label.setText(full);
    label.show();  // a hidden widget is told of its size only when shown
    const int width = label.fontMetrics().horizontalAdvance(QStringLiteral("項目00:000   ")) * 3;
    label.resize(width, label.heightForWidth(width));
    const QStringList lines = label.displayed_text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(label.height(), 4 * label.sizeHint().height());
    EXPECT_TRUE(label.is_elided());
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));
    for (const QString& line : lines.mid(0, 3)) {
        EXPECT_TRUE(items.contains(line.split(separator).front())) << line.toStdString();
        EXPECT_TRUE(items.contains(line.split(separator).back())) << line.toStdString();
    }
    EXPECT_TRUE(full.startsWith(lines.join(separator).chopped(1)));
    EXPECT_EQ(label.toolTip(), full);

    label.resize(label.sizeHint().width(), label.sizeHint().height());
    EXPECT_FALSE(label.is_elided());
    EXPECT_EQ(label.displayed_text(), full);
    EXPECT_TRUE(label.toolTip().isEmpty());
}

}  // namespace
}  // namespace rz::ui
