// The progress-log viewer window and the reset of the current sheet's log.
#ifdef _WIN32
#include <windows.h>
#else
#include <xcb/xcb.h>
#endif

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>

#include "study_fixture.h"
#include "ui/progress_log_viewer.h"

namespace rz::ui {
namespace {

using ProgressViewerTest = StudyWindowTest;

// Drives the study window's two progress buttons: one opens viewers showing the current sheet's
// log, the other removes that log after a question. A test that needs a log writes it with
// write_log() before open(), because the buttons' state is already settled once the sheet is open.
// Viewers are direct children of the study window, so viewers() finds them there and deleting the
// window deletes them too. Message boxes do not appear: boxes_ records them in shown and takes the
// replies from next_answers. kLog mixes complete, empty, padded and short lines to exercise the
// parsing.
constexpr const char* kLog =
    "2025-01-30 10:00:00\t1\tOK\t日本の首都は？\n"
    "2025-01-30 10:01:00\t2\tng\t富士山の高さは？\n"
    "\n"
    "2025-01-30 10:02:00\t 3 \tmaybe\n"
    "2025-01-30 10:03:00\tA-1\n";

// In the order they were opened.
std::vector<ProgressLogViewer*> viewers(RodevezoreApp* w) {
    std::vector<ProgressLogViewer*> out;
    // QObject keeps its children in the order they were added, which gives the order of opening.
    // The pointers do not own the viewers and dangle once the study window is deleted.
    for (ProgressLogViewer* v : w->findChildren<ProgressLogViewer*>(Qt::FindDirectChildrenOnly))
        out.push_back(v);
    return out;
}

bool both_progress_buttons(StudyWindowProbe& p, bool enabled) {
    // With one button on and the other off this is false for either value of enabled, so tests
    // expect true for the state they want rather than false for its opposite.
    return p.button("progress_log_button")->isEnabled() == enabled &&
           p.button("progress_reset_button")->isEnabled() == enabled;
}

void write_log(const std::filesystem::path& file, const std::string& text) {
    // The log's directory may not exist yet, as no window has logged anything when a test prepares
    // its file.
    std::filesystem::create_directories(file.parent_path());
    write_text(file, text);
}

TEST_F(ProgressViewerTest, SheetWithoutLogDisablesBothButtonsUntilTheNextCard) {
    open(three_cards());
    EXPECT_TRUE(both_progress_buttons(probe(), false));
    // Called anyway (say the log went meanwhile): nothing opens, nothing asks.
    window_->show_progress_log();
    window_->reset_progress_log();
    EXPECT_TRUE(viewers(window_).empty());
    EXPECT_TRUE(boxes_->shown.empty());

    type_answer("東京都");
    press(Qt::Key_F1);
    // Judging with F1 does not switch the buttons on by itself; moving on with F8 does.
    EXPECT_TRUE(both_progress_buttons(probe(), false));
    press(Qt::Key_F8);
    EXPECT_TRUE(both_progress_buttons(probe(), true));
}

TEST_F(ProgressViewerTest, ViewerShowsTheLogAsLaidOut) {
    write_log(log_path(), kLog);
    open(three_cards());
    // click() does nothing on a disabled button, so stop here rather than fail later over a
    // missing viewer.
    ASSERT_TRUE(both_progress_buttons(probe(), true));
    probe().button("progress_log_button")->click();
    ASSERT_EQ(viewers(window_).size(), 1u);
    ProgressLogViewer* v = viewers(window_)[0];
    EXPECT_TRUE(v->isWindow());
    EXPECT_FALSE(v->isModal());
    EXPECT_EQ(v->windowTitle().toStdString(), "進捗ログ - 基礎");
    EXPECT_EQ(v->size(), QSize(900, 600));
    EXPECT_EQ(v->minimumSize(), QSize(640, 360));
    EXPECT_EQ(v->sheet_line()->text().toStdString(), "シート: 基礎");
    EXPECT_EQ(v->file_line()->text().toStdString(), "ファイル: " + log_path().string());
    EXPECT_EQ(v->heading()->text().toStdString(), "日時\t設問No\t結果\t設問先頭20文字");
    QPlainTextEdit* box = v->text_box();
    // Each row comes out with four fields, thus three tabs. OK and ng become ○ and × whatever
    // their case, the unknown "maybe" is only upper-cased, " 3 " loses its padding, and the A-1
    // line gets an empty result and question. The empty line is dropped, and no line end follows
    // the last row.
    EXPECT_EQ(box->toPlainText().toStdString(),
              "2025-01-30 10:00:00\t1\t○\t日本の首都は？\n"
              "2025-01-30 10:01:00\t2\t×\t富士山の高さは？\n"
              "2025-01-30 10:02:00\t3\tMAYBE\t\n"
              "2025-01-30 10:03:00\tA-1\t\t");
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(box->font().family().toStdString(), "Yu Gothic UI");
    EXPECT_EQ(box->font().pointSize(), 11);
    EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // focusWidget() looks at the active window only, so the viewer must be active before the focus
    // is checked. The geometry below also relies on the window having been shown and laid out.
    ASSERT_TRUE(QTest::qWaitForWindowActive(v, 2000));
    EXPECT_EQ(QApplication::focusWidget(), box);

    // Layout: 12 px at the sides and above the header, 4 + 4 between the
    // header and the box, 12 below the box.
    EXPECT_EQ(v->sheet_line()->geometry().top(), 12);
    EXPECT_EQ(v->sheet_line()->geometry().left(), 12);
    // QRect::bottom() is top + height - 1, hence the extra 1: a label at 12 with height 20 has
    // bottom 31, and a next one at 36 leaves 36 - 31 - 1 = 4 px.
    EXPECT_EQ(v->file_line()->geometry().top() - v->sheet_line()->geometry().bottom() - 1, 4);
    EXPECT_EQ(v->heading()->geometry().top() - v->file_line()->geometry().bottom() - 1, 8);
    EXPECT_EQ(box->geometry().top() - v->heading()->geometry().bottom() - 1, 8);
    EXPECT_EQ(box->geometry().left(), 12);
    // right() is likewise the last pixel inside: in a 900 px window a box at 12 with width 876 has
    // right 887, and 900 - 887 - 1 = 12.
    EXPECT_EQ(v->width() - box->geometry().right() - 1, 12);
    EXPECT_EQ(v->height() - box->geometry().bottom() - 1, 12);
}

#ifdef _WIN32
// The window that owns a window (kept in front of it, minimised with it), 0
// when none.
WId transient_for(QWidget* w) {
    return reinterpret_cast<WId>(GetWindow(reinterpret_cast<HWND>(w->winId()), GW_OWNER));
}
#else
// The window an X window is transient for (WM_TRANSIENT_FOR), 0 when none.
WId transient_for(QWidget* w) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const auto id = static_cast<xcb_window_t>(w->winId());
    // Offset 0 and length 1 count 32-bit units, so at most one window id is read, and the delete
    // argument 0 leaves the property in place. The call blocks until the X server has answered.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
    xcb_window_t owner = 0;
    // A failed request gives a null reply and an unset property a value of length 0; both leave
    // the owner at 0.
    if (reply && xcb_get_property_value_length(reply) == sizeof(xcb_window_t))
        owner = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    // xcb hands the reply over as malloc'ed memory that the caller frees; free() accepts null.
    free(reply);
    return owner;
}
#endif

TEST_F(ProgressViewerTest, ViewerIsOwnedByTheStudyWindowAndKeptInFrontOfIt) {
    write_log(log_path(), kLog);
    open(three_cards());
    probe().button("progress_log_button")->click();
    ProgressLogViewer* v = viewers(window_).at(0);
    // The native window has to be on the display before the platform can be asked about its owner.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(v, 2000));
    // The window manager keeps a window in front of the one it is transient for.
    EXPECT_EQ(transient_for(v), window_->winId());
    // Qt's own idea of the parent has to agree with what the window system reports.
    EXPECT_EQ(v->windowHandle()->transientParent(), window_->windowHandle());
    // Still a window the user can resize, maximise and close.
    EXPECT_TRUE(
        v->windowFlags().testFlags(Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint));
}

TEST_F(ProgressViewerTest, ViewersOpenOverTheStudyWindowAndWhollyOnTheScreen) {
    write_log(log_path(), kLog);
    open(three_cards());
    const QRect screen = window_->screen()->availableGeometry();
    // Where the study window stands: centred (as it opens), then half off the
    // bottom-right corner of the screen.
    for (const QPoint at : {window_->pos(), screen.bottomRight() - QPoint(500, 300)}) {
        // A window manager may carry out the move later, so the position is polled for up to 2 s.
        // The result of the wait is dropped because the assertion after it checks the position
        // itself.
        window_->move(at);
        (void)QTest::qWaitFor([&] { return window_->pos() == at; }, 2000);
        ASSERT_EQ(window_->pos(), at);
        for (int i = 0; i < 3; ++i) probe().button("progress_log_button")->click();
        const std::vector<ProgressLogViewer*> open = viewers(window_);
        ASSERT_EQ(open.size(), 3u);
        // Frame geometry includes the title bar and borders, which must stay on the screen as
        // well.
        const QRect owner = window_->frameGeometry();
        for (std::size_t i = 0; i < open.size(); ++i) {
            const QRect frame = open[i]->frameGeometry();
            EXPECT_TRUE(screen.contains(frame)) << i << " at " << at.x() << "," << at.y();
            EXPECT_TRUE(owner.intersects(frame)) << i;
        }
        // Beside a study window that is partly off the screen, viewers have to be shifted to fit,
        // so centring and even steps are asked for only when it lies wholly inside.
        if (screen.contains(owner)) {
            // Centred on the study window; each later one a little further on.
            EXPECT_LE((open[0]->frameGeometry().center() - owner.center()).manhattanLength(), 2);
            for (std::size_t i = 1; i < open.size(); ++i) {
                const QPoint step = open[i]->pos() - open[i - 1]->pos();
                EXPECT_GT(step.x(), 0) << i;
                EXPECT_GT(step.y(), 0) << i;
                // The length is |x| + |y|: a step of (40, 40) just passes, (41, 40) does not.
                EXPECT_LE(step.manhattanLength(), 80) << i;
            }
        }
        // Without this the second position would start with three viewers already open, and the
        // count of three would fail. A deleted child also leaves its parent's list.
        for (ProgressLogViewer* v : open) delete v;
    }
}

TEST_F(ProgressViewerTest, EachViewerKeepsTheLogAsItWasAndKeysStillDriveTheStudyWindow) {
    write_log(log_path(), "2025-01-30 10:00:00\t1\tNG\t日本の首都は？\n");
    open(three_cards());
    probe().button("progress_log_button")->click();
    ProgressLogViewer* first = viewers(window_).at(0);
    ASSERT_TRUE(QTest::qWaitForWindowActive(first, 2000));
    // Kept to show that judgements logged later do not change an open viewer.
    const QString before = first->text_box()->toPlainText();

    // Keys typed into the viewer act on the study window.
    QTest::keyClick(first->text_box(), Qt::Key_F8);
    EXPECT_EQ(probe().index(), 1);
    // Set directly rather than typed, so that the viewer keeps the focus and the next keys still
    // start there.
    probe().answer_box()->setPlainText(QStringLiteral("3776m"));
    QTest::keyClick(first->text_box(), Qt::Key_F1);
    EXPECT_EQ(result(), "✅ 正解！");
    QTest::keyClick(first->text_box(), Qt::Key_PageDown);
    EXPECT_EQ(probe().index(), 2);
    EXPECT_EQ(first->text_box()->toPlainText(), before);

    probe().button("progress_log_button")->click();
    ASSERT_EQ(viewers(window_).size(), 2u);
    ProgressLogViewer* second = viewers(window_).at(1);
    // A new viewer reads the file afresh and shows the judgement of card 2. Card 1 was passed with
    // F8 without being judged, so it adds no line.
    EXPECT_EQ(second->text_box()->toPlainText().toStdString(),
              "2025-01-30 10:00:00\t1\t×\t日本の首都は？\n"
              "2025-01-31 08:05:09\t2\t○\t富士山の高さは？");
    EXPECT_EQ(first->text_box()->toPlainText(), before);
    EXPECT_TRUE(first->isVisible());
}

TEST_F(ProgressViewerTest, HomeAndEndCrossALongLog) {
    std::string log;
    for (int i = 1; i <= 2000; ++i)
        log +=
            "2025-01-30 10:00:00\t" + std::to_string(i) + "\tOK\t問題" + std::to_string(i) + "\n";
    write_log(log_path(), log);
    open(three_cards());
    probe().button("progress_log_button")->click();
    ProgressLogViewer* v = viewers(window_).at(0);
    ASSERT_TRUE(QTest::qWaitForWindowActive(v, 2000));
    QPlainTextEdit* box = v->text_box();
    QScrollBar* bar = box->verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    // The vertical bar of a QPlainTextEdit counts lines, so 2000 lines less one visible page leave
    // a maximum well above 1000.
    ASSERT_GT(bar->maximum(), 1000);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool to_end;
    } keys[] = {{Qt::Key_End, Qt::ControlModifier, true},
                {Qt::Key_Home, Qt::ControlModifier, false},
                {Qt::Key_End, Qt::NoModifier, true},
                {Qt::Key_Home, Qt::NoModifier, false}};
    for (const auto& k : keys) {
        // Starting halfway makes every key move the bar; from 0, Home would pass without doing
        // anything.
        bar->setValue(bar->maximum() / 2);
        QTest::keyClick(box, k.key, k.modifiers);
        EXPECT_EQ(bar->value(), k.to_end ? bar->maximum() : 0) << k.key << " " << k.modifiers;
    }
    // The study window's page keys still move its deck, not the viewer.
    QTest::keyClick(box, Qt::Key_PageDown);
    EXPECT_EQ(probe().index(), 1);
    // Still where the last Home left it, so PageDown did not scroll the box as well.
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(ProgressViewerTest, LogWithoutShowableLinesOpensWithTheNotice) {
    // The first content holds nothing but white space and line ends, the second only bytes that
    // give no readable text.
    for (const std::string& content :
         {std::string("\n \n\t\t\n\r\n"), std::string("\xff\xfe\x01\n")}) {
        SCOPED_TRACE(content);
        write_log(log_path(), content);
        open(three_cards());
        // Not empty, so both buttons are on.
        EXPECT_TRUE(both_progress_buttons(probe(), true));
        EXPECT_TRUE(status().ends_with("回答進捗:0/3 (0.0%)   正解進捗:0/3 (0.0%)")) << status();
        probe().button("progress_log_button")->click();
        ASSERT_EQ(viewers(window_).size(), 1u);
        EXPECT_EQ(viewers(window_)[0]->text_box()->toPlainText().toStdString(),
                  "(ログはありますが、表示できる内容がありません)");
        EXPECT_TRUE(boxes_->shown.empty());
        // Also deletes the viewer, its child, and clears window_, so the next round opens a fresh
        // window with a single viewer.
        delete window_.data();
    }
}

TEST_F(ProgressViewerTest, HeadingOverTheNoticeIsLaidOutAsOverLogLines) {
    write_log(log_path(), "2025-01-30 10:00:00\t1\tOK\t日本の首都は？\n");
    open(three_cards());
    probe().button("progress_log_button")->click();
    // The first viewer keeps the rows it has read, so both kinds of content can be compared side
    // by side.
    write_log(log_path(), "\n \n");
    probe().button("progress_log_button")->click();
    ASSERT_EQ(viewers(window_).size(), 2u);
    const ColumnHeading* lines = viewers(window_)[0]->heading();
    const ColumnHeading* notice = viewers(window_)[1]->heading();
    // Four columns need three tab stops; checking the count first keeps the indexing below in
    // range.
    ASSERT_EQ(notice->tab_stops().size(), 3);
    ASSERT_EQ(lines->tab_stops().size(), 3);
    // The columns do not follow the notice, which has none.
    const qreal digit = QFontMetricsF(notice->font()).horizontalAdvance(QLatin1Char('0'));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(notice->tab_stops()[i], lines->tab_stops()[i], 2 * digit) << i;
}

TEST_F(ProgressViewerTest, DecliningTheResetLeavesTheFileAsItWas) {
    write_log(log_path(), kLog);
    open(three_cards());
    boxes_->next_answers = {false};
    probe().button("progress_reset_button")->click();
    // Only the question was shown: declining brings no closing message.
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].kind, "ask");
    EXPECT_EQ(boxes_->shown[0].title, "確認");
    EXPECT_EQ(boxes_->shown[0].text,
              "シート『基礎』の進捗をリセットします。\n\n回答進捗 / 正解進捗 が 0 "
              "に戻ります。\nよろしいですか？");
    EXPECT_EQ(read_text(log_path()), kLog);
    EXPECT_TRUE(both_progress_buttons(probe(), true));
}

