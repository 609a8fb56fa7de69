// Deck view: rendering, the status line, navigation at the ends of the deck,
// jumping, random and reverse mode, and the position files written at every
// display.
#include "study_fixture.h"

namespace rz::ui {
namespace {

using DeckViewTest = StudyWindowTest;

TEST_F(DeckViewTest, FirstRenderShowsTheFirstCardAndTheStatusLine) {
    open(three_cards());
    EXPECT_EQ(probe().question_box()->toPlainText().toStdString(), "日本の首都は？");
    EXPECT_TRUE(probe().question_box()->isReadOnly());
    EXPECT_EQ(probe().jump_entry()->text().toStdString(), "1");
    // With no answers counted the rate would be 0 divided by 0; the line prints it as 0.0%.
    EXPECT_EQ(status(),
              "No:1   1 / 3   ○:0   ✕:0   正答率:0.0%   回答進捗:0/3 (0.0%)   正解進捗:0/3 (0.0%)");
    EXPECT_EQ(QApplication::focusWidget(), probe().answer_box());
    // Nothing logged yet: both progress buttons are disabled.
    EXPECT_FALSE(probe().button("progress_log_button")->isEnabled());
    EXPECT_FALSE(probe().button("progress_reset_button")->isEnabled());
}

TEST_F(DeckViewTest, PreviousAndNextStopAtTheEndsOfTheDeck) {
    open(three_cards());
    EXPECT_FALSE(probe().button("prev_button")->isEnabled());
    EXPECT_TRUE(probe().button("next_button")->isEnabled());
    // F7 and Page Up are both tried on the first card, because each key has to stop there by
    // itself.
    press(Qt::Key_F7);
    press(Qt::Key_PageUp);
    EXPECT_EQ(probe().index(), 0);

    press(Qt::Key_F8);
    EXPECT_EQ(probe().index(), 1);
    EXPECT_TRUE(probe().button("prev_button")->isEnabled());
    press(Qt::Key_PageDown);
    EXPECT_EQ(probe().index(), 2);
    EXPECT_FALSE(probe().button("next_button")->isEnabled());
    EXPECT_EQ(probe().question_box()->toPlainText().toStdString(), "琵琶湖がある県は？");

    // At the last card F8 and Page Down do nothing: no wrap-around.
    press(Qt::Key_F8);
    press(Qt::Key_PageDown);
    EXPECT_EQ(probe().index(), 2);
    // The prefix runs on past the total into the blanks, so a longer total such as "3 / 30" could
    // not pass as "3 / 3".
    EXPECT_TRUE(status().starts_with("No:3   3 / 3   "));

    // One step back lands on index 1, so the presses that did nothing at the end were not stored
    // up.
    press(Qt::Key_PageUp);
    EXPECT_EQ(probe().index(), 1);
}

TEST_F(DeckViewTest, OneCardDeckHasBothNavigationButtonsDisabled) {
    // The only card is the first and the last at once, so both ends apply.
    open(numbered(1));
    EXPECT_FALSE(probe().button("prev_button")->isEnabled());
    EXPECT_FALSE(probe().button("next_button")->isEnabled());
}

TEST_F(DeckViewTest, EveryDisplayWritesBothPositionFiles) {
    open(three_cards());
    press(Qt::Key_F8);
    const std::string abs_book = book_text();
    const auto shiori = read_text(dir() / "RodevEzoreShiori.dat");
    ASSERT_TRUE(shiori);
    // This file holds the position counted from 0: one F8 leads to index 1. The other file holds
    // the card's number, here 2, so the two lines name the same card with different figures.
    EXPECT_EQ(*shiori, "CURRENT," + abs_book + ",基礎,1\r\n");
    const auto last = read_text(dir() / "RodevEzoreLastPosition.dat");
    ASSERT_TRUE(last);
    // The time is compared to the second, so this holds only while the program's clock stands
    // still under test.
    EXPECT_EQ(*last, abs_book + ",基礎,2,2025-01-31 08:05:09\r\n");
}

TEST_F(DeckViewTest, StartsAtTheRememberedCardFoundByItsNumberKey) {
    const std::string abs_book = book_text();
    // The file has to be there before the window opens, since the starting card is chosen then. It
    // says "Q003" while the deck's card is "3"; the two meet only through the number key.
    write_text(dir() / "RodevEzoreLastPosition.dat",
               abs_book + ",基礎,Q003,2025-01-30 10:00:00\r\n");
    open(three_cards());
    EXPECT_EQ(probe().current_no(), "3");
    EXPECT_EQ(probe().index(), 2);
}

TEST_F(DeckViewTest, RememberedCardThatIsGoneOpensOnTheFirstCard) {
    const std::string abs_book = book_text();
    // No card of the three has the number 99, so the entry matches nothing and the deck opens at
    // index 0.
    write_text(dir() / "RodevEzoreLastPosition.dat", abs_book + ",基礎,99,2025-01-30 10:00:00\r\n");
    open(three_cards());
    EXPECT_EQ(probe().index(), 0);
}

TEST_F(DeckViewTest, JumpFindsTheNumberByItsKeyAndFocusesTheAnswerBox) {
    open(numbered(10));
    probe().jump_entry()->setFocus();
    // Blanks on both sides and a small "q" are accepted: the entry still finds card "7".
    probe().jump_entry()->setText(" q7 ");
    QTest::keyClick(probe().jump_entry(), Qt::Key_Return);
    EXPECT_EQ(probe().current_no(), "7");
    // The focus was put in the jump entry above, so it is the jump that moved it.
    EXPECT_EQ(QApplication::focusWidget(), probe().answer_box());
    EXPECT_TRUE(boxes_->shown.empty());
}

TEST_F(DeckViewTest, JumpToAMissingNumberTellsSoAndKeepsTheCard) {
    open(numbered(10));
    // Leaving card 1 first tells a kept card from a fall back to the start of the deck.
    press(Qt::Key_F8);
    probe().jump_entry()->setText("99");
    QTest::mouseClick(probe().button("jump_button"), Qt::LeftButton);
    // This one is an ASSERT because the next lines read the first box, which must exist.
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].kind, "info");
    EXPECT_EQ(boxes_->shown[0].title, "情報");
    EXPECT_EQ(boxes_->shown[0].text, "設問番号『99』は見つかりません。");
    EXPECT_EQ(probe().current_no(), "2");
}

