// The sheet read again while it is studied, another workbook opened, and when
// a changed workbook file is taken: all without a display.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "session_fixture.h"
#include "study/workbook_watch.h"

namespace rz::study {
namespace {

using namespace std::chrono_literals;

// Cards with the given numbers, questions 問{n}, answers 答{n}.
workbook::CardList cards_of(const std::vector<std::string>& numbers) {
    // Cards of the same number come out alike from each call, so a second list stands for the same
    // sheet read again, with the rows added or dropped that the test needs.
    workbook::CardList out;
    for (const std::string& n : numbers) out.push_back(make_card(n, "問" + n, "答" + n));
    return out;
}

// Card 2 is matched by its number. The "0" put in front moves it from index 1 to index 2, so
// keeping the old position would show card 1, and its edited question must not make it count as
// another card.
TEST_F(SessionTest, ReloadKeepsTheCardOnScreenItsJudgementAndTheCounts) {
    open(cards_of({"1", "2", "3"}));
    next();
    ASSERT_TRUE(check("違う").first);  // card 2 judged wrong
    workbook::CardList edited = cards_of({"0", "1", "2", "3", "4"});
    // The list starts at "0", so index and number agree and edited[2] is card 2. Its answer stays
    // 答2, which the second check below relies on.
    edited[2] = make_card("2", "問2（改）", "答2");

    const ReloadResult r = session().reload_deck(std::move(edited));
    EXPECT_EQ(r.cards, 5u);
    EXPECT_TRUE(r.same_card);
    // redisplay() is called on the session directly, so the fixture's display_ still holds the
    // card as drawn before the reload; the new text has to be read from d.
    const Display d = session().redisplay();
    EXPECT_EQ(current_no(), "2");
    EXPECT_EQ(session().index(), 2);
    EXPECT_EQ(d.question_text, "問2（改）");
    EXPECT_TRUE(session().checked_this_card());
    EXPECT_EQ(session().last_is_ok(), std::optional<bool>(false));
    EXPECT_EQ(session().wrong_count(), 1);
    // The place shown is index 2 plus one, over the new size 5. The counts after it are those of
    // the run, carried over from the three-card deck.
    EXPECT_TRUE(
        d.status.text.starts_with("🔄 ブックを再読み込みしました（5件）   No:2   3 / 5   ○:0   ✕:1"))
        << d.status.text;
    // A judged card is not counted twice.
    EXPECT_FALSE(check("答2").first);
    // The reply was right this time, yet the wrong verdict counted before the reload stands.
    EXPECT_EQ(session().wrong_count(), 1);
    // The notice lasts until the next card display.
    next();
    EXPECT_TRUE(display().status.text.starts_with("No:3")) << display().status.text;
    EXPECT_EQ(session().cards().size(), 5u);
}

// With the card gone, the search runs forward from its old place through the old order, then
// backward, and takes the first card that is still in the new list. If none survived, the old
// index is clamped: index 2 in a list of two becomes 1, which is "8".
TEST_F(SessionTest, ReloadWithoutTheCardOnScreenTakesTheNearestCardStillThere) {
    struct Case {
        std::vector<std::string> after;
        std::string shown;
    };
    // On card 3 of 1..5.
    for (const Case& c : std::vector<Case>{{{"1", "2", "4", "5"}, "4"},  // the next one
                                           {{"1", "2", "5"}, "5"},       // the next still there
                                           {{"1", "2"}, "2"},            // none after: before
                                           {{"7", "8"}, "8"}}) {         // none at all: clamped
        SCOPED_TRACE(c.shown);
        // open() builds a new Session, so the counts start at zero for each case and the expected
        // count of 1 comes from this case's check alone.
        open(cards_of({"1", "2", "3", "4", "5"}));
        // go_to takes a position and jumps to the number one higher, so 2 lands on card "3". That
        // holds because the deck is numbered from 1 in order.
        go_to(2);
        check("答3");
        const ReloadResult r = session().reload_deck(cards_of(c.after));
        EXPECT_FALSE(r.same_card);
        EXPECT_EQ(current_no(), c.shown);
        // Another card: unjudged, and the count of the run stays.
        EXPECT_FALSE(session().checked_this_card());
        EXPECT_EQ(session().correct_count(), 1);
        // The number in the notice is the size of the new list, not of the list it replaced.
        EXPECT_TRUE(render().status.text.starts_with("🔄 ブックを再読み込みしました（" +
                                                     std::to_string(c.after.size()) + "件）"))
            << display().status.text;
    }
}

// A sheet's rows: number (empty: column A blank, the card numbered by its
// place), question, answer (empty: 答{question}).
struct Row {
    std::string no;
    std::string question;
    std::string answer;
};
// Fills CardFields itself, since the make_card of the test cards has no way to say that a number
// is an ordinal.
workbook::CardList sheet_of(const std::vector<Row>& rows) {
    workbook::CardList out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        workbook::CardFields f;
        // A blank number becomes the row's place from 1, flagged as ordinal. Such a number moves
        // with the rows: 乙 in the second row is "2", and "1" once the row above is deleted, so it
        // can't identify the card by itself.
        f.question_no_is_ordinal = rows[i].no.empty();
        f.question_no = f.question_no_is_ordinal ? std::to_string(i + 1) : rows[i].no;
        f.question = rows[i].question;
        // The default answer is made from the question, so a row that changes its question changes
        // its answer too unless it gives one.
        f.answer = rows[i].answer.empty() ? "答" + rows[i].question : rows[i].answer;
        f.source_sheet = "基礎";
        out.push_back(workbook::make_card(f));
    }
    return out;
}

// A written number that no other card shares identifies a card alone, whatever happens to its
// text. With a blank or shared number the question and answer decide, and among equal cards the
// place among those equals. A card that fails to match is a new one: its verdict is dropped, but
// the counts of the run stay.
TEST_F(SessionTest, ReloadFindsTheCardOnScreenByWhatIdentifiesIt) {
    struct Case {
        const char* name;
        std::vector<Row> before;
        int on;  // the card judged on screen
        std::vector<Row> after;
        int shown;  // where the session stands after the reload
        bool same;  // the same card, its verdict kept
    };
    const std::vector<Row> blank = {{"", "甲", ""}, {"", "乙", ""}, {"", "丙", ""}};
    // In the equal-cards case the second 甲 is on screen at index 2 and must be found as the second
    // 甲 of the new list, index 1. In the two shared-number cases a lookup by number alone would
    // stop at 新, index 0, which also bears that number: written as Q1 in one, as ordinal 1 in the
    // other. Expected index 2 shows that the text was compared.
    const std::vector<Case> cases = {
        {"no numbers: a row above deleted", blank, 1, {{"", "乙", ""}, {"", "丙", ""}}, 0, true},
        {"no numbers: a row above added",
         blank,
         1,
         {{"", "新", ""}, {"", "甲", ""}, {"", "乙", ""}, {"", "丙", ""}},
         2,
         true},
        {"no numbers: the card deleted", blank, 1, {{"", "甲", ""}, {"", "丙", ""}}, 1, false},
        {"no numbers: its answer changed",
         blank,
         1,
         {{"", "甲", ""}, {"", "乙", "別の答"}, {"", "丙", ""}},
         1,
         false},
        {"no numbers: a number given to it",
         blank,
         1,
         {{"", "甲", ""}, {"Q2", "乙", ""}, {"", "丙", ""}},
         1,
         false},
        {"no numbers: equal cards, the k-th stands for the k-th",
         {{"", "甲", ""}, {"", "乙", ""}, {"", "甲", ""}},
         2,
         {{"", "甲", ""}, {"", "甲", ""}},
         1,
         true},
        {"a shared number: a card of that number added above",
         {{"Q1", "甲", ""}, {"Q1", "乙", ""}, {"Q2", "丙", ""}},
         1,
         {{"Q1", "新", ""}, {"Q1", "甲", ""}, {"Q1", "乙", ""}, {"Q2", "丙", ""}},
         2,
         true},
        {"a number equal to another card's ordinal is shared",
         {{"", "甲", ""}, {"1", "乙", ""}},
         1,
         {{"", "新", ""}, {"", "甲", ""}, {"1", "乙", ""}},
         2,
         true},
        {"a number of its own: its text edited, rows above deleted",
         {{"Q1", "甲", ""}, {"Q2", "乙", ""}, {"Q3", "丙", ""}},
         1,
         {{"Q2", "乙（改）", "別の答"}, {"Q3", "丙", ""}},
         0,
         true},
        {"a number of its own: renumbered in place",
         {{"Q1", "甲", ""}, {"Q2", "乙", ""}, {"Q3", "丙", ""}},
         1,
         {{"Q1", "甲", ""}, {"Q9", "乙", ""}, {"Q3", "丙", ""}},
         1,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The session is new for each case but records_ is shared by all of them, so the loop
        // below walks back to the first card before counting forward, wherever the deck opened.
        open(sheet_of(c.before));
        while (session().index() > 0) prev();
        for (int i = 0; i < c.on; ++i) next();
        // A copy, taken before the reload replaces the cards. The rows in each before list leave
        // the answer blank, so 答 plus this question is the right reply.
        const std::string question(session().current()->question);
        ASSERT_TRUE(check("答" + question).first);
        const ReloadResult r = session().reload_deck(sheet_of(c.after));
        EXPECT_EQ(r.same_card, c.same);
        EXPECT_EQ(session().index(), c.shown);
        EXPECT_EQ(session().checked_this_card(), c.same);
        // The count is 1 in both outcomes: losing the card on screen takes away its verdict, not
        // the point already scored.
        EXPECT_EQ(session().correct_count(), 1);
        // Index and flag could agree while the wrong card is shown, so the question is compared
        // with the row expected there.
        EXPECT_EQ(std::string(session().current()->question),
                  c.after[static_cast<std::size_t>(c.shown)].question);
        // A card that kept its verdict can't be judged a second time. That holds also for the
        // edited Q2, whose answer no longer equals this reply.
        if (c.same) {
            EXPECT_FALSE(check("答" + question).first);
        } else {
            // Another card: F1 judges and counts it.
            EXPECT_TRUE(check("違う").first);
            EXPECT_EQ(session().wrong_count(), 1);
        }
    }
}

// The reload is handed the whole sheet, and the session applies the topic filter to it again, so
// card 7 joins the review. Card 6 stays out although its tag 論点AA begins with 論点A: tags are
// compared whole.
TEST_F(SessionTest, ReloadKeepsATopicReviewWhileItsTagHasCards) {
    // Set before open(), which passes the profile to the session it builds.
    profile_ = every_switch(true);
    open(tagged_cards());
    next();  // card 2, first tag 論点A
    ASSERT_TRUE(session().filter_by_current_topic());
    render();
    ASSERT_EQ(order(session().cards()), (std::vector<std::string>{"2", "4", "5"}));
    next();  // card 4

    // Not the filtered three cards but the full list, as a reading of the sheet would give it.
    workbook::CardList more = tagged_cards();
    more.push_back(make_card("7", "問7", "答7", "", "", {"論点A"}));
    session().reload_deck(std::move(more));
    EXPECT_EQ(session().topic_tag(), std::optional<std::string>("論点A"));
    EXPECT_EQ(order(session().cards()), (std::vector<std::string>{"2", "4", "5", "7"}));
    EXPECT_EQ(current_no(), "4");

    // The tag gone from every card: the review ends, the whole sheet is shown.
    session().reload_deck(cards_of({"1", "3", "4"}));
    // These cards have no tags at all. The filter would leave nothing, so it is dropped instead,
    // and card 4 is still found by its number in the unfiltered list, now at index 1.
    EXPECT_FALSE(session().topic_tag().has_value());
    EXPECT_EQ(order(session().cards()), (std::vector<std::string>{"1", "3", "4"}));
    EXPECT_EQ(current_no(), "4");
    EXPECT_EQ(session().redisplay().topic.text, "論点復習");
}

// Two cards passed and the one on screen make up the first three places, which must not change.
// The five not yet seen and the four new ones fill the other nine in shuffled order, so for those
// the test compares membership, not sequence.
TEST_F(SessionTest, ReloadInRandomModeKeepsThePassedCardsAndShufflesTheRestWithTheNewOnes) {
    SessionArgs a = args();
    a.random = true;
    open(cards_of({"1", "2", "3", "4", "5", "6", "7", "8"}), a);
    next();
    next();
    const std::vector<std::string> before = order(session().cards());
    const std::string shown = current_no();

    std::vector<std::string> after_numbers;
    for (int i = 1; i <= 12; ++i) after_numbers.push_back(std::to_string(i));
    EXPECT_TRUE(session().reload_deck(cards_of(after_numbers)).same_card);
    const std::vector<std::string> after = order(session().cards());
    EXPECT_EQ(current_no(), shown);
    EXPECT_EQ(session().index(), 2);
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 3),
              std::vector<std::string>(before.begin(), before.begin() + 3));
    // Every card of the sheet once.
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()),
              std::set<std::string>(after_numbers.begin(), after_numbers.end()));
    // The sets above would hide a card listed twice; the size rules that out.
    EXPECT_EQ(after.size(), 12u);
}

