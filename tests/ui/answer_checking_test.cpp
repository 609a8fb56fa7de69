// Judging the reply on screen: placeholders, counting once, the progress log,
// result texts, F2, ○/× input and self-grading. Which replies match is the
// session's rule (tests/study).
#include <QInputMethodEvent>

#include "study_fixture.h"

namespace rz::ui {
namespace {

using AnswerCheckingTest = StudyWindowTest;

// Judges replies in a study window driven by key presses and clicks, then checks what this left on
// the result line, in the lower text, the counters and the log file. F1 judges the reply, F8 moves
// to the next card, F2 switches the lower text between answer and explanation, and F10 and F11
// grade by hand. Counters and log follow the first F1 on a displayed card, while the result line
// follows the latest verdict. Tests that need another edition replace profile_ before open().
TEST_F(AnswerCheckingTest, FirstJudgementCountsAndLogsAfterTheStatusLine) {
    open(three_cards());
    type_answer("東京都");
    press(Qt::Key_F1);
    EXPECT_EQ(result(), "✅ 正解！");
    EXPECT_EQ(lower(), "東京都");
    EXPECT_TRUE(probe().checked());
    // ○ rises at once; the progress figures still read the log before this line.
    EXPECT_EQ(
        status(),
        "No:1   1 / 3   ○:1   ✕:0   正答率:100.0%   回答進捗:0/3 (0.0%)   正解進捗:0/3 (0.0%)");
    EXPECT_FALSE(probe().button("progress_log_button")->isEnabled());
    // Tab-separated time, question number, verdict and question text. The exact match relies on
    // the fixture's clock standing still.
    EXPECT_EQ(read_text(log_path()), "2025-01-31 08:05:09\t1\tOK\t日本の首都は？\n");

    // Judged again with another reply: new verdict, no second count, no new log line.
    type_answer("大阪");
    press(Qt::Key_F1);
    EXPECT_EQ(result(), "✖ 不正解");
    // The verdict turns to wrong while the counts stay at 1 and 0, because a displayed card is
    // counted by its first judgement.
    EXPECT_EQ(probe().last_is_ok(), false);
    EXPECT_EQ(probe().correct_count(), 1);
    EXPECT_EQ(probe().wrong_count(), 0);
    EXPECT_EQ(read_text(log_path()), "2025-01-31 08:05:09\t1\tOK\t日本の首都は？\n");

    press(Qt::Key_F8);
    // The next display brings the figures up to date: one card of three answered, and answered
    // correctly, gives 1/3 or 33.3% in both.
    EXPECT_TRUE(status().ends_with("回答進捗:1/3 (33.3%)   正解進捗:1/3 (33.3%)")) << status();
    EXPECT_TRUE(probe().button("progress_log_button")->isEnabled());
    // The new display starts empty.
    EXPECT_EQ(result(), "");
    EXPECT_EQ(lower(), "");
    EXPECT_EQ(probe().answer_box()->toPlainText().toStdString(), "");
}

TEST_F(AnswerCheckingTest, EmptyCellAcceptsAnyReplyOnceAndShowsThePlaceholder) {
    // The answer cell holds two full-width spaces and must still be treated as empty. Card 2 has
    // no question, for the reverse-mode half.
    workbook::CardList cards{make_card("1", "問", "　　"), make_card("2", "", "答")};
    open(cards);
    press(Qt::Key_F1);  // no reply at all
    EXPECT_EQ(result(), "ℹ️ 正解（比較対象セルが空です）");
    EXPECT_EQ(lower(), "（この問題は解答セルが空です）");
    EXPECT_EQ(probe().correct_count(), 1);
    press(Qt::Key_F1);
    EXPECT_EQ(probe().correct_count(), 1);
    EXPECT_EQ(read_text(log_path()), "2025-01-31 08:05:09\t1\tOK\t問\n");

    // Reverse mode compares with the question column.
    press(Qt::Key_F8);
    QTest::mouseClick(probe().button("reverse_button"), Qt::LeftButton);
    probe().answer_box()->setFocus();
    type_answer("何でも");
    press(Qt::Key_F1);
    EXPECT_EQ(result(), "ℹ️ 正解（比較対象セルが空です）");
    EXPECT_EQ(lower(), "（この問題は設問セルが空です）");
}

TEST_F(AnswerCheckingTest, MnemonicFollowsTheVerdict) {
    profile_ = all_on_profile();
    // The mnemonic is stored with a space on each side and must be shown trimmed.
    open({make_card("1", "問", "答", "解説文", " ごろあわせ ")});
    EXPECT_EQ(probe().button("toggle_button")->text().toStdString(), "正解/解説(F2)");
    type_answer("答");
    press(Qt::Key_F1);
    EXPECT_EQ(result(), "✅ 正解！    語呂：ごろあわせ");
    // The second judgement replaces the whole result line, so the mnemonic appears once, after the
    // new verdict.
    type_answer("ちがう");
    press(Qt::Key_F1);
    EXPECT_EQ(result(), "✖ 不正解    語呂：ごろあわせ");
}

TEST_F(AnswerCheckingTest, F2BeforeF1ChoosesWhatF1RevealsAndCycles) {
    profile_ = all_on_profile();
    open({make_card("1", "問", "答", "  詳しい解説  "), make_card("2", "問2", "答2")});
    // Before a judgement F2 changes the stored mode but leaves the lower text and badge empty, so
    // the answer is not given away.
    press(Qt::Key_F2);
    EXPECT_EQ(probe().lower_mode(), "explain");
    EXPECT_EQ(lower(), "");  // nothing revealed before a judgement
    EXPECT_EQ(probe().badge()->text().toStdString(), "");
    type_answer("答");
    press(Qt::Key_F1);
    EXPECT_EQ(lower(), "詳しい解説");
    EXPECT_EQ(probe().badge()->text().toStdString(), "[解説]");
    // With two modes the second F2 wraps from explanation back to answer, which has no badge.
    press(Qt::Key_F2);
    EXPECT_EQ(lower(), "答");
    EXPECT_EQ(probe().badge()->text().toStdString(), "");

    // A card without explanation has one mode only.
    press(Qt::Key_F8);
    EXPECT_EQ(probe().button("toggle_button")->text().toStdString(), "正解(F2)");
    // No reply is typed here; F1 still reveals the answer, and F2 must then leave it in place.
    press(Qt::Key_F1);
    press(Qt::Key_F2);
    EXPECT_EQ(probe().lower_mode(), "answer");
    EXPECT_EQ(lower(), "答2");
}

TEST_F(AnswerCheckingTest, F2ButtonLabelsInReverseMode) {
    profile_ = all_on_profile();
    open({make_card("1", "問", "答", "解説")});
    // In reverse mode the question is what gets revealed, so the label says 設問 where it otherwise
    // says 正解.
    QTest::mouseClick(probe().button("reverse_button"), Qt::LeftButton);
    EXPECT_EQ(probe().button("toggle_button")->text().toStdString(), "設問/解説(F2)");
}

TEST_F(AnswerCheckingTest, SelfGradingOverridesTheVerdictButNotTheCounts) {
    profile_ = all_on_profile();
    open(three_cards());
    type_answer("東京都");
    press(Qt::Key_F1);
    press(Qt::Key_F11);
    EXPECT_EQ(result(), "✖ 不正解（自己採点）");
    EXPECT_EQ(probe().last_is_ok(), false);
    // The override reaches the result line and last_is_ok(), but counts and log keep what F1
    // decided: one correct, logged as OK.
    EXPECT_EQ(probe().correct_count(), 1);
    EXPECT_EQ(probe().wrong_count(), 0);
    EXPECT_EQ(read_text(log_path()), "2025-01-31 08:05:09\t1\tOK\t日本の首都は？\n");
}

TEST_F(AnswerCheckingTest, SelfGradingBeforeF1RevealsButLeavesTheCardUnjudged) {
    profile_ = all_on_profile();
    open(three_cards());
    press(Qt::Key_F10);
    EXPECT_EQ(result(), "✅ 正解！（自己採点）");
    EXPECT_EQ(lower(), "東京都");
    EXPECT_FALSE(probe().checked());
    EXPECT_EQ(probe().correct_count(), 0);
    // Pending writes must finish before the check, or a log file created a moment later would go
    // unnoticed.
    window_->wait_for_record_writes();
    EXPECT_FALSE(std::filesystem::exists(log_path()));
    // Saving needs an F1 judgement.
    press(Qt::Key_F3);
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].title, "情報");
    EXPECT_EQ(boxes_->shown[0].text, "先に「回答(F1)」で判定してください（保存は判定後のみ）。");
}