TEST_F(DeckViewTest, BlankJumpEntryDoesNothing) {
    open(numbered(3));
    // The entry holds a full-width blank and an ordinary one. Both count as empty, so no "not
    // found" message appears as it does for 99.
    probe().jump_entry()->setText("　 ");
    QTest::keyClick(probe().jump_entry(), Qt::Key_Return);
    EXPECT_TRUE(boxes_->shown.empty());
    EXPECT_EQ(probe().index(), 0);
}

TEST_F(DeckViewTest, RandomModeKeepsTheCardAndSwitchingBackRestoresSheetOrder) {
    open(numbered(20));
    press(Qt::Key_F8);
    press(Qt::Key_F8);  // card 3
    QPushButton* random = probe().button("random_button");
    QTest::mouseClick(random, Qt::LeftButton);
    EXPECT_TRUE(probe().random_mode());
    EXPECT_EQ(probe().current_no(), "3");
    // A shuffle may by chance give back the sheet order, which would fail this line. With 20 cards
    // a fair shuffle does so once in 20! times, so a much smaller deck would make the test
    // unreliable.
    EXPECT_NE(order(probe().cards()), order(numbered(20)));
    // The label names the mode that is on and the button the mode a click leads to, so their texts
    // are always opposite here.
    EXPECT_EQ(probe().mode_label()->text().toStdString(), "ランダム出題");
    EXPECT_EQ(random->text().toStdString(), "通常出題");
    // Where card 3 lands depends on the shuffle, so the expected position is taken from the
    // window's index plus one.
    EXPECT_TRUE(status().starts_with("No:3   " + std::to_string(probe().index() + 1) + " / 20"));

    QTest::mouseClick(random, Qt::LeftButton);
    EXPECT_EQ(order(probe().cards()), order(numbered(20)));
    EXPECT_EQ(probe().current_no(), "3");
    EXPECT_EQ(probe().index(), 2);
    EXPECT_EQ(probe().mode_label()->text().toStdString(), "通常出題");
    EXPECT_EQ(random->text().toStdString(), "ランダム出題");
}

TEST_F(DeckViewTest, RandomStartShufflesAndNamesTheModeItSwitchesTo) {
    StudyArgs a = args_for(numbered(20));
    a.random = true;
    open(std::move(a));
    // Unlike the switch during study, a random start has no card to keep: it begins at index 0,
    // whichever card the shuffle put there.
    EXPECT_NE(order(probe().cards()), order(numbered(20)));
    EXPECT_EQ(probe().index(), 0);
    EXPECT_EQ(probe().button("random_button")->text().toStdString(), "通常出題");
}

TEST_F(DeckViewTest, ReverseModeShowsTheAnswerColumnAsTheQuestion) {
    workbook::CardList cards = three_cards();
    // The fourth card has no answer, to see what reverse mode shows when the answer column is
    // empty.
    cards.push_back(make_card("4", "空の解答", ""));
    open(cards);
    QPushButton* reverse = probe().button("reverse_button");
    QTest::mouseClick(reverse, Qt::LeftButton);
    EXPECT_EQ(probe().question_box()->toPlainText().toStdString(), "東京都");
    EXPECT_EQ(reverse->text().toStdString(), "設問⇔解答");
    EXPECT_EQ(probe().button("toggle_button")->text().toStdString(), "設問(F2)");
    probe().jump_entry()->setText("4");
    QTest::keyClick(probe().jump_entry(), Qt::Key_Return);
    // An empty answer stays an empty question; the card's own question text is not put in its
    // place.
    EXPECT_EQ(probe().question_box()->toPlainText().toStdString(), "");
    QTest::mouseClick(reverse, Qt::LeftButton);
    EXPECT_EQ(probe().question_box()->toPlainText().toStdString(), "空の解答");
    EXPECT_EQ(reverse->text().toStdString(), "解答⇔設問");
}

