// Topic review, the bookmark commands, the progress log's viewer text and
// reset, and replacing the deck on a sheet switch, without a display.
#include <algorithm>

#include "session_fixture.h"
#include "workbook/book_writer.h"

namespace rz::study {
namespace {

// Runs the session tests with every optional feature switched on. A test that needs another
// edition overwrites profile_ before it calls open(), as ShippedEditionCommandsDoNothing does.
class StudyAidsTest : public SessionTest {
  protected:
    void SetUp() override {
        // The base goes first, so nothing it sets up can replace the profile chosen on the next
        // line.
        SessionTest::SetUp();
        profile_ = every_switch(true);
    }
    // The same command sets and lifts the restriction, so a second call undoes the first. A failed
    // ASSERT here leaves only this helper, and the calling test goes on. The render() brings
    // display() up to date for the checks that follow.
    void topic_review() {
        ASSERT_TRUE(session().filter_by_current_topic());
        render();
    }
};

// ---- Topic review ----

TEST_F(StudyAidsTest, TopicReviewRestrictsToTheFirstTagAndStartsAtTheFirstCard) {
    open(tagged_cards());
    // The button offers the card's first tag: card 1 gives 論点B, card 2 (論点A, 論点B) gives 論点A, and
    // card 3 has none, so the button is disabled with an empty tag.
    const TopicButton states[] = {{"論点復習", true, "論点B"},
                                  {"論点復習", true, "論点A"},
                                  {"論点復習", false, ""}};  // a card without tags
    for (const TopicButton& want : states) {
        EXPECT_EQ(display().topic, want) << current_no();
        next();
    }
    // Three rounds of the loop, each ending in next(), have moved from card 1 to card 4.
    ASSERT_EQ(current_no(), "4");  // tagged 論点A only

    topic_review();
    // A tag in any place counts, as card 5 carries 論点A second, but it must be equal as a whole:
    // 論点AA on card 6 does not match.
    EXPECT_EQ(order(session().cards()), (std::vector<std::string>{"2", "4", "5"}));
    // The restricted deck starts at its first card, not at the card it was made from.
    EXPECT_EQ(session().index(), 0);
    EXPECT_EQ(display().topic, (TopicButton{"復習解除", true, "論点A"}));
    // The number is the card's own, while the position and total are those of the restricted deck.
    EXPECT_TRUE(display().status.text.starts_with("No:2   1 / 3   ")) << display().status.text;
    // The progress figures still count the whole sheet.
    EXPECT_TRUE(display().status.text.ends_with("回答進捗:0/6 (0.0%)   正解進捗:0/6 (0.0%)"));
    next();
    next();
    // The last card is 5, whose first tag is 論点C. During a review the button names the reviewed
    // tag, not the first tag of the card shown.
    EXPECT_EQ(display().topic, (TopicButton{"復習解除", true, "論点A"}));
    EXPECT_FALSE(display().nav.next_enabled);
}

TEST_F(StudyAidsTest, LiftingTheReviewOnItsThirdCardKeepsThatCard) {
    open(tagged_cards());
    next();
    topic_review();
    next();
    next();
    ASSERT_EQ(current_no(), "5");
    // A right answer gives the run a count and the card a judged state, which part ways below when
    // the review is lifted.
    check("答5");

    topic_review();
    EXPECT_EQ(order(session().cards()), order(tagged_cards()));
    // Card 5 was at index 2 of three and is at index 4 of the whole sheet, so the position is
    // found anew from the card.
    EXPECT_EQ(session().index(), 4);
    EXPECT_EQ(session().topic_tag(), std::nullopt);
    EXPECT_EQ(display().topic, (TopicButton{"論点復習", true, "論点C"}));
    // The count of right answers survives the change of deck, but the card itself is open to be
    // answered again.
    EXPECT_TRUE(display().status.text.starts_with("No:5   5 / 6   ○:1   "))
        << display().status.text;
    EXPECT_FALSE(session().checked_this_card());
}

TEST_F(StudyAidsTest, RandomAndReverseModeWorkOnTheRestrictedDeck) {
    open(tagged_cards());
    next();
    topic_review();
    next();  // card 4

    session().toggle_random_mode();
    render();
    // The shuffled order is not predictable, so a sorted copy is compared: the same three cards
    // must be there, none lost or doubled. The card on show must stay 4 wherever the shuffle puts
    // it.
    std::vector<std::string> shuffled = order(session().cards());
    EXPECT_EQ(current_no(), "4");
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, (std::vector<std::string>{"2", "4", "5"}));
    EXPECT_EQ(display().topic, (TopicButton{"復習解除", true, "論点A"}));

