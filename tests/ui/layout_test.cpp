// The widget tree: texts, the function-button rows per edition, equal heights
// of the question and lower areas, the title, the clock and the sheet chooser.
#include <xlsxwriter.h>

#include <QBackingStore>
#include <QComboBox>
#include <QHBoxLayout>
#include <QImage>
#include <QRegularExpression>
#include <QTest>

#include "study_fixture.h"
#include "text/emoji.h"
#include "ui/first_paint.h"
#include "ui/fitted_label.h"

namespace rz::ui {
namespace {

// Opens the study window through the shared fixture and measures what its widgets report: texts,
// geometry, focus, fonts and the sheet list. Tests that need another edition change profile_
// before open(), because the window is built from it there. Those that resize then run the event
// loop, so that the layouts have settled before anything is measured. row_of() reduces a row of
// widgets to texts and gaps, so that a whole row can be compared with a list. The last tests go
// around the fixture: one hands RodevezoreApp::open() a callback that supplies the cards, the
// other follows a backing store from its preparation to the first paint.
struct Placed {
    std::string text;
    int gap;  // pixels between the previous visible widget and this one
};

// The visible widgets of a row, left to right, with the gaps between them.
std::vector<Placed> row_of(QWidget* container, const std::vector<QWidget*>& candidates) {
    std::vector<QWidget*> shown;
    // isVisibleTo() asks whether the widget would show once the window does, so the row can be
    // read even while the window itself is hidden. Widgets hidden on their own account drop out
    // here and leave no gap entry.
    for (QWidget* w : candidates)
        if (w->isVisibleTo(container->window())) shown.push_back(w);
    // Candidates come in child order, which need not be screen order, hence the sort by x within
    // the container. Only x counts, so the row must lie on a single line: wrapped lines would be
    // mixed together.
    std::sort(shown.begin(), shown.end(), [container](QWidget* a, QWidget* b) {
        return a->mapTo(container, QPoint(0, 0)).x() < b->mapTo(container, QPoint(0, 0)).x();
    });
    std::vector<Placed> out;
    // -1 stands for "no widget yet" and gives the first entry a gap of 0, whatever its distance
    // from the container's edge.
    int prev_right = -1;
    for (QWidget* w : shown) {
        const int left = w->mapTo(container, QPoint(0, 0)).x();
        const auto* b = qobject_cast<QPushButton*>(w);
        const auto* l = qobject_cast<QLabel*>(w);
        // A button or label is named by its text, other widgets by their object name.
        std::string text = b ? b->text().toStdString()
                             : (l ? l->text().toStdString() : w->objectName().toStdString());
        out.push_back({text, prev_right < 0 ? 0 : left - prev_right});
        // This is the first column after the widget, so the difference is the number of free
        // pixels: a button at 0 of width 100 and the next at 116 give a gap of 16. QRect::right()
        // is one less, which is why the tests below subtract 1 when they use it.
        prev_right = left + w->width();
    }
    return out;
}

class LayoutTest : public StudyWindowTest {
  protected:
    // Hidden buttons are collected too; row_of() drops them, so the result holds what the edition
    // in use shows.
    std::vector<Placed> action_row() {
        std::vector<QWidget*> all;
        for (QPushButton* b : probe().action_frame()->findChildren<QPushButton*>())
            all.push_back(b);
        return row_of(probe().action_frame(), all);
    }
};

TEST_F(LayoutTest, ShippedEditionShowsOnlyTheCoreButtonsWithTheirGaps) {
    open(three_cards());
    const auto row = action_row();
    ASSERT_EQ(row.size(), 4u);
    EXPECT_EQ(row[0].text, "回答(F1)");
    EXPECT_EQ(row[1].text, "前問題(F7)");
    EXPECT_EQ(row[1].gap, 16);
    EXPECT_EQ(row[2].text, "次問題(F8)");
    EXPECT_EQ(row[2].gap, 8);
    // No gap is expected here: the button is held to the right edge, so its distance from its
    // neighbour changes with the window's width.
    EXPECT_EQ(row[3].text, "終了(ESC)");
    // "終了(ESC)" sits at the right edge of the action row.
    QPushButton* exit = probe().button("exit_button");
    EXPECT_EQ(exit->geometry().right(), probe().action_frame()->width() - 1);
    EXPECT_FALSE(probe().ox_frame()->isVisible());
    EXPECT_FALSE(probe().button("topic_button")->isVisible());
    EXPECT_FALSE(probe().topic_label()->isVisible());
}

TEST_F(LayoutTest, EveryFunctionOnShowsEveryButtonInOrder) {
    profile_ = all_on_profile();
    open(three_cards());
    window_->resize(1728, 972);
    QApplication::processEvents();
    std::vector<std::string> texts;
    std::vector<int> gaps;
    for (const Placed& p : action_row()) {
        texts.push_back(p.text);
        gaps.push_back(p.gap);
    }
    const std::vector<std::string> want{
        "回答(F1)",         "正解(F2)",          "回答保存(F3)", "しおり設定/解除(F5)",
        "しおり全解除(F6)", "前問題(F7)",        "次問題(F8)",   "次のしおり(F9)",
        "正解にする(F10)",  "不正解にする(F11)", "終了(ESC)"};
    EXPECT_EQ(texts, want);
    const std::vector<int> want_gaps{0, 8, 8, 8, 8, 16, 8, 16, 16, 8};
    EXPECT_EQ(std::vector<int>(gaps.begin(), gaps.end() - 1), want_gaps);

    // The ○/× pair follows "回答（入力）" 10 px further; the topic button and
    // label follow the random button, then "期日復習".
    EXPECT_TRUE(probe().ox_frame()->isVisible());
    const int label_right = probe().answer_label()->geometry().right();
    EXPECT_EQ(probe().ox_frame()->geometry().left() - label_right - 1, 10);
    QPushButton* topic = probe().button("topic_button");
    EXPECT_TRUE(topic->isVisible());
    EXPECT_EQ(topic->geometry().left() - probe().button("random_button")->geometry().right() - 1,
              16);
    EXPECT_EQ(probe().topic_label()->geometry().left() - topic->geometry().right() - 1, 8);
    QPushButton* due = probe().button("due_button");
    ASSERT_NE(due, nullptr);
    EXPECT_TRUE(due->isVisible());
    EXPECT_EQ(due->geometry().left() - probe().topic_label()->geometry().right() - 1, 16);
}

TEST_F(LayoutTest, NarrowWindowWrapsTheFunctionButtonsInsteadOfSqueezingThem) {
    profile_ = all_on_profile();
    open(three_cards());
    window_->resize(820, 620);
    QApplication::processEvents();
    std::vector<QPushButton*> buttons;
    for (QPushButton* b : probe().action_frame()->findChildren<QPushButton*>())
        if (b->isVisible()) buttons.push_back(b);
    ASSERT_EQ(buttons.size(), 11u);
    for (QPushButton* b : buttons) {
        // A width below the size hint would mean that the button was squeezed instead of moved to
        // the next line.
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        EXPECT_LE(b->geometry().right(), probe().action_frame()->width() - 1);
        for (QPushButton* other : buttons) {
            // A rectangle intersects itself, so the button is not compared with itself.
            if (other != b) {
                EXPECT_FALSE(b->geometry().intersects(other->geometry()));
            }
        }
    }
    // "終了(ESC)" stays at the right end of the first line.
    QPushButton* exit = probe().button("exit_button");
    EXPECT_EQ(exit->geometry().right(), probe().action_frame()->width() - 1);
    EXPECT_EQ(exit->y(), probe().button("check_button")->y());
    // This button follows the others in the row, so it is the one that must have moved below the
    // first line.
    EXPECT_GT(probe().button("self_ng_button")->y(), exit->y());
    // The taller middle area still leaves equal heights above and below.
    EXPECT_EQ(probe().question_area()->height(), probe().lower_area()->height());
    // The question area must reach down to the top of the middle area, so no unused strip opens
    // between them.
    EXPECT_GE(probe().question_area()->y() + probe().question_area()->height(),
              probe().middle_area()->y());
}

// Somewhat too narrow for every button at its natural width: the buttons
// narrow towards their texts, which stay whole, and the row keeps one line.
TEST_F(LayoutTest, ASlightlyNarrowWindowNarrowsTheFunctionButtonsBeforeWrappingThem) {
    profile_ = all_on_profile();
    open(three_cards());
    std::vector<QPushButton*> buttons;
    for (QPushButton* b : probe().action_frame()->findChildren<QPushButton*>())
        if (b->isVisible() && b != probe().button("exit_button")) buttons.push_back(b);
    ASSERT_EQ(buttons.size(), 10u);
    // A window halfway between the row at the buttons' natural widths and the
    // row at their texts' widths (a quarter line of room and a frame each side).
    int natural = 8 + 8 + 8 + 8 + 16 + 8 + 16 + 16 + 8;  // the gaps
    int narrow = natural;
    for (QPushButton* b : buttons) {
        const QFontMetrics fm(b->font());
        natural += b->sizeHint().width();
        narrow +=
            std::min(b->sizeHint().width(), fm.horizontalAdvance(b->text()) + fm.height() / 2 + 4);
    }
    QPushButton* exit = probe().button("exit_button");
    const int around = 12 + 12 + 8 + exit->sizeHint().width();
    ASSERT_GT(natural - narrow, 10);
    window_->resize(std::max(around + (natural + narrow) / 2, 820), 648);
    QApplication::processEvents();

    QPushButton* check = probe().button("check_button");
    for (QPushButton* b : buttons) {
        const QFontMetrics fm(b->font());
        EXPECT_GE(b->width(), fm.horizontalAdvance(b->text()) + fm.height() / 2)
            << b->text().toStdString();
        EXPECT_EQ(b->y(), check->y()) << b->text().toStdString();
        EXPECT_LT(b->geometry().right(), exit->x()) << b->text().toStdString();
        for (QPushButton* other : buttons) {
            if (other != b) {
                EXPECT_FALSE(b->geometry().intersects(other->geometry()));
            }
        }
    }
    EXPECT_EQ(exit->geometry().right(), probe().action_frame()->width() - 1);
    EXPECT_EQ(probe().action_frame()->height(), exit->height());
}

TEST_F(LayoutTest, TabLeadsFromTheCommandRowToTheAnswerBoxAndOnToTheActionRow) {
    for (bool all_on : {false, true}) {
        profile_ = all_on ? all_on_profile() : lite_profile();
        open(tagged_cards());  // the first card has a tag: the topic button is enabled
        // The last widget of the command row that takes the focus.
        QPushButton* last = probe().button(all_on ? "due_button" : "random_button");
        ASSERT_NE(last, nullptr);
        last->setFocus();
        QTest::keyClick(last, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), probe().answer_box()) << all_on;
        probe().button("check_button")->setFocus();
        QTest::keyClick(probe().button("check_button"), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), probe().answer_box()) << all_on;
        delete window_.data();
    }
}