TEST_F(AnswerCheckingTest, SelfGradingSwitchedOffShowsTheRestrictionBox) {
    profile_ = all_on_profile();
    // Only the "correct" half is switched off, so F11 and its button must go on working while F10
    // is dead.
    profile_.set(profile::Switch::USE_SELF_GRADE_CORRECT, false);
    open(three_cards());
    EXPECT_FALSE(probe().button("self_ok_button")->isVisible());
    EXPECT_TRUE(probe().button("self_ng_button")->isVisible());
    press(Qt::Key_F10);  // the key does nothing
    EXPECT_EQ(result(), "");
    EXPECT_TRUE(boxes_->shown.empty());
    press(Qt::Key_F11);
    EXPECT_EQ(result(), "✖ 不正解（自己採点）");

    probe().self_grade(true);  // the command itself explains the refusal
    // A single box proves that it came from this direct call, since the F10 key above opened none.
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].kind, "info");
    EXPECT_EQ(boxes_->shown[0].title, "制限");
    EXPECT_EQ(boxes_->shown[0].text, "この版では「正解にする」は使用できません。");
}

TEST_F(AnswerCheckingTest, CircleButtonFillsTheAnswerAndAnEditIsJudgedAsEdited) {
    profile_ = all_on_profile();
    open({make_card("1", "正しいか", "○")});
    QPushButton* circle = probe().button("ox_o_button");
    ASSERT_NE(circle, nullptr);
    // A button that took the focus would pull it out of the answer box and interrupt typing.
    EXPECT_EQ(circle->focusPolicy(), Qt::NoFocus);
    QTest::mouseClick(circle, Qt::LeftButton);
    EXPECT_EQ(probe().answer_box()->toPlainText().toStdString(), "○");
    EXPECT_EQ(QApplication::focusWidget(), probe().answer_box());
    press(Qt::Key_F1);
    EXPECT_EQ(result(), "✅ 正解！");

    // The symbol replaces the old reply: the box held ○ and must now hold × alone, not ○×.
    QTest::mouseClick(probe().button("ox_x_button"), Qt::LeftButton);
    EXPECT_EQ(probe().answer_box()->toPlainText().toStdString(), "×");
    QTest::keyClick(probe().answer_box(), Qt::Key_Backspace);
    // This is a different circle character from the ○ in the answer cell. F1 must judge the text
    // now in the box, not the last button pressed, and accept either circle.
    probe().answer_box()->insertPlainText(QString::fromUtf8("〇"));
    press(Qt::Key_F1);
    EXPECT_EQ(result(), "✅ 正解！");
}

