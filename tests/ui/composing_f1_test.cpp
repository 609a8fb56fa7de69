// F1 pressed on the X server while an input method composes in the answer box:
// the key is taken before the input context would see it, and the composed
// text is judged. Keys arrive as real X events sent to the window, so they go
// the way a keyboard's would (the native event filter first, then Qt).
// Needs the xcb platform (the window tests run under Xvfb).
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <algorithm>

#include "study_fixture.h"
#include "ui/composing_f1.h"

namespace rz::ui {
namespace {

constexpr std::uint32_t kKeysymF1 = 0xffbe;
constexpr std::uint32_t kKeysymF6 = 0xffc3;
constexpr std::uint32_t kKeysymF8 = 0xffc5;

// Counts the key presses that reach Qt (an input method keeps what it filters).
class KeySpy final : public QObject {
  public:
    // ShortcutOverride events for `key` (sent up the focus chain: several per press).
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
    void SetUp() override {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11) GTEST_SKIP() << "needs the xcb platform";
        connection_ = x11->connection();
        qApp->installEventFilter(&spy_);
    }
    void TearDown() override {
        qApp->removeEventFilter(&spy_);
        StudyWindowTest::TearDown();
    }

    // The answer box shows `text` as pre-edit text, as an input method does.
    void compose(const QString& text) {
        QPlainTextEdit* box = probe().answer_box();
        box->setFocus();
        QInputMethodEvent e(text, {});
        QApplication::sendEvent(box, &e);
        ASSERT_TRUE(ComposingF1Filter::is_composing(*box));
    }

    // A key press and release sent by the X server to the window.
    void x_key(std::uint32_t keysym, std::uint16_t state = 0) {
        const auto codes = ComposingF1Filter::keycodes_for(connection_, keysym);
        ASSERT_FALSE(codes.empty());
        const auto target = static_cast<xcb_window_t>(window_->winId());
        for (std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_key_press_event_t e{};
            e.response_type = type;
            e.detail = codes.front();
            e.root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
            e.event = target;
            e.state = state;
            e.same_screen = 1;
            xcb_send_event(
                connection_, 0, target,
                type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                reinterpret_cast<const char*>(&e));
        }
        xcb_flush(connection_);
    }

    void activate() {
        window_->activateWindow();
        QApplication::setActiveWindow(window_);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_, 1000));
    }

    xcb_connection_t* connection_ = nullptr;
    KeySpy spy_;
};

workbook::CardList one_card() {
    return {make_card("Q001", "「ねこ」をひらがなで", "ねこ")};
}

TEST_F(ComposingF1Test, F1WhileComposingJudgesTheComposedTextAndNeverReachesTheInputMethod) {
    open(one_card());
    activate();
    compose(QString::fromUtf8("ねこ"));
    x_key(kKeysymF1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe().checked(); }, 2000));
    EXPECT_EQ(result(), "✅ 正解！");
    EXPECT_EQ(probe().answer_box()->toPlainText().toStdString(), "ねこ");  // committed once
    EXPECT_FALSE(ComposingF1Filter::is_composing(*probe().answer_box()));
    // Taken before Qt's key handling, where the input context filters keys.
    QTest::qWait(100);
    EXPECT_EQ(spy_.presses(Qt::Key_F1), 0);
}

TEST_F(ComposingF1Test, F1WithoutCompositionTakesTheShortcutWay) {
    open(one_card());
    activate();
    probe().answer_box()->setFocus();
    QTest::keyClicks(probe().answer_box(), "neko");
    x_key(kKeysymF1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return probe().checked(); }, 2000));
    EXPECT_GT(spy_.presses(Qt::Key_F1), 0);
    EXPECT_EQ(result().rfind("✖ 不正解", 0), 0u) << result();
}

// The input method's own keys during composition (F6–F10 convert in Mozc) and
// F1 with a modifier are left to it.
TEST_F(ComposingF1Test, OtherKeysWhileComposingAreLeftToTheInputMethod) {
    const struct {
        std::uint32_t keysym;
        std::uint16_t state;
        int qt_key;
    } cases[] = {
        {kKeysymF6, 0, Qt::Key_F6},
        {kKeysymF8, 0, Qt::Key_F8},
        {kKeysymF1, XCB_MOD_MASK_SHIFT, Qt::Key_F1},
        {kKeysymF1, XCB_MOD_MASK_CONTROL, Qt::Key_F1},
    };
    open(one_card());
    activate();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qt_key);
        const int before = spy_.presses(c.qt_key);
        compose(QString::fromUtf8("ねこ"));
        x_key(c.keysym, c.state);
        EXPECT_TRUE(QTest::qWaitFor([&] { return spy_.presses(c.qt_key) > before; }, 2000));
        EXPECT_FALSE(probe().checked());
    }
}

}  // namespace
}  // namespace rz::ui