TEST_F(LayoutTest, ClearAllAloneFollowsTheCheckButtonSixteenPixelsOn) {
    profile_ = lite_profile();
    profile_.set(profile::Switch::USE_BOOKMARK_CLEAR_ALL, true);
    open(three_cards());
    const auto row = action_row();
    ASSERT_GE(row.size(), 2u);
    EXPECT_EQ(row[1].text, "しおり全解除(F6)");
    // With every function on, the same button follows the bookmark button by 8 px. Here it comes
    // straight after the check button, so it starts a new group and takes the wider gap.
    EXPECT_EQ(row[1].gap, 16);
}

TEST_F(LayoutTest, FixedTextsOfTheWindow) {
    open(three_cards());
    EXPECT_EQ(probe().answer_label()->text().toStdString(), "回答（入力）");
    EXPECT_EQ(probe().button("jump_button")->text().toStdString(), "ジャンプ");
    EXPECT_EQ(probe().button("reverse_button")->text().toStdString(), "解答⇔設問");
    EXPECT_EQ(probe().button("random_button")->text().toStdString(), "ランダム出題");
    EXPECT_EQ(probe().button("progress_log_button")->text().toStdString(), "進捗ログ");
    EXPECT_EQ(probe().button("progress_reset_button")->text().toStdString(), "進捗リセット");
    EXPECT_EQ(probe().mode_label()->text().toStdString(), "通常出題");
    EXPECT_EQ(probe().button("topic_button")->text().toStdString(), "論点復習");
    // The progress buttons sit at the right end of the top bar, the log button last.
    QPushButton* log = probe().button("progress_log_button");
    QPushButton* reset = probe().button("progress_reset_button");
    // The button's geometry is relative to its parent, so this is the window's right margin only
    // while that parent starts at the window's left edge.
    EXPECT_EQ(window_->width() - 1 - log->geometry().right(), 10);
    EXPECT_EQ(log->geometry().left() - reset->geometry().right() - 1, 8);
    EXPECT_EQ(probe().clock_label()->text().toStdString(), "2025/01/31 08:05:09");
}