// Unlike the reload notice, this one survives moving to another card. It ends when the sheet is
// reloaded or another deck takes its place.
TEST_F(SessionTest, ASheetGoneFromTheWorkbookIsSaidUntilItIsBackOrAnotherIsOpened) {
    const std::string gone = "⚠ 表示中のシート「基礎」がブックにありません   ";
    open(cards_of({"1", "2", "3"}));
    // Leaves a reload notice standing, so that the next step shows one notice replacing the other
    // rather than being put before it.
    session().reload_deck(cards_of({"1", "2", "3"}));
    // In place of the notice of the earlier reload.
    const StatusLine line = session().note_sheet_gone(true);
    EXPECT_TRUE(line.text.starts_with(gone + "No:1   1 / 3")) << line.text;
    // The cards stay in use, the notice with them.
    next();
    EXPECT_TRUE(display().status.text.starts_with(gone + "No:2")) << display().status.text;
    session().reload_deck(cards_of({"1", "2", "3"}));
    EXPECT_TRUE(session().redisplay().status.text.starts_with("🔄 ")) << status();

    // Set again because the reload just above cleared it; otherwise replace_deck would have
    // nothing to remove.
    session().note_sheet_gone(true);
    session().replace_deck("応用", cards_of({"A1"}));
    EXPECT_TRUE(render().status.text.starts_with("No:A1")) << display().status.text;
}

