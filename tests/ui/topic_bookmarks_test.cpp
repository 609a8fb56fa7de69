// Topic review and the bookmark commands, with every function of the edition
// on and in the shipped edition, where they are off.
#include "study_fixture.h"

namespace rz::ui {
namespace {

using TopicBookmarksTest = StudyWindowTest;

// Drives topic review and the bookmark commands by keys, buttons and direct calls, then checks the
// deck, the status line and the record files. The fixture starts with every switch off, so a test
// that needs these functions replaces profile_ before open(), which hands it to the window. Decks
// are built in code and no workbook is written; the book's path serves only as a key in the
// records. Positions in code and in the bookmark file count from 0, while the status line shows
// card numbers from 1.
struct TopicState {
    std::string button;
    bool enabled;
    std::string label;
};

TopicState topic_state(StudyWindowProbe& p) {
    QPushButton* b = p.button("topic_button");
    return {b->text().toStdString(), b->isEnabled(), p.topic_label()->text().toStdString()};
}

// Uses EXPECT for each part, so one run reports a wrong caption, enabled state and label together.
void expect_topic(StudyWindowProbe& p, const TopicState& want) {
    const TopicState got = topic_state(p);
    EXPECT_EQ(got.button, want.button);
    EXPECT_EQ(got.enabled, want.enabled);
    EXPECT_EQ(got.label, want.label);
}

// Works only on a deck in sheet order whose numbers run from 1: position 7 is typed as 8. The
// closing ASSERT ends this helper, not the test that called it.
void go_to(StudyWindowProbe& p, int position) {
    p.jump_entry()->setText(QString::number(position + 1));  // cards are numbered 1 …
    p.window()->jump_to_question();
    ASSERT_EQ(p.index(), position);
}

TEST_F(TopicBookmarksTest, TopicReviewRestrictsToTheFirstTagAndStartsAtTheFirstCard) {
    profile_ = all_on_profile();
    open(tagged_cards());
    expect_topic(probe(), {"論点復習", true, "論点B"});
    press(Qt::Key_F8);
    expect_topic(probe(), {"論点復習", true, "論点A"});
    press(Qt::Key_F8);
    expect_topic(probe(), {"論点復習", false, ""});  // a card without tags
    press(Qt::Key_F8);                               // card 4, tagged 論点A only

    probe().button("topic_button")->click();
    // Card 5 is included although its own label outside the review is 論点C, as the next test shows.
    // A card therefore belongs to the review when the topic is among its tags, not only when it
    // comes first.
    EXPECT_EQ(order(probe().cards()), (std::vector<std::string>{"2", "4", "5"}));
    // The restricted deck starts at its first card, not at the card it was made from.
    EXPECT_EQ(probe().index(), 0);
    EXPECT_EQ(probe().current_no(), "2");
    expect_topic(probe(), {"復習解除", true, "論点A"});
    EXPECT_TRUE(status().starts_with("No:2   1 / 3   ")) << status();
    // The progress figures still count the whole sheet.
    EXPECT_TRUE(status().ends_with("回答進捗:0/6 (0.0%)   正解進捗:0/6 (0.0%)")) << status();

    // The state stays "復習解除" on every card of the review.
    press(Qt::Key_F8);
    press(Qt::Key_F8);
    expect_topic(probe(), {"復習解除", true, "論点A"});
    // Two steps from the first of three cards reach the last one, so there is no next card even
    // though the sheet has six.
    EXPECT_FALSE(probe().button("next_button")->isEnabled());
}

TEST_F(TopicBookmarksTest, LiftingTheReviewOnItsThirdCardKeepsThatCard) {
    profile_ = all_on_profile();
    open(tagged_cards());
    press(Qt::Key_F8);
    probe().button("topic_button")->click();
    press(Qt::Key_F8);
    press(Qt::Key_F8);
    ASSERT_EQ(probe().current_no(), "5");
    // A right answer inside the review gives a count to follow: ○:1 must survive the lifting,
    // while the judged state and the typed text must not.
    type_answer("答5");
    press(Qt::Key_F1);

    probe().button("topic_button")->click();
    EXPECT_EQ(order(probe().cards()), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
    // Card 5 was at index 2 of the review and is at index 4 of the whole sheet, so the card is
    // kept and not the index.
    EXPECT_EQ(probe().index(), 4);
    EXPECT_EQ(probe().current_no(), "5");
    expect_topic(probe(), {"論点復習", true, "論点C"});
    EXPECT_TRUE(status().starts_with("No:5   5 / 6   ○:1   ")) << status();
    // A new display: unjudged, with an empty answer box.
    EXPECT_FALSE(probe().checked());
    EXPECT_EQ(probe().answer_box()->toPlainText().toStdString(), "");
}

TEST_F(TopicBookmarksTest, RandomAndReverseModeWorkOnTheRestrictedDeck) {
    profile_ = all_on_profile();
    open(tagged_cards());
    press(Qt::Key_F8);
    probe().button("topic_button")->click();
    press(Qt::Key_F8);  // card 4

    probe().button("random_button")->click();
    std::vector<std::string> shuffled = order(probe().cards());
    EXPECT_EQ(probe().current_no(), "4");
    // Sorted before comparing, because only the set of cards matters here and not the order the
    // shuffle gave.
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, (std::vector<std::string>{"2", "4", "5"}));
    expect_topic(probe(), {"復習解除", true, "論点A"});

    probe().button("reverse_button")->click();
    EXPECT_EQ(probe().question_box()->toPlainText().toStdString(), "答4");
    EXPECT_EQ(probe().cards().size(), 3u);

    // The second click turns random mode off: the review returns to sheet order and the card shown
    // stays.
    probe().button("random_button")->click();
    EXPECT_EQ(order(probe().cards()), (std::vector<std::string>{"2", "4", "5"}));
    EXPECT_EQ(probe().current_no(), "4");

    // Lifting the review in random mode gives a shuffle of the whole sheet.
    probe().button("random_button")->click();
    // Random mode was switched on again just before, so this lifts the review from a shuffled
    // deck. All six cards come back with card 4 still shown.
    probe().button("topic_button")->click();
    EXPECT_EQ(probe().cards().size(), 6u);
    EXPECT_EQ(probe().current_no(), "4");
    EXPECT_TRUE(probe().random_mode());
}

TEST_F(TopicBookmarksTest, NextBookmarkFindsTheFollowingOneAndWraps) {
    profile_ = all_on_profile();
    open(numbered(10));
    // Marked in the order 7, 2, while the file checked below lists 2 before 7, so its lines follow
    // position and not the time of marking.
    for (int position : {7, 2}) {
        go_to(probe(), position);
        press(Qt::Key_F5);
    }
    struct Case {
        int from;
        int to;
    };
    // From 7 the search passes the end and wraps to 2; from 1 it finds 2 ahead; from 2, itself a
    // bookmark, it must skip its own card and reach 7.
    for (const Case c : {Case{7, 2}, Case{1, 2}, Case{2, 7}}) {
        SCOPED_TRACE(c.from);
        go_to(probe(), c.from);
        // A wrong answer makes the card judged first, so the unjudged state after F9 is the work
        // of the jump.
        type_answer("違う");
        press(Qt::Key_F1);
        ASSERT_TRUE(probe().checked());
        press(Qt::Key_F9);
        EXPECT_EQ(probe().index(), c.to);
        EXPECT_FALSE(probe().checked());
        EXPECT_TRUE(status().starts_with("★しおり   No:" + std::to_string(c.to + 1))) << status();
    }
    // Every jump rewrote the position records.
    const std::string abs_book = book_text();
    // CURRENT holds 7, the target of the last case. The position file names the same card by its
    // number, 8.
    EXPECT_EQ(*read_text(dir() / "RodevEzoreShiori.dat"),
              "CURRENT," + abs_book + ",基礎,7\r\nBOOKMARK," + abs_book + ",基礎,2\r\nBOOKMARK," +
                  abs_book + ",基礎,7\r\n");
    EXPECT_NE(read_text(dir() / "RodevEzoreLastPosition.dat")->find(",基礎,8,"), std::string::npos);
}

TEST_F(TopicBookmarksTest, LoneBookmarkShowsTheSameCardAgainUnjudged) {
    profile_ = all_on_profile();
    open(numbered(3));
    press(Qt::Key_F8);
    press(Qt::Key_F5);
    type_answer("答2");
    press(Qt::Key_F1);
    ASSERT_EQ(probe().correct_count(), 1);
    // With one bookmark the search wraps round to the card it started from. That still has to
    // count as a new display.
    probe().button("next_bookmark_button")->click();
    EXPECT_EQ(probe().index(), 1);
    EXPECT_FALSE(probe().checked());
    EXPECT_EQ(result(), "");
    EXPECT_EQ(probe().answer_box()->toPlainText().toStdString(), "");
    // The display is new, so the next F1 counts again.
    type_answer("答2");
    press(Qt::Key_F1);
    EXPECT_EQ(probe().correct_count(), 2);
}

TEST_F(TopicBookmarksTest, ToggleChangesTheStatusLineButtonsAndFileAtOnce) {
    profile_ = all_on_profile();
    open(numbered(3));
    const std::string abs_book = book_text();
    press(Qt::Key_F8);
    EXPECT_FALSE(probe().button("bookmark_clear_button")->isEnabled());
    EXPECT_FALSE(probe().button("next_bookmark_button")->isEnabled());

    press(Qt::Key_F5);
    EXPECT_TRUE(status().starts_with("★しおり   No:2   2 / 3")) << status();
    EXPECT_TRUE(probe().button("bookmark_clear_button")->isEnabled());
    EXPECT_TRUE(probe().button("next_bookmark_button")->isEnabled());
    // Card 2 is position 1, so both lines end in 1. Taking the bookmark off removes only the
    // BOOKMARK line and leaves CURRENT.
    EXPECT_EQ(*read_text(dir() / "RodevEzoreShiori.dat"),
              "CURRENT," + abs_book + ",基礎,1\r\nBOOKMARK," + abs_book + ",基礎,1\r\n");

    probe().button("bookmark_button")->click();
    EXPECT_TRUE(status().starts_with("No:2   2 / 3")) << status();
    EXPECT_FALSE(probe().button("bookmark_clear_button")->isEnabled());
    EXPECT_FALSE(probe().button("next_bookmark_button")->isEnabled());
    EXPECT_EQ(*read_text(dir() / "RodevEzoreShiori.dat"), "CURRENT," + abs_book + ",基礎,1\r\n");
    EXPECT_EQ(probe().index(), 1);  // toggling never moves
}

TEST_F(TopicBookmarksTest, ClearAllTouchesOnlyTheCurrentWorkbookAndSheet) {
    const std::string abs_book = book_text();
    const std::string other_book = book_text("他の問題集.xlsx");
    // Written before open() so that the window starts with these records. Two bookmarks belong to
    // the current sheet; one differs from them by sheet and one by workbook, and those two must
    // survive.
    write_text(dir() / "RodevEzoreShiori.dat", "CURRENT," + abs_book +
                                                   ",基礎,0\r\n"
                                                   "BOOKMARK," +
                                                   abs_book +
                                                   ",応用,4\r\n"
                                                   "BOOKMARK," +
                                                   abs_book +
                                                   ",基礎,0\r\n"
                                                   "BOOKMARK," +
                                                   abs_book +
                                                   ",基礎,2\r\n"
                                                   "BOOKMARK," +
                                                   other_book + ",基礎,1\r\n");
    profile_ = all_on_profile();
    open(numbered(3));
    // The star on card 1 proves that the prepared file was read; without it the clearing below
    // would show nothing.
    ASSERT_TRUE(status().starts_with("★しおり   ")) << status();

    press(Qt::Key_F6);
    EXPECT_TRUE(status().starts_with("No:1   1 / 3")) << status();
    EXPECT_FALSE(probe().button("bookmark_clear_button")->isEnabled());
    EXPECT_FALSE(probe().button("next_bookmark_button")->isEnabled());
    EXPECT_TRUE(boxes_->shown.empty());  // no confirmation
    EXPECT_EQ(*read_text(dir() / "RodevEzoreShiori.dat"), "CURRENT," + abs_book +
                                                              ",基礎,0\r\n"
                                                              "BOOKMARK," +
                                                              abs_book +
                                                              ",応用,4\r\n"
                                                              "BOOKMARK," +
                                                              other_book + ",基礎,1\r\n");
    // F9 has nowhere to go now.
    press(Qt::Key_F8);
    press(Qt::Key_F9);
    // F8 moved to position 1, and F9 must leave it there.
    EXPECT_EQ(probe().index(), 1);
}

TEST_F(TopicBookmarksTest, ShippedEditionCommandsDoNothing) {
    const std::string abs_book = book_text();
    write_text(dir() / "RodevEzoreShiori.dat",
               "CURRENT," + abs_book + ",基礎,0\r\nBOOKMARK," + abs_book + ",基礎,2\r\n");
    // profile_ is left as the fixture set it. The first card does have a topic, 論点B in the first
    // test, yet the label stays empty here.
    open(tagged_cards());  // lite
    expect_topic(probe(), {"論点復習", false, ""});
    // Read after the window has opened, so anything written at the start is already part of the
    // text compared later.
    const std::string before = *read_text(dir() / "RodevEzoreShiori.dat");
    // Called directly too (the buttons are disabled and off screen).
    window_->filter_by_current_topic();
    window_->toggle_bookmark();
    window_->clear_all_bookmarks();
    window_->goto_next_bookmark();
    for (Qt::Key key : {Qt::Key_F5, Qt::Key_F6, Qt::Key_F9}) press(key);
    // The file holds a bookmark at position 2, so a working F9 would have moved there.
    EXPECT_EQ(probe().index(), 0);
    EXPECT_EQ(probe().cards().size(), 6u);
    expect_topic(probe(), {"論点復習", false, ""});
    EXPECT_EQ(*read_text(dir() / "RodevEzoreShiori.dat"), before);
    for (const char* name : {"bookmark_button", "bookmark_clear_button", "next_bookmark_button"})
        EXPECT_FALSE(probe().button(name)->isEnabled()) << name;
}

}  // namespace
}  // namespace rz::ui