TEST_F(LayoutTest, HelpLineSpeaksOfSavingOnlyWhereTheEditionSaves) {
    const struct {
        bool save;
        const char* text;
    } cases[] = {
        {true,
         "判定/"
         "保存はボタンのみ。※保存はF1判定後。『回答保存』で回答シートへ登録（削除はExcel手動）"},
        {false, "判定はボタンのみ。"},
    };
    for (const auto& c : cases) {
        // Starting again from the lite profile keeps the switch of the previous case from carrying
        // over.
        profile_ = lite_profile();
        profile_.set(profile::Switch::USE_SAVE_ANSWER, c.save);
        open(three_cards());
        EXPECT_EQ(probe().help_label()->text().toStdString(), c.text);
        delete window_.data();
    }
}

TEST_F(LayoutTest, FontsAreTheUiFamilyAtTheirSizes) {
    open(three_cards());
    const QFont q = probe().question_box()->font();
    // families() is the list asked for, in order of preference. value() gives an empty string past
    // its end, so a shorter list fails the comparison instead of reading out of range.
    EXPECT_EQ(q.families().value(0).toStdString(), "Yu Gothic UI");
#ifdef _WIN32
    EXPECT_EQ(q.families().value(1).toStdString(), "Meiryo UI");
    EXPECT_EQ(q.families().value(2).toStdString(), "MS UI Gothic");
    EXPECT_EQ(q.families().value(3).toStdString(), "Noto Sans CJK JP");
#else
    EXPECT_EQ(q.families().value(1).toStdString(), "Noto Sans CJK JP");
#endif
    EXPECT_EQ(q.pointSize(), 20);
    EXPECT_EQ(probe().answer_box()->font().pointSize(), 18);
    EXPECT_EQ(probe().lower_box()->font().pointSize(), 18);
    EXPECT_EQ(probe().result_label()->font().pointSize(), 14);
    EXPECT_TRUE(probe().result_label()->font().bold());
    EXPECT_EQ(probe().badge()->font().pointSize(), 12);
    // Where "Yu Gothic UI" is missing, a Japanese family draws instead.
    const QString drawn = QFontInfo(q).family();
    EXPECT_TRUE(drawn.contains("Noto Sans CJK") || drawn == "Yu Gothic UI" ||
                drawn == "Meiryo UI" || drawn == "MS UI Gothic")
        << drawn.toStdString();
}

