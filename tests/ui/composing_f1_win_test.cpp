// F1 while an input method composes in the answer box, on Windows: the key
// messages are posted to the window as the system delivers a keyboard's, so
// they go the way a real key would (the native event filter first, then Qt).
// No input method runs under test: the composition is shown with an input
// method event, and F1 arrives as the plain key message an input method
// passes on. What an input method makes of F1 itself (VK_PROCESSKEY, the
// real key behind it from ImmGetVirtualKey) needs a real one.
#include <windows.h>

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <algorithm>

#include "study_fixture.h"
#include "ui/composing_f1.h"

namespace rz::ui {
namespace {

// Counts the key presses that reach Qt.
class KeySpy final : public QObject {
  public:
    int presses(int key) const {
        return static_cast<int>(std::count(seen_.begin(), seen_.end(), key));
    }

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::ShortcutOverride && !static_cast<QKeyEvent*>(e)->isAutoRepeat())
            seen_.push_back(static_cast<QKeyEvent*>(e)->key());
        return false;
    }

  private:
    std::vector<int> seen_;
};

class ComposingF1Test : public StudyWindowTest {
  protected:
    void SetUp() override { qApp->installEventFilter(&spy_); }
    void TearDown() override {
        qApp->removeEventFilter(&spy_);
        StudyWindowTest::TearDown();
    }

    void compose(const QString& text) {
        QPlainTextEdit* box = probe().answer_box();
        box->setFocus();
        QInputMethodEvent e(text, {});
        QApplication::sendEvent(box, &e);
        ASSERT_TRUE(ComposingF1Filter::is_composing(*box));
    }

    // A key press and release posted to the window, as the system posts them.
    void key(UINT vk) {
        const HWND target = reinterpret_cast<HWND>(window_->winId());
        const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
        PostMessageW(target, WM_KEYDOWN, vk, static_cast<LPARAM>(1 | (scan << 16)));
        PostMessageW(target, WM_KEYUP, vk, static_cast<LPARAM>(1 | (scan << 16) | (3u << 30)));
    }

    void activate() {
        window_->activateWindow();
        QApplication::setActiveWindow(window_);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_, 1000));
    }

    KeySpy spy_;
};

workbook::CardList one_card() {
    return {make_card("Q001", "「ねこ」をひらがなで", "ねこ")};
}

TEST_F(ComposingF1Test, F1WhileComposingJudgesTheComposedTextAndNeverReachesTheInputMethod) {
    open(one_card());
    activate();
    compose(QString::fromUtf8("ねこ"));
    key(VK_F1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe().checked(); }, 2000));
    EXPECT_EQ(result(), "✅ 正解！");
    EXPECT_EQ(probe().answer_box()->toPlainText().toStdString(), "ねこ");  // committed once
    EXPECT_FALSE(ComposingF1Filter::is_composing(*probe().answer_box()));
    QTest::qWait(100);
    EXPECT_EQ(spy_.presses(Qt::Key_F1), 0);
}

TEST_F(ComposingF1Test, F1WithoutCompositionTakesTheShortcutWay) {
    open(one_card());
    activate();
    probe().answer_box()->setFocus();
    QTest::keyClicks(probe().answer_box(), "neko");
    key(VK_F1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe().checked(); }, 2000));
    EXPECT_GT(spy_.presses(Qt::Key_F1), 0);
    EXPECT_EQ(result().rfind("✖ 不正解", 0), 0u) << result();
}

// The input method's own keys during composition (F6-F10 convert) are left
// to it. (F1 with a modifier is not posted here: the modifiers are read from
// the system's key state, which a posted message does not carry.)
TEST_F(ComposingF1Test, OtherKeysWhileComposingAreLeftToTheInputMethod) {
    const struct {
        UINT vk;
        int qt_key;
    } cases[] = {
        {VK_F6, Qt::Key_F6},
        {VK_F8, Qt::Key_F8},
    };
    open(one_card());
    activate();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qt_key);
        const int before = spy_.presses(c.qt_key);
        compose(QString::fromUtf8("ねこ"));
        key(c.vk);
        EXPECT_TRUE(QTest::qWaitFor([&] { return spy_.presses(c.qt_key) > before; }, 2000));
        EXPECT_FALSE(probe().checked());
    }
}

}  // namespace
}  // namespace rz::ui