TEST_F(ProgressViewerTest, ResetDropsTheProgressFiguresAndKeepsTheCountsOfThisRun) {
    // The correct figure stays at 1 of 3 below: card 1 is OK in the log and again in this run, 2
    // is wrong in both, 3 has a result that is neither, and A-1 adds to no figure.
    write_log(log_path(), kLog);
    open(three_cards());
    type_answer("東京都");
    press(Qt::Key_F1);
    press(Qt::Key_F8);
    type_answer("違う");
    press(Qt::Key_F1);  // its log write is queued while the reset is asked for
    // The log counts 1, 2 and " 3 " (whatever its result) as answered.
    ASSERT_TRUE(status().ends_with("回答進捗:3/3 (100.0%)   正解進捗:1/3 (33.3%)")) << status();

    boxes_->next_answers = {true};
    probe().button("progress_reset_button")->click();
    // The question comes first and the closing message second, hence shown[1] below.
    ASSERT_EQ(boxes_->shown.size(), 2u);
    EXPECT_EQ(boxes_->shown[1].kind, "info");
    EXPECT_EQ(boxes_->shown[1].title, "完了");
    EXPECT_EQ(boxes_->shown[1].text, "シート『基礎』の進捗をリセットしました。");
    // The run's own counts stay at one right and one wrong, 1 / 2 = 50.0%, while both progress
    // figures fall to 0.
    EXPECT_EQ(status(),
              "No:2   2 / 3   ○:1   ✕:1   正答率:50.0%   回答進捗:0/3 (0.0%)   正解進捗:0/3 "
              "(0.0%)");
    EXPECT_TRUE(both_progress_buttons(probe(), false));
    // Removed, and the judgement queued before the reset did not bring it back.
    EXPECT_FALSE(read_text(log_path()).has_value());
}