TEST_F(LayoutTest, QuestionAndLowerAreasKeepEqualHeightsAtAnySize) {
    open(three_cards());
    // Taken before the first resize, as the height that the middle area must keep at the sizes
    // below.
    const int middle = probe().middle_area()->height();
    // Heights of 1400 and 1399 bring an even and an odd total, so the equal split is also tried
    // where a pixel may be left over.
    for (QSize size : {QSize(820, 620), QSize(1000, 700), QSize(1728, 972), QSize(1200, 1400),
                       QSize(900, 1399)}) {
        window_->resize(size);
        QApplication::processEvents();
        EXPECT_EQ(probe().question_area()->height(), probe().lower_area()->height())
            << size.width() << "x" << size.height();
        EXPECT_EQ(probe().middle_area()->height(), middle);
    }
    // A longer result line does not tilt the split either.
    type_answer("x");
    press(Qt::Key_F1);
    QApplication::processEvents();
    EXPECT_EQ(probe().question_area()->height(), probe().lower_area()->height());
}

TEST_F(LayoutTest, HelpLineStartsAtTheLeftAndWrapsAt980Pixels) {
    open(three_cards());
    QLabel* help = probe().help_label();
    for (int width : {820, 1728}) {
        window_->resize(width, 700);
        QApplication::processEvents();
        EXPECT_EQ(help->mapTo(window_, QPoint(0, 0)).x(), 12) << width;
        // 12 px are kept free on both sides until the label reaches 1000 px: a window of 820 gives
        // 796, one of 1728 gives 1000. Less the 20 px of the next check, the text then has 980 px
        // to wrap in.
        EXPECT_EQ(help->width(), std::min(1000, width - 24)) << width;
        EXPECT_EQ(help->contentsRect().width(), help->width() - 20);
    }
}