    session().toggle_reverse_mode();
    // Reverse mode asks with the answer text, and switching it leaves the restriction alone.
    EXPECT_EQ(render().question_text, "答4");
    EXPECT_EQ(session().cards().size(), 3u);

    session().toggle_random_mode();
    render();
    // Leaving random mode restores the sheet's order within the review; it does not bring back the
    // other three cards.
    EXPECT_EQ(order(session().cards()), (std::vector<std::string>{"2", "4", "5"}));
    EXPECT_EQ(current_no(), "4");

    // Lifting the review in random mode gives a shuffle of the whole sheet.
    session().toggle_random_mode();
    topic_review();
    EXPECT_EQ(session().cards().size(), 6u);
    EXPECT_EQ(current_no(), "4");
}

// ---- Bookmarks ----

TEST_F(StudyAidsTest, NextBookmarkFindsTheFollowingOneAndWraps) {
    open(numbered(10));
    // Positions count from 0. The later one is marked first, so that the file check at the end
    // also shows the records sorted by position and not by time of marking.
    for (int position : {7, 2}) {
        go_to(position);
        ASSERT_TRUE(session().toggle_bookmark());
    }
    struct Case {
        int from;
        int to;
    };
    // From 7 nothing follows, so the search wraps to 2. From 2 it must pass over the bookmark it
    // stands on and reach 7.
    for (const Case c : {Case{7, 2}, Case{1, 2}, Case{2, 7}}) {
        SCOPED_TRACE(c.from);
        go_to(c.from);
        // Judging the card first gives the later checked_this_card() test something to prove: the
        // jump has to clear that state.
        check("違う");
        ASSERT_TRUE(session().goto_next_bookmark());
        EXPECT_EQ(session().index(), c.to);
        EXPECT_FALSE(session().checked_this_card());
        render();
        EXPECT_TRUE(display().status.text.starts_with("★しおり   No:" + std::to_string(c.to + 1)));
    }
    // Every jump rewrote the position records.
    EXPECT_EQ(records_.bookmark_file, "CURRENT," + kBook + ",基礎,7\r\nBOOKMARK," + kBook +
                                          ",基礎,2\r\nBOOKMARK," + kBook + ",基礎,7\r\n");
    // The last jump ended at index 7. This file has 8 for that card where the bookmark file has 7.
    EXPECT_NE(records_.last_position_file->find(",基礎,8,"), std::string::npos);
}

TEST_F(StudyAidsTest, LoneBookmarkShowsTheSameCardAgainUnjudged) {
    open(numbered(3));
    next();
    session().toggle_bookmark();
    check("答2");
    // The search wraps round to the card it started from. That still counts as a successful jump,
    // so the card is shown afresh and a second right answer adds to the count.
    ASSERT_TRUE(session().goto_next_bookmark());
    render();
    EXPECT_EQ(session().index(), 1);
    EXPECT_FALSE(session().checked_this_card());
    check("答2");
    EXPECT_EQ(session().correct_count(), 2);
}

TEST_F(StudyAidsTest, ToggleChangesTheStatusLineButtonsAndFileAtOnce) {
    open(numbered(3));
    next();
    // The first flag stays true throughout this test; the other two are true only while the sheet
    // has a bookmark.
    EXPECT_EQ(display().bookmarks, (BookmarkButtons{true, false, false}));

    // The returned change already carries the new status text and button states, so they are
    // checked without a render().
    std::optional<BookmarkChange> c = session().toggle_bookmark();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->status.text.starts_with("★しおり   No:2   2 / 3")) << c->status.text;
    EXPECT_EQ(c->buttons, (BookmarkButtons{true, true, true}));
    EXPECT_EQ(records_.bookmark_file,
              "CURRENT," + kBook + ",基礎,1\r\nBOOKMARK," + kBook + ",基礎,1\r\n");

    c = session().toggle_bookmark();
    EXPECT_TRUE(c->status.text.starts_with("No:2   2 / 3")) << c->status.text;
    EXPECT_EQ(c->buttons, (BookmarkButtons{true, false, false}));
    // Removing the last bookmark leaves the CURRENT record in place.
    EXPECT_EQ(records_.bookmark_file, "CURRENT," + kBook + ",基礎,1\r\n");
    EXPECT_EQ(session().index(), 1);  // toggling never moves
}