TEST_F(DeckViewTest, ReverseButtonTextsComeFromTheSettings) {
    StudyArgs a = args_for(three_cards());
    a.ui_settings.reverse_label_normal = "表→裏";
    // Only one of the two texts is emptied, which shows that the fallback works for each text by
    // itself.
    a.ui_settings.reverse_label_reversed = "";
    open(std::move(a));
    QPushButton* reverse = probe().button("reverse_button");
    EXPECT_EQ(reverse->text().toStdString(), "表→裏");
    QTest::mouseClick(reverse, Qt::LeftButton);
    EXPECT_EQ(reverse->text().toStdString(), "設問⇔解答");  // empty setting: fallback
}

TEST_F(DeckViewTest, ANewDisplayOfTheSameCardStartsUnjudgedAndCountsAgain) {
    open(three_cards());
    type_answer("東京都");
    press(Qt::Key_F1);
    EXPECT_EQ(probe().correct_count(), 1);
    // Switching the order keeps card 1 but displays it anew, and that new display is what clears
    // the answer, the result and the judged state.
    QTest::mouseClick(probe().button("random_button"), Qt::LeftButton);
    EXPECT_EQ(probe().current_no(), "1");
    EXPECT_FALSE(probe().checked());
    EXPECT_EQ(probe().answer_box()->toPlainText().toStdString(), "");
    EXPECT_EQ(result(), "");
    type_answer("東京都");
    press(Qt::Key_F1);
    // Right answers are counted per display and not per card, so the same card gives 2.
    EXPECT_EQ(probe().correct_count(), 2);
}

TEST_F(DeckViewTest, StatusLineCountsAndRates) {
    open(numbered(4));
    // Each reply is judged by F1 and followed by F8, but at card 4 F8 does nothing. No new display
    // follows the fourth judgement, so the progress stands at 3 answered and 2 right while the
    // counters already include all four.
    for (const char* reply : {"答1", "答2", "違う", "答4"}) {
        type_answer(QString::fromUtf8(reply));
        press(Qt::Key_F1);
        press(Qt::Key_F8);
    }
    // Three right, one wrong; the last F1 is not yet in the progress figures.
    EXPECT_EQ(
        status(),
        "No:4   4 / 4   ○:3   ✕:1   正答率:75.0%   回答進捗:3/4 (75.0%)   正解進捗:2/4 (50.0%)");
}

TEST_F(DeckViewTest, ProgressTotalCountsTheWholeSheetAndLogMatchesNumbersExactly) {
    // 40 cards, 10 logged (7 OK) plus a line for "Q002", which is no card's number.
    std::filesystem::create_directories(dir() / "logs");
    std::string log;
    for (int i = 1; i <= 10; ++i)
        log +=
            "2025-01-01 00:00:00\t" + std::to_string(i) + "\t" + (i <= 7 ? "OK" : "NG") + "\tq\n";
    // Taken as a number of its own, this line would raise the figures to 11/40 and 8/40. The jump
    // entry, by contrast, does treat "q7" and "7" as the same number.
    log += "2025-01-01 00:00:00\tQ002\tOK\tq\n";
    write_text(log_path(), log);
    open(numbered(40));
    EXPECT_TRUE(status().ends_with("回答進捗:10/40 (25.0%)   正解進捗:7/40 (17.5%)")) << status();
    EXPECT_TRUE(probe().button("progress_log_button")->isEnabled());
    EXPECT_TRUE(probe().button("progress_reset_button")->isEnabled());
}

TEST_F(DeckViewTest, BookmarkedPositionPrefixesTheStatusLine) {
    const std::string abs_book = book_text();
    // The bookmark's position counts from 0 too: 1 is the second card, so the star is missing at
    // the first display and appears after F8.
    write_text(dir() / "RodevEzoreShiori.dat",
               "CURRENT," + abs_book + ",基礎,0\r\nBOOKMARK," + abs_book + ",基礎,1\r\n");
    profile_ = all_on_profile();
    open(three_cards());
    EXPECT_TRUE(status().starts_with("No:1   ")) << status();
    // The card shown has no bookmark itself, so a bookmark elsewhere in the deck is enough to
    // enable this button.
    EXPECT_TRUE(probe().button("bookmark_clear_button")->isEnabled());
    EXPECT_TRUE(probe().button("next_bookmark_button")->isEnabled());
    press(Qt::Key_F8);
    EXPECT_TRUE(status().starts_with("★しおり   No:2   2 / 3")) << status();
    // The bookmark survives the rewrite at every display.
    EXPECT_EQ(*read_text(dir() / "RodevEzoreShiori.dat"),
              "CURRENT," + abs_book + ",基礎,1\r\nBOOKMARK," + abs_book + ",基礎,1\r\n");
}

}  // namespace
}  // namespace rz::ui