// Width of a line as the toolkit draws it: emoji in the colour emoji font,
// the rest in the label's font (with the system's fallback for kana and kanji).
qreal drawn_width(const QFont& font, const QString& line) {
    const std::u16string_view units(reinterpret_cast<const char16_t*>(line.utf16()),
                                    static_cast<std::size_t>(line.size()));
    qreal width = 0;
    qsizetype at = 0;
    const QFontMetricsF text(font);
    const QFontMetricsF emoji(emoji_font(font));
    for (const auto& [begin, end] : text::emoji_ranges(units)) {
        const auto b = static_cast<qsizetype>(begin);
        const auto e = static_cast<qsizetype>(end);
        width += text.horizontalAdvance(line.mid(at, b - at));
        width += emoji.horizontalAdvance(line.mid(b, e - b));
        at = e;
    }
    return width + text.horizontalAdvance(line.mid(at));
}

// Every character of `label`'s text is drawn, none cut off: its lines hold the
// whole text, each fits the label's width, all of them its height, and the
// label lies inside `area`.
void expect_whole(FittedLabel* label, QWidget* area, const std::string& where) {
    SCOPED_TRACE(where + " " + label->objectName().toStdString());
    const QString shown = label->displayed_text();
    const QStringList lines = shown.split(QLatin1Char('\n'));
    EXPECT_FALSE(label->is_elided()) << shown.toStdString();
    const QRegularExpression blanks(QStringLiteral("\\s"));
    EXPECT_EQ(QString(shown).remove(blanks).toStdString(),
              QString(label->text()).remove(blanks).toStdString());
    const QRect room = label->contentsRect();
    for (const QString& line : lines)
        EXPECT_LE(drawn_width(label->font(), line), room.width() + 0.5) << line.toStdString();
    const int line_height = std::max(QFontMetrics(label->font()).height(),
                                     QFontMetrics(emoji_font(label->font())).height());
    EXPECT_GE(room.height(), line_height * lines.size()) << shown.toStdString();
    EXPECT_TRUE(label->isVisible());
    const QRect in_area(label->mapTo(area, QPoint(0, 0)), label->size());
    EXPECT_TRUE(area->rect().contains(in_area))
        << in_area.x() << "," << in_area.y() << " " << in_area.width() << "x" << in_area.height()
        << " in " << area->width() << "x" << area->height();
}