TEST_F(StudyAidsTest, ClearAllTouchesOnlyTheCurrentWorkbookAndSheet) {
    const std::string other = "/decks/他の問題集.xlsx";
    // The records cover both near misses: the same workbook with another sheet, and another
    // workbook with the same sheet name. Clearing must compare both parts, not the sheet name
    // alone.
    records_.bookmark_file = "CURRENT," + kBook + ",基礎,0\r\nBOOKMARK," + kBook +
                             ",応用,4\r\nBOOKMARK," + kBook + ",基礎,0\r\nBOOKMARK," + kBook +
                             ",基礎,2\r\nBOOKMARK," + other + ",基礎,1\r\n";
    open(numbered(3));
    // Card 1 shows its mark, which proves that the prepared records were read before the clearing
    // is tested.
    ASSERT_TRUE(display().status.text.starts_with("★しおり   "));

    const std::optional<BookmarkChange> c = session().clear_all_bookmarks();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->status.text.starts_with("No:1   1 / 3")) << c->status.text;
    EXPECT_EQ(c->buttons, (BookmarkButtons{true, false, false}));
    // Both 基礎 bookmarks of this workbook are gone, and the remaining records keep their order.
    EXPECT_EQ(records_.bookmark_file, "CURRENT," + kBook + ",基礎,0\r\nBOOKMARK," + kBook +
                                          ",応用,4\r\nBOOKMARK," + other + ",基礎,1\r\n");
    next();
    // Bookmarks are still in the file, but none for this workbook and sheet, so the jump reports
    // failure and the card stays.
    EXPECT_FALSE(session().goto_next_bookmark());  // nowhere to go now
    EXPECT_EQ(session().index(), 1);
}

TEST_F(StudyAidsTest, ShippedEditionCommandsDoNothing) {
    profile_ = every_switch(false);
    // A bookmark at index 2 gives goto_next_bookmark() a target, so its refusal below comes from
    // the switches and not from an empty list.
    records_.bookmark_file = "CURRENT," + kBook + ",基礎,0\r\nBOOKMARK," + kBook + ",基礎,2\r\n";
    open(tagged_cards());
    // Copied after open(), so the comparison at the end covers the commands alone and not what
    // opening may write.
    const std::optional<std::string> before = records_.bookmark_file;
    EXPECT_FALSE(session().filter_by_current_topic());
    EXPECT_FALSE(session().toggle_bookmark());
    EXPECT_FALSE(session().clear_all_bookmarks());
    EXPECT_FALSE(session().goto_next_bookmark());
    EXPECT_EQ(session().index(), 0);
    EXPECT_EQ(session().cards().size(), 6u);
    EXPECT_EQ(session().topic_button(), (TopicButton{"論点復習", false, ""}));
    EXPECT_EQ(session().bookmark_buttons(), (BookmarkButtons{false, false, false}));
    EXPECT_EQ(records_.bookmark_file, before);
}

// ---- Progress log ----

TEST_F(StudyAidsTest, ViewerTextOfTheLogOrItsNoContentNotice) {
    open(three_cards());
    // Without a log there is no view at all, which differs from a log that has nothing to show.
    EXPECT_EQ(session().progress_log_view(), std::nullopt);
    // In the first log OK becomes ○ and the lower-case ng becomes ×. The second line has no
    // question field, so its text ends in a tab, and the final line break is dropped. A log of
    // blank lines gives the notice.
    struct Case {
        std::string log;
        std::string body;
    } cases[] = {
        {"2025-01-30 10:00:00\t1\tOK\t日本の首都は？\n2025-01-30 10:01:00\t2\tng\n",
         "2025-01-30 10:00:00\t1\t○\t日本の首都は？\n2025-01-30 10:01:00\t2\t×\t"},
        {"\n \n", "(ログはありますが、表示できる内容がありません)"},
    };
    for (const Case& c : cases) {
        records_.logs["基礎"] = c.log;
        const std::optional<ProgressLogView> view = session().progress_log_view();
        ASSERT_TRUE(view);
        EXPECT_EQ(view->body, c.body);
        // The records' own path, as UTF-8 text ("/records/logs\基礎.log" on Windows).
        EXPECT_EQ(view->path, fileio::path_text(records_.progress_log_path("基礎")));
    }
}

TEST_F(StudyAidsTest, ResetDropsTheProgressFiguresAndKeepsTheCountsOfThisRun) {
    // An earlier run has already answered card 3 rightly.
    records_.logs["基礎"] = "2025-01-30 10:00:00\t3\tOK\tq\n";
    open(three_cards());
    check("東京都");
    next();
    check("違う");
    // Card 3 from the log, card 1 right and card 2 wrong make 3 of 3 answered and 2 of 3 right,
    // hence 66.7%.
    ASSERT_TRUE(status().ends_with("回答進捗:3/3 (100.0%)   正解進捗:2/3 (66.7%)")) << status();

    session().reset_progress_log();
    // The figures taken from the log fall to 0/3, while this run's one right and one wrong answer
    // stay at 50.0%.
    EXPECT_EQ(session().status_line(),
              (StatusLine{"No:2   2 / 3   ○:1   ✕:1   正答率:50.0%   回答進捗:0/3 (0.0%)   "
                          "正解進捗:0/3 (0.0%)",
                          false}));
    // With a log in place again and writes failing, the reset must report the error to its caller.
    records_.logs["基礎"] = "x";
    records_.fail_writes = true;
    EXPECT_THROW(session().reset_progress_log(), Error);
}