TEST_F(ProgressViewerTest, AfterTheResetTheKeysGoToTheAnswerBox) {
    write_log(log_path(), kLog);
    open(three_cards());
    boxes_->next_answers = {true};
    // Clicked, the button takes the focus, and the reset disables it.
    QPushButton* reset = probe().button("progress_reset_button");
    // A simulated mouse click moves the focus as a user's would; click() would leave it where it
    // was and miss the case.
    QTest::mouseClick(reset, Qt::LeftButton);
    ASSERT_EQ(boxes_->shown.size(), 2u);
    ASSERT_FALSE(reset->isEnabled());
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget()->objectName(), probe().answer_box()->objectName());
    // Sent to whatever has the focus, not to the answer box by name, so the text arrives only if
    // the focus really moved.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("tokyo"));
    EXPECT_EQ(probe().answer_box()->toPlainText().toStdString(), "tokyo");
}

TEST_F(ProgressViewerTest, EscapeInAViewerEndsTheProgram) {
    write_log(log_path(), kLog);
    open(three_cards());
    probe().button("progress_log_button")->click();
    probe().button("progress_log_button")->click();
    // The viewer is destroyed while the event loop runs; a QPointer turns null then, where a plain
    // pointer would dangle.
    QPointer<ProgressLogViewer> viewer = viewers(window_).at(1);
    ASSERT_TRUE(QTest::qWaitForWindowActive(viewer, 2000));
    // The program's event loop ends when its last window goes.
    QTimer::singleShot(0, viewer, [&] { QTest::keyClick(viewer->text_box(), Qt::Key_Escape); });
    // If Escape does not end the loop, this does after 5 s, and the code 99 fails the check below
    // instead of hanging the run.
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0);
    // Once exec() has returned, no loop handles pending deleteLater() requests, so they are
    // carried out here before the pointers are checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window_.isNull());
    EXPECT_TRUE(viewer.isNull());
}

}  // namespace
}  // namespace rz::ui