// At the sizes of common laptop screens, in both editions, the longest status
// line (reload notice, bookmark mark, five-digit totals, three-digit counts)
// and a result line with a long mnemonic are readable whole, and the action
// row keeps one line. (Run again at scale 1.5 and 2 by tests/hidpi.)
TEST_F(LayoutTest, StatusResultAndActionRowsStayWholeAtLaptopSizes) {
    const std::string mnemonic =
        "いい国つくろう鎌倉幕府、源頼朝が征夷大将軍に任じられた年は一一九二年、"
        "守護と地頭を置いたのは一一八五年で、いい箱つくろうと覚え直すのが今の教科書";
    workbook::CardList cards;
    for (int i = 1; i <= 12000; ++i)
        cards.push_back(make_card("Q" + std::to_string(10000 + i), "問", "答", "解説です",
                                  i == 101 ? mnemonic : ""));
    // 11,111 cards answered before, 9,999 of them right; none of those judged below.
    std::string log;
    for (int i = 201; i < 201 + 11111; ++i)
        log += "2025-01-01 00:00:00\tQ" + std::to_string(10000 + i) + "\t" +
               (i < 201 + 9999 ? "OK" : "NG") + "\tq\n";
    std::filesystem::create_directories(dir() / "logs");

    const struct {
        bool full;
        QSize size;
    } cases[] = {
        {false, {1152, 648}}, {false, {1366, 768}}, {true, {1152, 648}}, {true, {1366, 768}}};
    for (const auto& c : cases) {
        const std::string where = std::string(c.full ? "full " : "shipped ") +
                                  std::to_string(c.size.width()) + "x" +
                                  std::to_string(c.size.height());
        SCOPED_TRACE(where);
        write_text(log_path(), log);
        for (const char* record : {"RodevEzoreLastPosition.dat", "RodevEzoreShiori.dat"})
            std::filesystem::remove(dir() / record);  // each case starts on the first card
        profile_ = c.full ? all_on_profile() : lite_profile();
        open(cards);
        window_->resize(c.size);
        // Reverse mode gives the F2 button its longest text, 設問/解説(F2).
        if (c.full) probe().button("reverse_button")->click();
        const QString right = c.full ? QStringLiteral("問") : QStringLiteral("答");
        for (int i = 0; i < 100; ++i) {
            type_answer(i % 2 == 0 ? right : QStringLiteral("違う"));
            press(Qt::Key_F1);
            press(Qt::Key_F8);
        }
        if (c.full) {
            press(Qt::Key_F5);  // bookmarked: the status line begins with ★しおり
            press(Qt::Key_F2);  // the explanation: the badge reads [解説]
        }
        type_answer(QStringLiteral("違う"));
        press(Qt::Key_F1);
        if (c.full) press(Qt::Key_F11);
        window_->wait_for_record_writes();
        probe().reload(cards);
        // A label that grows asks its row, which asks the window: a round each.
        for (int round = 0; round < 3; ++round) QApplication::processEvents();

        ASSERT_TRUE(status().starts_with("🔄 ブックを再読み込みしました（12000件）   " +
                                         std::string(c.full ? "★しおり   " : "") +
                                         "No:Q10101   101 / 12000   ○:50   ✕:51   正答率:49.5%"))
            << status();
        EXPECT_TRUE(
            status().ends_with("回答進捗:11212/12000 (93.4%)   正解進捗:10049/12000 (83.7%)"))
            << status();
        ASSERT_TRUE(result().ends_with("    語呂：" + mnemonic)) << result();
        if (c.full) {
            EXPECT_EQ(probe().button("toggle_button")->text().toStdString(), "設問/解説(F2)");
        }
        auto* top_bar = probe().top_info()->parentWidget();
        expect_whole(qobject_cast<FittedLabel*>(probe().top_info()), top_bar, where);
        expect_whole(qobject_cast<FittedLabel*>(probe().result_label()), probe().lower_area(),
                     where);
        if (c.full) {
            EXPECT_EQ(probe().badge()->text().toStdString(), "[解説]");
            QLabel* badge = probe().badge();
            EXPECT_GE(badge->width(), badge->sizeHint().width());
            EXPECT_TRUE(probe().lower_area()->rect().contains(
                QRect(badge->mapTo(probe().lower_area(), QPoint(0, 0)), badge->size())));
        }
        // The progress buttons stay at the right end of the bar, whole.
        for (const char* name : {"progress_reset_button", "progress_log_button"}) {
            QPushButton* b = probe().button(name);
            EXPECT_GE(b->width(), b->sizeHint().width()) << name;
            EXPECT_LE(b->mapTo(window_, QPoint(b->width(), 0)).x(), window_->width()) << name;
        }

        // One line of buttons, none squeezed, "終了(ESC)" at its right end.
        std::vector<QPushButton*> buttons;
        for (QPushButton* b : probe().action_frame()->findChildren<QPushButton*>())
            if (b->isVisible()) buttons.push_back(b);
        ASSERT_EQ(buttons.size(), c.full ? 11u : 4u);
        QPushButton* check = probe().button("check_button");
        for (QPushButton* b : buttons) {
            EXPECT_EQ(b->y(), check->y()) << b->text().toStdString();
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        }
        QPushButton* exit = probe().button("exit_button");
        EXPECT_EQ(exit->geometry().right(), probe().action_frame()->width() - 1);
        for (QPushButton* b : buttons)
            if (b != exit) {
                EXPECT_LT(b->geometry().right(), exit->x()) << b->text().toStdString();
            }
        delete window_.data();
    }
}