TEST_F(AnswerCheckingTest, CircleInputIsIgnoredWhenTheEditionLacksIt) {
    open(three_cards());
    // Called directly because the default profile has no ○/× input; the command itself must refuse
    // and leave the box empty.
    probe().set_answer_symbol(QString::fromUtf8("○"));
    EXPECT_EQ(probe().answer_box()->toPlainText().toStdString(), "");
}

TEST_F(AnswerCheckingTest, ReplyStillBeingComposedIsCommittedBeforeJudging) {
    open(three_cards());
    QPlainTextEdit* box = probe().answer_box();
    box->setFocus();
    box->insertPlainText(QString::fromUtf8("東京"));
    // The input method shows 都 as pre-edit text; it is not yet in the box.
    QInputMethodEvent compose(QString::fromUtf8("都"), {});
    QApplication::sendEvent(box, &compose);
    // Confirms that 都 is still pending, otherwise the test would not exercise the commit.
    ASSERT_EQ(box->toPlainText().toStdString(), "東京");
    press(Qt::Key_F1);
    EXPECT_EQ(result(), "✅ 正解！");
    // The pending text is committed exactly once: 東京 plus 都 gives 東京都, which is also what was
    // judged.
    EXPECT_EQ(box->toPlainText().toStdString(), "東京都");
}

TEST_F(AnswerCheckingTest, ReturnInTheAnswerBoxIsALineBreakNotAJudgement) {
    open(three_cards());
    QTest::keyClicks(probe().answer_box(), "a");
    // Sent straight to the box, so that its own key handling decides what Return does.
    QTest::keyClick(probe().answer_box(), Qt::Key_Return);
    QTest::keyClicks(probe().answer_box(), "b");
    EXPECT_EQ(probe().answer_box()->toPlainText().toStdString(), "a\nb");
    EXPECT_EQ(result(), "");
    EXPECT_FALSE(probe().checked());
}

TEST_F(AnswerCheckingTest, LogDigestIsOfTheQuestionAlsoInReverseMode) {
    open(three_cards());
    QTest::mouseClick(probe().button("reverse_button"), Qt::LeftButton);
    type_answer("日本の首都は？");
    press(Qt::Key_F1);
    EXPECT_EQ(result(), "✅ 正解！");
    // The reply was compared with the question, yet the line equals the one logged in normal mode,
    // so a card has the same log text in both directions.
    EXPECT_EQ(read_text(log_path()), "2025-01-31 08:05:09\t1\tOK\t日本の首都は？\n");
}

}  // namespace
}  // namespace rz::ui