// An empty list is refused before the session is touched: card, deck and status line are as they
// were, and no notice claims a reload.
TEST_F(SessionTest, ReloadOfASheetWithoutCardsChangesNothing) {
    open(cards_of({"1", "2"}));
    next();
    EXPECT_THROW(session().reload_deck(workbook::CardList{}), Error);
    EXPECT_EQ(current_no(), "2");
    EXPECT_EQ(session().cards().size(), 2u);
    EXPECT_FALSE(status().starts_with("🔄"));
}

TEST_F(SessionTest, AnotherWorkbookOpensOnTheSheetItShowedLastAndStartsTheCountsAgain) {
    // Displaying this deck also leaves a record of 基礎 for the first workbook, which is asked for
    // near the end.
    open(cards_of({"1", "2"}));
    check("答1");
    const std::string other = "/decks/other.xlsx";
    EXPECT_EQ(session().sheet_to_open(other, {"甲", "乙"}), "甲");  // never shown: the first
    // With no sheets to choose from the answer is an empty name, not an error.
    EXPECT_EQ(session().sheet_to_open(other, {}), "");

    session().replace_workbook(other, "乙", cards_of({"5", "6", "7"}));
    render();
    next();
    EXPECT_EQ(session().excel_path(), other);
    EXPECT_EQ(session().source_sheet(), "乙");
    EXPECT_EQ(session().correct_count(), 0);
    // The last-position records now name 乙 of the other workbook, and 基礎 of
    // the first: each workbook opens on its own.
    EXPECT_EQ(session().sheet_to_open(other, {"甲", "乙"}), "乙");
    // 乙 is offered here too and was shown more recently, but in the other workbook, so it must not
    // win.
    EXPECT_EQ(session().sheet_to_open(kBook, {"基礎", "乙"}), "基礎");
    // A sheet the workbook no longer lists is not offered.
    EXPECT_EQ(session().sheet_to_open(other, {"甲"}), "甲");

    session().replace_workbook(kBook, "基礎", cards_of({"1", "2"}));
    EXPECT_EQ(current_no(), "1");
    // The refused call names a different workbook; the path still being kBook proves that nothing
    // was switched before the throw.
    EXPECT_THROW(session().replace_workbook(other, "乙", {}), Error);
    EXPECT_EQ(session().excel_path(), kBook);
}