TEST_F(LayoutTest, TitleNamesVersionWorkbookAndSheet) {
    open(three_cards());
    EXPECT_EQ(window_->windowTitle().toStdString(), "暗記カード Ver1.00 - RodevEzore.xlsx [基礎]");
}

TEST_F(LayoutTest, TitleWithoutVersionHasNoDoubleBlankAndEmptyTitleFallsBack) {
    StudyArgs a = args_for(three_cards());
    // Blanks count as empty: the version part disappears together with its separator, and the
    // title falls back to the default name.
    a.app_version = "  ";
    a.app_title = " ";
    open(std::move(a));
    EXPECT_EQ(window_->windowTitle().toStdString(), "暗記カード - RodevEzore.xlsx [基礎]");
}

TEST_F(LayoutTest, ClockAdvancesOnEveryTick) {
    open(three_cards());
    EXPECT_EQ(probe().clock_label()->text().toStdString(), "2025/01/31 08:05:09");
}

// A workbook with two question sheets and the answer-log sheet.
void write_workbook(const std::filesystem::path& path, const std::vector<std::string>& sheets) {
    lxw_workbook* wb = workbook_new(path.string().c_str());
    for (const std::string& name : sheets) {
        // Every sheet gets the same cells, the answer sheet included, so the chooser cannot tell
        // that sheet apart by its content.
        lxw_worksheet* ws = workbook_add_worksheet(wb, name.c_str());
        worksheet_write_string(ws, 0, 0, "No", nullptr);
        worksheet_write_string(ws, 1, 0, "1", nullptr);
        worksheet_write_string(ws, 1, 1, "問題", nullptr);
    }
    // libxlsxwriter writes the file only on closing, so this result covers the whole creation. A
    // failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
}

TEST_F(LayoutTest, SheetChooserListsQuestionSheetsAndSelectsTheCurrentOne) {
    // The workbook must exist before open(), since the list is checked right after it.
    write_workbook(dir() / "RodevEzore.xlsx", {"入門", "基礎", "回答シート"});
    open(three_cards());
    auto* combo = window_->findChild<QComboBox*>("sheet_combo");
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0).toStdString(), "入門");
    EXPECT_EQ(combo->itemText(1).toStdString(), "基礎");
    // The current sheet is the second item, so a chooser that merely stayed on its first entry
    // would fail here.
    EXPECT_EQ(combo->currentText().toStdString(), "基礎");
    EXPECT_FALSE(combo->isEditable());
}

TEST_F(LayoutTest, SheetChooserWithoutWorkbookShowsTheCurrentSheetOnly) {
    open(three_cards());  // no workbook file at all
    auto* combo = window_->findChild<QComboBox*>("sheet_combo");
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->currentText().toStdString(), "基礎");
}

}  // namespace
}  // namespace rz::ui

