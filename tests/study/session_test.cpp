// The deck view, navigation, the status line, the position records and the
// answer check of a session, without a display.
#include "session_fixture.h"

namespace rz::study {
namespace {

// Drives a Session through the fixture and compares three things: the values its calls return, the
// display last rendered, and the record text left in records_. The display is a copy taken by
// render, so a case that toggles a mode must render before it reads display(), while status() asks
// the session afresh. Calling open again builds a new session but keeps records_, so text planted
// before it is found and text from an earlier session is still there. The profile's switches are
// likewise set before open. The stamp is the fixture's fixed clock written as local time, which
// SetUp makes UTC.
constexpr const char* kStamp = "2025-01-31 08:05:09";

// After a correct first F1 on three_cards()'s first card: counted and logged once.
void expect_counted_once_as_ok(const Session& session, const std::string& log) {
    EXPECT_EQ(session.correct_count(), 1);
    EXPECT_EQ(session.wrong_count(), 0);
    // The whole log is compared, not just its start, so a second line or a changed verdict fails
    // here as well. The fields are time, number, verdict and question, parted by tabs.
    EXPECT_EQ(log, std::string(kStamp) + "\t1\tOK\t日本の首都は？\n");
}

// ---- Display and navigation ----

TEST_F(SessionTest, FirstDisplayShowsTheFirstCardAndEveryStateOfTheWindow) {
    open(three_cards());
    const Display& d = display();
    EXPECT_EQ(d.question_no, "1");
    EXPECT_EQ(d.question_text, "日本の首都は？");
    // With nothing judged the rate reads 0.0%, although there is no count to divide by. The false
    // says that the sheet has no progress log yet.
    EXPECT_EQ(d.status,
              (StatusLine{"No:1   1 / 3   ○:0   ✕:0   正答率:0.0%   回答進捗:0/3 (0.0%)   "
                          "正解進捗:0/3 (0.0%)",
                          false}));
    EXPECT_EQ(d.nav, (NavButtons{false, true}));
    // The first text names the order in force and the last one the order the button would switch
    // to, so the two trade places in random mode.
    EXPECT_EQ(d.modes, (ModeTexts{"通常出題", "解答⇔設問", "ランダム出題"}));
    EXPECT_EQ(d.f2_label, "正解(F2)");
    EXPECT_EQ(d.badge, "");
    // The shipped edition: topic review and bookmarks are off.
    EXPECT_EQ(d.topic, (TopicButton{"論点復習", false, ""}));
    EXPECT_EQ(d.bookmarks, (BookmarkButtons{false, false, false}));
    EXPECT_FALSE(session().checked_this_card());
}

TEST_F(SessionTest, NavigationStopsAtBothEndsOfTheDeck) {
    // With a single card both ends are the same card: neither button is enabled and neither move
    // succeeds.
    for (int size : {1, 3}) {
        SCOPED_TRACE(size);
        open(numbered(size));
        EXPECT_FALSE(session().prev_card());
        for (int i = 0; i < size; ++i) {
            EXPECT_EQ(display().nav, (NavButtons{i > 0, i < size - 1})) << i;
            // For three cards the calls give true, true, false, and the refused one leaves the
            // index at 2.
            EXPECT_EQ(session().next_card(), i < size - 1) << i;  // no wrap-around
            render();
        }
        EXPECT_EQ(session().index(), size - 1);
        EXPECT_TRUE(status().starts_with("No:" + std::to_string(size) + "   " +
                                         std::to_string(size) + " / " + std::to_string(size)));
        EXPECT_EQ(session().prev_card(), size > 1);
    }
}

TEST_F(SessionTest, EveryDisplayWritesBothPositionFiles) {
    open(three_cards());
    next();
    // The two files count differently: after one move the CURRENT line holds the zero-based
    // position 1, the last-position line the card number 2. The bookmark file is written although
    // the bookmark switch is off.
    EXPECT_EQ(records_.bookmark_file, std::string("CURRENT,") + kBook + ",基礎,1\r\n");
    EXPECT_EQ(records_.last_position_file, std::string(kBook) + ",基礎,2," + kStamp + "\r\n");
}

TEST_F(SessionTest, ResumesAtTheRememberedCardFoundByItsNumberKey) {
    struct Case {
        std::string file;
        bool random;
        std::string shown;
    } cases[] = {
        {std::string(kBook) + ",基礎,Q003,2025-01-30 10:00:00\r\n", false, "3"},
        {std::string(kBook) + ",基礎,Q003,2025-01-30 10:00:00\r\n", true, "3"},
        {std::string(kBook) + ",基礎,99,2025-01-30 10:00:00\r\n", false, "1"},  // gone
        {"/other.xlsx,基礎,3,2025-01-30 10:00:00\r\n", false, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Planted anew for each case, because the display made by open overwrites it with the card
        // then shown.
        records_.last_position_file = c.file;
        SessionArgs a = args();
        a.random = c.random;
        open(numbered(20), a);
        // In random mode the place of card 3 depends on the shuffle, so only the card is compared.
        // In sheet order its index must be 2.
        if (c.random) {
            EXPECT_EQ(current_no(), c.shown);
        } else {
            EXPECT_EQ(session().index(), std::stoi(c.shown) - 1);
        }
    }
}

TEST_F(SessionTest, JumpFindsTheNumberByItsKeyOrSaysItIsMissing) {
    open(numbered(10));
    next();
    // A judgement is made first so that the loop can tell whether a jump cleared it.
    check("違う");
    struct Case {
        const char* entry;
        JumpOutcome outcome;
        int index;
    } cases[] = {
        {"　 ", JumpOutcome::blank, 1},
        {"99", JumpOutcome::not_found, 1},
        {" q7 ", JumpOutcome::moved, 6},
    };
    // The cases share one session and their order matters: the jump that moves comes last, since
    // it clears the judgement the two before it expect to find. Its entry " q7 " reaches card 7,
    // index 6, despite the blanks and the letter.
    for (const Case& c : cases) {
        const JumpResult r = session().jump_to_question(c.entry);
        EXPECT_EQ(r.outcome, c.outcome) << c.entry;
        EXPECT_EQ(session().index(), c.index) << c.entry;
        // Only a jump that moves clears the judgement.
        EXPECT_EQ(session().checked_this_card(), c.outcome != JumpOutcome::moved) << c.entry;
    }
    EXPECT_EQ(session().jump_to_question("99").message, "設問番号『99』は見つかりません。");
}

TEST_F(SessionTest, RandomModeKeepsTheCardAndSwitchingBackRestoresSheetOrder) {
    open(numbered(20));
    go_to(2);
    session().toggle_random_mode();
    render();
    EXPECT_TRUE(session().random_mode());
    EXPECT_EQ(current_no(), "3");
    EXPECT_NE(order(session().cards()), order(numbered(20)));
    EXPECT_EQ(display().modes, (ModeTexts{"ランダム出題", "解答⇔設問", "通常出題"}));
    // The shuffled position cannot be written down here, so it is taken from the session; the
    // number must still be 3.
    EXPECT_TRUE(status().starts_with("No:3   " + std::to_string(session().index() + 1) + " / 20"));

    session().toggle_random_mode();
    render();
    EXPECT_EQ(order(session().cards()), order(numbered(20)));
    // Card 3 is found again by what it is, not by its shuffled position, so the index returns to
    // 2.
    EXPECT_EQ(session().index(), 2);
    EXPECT_EQ(display().modes, (ModeTexts{"通常出題", "解答⇔設問", "ランダム出題"}));
}

TEST_F(SessionTest, RandomStartShufflesByTheGivenSeed) {
    SessionArgs a = args();
    a.random = true;
    open(numbered(20), a);
    const std::vector<std::string> first = order(session().cards());
    EXPECT_NE(first, order(numbered(20)));
    EXPECT_EQ(session().index(), 0);
    EXPECT_EQ(display().modes.random_button, "通常出題");
    // The position record of the first session is still there at this second open, so the order
    // must come out equal with a remembered card too.
    open(numbered(20), a);  // the same seed, the same order
    EXPECT_EQ(order(session().cards()), first);
}

TEST_F(SessionTest, ReverseModeShowsTheAnswerColumnAsTheQuestion) {
    workbook::CardList cards = three_cards();
    cards.push_back(make_card("4", "空の解答", ""));
    SessionArgs a = args();
    a.reverse_label_normal = "表→裏";  // the reversed label stays empty: fallback
    open(cards, a);
    EXPECT_EQ(display().modes.reverse_button, "表→裏");
    session().toggle_reverse_mode();
    render();
    EXPECT_EQ(display().question_text, "東京都");
    // No reversed label was given, so the built-in one appears, while the normal label above was
    // the caller's own.
    EXPECT_EQ(display().modes.reverse_button, "設問⇔解答");
    EXPECT_EQ(display().f2_label, "設問(F2)");
    go_to(3);
    // An empty answer cell is shown as an empty question; the text of the other column does not
    // stand in for it.
    EXPECT_EQ(display().question_text, "");
    session().toggle_reverse_mode();
    render();
    EXPECT_EQ(display().question_text, "空の解答");
}

TEST_F(SessionTest, ANewDisplayOfTheSameCardStartsUnjudgedAndCountsAgain) {
    open(three_cards());
    check("東京都");
    // Switching the order keeps card 1 on screen, yet the render that follows starts it unjudged.
    // The same card can therefore count twice in one run, which the total of 2 below shows.
    session().toggle_random_mode();
    render();
    EXPECT_EQ(current_no(), "1");
    EXPECT_FALSE(session().checked_this_card());
    EXPECT_EQ(session().last_is_ok(), std::nullopt);
    check("東京都");
    EXPECT_EQ(session().correct_count(), 2);
}

// ---- Status line ----

TEST_F(SessionTest, StatusLineCountsAndRates) {
    open(numbered(4));
    StatusLine drawn;
    for (const char* reply : {"答1", "答2", "違う", "答4"}) {
        // Keeps the line made by the check itself, before that reply reaches the log. At the
        // fourth reply the run counts read 3 of 4 right, 75.0%, while the log holds three cards
        // with two right, hence 3/4 and 2/4.
        drawn = check(reply).status;
        next();
    }
    // Three right, one wrong; the last F1 is not yet in the progress figures
    // (on the last card F8 does not redraw).
    EXPECT_EQ(
        drawn.text,
        "No:4   4 / 4   ○:3   ✕:1   正答率:75.0%   回答進捗:3/4 (75.0%)   正解進捗:2/4 (50.0%)");
}

TEST_F(SessionTest, ProgressFiguresCountTheWholeSheetByExactNumbers) {
    // 40 cards, 10 logged (7 OK) plus a line for "Q002", which is no card's number.
    std::string text;
    for (int i = 1; i <= 10; ++i)
        text +=
            "2025-01-01 00:00:00\t" + std::to_string(i) + "\t" + (i <= 7 ? "OK" : "NG") + "\tq\n";
    // Marked OK so that a wrong match would show: counted, it would make 11/40 and 8/40. Jumping
    // and resuming accept such a spelling through the number's key, but the progress figures do
    // not.
    text += "2025-01-01 00:00:00\tQ002\tOK\tq\n";
    records_.logs["基礎"] = text;
    open(numbered(40));
    EXPECT_TRUE(display().status.text.ends_with("回答進捗:10/40 (25.0%)   正解進捗:7/40 (17.5%)"))
        << display().status.text;
    EXPECT_TRUE(display().status.has_progress_log);
}

TEST_F(SessionTest, ProgressTotalIsTheBaseCardsWhenTheDeckIsOnlyPartOfTheSheet) {
    records_.logs["基礎"] = "2025-01-01 00:00:00\t5\tOK\tq\n";
    const workbook::CardList sheet = numbered(5);
    // The deck is cards 1 and 2 and the last argument is the whole sheet. The logged card 5 is
    // outside the deck but still counts, so progress reads 1/5 while the position reads 1 / 2.
    open({sheet[0], sheet[1]}, args(), sheet);
    EXPECT_TRUE(status().starts_with("No:1   1 / 2   ")) << status();
    EXPECT_TRUE(status().ends_with("回答進捗:1/5 (20.0%)   正解進捗:1/5 (20.0%)")) << status();
}

// ---- Answer checking ----

TEST_F(SessionTest, StrictAndLenientMatches) {
    struct Case {
        const char* answer;
        const char* reply;
        bool ok;
    } cases[] = {
        {"東京都", "東京都", true},
        {"東京都", "東京　都", true},  // ideographic blank ignored
        {"東京都", " 東京都\n", true},
        {"ＡＢＣ", "abc", true},
        {"○", "〇", true},
        {"○", "o", false},  // only x and X stand in for ×
        {"×", "x", true},
        {"東京都", "大阪府", false},
        {"東京都", "", false},
    };
    for (const Case& c : cases) {
        // A new session for each pair, so that each reply is a first judgement.
        open({make_card("1", "問", c.answer)});
        const CheckResult r = check(c.reply);
        EXPECT_EQ(r.is_ok, c.ok) << c.answer << " / " << c.reply;
        EXPECT_EQ(r.result_line, c.ok ? "✅ 正解！" : "✖ 不正解") << c.answer << " / " << c.reply;
        EXPECT_EQ(session().last_is_ok(), c.ok);
    }
}

TEST_F(SessionTest, FirstJudgementCountsAndDrawsTheStatusLineBeforeItIsLogged) {
    open(three_cards());
    CheckResult r = check("東京都");
    EXPECT_TRUE(r.first);
    EXPECT_EQ(r.lower_text, "東京都");
    EXPECT_TRUE(session().checked_this_card());
    // ○ rises at once; the progress figures still read the log before this line.
    EXPECT_EQ(r.status,
              (StatusLine{"No:1   1 / 3   ○:1   ✕:0   正答率:100.0%   回答進捗:0/3 (0.0%)   "
                          "正解進捗:0/3 (0.0%)",
                          false}));
    // The line is in the log once check has returned, although the status line it returned still
    // says 0/3.
    EXPECT_EQ(log(), std::string(kStamp) + "\t1\tOK\t日本の首都は？\n");

    // Judged again with another reply: new verdict, no second count, no new log line.
    r = check("大阪");
    EXPECT_FALSE(r.first);
    EXPECT_FALSE(r.is_ok);
    EXPECT_EQ(r.result_line, "✖ 不正解");
    EXPECT_EQ(session().last_is_ok(), false);
    // The later wrong reply changed the verdict on screen only; the count and the logged OK stay
    // with the first one.
    expect_counted_once_as_ok(session(), log());

    next();
    // Moving on redraws from the log, which now holds one card of three, 33.3%.
    EXPECT_TRUE(display().status.text.ends_with("回答進捗:1/3 (33.3%)   正解進捗:1/3 (33.3%)"));
    EXPECT_TRUE(display().status.has_progress_log);
    EXPECT_FALSE(session().checked_this_card());
}

TEST_F(SessionTest, EmptyCellAcceptsAnyReplyOnceAndShowsItsPlaceholder) {
    // The first answer is two ideographic blanks, which count as an empty cell. The second card
    // has an empty question instead, for the reverse mode below.
    open({make_card("1", "問", "　　"), make_card("2", "", "答")});
    CheckResult r = check("");
    EXPECT_EQ(r.result_line, "ℹ️ 正解（比較対象セルが空です）");
    EXPECT_EQ(r.lower_text, "（この問題は解答セルが空です）");
    EXPECT_TRUE(r.is_ok);
    r = check("何か");
    EXPECT_TRUE(r.is_ok);
    // The second reply is accepted too but is not a first judgement, so the count stays 1.
    EXPECT_EQ(session().correct_count(), 1);
    EXPECT_EQ(log(), std::string(kStamp) + "\t1\tOK\t問\n");

    // Reverse mode compares with the question column.
    next();
    session().toggle_reverse_mode();
    render();
    r = check("何でも");
    EXPECT_EQ(r.result_line, "ℹ️ 正解（比較対象セルが空です）");
    EXPECT_EQ(r.lower_text, "（この問題は設問セルが空です）");
}

TEST_F(SessionTest, MnemonicFollowsEveryVerdictButNotTheEmptyCellText) {
    // The blanks around the first mnemonic are trimmed in the result line. The second card has a
    // mnemonic as well, so its absence below is due to the empty answer cell.
    open({make_card("1", "問", "答", "", " ごろあわせ "), make_card("2", "問", "", "", "語呂")});
    EXPECT_EQ(check("答").result_line, "✅ 正解！    語呂：ごろあわせ");
    EXPECT_EQ(check("ちがう").result_line, "✖ 不正解    語呂：ごろあわせ");
    next();
    EXPECT_EQ(check("").result_line, "ℹ️ 正解（比較対象セルが空です）");
}

TEST_F(SessionTest, TheF2LabelNamesWhatTheLowerBoxCanShow) {
    open({make_card("1", "問", "答", "解説"), make_card("2", "問", "答", "　")});
    EXPECT_EQ(display().f2_label, "正解/解説(F2)");
    session().toggle_reverse_mode();
    EXPECT_EQ(render().f2_label, "設問/解説(F2)");
    // Still in reverse mode, so the label names the question; the explanation holds only an
    // ideographic blank and is left out.
    next();  // a blank explanation is none
    EXPECT_EQ(display().f2_label, "設問(F2)");
    session().toggle_reverse_mode();
    EXPECT_EQ(render().f2_label, "正解(F2)");
}

TEST_F(SessionTest, ModeChosenBeforeF1IsWhatF1RevealsAndF2Cycles) {
    open({make_card("1", "問", "答", "  詳しい解説  "), make_card("2", "問2", "答2")});
    // Before a judgement F2 changes the mode alone. The missing lower text means the box is left
    // as it is, so the answer is not given away.
    LowerUpdate u = session().toggle_answer_explain();
    EXPECT_EQ(session().lower_mode(), LowerMode::explain);
    EXPECT_EQ(u.lower_text, std::nullopt);  // nothing revealed before a judgement
    EXPECT_EQ(u.badge, "");
    const CheckResult r = check("答");
    // The reply is compared with the answer although the box then shows the explanation, trimmed
    // of its outer blanks.
    EXPECT_EQ(r.lower_text, "詳しい解説");
    EXPECT_EQ(r.badge, "[解説]");
    u = session().toggle_answer_explain();
    EXPECT_EQ(u.lower_text, "答");
    EXPECT_EQ(u.badge, "");

    // A card without explanation has one mode only.
    next();
    EXPECT_EQ(session().lower_mode(), LowerMode::answer);
    check("答2");
    u = session().toggle_answer_explain();
    EXPECT_EQ(session().lower_mode(), LowerMode::answer);
    EXPECT_EQ(u.lower_text, "答2");
}

TEST_F(SessionTest, SelfGradingOverridesTheVerdictButNotTheCountsOrTheLog) {
    profile_ = every_switch(true);
    open(three_cards());
    check("東京都");
    // Only the verdict on screen turns to wrong. The first F1 has already been counted and logged
    // as OK, and both stay.
    const SelfGradeResult r = session().self_grade(false);
    EXPECT_TRUE(r.allowed);
    EXPECT_EQ(r.result_line, "✖ 不正解（自己採点）");
    EXPECT_EQ(session().last_is_ok(), false);
    expect_counted_once_as_ok(session(), log());
}

TEST_F(SessionTest, SelfGradingBeforeF1RevealsButLeavesTheCardUnjudged) {
    profile_ = every_switch(true);
    open(three_cards());
    const SelfGradeResult r = session().self_grade(true);
    EXPECT_EQ(r.result_line, "✅ 正解！（自己採点）");
    EXPECT_EQ(r.lower_text, "東京都");
    EXPECT_EQ(r.badge, "");
    // Self-grading reveals the answer but is no F1 judgement: nothing is counted or logged, and
    // saving is refused for the same reason.
    EXPECT_FALSE(session().checked_this_card());
    EXPECT_EQ(session().correct_count(), 0);
    EXPECT_TRUE(records_.logs.empty());
    // Saving needs an F1 judgement.
    EXPECT_EQ(session().save_answer_log().outcome, SaveOutcome::not_judged);
    EXPECT_EQ(session().save_answer_log().text,
              "先に「回答(F1)」で判定してください（保存は判定後のみ）。");
}

TEST_F(SessionTest, SelfGradingFollowsItsOwnSwitch) {
    profile_ = every_switch(true);
    // Only the switch for grading as correct is turned off; grading as wrong must go on working.
    profile_.set(profile::Switch::USE_SELF_GRADE_CORRECT, false);
    open(three_cards());
    SelfGradeResult r = session().self_grade(true);
    EXPECT_FALSE(r.allowed);
    EXPECT_EQ(r.reason, "この版では「正解にする」は使用できません。");
    EXPECT_EQ(r.result_line, "");
    // A refused grade leaves no verdict behind, not even a wrong one.
    EXPECT_EQ(session().last_is_ok(), std::nullopt);
    r = session().self_grade(false);
    EXPECT_TRUE(r.allowed);
    EXPECT_EQ(r.result_line, "✖ 不正解（自己採点）");
}

TEST_F(SessionTest, TheShippedEditionOffersNoSave) {
    open(three_cards());
    check("東京都");
    // Even after an F1 judgement the outcome is not_offered, so the switch decides here and not
    // the state of the card.
    EXPECT_EQ(session().save_answer_log().outcome, SaveOutcome::not_offered);
}

TEST_F(SessionTest, LogDigestIsOfTheQuestionAlsoInReverseMode) {
    open(three_cards());
    session().toggle_reverse_mode();
    render();
    // In reverse mode the question text is the expected reply, and the log line still ends with it
    // rather than with the answer shown on screen.
    EXPECT_TRUE(check("日本の首都は？").is_ok);
    EXPECT_EQ(log(), std::string(kStamp) + "\t1\tOK\t日本の首都は？\n");
}

// ---- Card images ----

TEST_F(SessionTest, ImagePathsSwapInReverseModeAndFallBackToTheStandingCard) {
    const auto with_images = [](std::string no, std::string q_image, std::string a_image) {
        workbook::CardFields f;
        f.question_no = std::move(no);
        f.question = "問";
        f.answer = "答";
        f.question_image_path = std::move(q_image);
        f.answer_image_path = std::move(a_image);
        f.source_sheet = "基礎";
        return workbook::make_card(f);
    };
    // The deck's card has no paths; the sheet's later card "1" stands for it.
    const workbook::CardList sheet = {with_images("1", "old.png", ""),
                                      with_images("1", " q.png ", "a.png"),
                                      with_images("2", "", "")};
    // The deck's " 1 " matches the sheet's "1" despite its blanks. Of the two sheet cards with
    // that number the later one supplies the paths, so q.png is shown, trimmed, and not old.png.
    open({with_images(" 1 ", "", ""), sheet[2]}, args(), sheet);
    EXPECT_EQ(display().question_image, "q.png");
    EXPECT_EQ(check("答").answer_image, "a.png");
    session().toggle_reverse_mode();
    EXPECT_EQ(render().question_image, "a.png");
    // Both pictures trade places in reverse mode: the answer's goes with the question shown, and
    // the question's comes with the check.
    EXPECT_EQ(check("問").answer_image, "q.png");
    next();
    // The sheet's card 2 has no paths either, so there is nothing to fall back to.
    EXPECT_EQ(display().question_image, "");
    EXPECT_EQ(check("問").answer_image, "");
}

// ---- Record files that cannot be written ----

// A record file that cannot be handed over for writing (here: every one) is
// said before the status line's figures; the run goes on as usual.
TEST_F(SessionTest, FailedRecordWritesAreSaidAndTheRunGoesOn) {
    profile_ = every_switch(true);
    records_.fail_writes = true;
    open(three_cards());
    next();
    ASSERT_TRUE(session().toggle_bookmark().has_value());
    // The failed log line does not stop the judgement, which is still counted.
    check("3776m");
    next();
    EXPECT_EQ(session().index(), 2);
    EXPECT_EQ(session().correct_count(), 1);
    // The bookmark stays in force in memory for the rest of the run.
    go_to(1);
    // The notice comes before the bookmark mark, and the mark before the usual figures.
    EXPECT_TRUE(display().status.text.starts_with(
        "⚠ 記録を保存できません（書き込めません）   ★しおり   No:2   2 / 3   ○:1"))
        << display().status.text;
    EXPECT_FALSE(records_.bookmark_file.has_value());
    EXPECT_TRUE(records_.logs.empty());
}

// Writes made behind the session report their outcome later: the notice
// follows each record's latest write, the newest failure's reason shown, and
// the figures stay as last drawn (the log is not read for a report).
TEST_F(SessionTest, ReportedWriteOutcomesSetAndClearTheNotice) {
    open(three_cards());
    const std::string figures = display().status.text;
    // Planted after the figures were drawn: reading it would turn 0/3 into 1/3 and break the
    // comparisons in the loop.
    records_.logs["基礎"] = "2025-01-01 00:00:00\t1\tOK\tq\n";  // not read for a report
    const std::string full = "⚠ 記録を保存できません（ディスクの空き容量が足りません）   ";
    const std::string denied = "⚠ 記録を保存できません（書き込みが許可されていません）   ";
    struct Case {
        RecordKind kind;
        std::optional<std::string> failure;
        std::string shown;
    } cases[] = {
        {RecordKind::progress_log, "ディスクの空き容量が足りません", full + figures},
        {RecordKind::bookmarks, "書き込みが許可されていません", denied + figures},
        {RecordKind::bookmarks, std::nullopt, full + figures},
        {RecordKind::last_position, std::nullopt, full + figures},
        {RecordKind::progress_log, std::nullopt, figures},
    };
    // The cases build on each other. The log fails, then the bookmarks, whose reason is newer and
    // is shown. Once the bookmarks succeed, the log's reason returns, since that failure still
    // stands. A success of the last position, which never failed, changes nothing, and the log's
    // own success clears the notice.
    for (const Case& c : cases)
        EXPECT_EQ(session().note_record_write(c.kind, c.failure).text, c.shown);
    // A new status line reads the log again.
    EXPECT_TRUE(status().ends_with("回答進捗:1/3 (33.3%)   正解進捗:1/3 (33.3%)")) << status();
}

}  // namespace
}  // namespace rz::study