// ---- When a changed file is taken ----

TEST(WorkbookWatchTest, AChangeIsReadOnceItHasSettledAndAFailedStateIsNotTriedAgain) {
    using Step = WorkbookWatch::Step;
    // Times are handed to observe(), so the test steps through seconds of waiting without
    // sleeping, and the starting point can be arbitrary.
    const WorkbookWatch::Clock::time_point t0{};
    const FileStamp loaded{{.size = 100, .modified_ns = 1}};
    const FileStamp half{{.size = 50, .modified_ns = 2}};
    const FileStamp full{{.size = 120, .modified_ns = 3}};
    WorkbookWatch w(300ms);
    // Sets the state that later stamps are compared with; observing this same stamp is then no
    // change.
    w.in_use(loaded);

    EXPECT_EQ(w.observe(loaded, t0), Step::idle);
    EXPECT_EQ(w.observe(half, t0), Step::wait);
    EXPECT_EQ(w.observe(half, t0 + 200ms), Step::wait);
    // Still growing: the settling starts again.
    EXPECT_EQ(w.observe(full, t0 + 250ms), Step::wait);
    // The 300 ms run from the first sight of this stamp at 250, not from the first change at 0: at
    // 500 only 250 ms have passed, and at 550 exactly 300, which is enough.
    EXPECT_EQ(w.observe(full, t0 + 500ms), Step::wait);
    EXPECT_EQ(w.observe(full, t0 + 550ms), Step::read);
    EXPECT_EQ(w.pending(), std::optional<FileStamp>(full));

    // Unreadable: left alone until the file changes again.
    w.read_failed(full);
    // The failed stamp is remembered like one in use, so no amount of waiting brings another read;
    // a different stamp does.
    EXPECT_EQ(w.observe(full, t0 + 1s), Step::idle);
    EXPECT_EQ(w.observe(full, t0 + 5s), Step::idle);
    // Gone for a moment (between the removal and the rename of a save).
    EXPECT_EQ(w.observe(std::nullopt, t0 + 5s), Step::idle);
    // Differs from the failed stamp, so it starts a settling time of its own from 6 s.
    const FileStamp fixed{{.size = 130, .modified_ns = 4}};
    EXPECT_EQ(w.observe(fixed, t0 + 6s), Step::wait);
    EXPECT_EQ(w.observe(fixed, t0 + 6s + 300ms), Step::read);
    w.in_use(fixed);  // read and taken
    EXPECT_EQ(w.observe(fixed, t0 + 7s), Step::idle);
}

TEST(WorkbookWatchTest, StampsTellAFileRenamedOverAnotherApart) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    const auto dir =
        std::filesystem::temp_directory_path() / ("rz-stamp-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto book = dir / "book.xlsx";
    EXPECT_FALSE(stamp_of(book).has_value());
    EXPECT_FALSE(stamp_of(dir).has_value());  // not a regular file
    { std::ofstream(book) << "same"; }
    const auto first = stamp_of(book);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->identity.size, 4u);
    // Two looks at an untouched file must agree, or the watch would see a change at each look.
    EXPECT_EQ(stamp_of(book), first);
    { std::ofstream(dir / "new.xlsx") << "same"; }
    // The new file has the same four bytes, so neither size nor content tells them apart; the
    // stamp must differ all the same.
    std::filesystem::rename(dir / "new.xlsx", book);
    EXPECT_NE(stamp_of(book), first);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rz::study