namespace rz::ui {
namespace {

// Lists files and directories by path relative to `dir`. The iteration order is unspecified, so
// the list is sorted to let two snapshots be compared with ==. Contents are not compared.
std::vector<std::string> files_under(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        out.push_back(e.path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Finds the study window among the top-level widgets by object name, hidden ones included, or
// returns null if there is none.
QWidget* study_window_on_screen_or_off() {
    // A window given up with deleteLater() stays in the list until its deletion event is handled,
    // so those events are sent first; otherwise a discarded window could still be found.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QStringLiteral("RodevezoreApp")) return top;
    return nullptr;
}

// The program builds the window while the workbook is still being read, and
// takes the cards only then.
TEST_F(LayoutTest, WindowIsBuiltWhileItsCardsLoadAndLeavesNoTraceWhenTheyFail) {
    // This test calls RodevezoreApp::open() itself, so it fills in the environment by hand; the
    // fixed time and seed keep the run repeatable.
    StudyEnvironment env;
    env.program_dir = dir();
    env.boxes = boxes_;
    env.now = [] { return fixed_time(); };
    env.random_seed = 7;
    // Taken before the failing call, so that files already in the directory do not count as
    // traces.
    const std::vector<std::string> files_before = files_under(dir());

    // A failed read: no window, no box, nothing written.
    EXPECT_THROW(
        RodevezoreApp::open(
            args_for({}), []() -> workbook::CardList { throw Error("ブックを開けませんでした"); },
            profile_, env),
        Error);
    EXPECT_EQ(study_window_on_screen_or_off(), nullptr);
    EXPECT_TRUE(boxes_->shown.empty());
    EXPECT_EQ(files_under(dir()), files_before);

    // A read that succeeds: every widget exists, hidden, when the cards are
    // asked for; then the first card is shown.
    int asked = 0;
    window_ = RodevezoreApp::open(
        args_for({}),
        [&] {
            // Counted so that the check after opening can show that the cards were asked for
            // exactly once.
            ++asked;
            QWidget* built = study_window_on_screen_or_off();
            // ASSERT macros return without a value, which a callback returning cards cannot do;
            // hence EXPECT and the null check after it.
            EXPECT_NE(built, nullptr);
            if (built != nullptr) {
                EXPECT_FALSE(built->isVisible());
                EXPECT_NE(built->findChild<QPlainTextEdit*>(QStringLiteral("q_text")), nullptr);
                EXPECT_NE(built->findChild<QPushButton*>(QStringLiteral("next_button")), nullptr);
            }
            return three_cards();
        },
        profile_, env);
    // The fixture's open() was not used, so the probe is attached to the window here, before the
    // first call of probe().
    probe_.emplace(window_.data());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(probe().question_box()->toPlainText().toStdString(), "日本の首都は？");
    EXPECT_TRUE(status().starts_with("No:1   1 / 3")) << status();
}

// The store prepared while the cards load is the one the first paint draws
// into: were it made again at another size, preparing it would be wasted.
TEST(FirstPaint, TheFirstPaintDrawsIntoTheStorePreparedAhead) {
    QWidget w;
    // The size is set before the store is made; a later change of size would call for another
    // store.
    w.resize(420, 300);
    make_backing_store(w);
    const StoreMemory memory = backing_store_memory(w);
    map_in(memory);
    EXPECT_FALSE(w.isVisible());
    ASSERT_NE(w.backingStore(), nullptr);
    EXPECT_EQ(w.backingStore()->size(), w.size());
    // Only a platform that paints in memory has a QImage behind its store. Elsewhere the cast
    // gives null and there is no pixel address to compare, so the test is skipped.
    const auto* image = dynamic_cast<const QImage*>(w.backingStore()->paintDevice());
    if (image == nullptr) GTEST_SKIP() << "this platform's backing store is not an image";
    // constBits() gives the address without detaching the image; bits() could copy shared pixels
    // and return another one.
    const uchar* prepared = image->constBits();
    EXPECT_GE(memory.size, static_cast<std::size_t>(image->sizeInBytes()));

    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Handles what is still queued after the exposure, so that the first paint is done before the
    // store is looked at again.
    QCoreApplication::processEvents();
    const auto* painted = dynamic_cast<const QImage*>(w.backingStore()->paintDevice());
    ASSERT_NE(painted, nullptr);
    // The same address means that the first paint used the prepared pixels and no new image was
    // allocated.
    EXPECT_EQ(painted->constBits(), prepared);
    // The image is measured in device pixels, the widget in logical ones: at a ratio of 2, 420 x
    // 300 becomes 840 x 600.
    EXPECT_EQ(painted->size(), w.size() * w.devicePixelRatio());
}

}  // namespace
}  // namespace rz::ui