// ---- Sheet switch ----

TEST_F(StudyAidsTest, ReplacingTheDeckResetsTheRunAndReturnsToTheSheetsLastCard) {
    open(tagged_cards());
    next();
    topic_review();
    check("答2");
    session().toggle_reverse_mode();  // the user's modes stay
    session().toggle_random_mode();
    render();
    // Each call builds new card objects, so returning to a sheet cannot rely on the old pointers
    // to find the card.
    const auto other_sheet = [] {
        return workbook::CardList{make_card("A1", "応用問題1", "答1"),
                                  make_card("A2", "応用問題2", "答2")};
    };

    session().replace_deck("応用", other_sheet());
    render();
    EXPECT_EQ(session().source_sheet(), "応用");
    EXPECT_EQ(session().cards().size(), 2u);
    EXPECT_EQ(session().correct_count(), 0);
    EXPECT_EQ(session().topic_tag(), std::nullopt);
    EXPECT_TRUE(session().random_mode());
    EXPECT_TRUE(session().reverse_mode());
    // Searched for in the middle of the line, because random mode leaves open which card number
    // the line begins with.
    EXPECT_TRUE(display().status.text.find("○:0   ✕:0   正答率:0.0%   回答進捗:0/2 (0.0%)") !=
                std::string::npos)
        << display().status.text;
    const std::string shown = current_no();
    // Random mode decides which card is up, and in reverse mode the expected answer is that card's
    // question text.
    check(shown == "A1" ? "応用問題1" : "応用問題2");
    EXPECT_FALSE(log("応用").empty());
    // One step in whichever direction exists leaves the other of the two cards as the last one
    // shown, so the final check cannot pass by staying on the opening card.
    if (session().index() == 0) {
        next();
    } else {
        prev();
    }
    const std::string last_on_other = current_no();

    // Back: each sheet opens on the card shown last there.
    session().replace_deck("基礎", tagged_cards());
    render();
    EXPECT_EQ(current_no(), "2");
    session().replace_deck("応用", other_sheet());
    EXPECT_EQ(current_no(), last_on_other);
}

TEST_F(StudyAidsTest, AnEmptySheetLeavesThePreviousDeckInUse) {
    open(three_cards());
    next();
    // Gives the session a position, a count and a judged card, all of which the failed switch must
    // leave untouched.
    check("3776m");
    try {
        session().replace_deck("空", {});
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "カードが0件です。");
    }
    EXPECT_EQ(session().source_sheet(), "基礎");
    EXPECT_EQ(session().index(), 1);
    EXPECT_EQ(session().cards().size(), 3u);
    EXPECT_EQ(session().correct_count(), 1);
    EXPECT_TRUE(session().checked_this_card());
}

TEST(SheetNameInWorkbook, TheChoosersTrimmedNameFindsTheWorkbooksOwn) {
    namespace fs = std::filesystem;
    // The process id keeps test runs that share the temporary directory apart.
    const fs::path book =
        fs::temp_directory_path() / ("rz_study_" + std::to_string(::getpid()) + ".xlsx");
    testing::write_book(book, {{"基礎", {{1, {std::string("1")}}}},
                               {" 端 ", {{1, {std::string("1")}}}},
                               {"端", {{1, {std::string("1")}}}},
                               {" 空白 ", {{1, {std::string("1")}}}}});
    const std::string path = book.string();
    // An exact name wins over a padded one even when the padded sheet comes first, as with 端. 空白
    // exists only with blanks around it, so the padded name is returned. A name without any match
    // comes back unchanged.
    struct Case {
        const char* chosen;
        const char* found;
    } cases[] = {{"基礎", "基礎"}, {"端", "端"}, {"空白", " 空白 "}, {"無い", "無い"}};
    for (const Case& c : cases) EXPECT_EQ(sheet_name_in_workbook(path, c.chosen), c.found);
    fs::remove(book);
    EXPECT_EQ(sheet_name_in_workbook(path, "空白"), "空白");  // unreadable: as chosen
}

}  // namespace
}  // namespace rz::study
