// Keys bound for the whole application, the edition's switches looked up at
// every press, and closing with Escape or "終了(ESC)".
#include <QLineEdit>

#include "study_fixture.h"

namespace rz::ui {
namespace {

using FunctionKeysTest = StudyWindowTest;

TEST_F(FunctionKeysTest, ShippedEditionIgnoresEveryOptionalKey) {
    // The first card has an explanation, a mnemonic and a topic, so a key that wrongly got through
    // would have something to show.
    open({make_card("1", "問", "答", "解説", "語呂", {"論点A"}), make_card("2", "問2", "答2")});
    type_answer("答");
    press(Qt::Key_F1);
    const std::string shiori_before = *read_text(dir() / "RodevEzoreShiori.dat");
    for (Qt::Key key : {Qt::Key_F2, Qt::Key_F3, Qt::Key_F5, Qt::Key_F6, Qt::Key_F9, Qt::Key_F10,
                        Qt::Key_F11, Qt::Key_F4, Qt::Key_F12}) {
        press(key);
    }
    EXPECT_TRUE(boxes_->shown.empty());
    // The mnemonic follows the result even in this edition; it does not hang on the switched-off
    // keys.
    EXPECT_EQ(result(), "✅ 正解！    語呂：語呂");
    EXPECT_EQ(probe().lower_mode(), "answer");
    EXPECT_EQ(lower(), "答");
    EXPECT_EQ(probe().index(), 0);
    // The text is the same as before the keys, so none of them added a bookmark line.
    EXPECT_EQ(*read_text(dir() / "RodevEzoreShiori.dat"), shiori_before);
    // Gated widgets are off: the topic button is disabled, bookmark buttons too.
    EXPECT_FALSE(probe().button("topic_button")->isEnabled());
    EXPECT_EQ(probe().topic_label()->text().toStdString(), "");
    EXPECT_FALSE(probe().button("bookmark_button")->isEnabled());
    EXPECT_FALSE(probe().button("bookmark_clear_button")->isEnabled());
    EXPECT_FALSE(probe().button("next_bookmark_button")->isEnabled());
}

TEST_F(FunctionKeysTest, SwitchesAreReadAtEveryPress) {
    profile_ = all_on_profile();
    open({make_card("1", "問", "答", "解説")});
    // F1 brings the lower area to "answer", the state from which both F2 presses below start.
    press(Qt::Key_F1);
    // The profile is changed while the window is open. A window that copied the switches at its
    // start would still toggle here and fail the next check.
    profile_.set(profile::Switch::USE_TOGGLE_ANSWER_EXPLAIN, false);
    press(Qt::Key_F2);
    EXPECT_EQ(probe().lower_mode(), "answer");
    profile_.set(profile::Switch::USE_TOGGLE_ANSWER_EXPLAIN, true);
    press(Qt::Key_F2);
    EXPECT_EQ(probe().lower_mode(), "explain");
}

TEST_F(FunctionKeysTest, AllOnStatesOfTopicAndBookmarkButtons) {
    profile_ = all_on_profile();
    open({make_card("1", "問", "答", "", "", {"論点A", "論点B"}), make_card("2", "問2", "答2")});
    EXPECT_TRUE(probe().button("topic_button")->isEnabled());
    // Of the card's two topics the label shows the first.
    EXPECT_EQ(probe().topic_label()->text().toStdString(), "論点A");
    EXPECT_TRUE(probe().button("bookmark_button")->isEnabled());
    EXPECT_FALSE(probe().button("bookmark_clear_button")->isEnabled());  // no bookmarks yet
    EXPECT_FALSE(probe().button("next_bookmark_button")->isEnabled());
    press(Qt::Key_F8);
    EXPECT_FALSE(probe().button("topic_button")->isEnabled());  // card without tags
    // The label is emptied as well, so the topic of the card before does not stay on view.
    EXPECT_EQ(probe().topic_label()->text().toStdString(), "");
}

TEST_F(FunctionKeysTest, DisabledButtonBlocksItsKey) {
    open(three_cards());
    // The answer typed next is right, so an F1 that went past the disabled button would show a
    // result and count 1.
    probe().button("check_button")->setEnabled(false);
    type_answer("東京都");
    press(Qt::Key_F1);
    EXPECT_EQ(result(), "");
    EXPECT_EQ(probe().correct_count(), 0);
}

TEST_F(FunctionKeysTest, KeysActFromAnyWindowOfTheProgram) {
    open(three_cards());
    // This window has no parent and no link to the study window, so its keys can only arrive
    // through a binding for the whole application.
    QWidget other;
    auto* edit = new QLineEdit(&other);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    other.activateWindow();
    QApplication::setActiveWindow(&other);
    ASSERT_EQ(QApplication::activeWindow(), &other);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_F8);
    EXPECT_EQ(probe().index(), 1);
    QTest::keyClick(edit, Qt::Key_F1);
    // Card 2 was just displayed and nothing was typed, and an empty answer is judged wrong.
    EXPECT_EQ(result(), "✖ 不正解");
    QTest::keyClick(edit, Qt::Key_Escape);
    QApplication::processEvents();
    // Outside a running event loop processEvents() leaves deferred deletions waiting. They are
    // sent by hand here, otherwise the pointer would not be null yet.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull());
}

TEST_F(FunctionKeysTest, EscapeDestroysTheWindowWithoutTheFinalSave) {
    open(three_cards());
    const auto ini = dir() / "MorvexLite.ini";
    // Let the start-up save happen, then make a change that schedules another.
    QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(ini), 3000);
    // The text is taken after the start-up save and before the resize, so a late save of the new
    // width would show as a difference.
    const std::string before = *read_text(ini);
    window_->resize(window_->width() + 40, window_->height());
    press(Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull());
    QTest::qWait(600);  // past the debounce: the pending save was dropped with the window
    EXPECT_EQ(*read_text(ini), before);
}

TEST_F(FunctionKeysTest, RecordWritesQueuedBehindTheWindowLandWhenItGoesAtOnce) {
    open(three_cards());
    type_answer("東京都");
    press(Qt::Key_F1);
    press(Qt::Key_F8);
    type_answer("違う");
    // No display follows this judgement, only Escape, so its log line has to reach the disk while
    // the window goes away.
    press(Qt::Key_F1);
    press(Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(window_.isNull());
    // Read straight from disk: no window is left to wait for.
    EXPECT_EQ(ui::read_text(log_path()),
              "2025-01-31 08:05:09\t1\tOK\t日本の首都は？\n"
              "2025-01-31 08:05:09\t2\tNG\t富士山の高さは？\n");
    const auto last = ui::read_text(dir() / "RodevEzoreLastPosition.dat");
    ASSERT_TRUE(last.has_value());
    // F8 had displayed card 2, so the position written last carries its number.
    EXPECT_NE(last->find(",基礎,2,"), std::string::npos) << *last;
}

TEST_F(FunctionKeysTest, ExitButtonDestroysTheWindowWithoutSaving) {
    open(args_for(three_cards()), false);
    window_->show();
    QTest::mouseClick(probe().button("exit_button"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull());
    // The wait outlasts the delay of the start-up save. The click came before that save was due,
    // so the file must not appear at all; a slow step before the click could let it be written.
    QTest::qWait(600);
    EXPECT_FALSE(std::filesystem::exists(dir() / "MorvexLite.ini"));
}

}  // namespace
}  // namespace rz::ui
