// The review history a session keeps and due review, over an in-memory
// history, a clock the test moves and a fixed UTC offset (+09:00).
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "memory/schedule.h"
#include "memory_reviews.h"
#include "session_fixture.h"
#include "workbook/answer_log.h"
#include "workbook/book_writer.h"

namespace rz::study {
namespace {

using memory::CardMemory;
using memory::Grade;

constexpr int kOffset = 540;
constexpr std::int64_t kDayMs = 86'400'000;

// Days from 1970-01-01 of a calendar date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// UTC ms of a local time at +09:00.
std::int64_t local_ms(int y, int mo, int d, int h, int mi, int s = 0) {
    return (days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - kOffset * 60) * 1000;
}

const std::int64_t kT0 = local_ms(2025, 3, 1, 9, 0);  // a Saturday morning
const DeckKey kDeck{"RodevEzore.xlsx", "基礎"};

class DueReviewTest : public SessionTest {
  protected:
    void SetUp() override {
        // The answer log's timestamps are local time, the offset the session is given.
        ::setenv("TZ", "JST-9", 1);
        ::tzset();
        profile_ = every_switch(true);
    }
    void TearDown() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    SessionArgs due_args() const {
        SessionArgs a = args();
        a.scheduling = scheduling_;
        return a;
    }

    // As SessionTest::open, with the review history and the test's clock.
    Session& start(workbook::CardList cards, std::optional<SessionArgs> a = std::nullopt) {
        SessionEnvironment env;
        env.now = [this] {
            return std::chrono::system_clock::time_point(std::chrono::milliseconds(now_ms_));
        };
        env.utc_offset_minutes = [](std::chrono::system_clock::time_point) { return kOffset; };
        env.random_seed = 7;
        session_.emplace(a ? std::move(*a) : due_args(), profile_, records_, env, &reviews_);
        session_->open_deck(std::move(cards));
        display_ = session_->render();
        return *session_;
    }
    void at(std::int64_t ms) { now_ms_ = ms; }
    DueToggle toggle_due() {
        DueToggle t = session().toggle_due_review();
        if (t.outcome == DueOutcome::entered || t.outcome == DueOutcome::left) render();
        return t;
    }
    std::string mode_label() const { return session_->mode_texts().mode_label; }

    // A card reviewed once, `days_ago` learner days before kT0, at `stability`,
    // due `due_in` learner days after kT0 (negative: overdue).
    CardMemory reviewed(int days_ago, double stability, int due_in) const {
        const std::int64_t today = memory::learner_day(kT0, kOffset, 4);
        CardMemory m;
        m.state = {stability, 5.0};
        m.first_review_ms = m.last_review_ms = kT0 - days_ago * kDayMs;
        m.due_ms = memory::learner_day_start_ms(today + due_in, kOffset, 4);
        m.reviews = 1;
        return m;
    }

    MemoryReviews reviews_;
    memory::Scheduling scheduling_;
    std::int64_t now_ms_ = kT0;
};

// ---- Recording ----

TEST_F(DueReviewTest, EachFirstJudgementOfADisplayIsOneReviewFromTheCardsState) {
    const CardMemory prior = reviewed(3, 4.0, 0);
    reviews_.deck(kDeck)["2"] = prior;
    start(numbered(3));
    EXPECT_EQ(reviews_.states_asked, 1);
    at(kT0 + 4000);
    check("違う");
    check("答1");  // the same display: no second review
    ASSERT_EQ(reviews_.reviews.size(), 1u);
    const ReviewRecord& first = reviews_.reviews[0].record;
    EXPECT_EQ(first.at_ms, kT0 + 4000);
    EXPECT_EQ(first.utc_offset_minutes, kOffset);
    EXPECT_EQ(first.deck, kDeck);
    EXPECT_EQ(first.question_no, "1");
    EXPECT_FALSE(first.is_ok);
    EXPECT_EQ(first.grade, Grade::again);
    EXPECT_EQ(first.duration_ms, 4000);
    EXPECT_EQ(first.mode, "sequential");
    EXPECT_FALSE(first.self_graded);
    const CardMemory after1 =
        memory::review(std::nullopt, kT0 + 4000, kOffset, Grade::again, scheduling_).after;
    EXPECT_EQ(reviews_.reviews[0].after, after1);

    // The state the history held for the card.
    next();
    at(kT0 + 6500);
    check("答2");
    ASSERT_EQ(reviews_.reviews.size(), 2u);
    EXPECT_EQ(reviews_.reviews[1].record.grade, Grade::good);
    EXPECT_EQ(reviews_.reviews[1].record.duration_ms, 2500);
    EXPECT_EQ(reviews_.reviews[1].after,
              memory::review(prior, kT0 + 6500, kOffset, Grade::good, scheduling_).after);

    // A new display of a card reviewed this run starts from that review.
    prev();
    at(kT0 + 9000);
    check("答1");
    ASSERT_EQ(reviews_.reviews.size(), 3u);
    EXPECT_EQ(reviews_.reviews[2].after,
              memory::review(after1, kT0 + 9000, kOffset, Grade::good, scheduling_).after);
    EXPECT_EQ(reviews_.states_asked, 1);  // asked once for the deck
}

TEST_F(DueReviewTest, TheModeTellsHowTheCardCameUp) {
    start(tagged_cards());
    const auto mode_of_next_review = [this] {
        render();
        check("違う");
        return reviews_.reviews.empty() ? std::string() : reviews_.reviews.back().record.mode;
    };
    EXPECT_EQ(mode_of_next_review(), "sequential");
    go_to(1);  // card 2, 論点A
    ASSERT_TRUE(session().filter_by_current_topic());
    EXPECT_EQ(mode_of_next_review(), "sequential,topic");
    session().toggle_reverse_mode();
    EXPECT_EQ(mode_of_next_review(), "sequential,reverse,topic");
    session().toggle_random_mode();
    EXPECT_EQ(mode_of_next_review(), "random,reverse,topic");
    ASSERT_EQ(toggle_due().outcome, DueOutcome::entered);  // the whole sheet: no topic
    EXPECT_EQ(mode_of_next_review(), "random,reverse,due");
}

TEST_F(DueReviewTest, ASelfGradeReplacesTheReviewOfItsDisplay) {
    start(numbered(3));
    at(kT0 + 2000);
    check("違う");
    at(kT0 + 5000);
    ASSERT_TRUE(session().self_grade(true).allowed);
    ASSERT_EQ(reviews_.reviews.size(), 1u);
    const MemoryReviews::Review& r = reviews_.reviews[0];
    EXPECT_EQ(r.amended, 1);
    EXPECT_TRUE(r.record.is_ok);
    EXPECT_EQ(r.record.grade, Grade::good);
    EXPECT_TRUE(r.record.self_graded);
    EXPECT_EQ(r.record.at_ms, kT0 + 2000);  // the display's review, as F1 timed it
    EXPECT_EQ(r.record.duration_ms, 2000);
    // Recomputed from the state before the display, not from F1's again.
    EXPECT_EQ(r.after,
              memory::review(std::nullopt, kT0 + 2000, kOffset, Grade::good, scheduling_).after);
    session().self_grade(false);
    EXPECT_EQ(reviews_.reviews[0].amended, 2);
    EXPECT_EQ(reviews_.reviews[0].record.grade, Grade::again);

    // Without F1 the self-grade is the display's review, and F1 after it adds none.
    next();
    at(kT0 + 8000);
    session().self_grade(true);
    ASSERT_EQ(reviews_.reviews.size(), 2u);
    EXPECT_TRUE(reviews_.reviews[1].record.self_graded);
    EXPECT_EQ(reviews_.reviews[1].record.grade, Grade::good);
    EXPECT_EQ(reviews_.reviews[1].record.duration_ms, 3000);  // from the display at +5 s
    check("違う");
    EXPECT_EQ(reviews_.reviews.size(), 2u);
    EXPECT_EQ(reviews_.reviews[1].record.grade, Grade::good);
    EXPECT_EQ(reviews_.unknown_tickets, 0);
    // The next display of that card starts from the self-graded state.
    prev();
    next();
    check("答2");
    EXPECT_EQ(reviews_.reviews[2].after,
              memory::review(reviews_.reviews[1].after, now_ms_, kOffset, Grade::good, scheduling_)
                  .after);
}

TEST_F(DueReviewTest, WithoutTheSwitchTheHistoryIsNeverTouched) {
    profile::Profile everything_else = every_switch(true);
    everything_else.set(profile::Switch::USE_DUE_REVIEW, false);
    for (const profile::Profile& p : {every_switch(false), everything_else}) {
        profile_ = p;
        records_ = MemoryRecords();
        reviews_ = MemoryReviews();
        reviews_.set_aside = "RodevEzoreHistory.sqlite3.unreadable-20250301-090000";
        start(numbered(3));
        check("違う");
        session().self_grade(true);
        next();
        session().self_grade(false);
        EXPECT_EQ(session().toggle_due_review().outcome, DueOutcome::not_offered);
        EXPECT_EQ(session().due_button(), DueButton{});
        EXPECT_EQ(display().due, DueButton{});
        EXPECT_EQ(reviews_.calls(), 0u);
        EXPECT_TRUE(reviews_.set_aside.has_value());
        EXPECT_EQ(check("答2").result_line, "✅ 正解！");
    }
}

// ---- The due deck ----

TEST_F(DueReviewTest, TheDueDeckTakesTheLeastRetrievableFirstThenTheDaysNewCards) {
    scheduling_.new_cards_per_day = 3;
    scheduling_.model.desired_retention = 0.99;  // short intervals: due again tomorrow
    CardStates& states = reviews_.deck(kDeck);
    states["3"] = reviewed(2, 20.0, 0);
    states["2"] = reviewed(10, 2.0, -7);
    states["5"] = reviewed(3, 5.0, -1);
    states["7"] = reviewed(1, 9.0, 1);  // due tomorrow
    start(numbered(8));
    EXPECT_EQ(display().due, (DueButton{"期日復習", true}));
    EXPECT_EQ(mode_label(), "通常出題");
    ASSERT_EQ(toggle_due().outcome, DueOutcome::entered);
    EXPECT_TRUE(session().due_review());
    EXPECT_EQ(order(session().cards()), (std::vector<std::string>{"2", "5", "3", "1", "4", "6"}));
    EXPECT_EQ(display().due, (DueButton{"期日復習解除", true}));
    EXPECT_EQ(display().modes.mode_label, "期日復習（残り6件）");
    EXPECT_TRUE(display().status.text.starts_with("No:2   1 / 6"));

    // Remembered: due later, no longer counted; forgotten: due again today.
    const CheckResult ok = check("答2");
    const int days =
        memory::review(states["2"], kT0, kOffset, Grade::good, scheduling_).interval_days;
    ASSERT_EQ(days, 1);  // due tomorrow: no longer counted today
    EXPECT_TRUE(ok.result_line.ends_with("　次回：" + std::to_string(days) + "日後"))
        << ok.result_line;
    EXPECT_EQ(ok.modes.mode_label, "期日復習（残り5件）");
    EXPECT_EQ(mode_label(), "期日復習（残り5件）");
    next();
    EXPECT_TRUE(check("違う").result_line.ends_with("✖ 不正解　次回：今日"));
    EXPECT_EQ(mode_label(), "期日復習（残り5件）");
    // A self-grade tells the interval of its grade.
    const SelfGradeResult graded = session().self_grade(true);
    EXPECT_TRUE(graded.result_line.starts_with("✅ 正解！（自己採点）　次回："));
    EXPECT_FALSE(graded.result_line.ends_with("今日"));
    EXPECT_EQ(graded.modes.mode_label, "期日復習（残り4件）");
    EXPECT_EQ(mode_label(), "期日復習（残り4件）");
    next();
    next();
    EXPECT_TRUE(check("答1").result_line.ends_with("日後"));  // a new card, remembered
    EXPECT_EQ(mode_label(), "期日復習（残り3件）");
    // Graded forgotten after all: due today again.
    EXPECT_TRUE(session().self_grade(false).result_line.ends_with("　次回：今日"));
    EXPECT_EQ(mode_label(), "期日復習（残り4件）");
    session().self_grade(true);
    EXPECT_EQ(mode_label(), "期日復習（残り3件）");
    // The next learner day: what was due tomorrow is due now.
    at(kT0 + kDayMs);
    EXPECT_EQ(mode_label(), "期日復習（残り6件）");
    at(kT0);

    ASSERT_EQ(toggle_due().outcome, DueOutcome::left);
    EXPECT_EQ(mode_label(), "通常出題");
    // Outside due review the result line says nothing of the next review.
    go_to(3);
    EXPECT_EQ(check("答4").result_line, "✅ 正解！");
}

TEST_F(DueReviewTest, CardsSharingANumberShareTheirStateInTheCountOfCardsStillDue) {
    start({make_card("1", "問1", "答1"), make_card("2", "問2", "答2"),
           make_card("1", "問1の別", "答1の別")});
    ASSERT_EQ(toggle_due().outcome, DueOutcome::entered);
    EXPECT_EQ(mode_label(), "期日復習（残り3件）");
    EXPECT_TRUE(check("答1").result_line.ends_with("日後"));
    EXPECT_EQ(mode_label(), "期日復習（残り1件）");  // both cards numbered 1 are due later now
    next();
    EXPECT_TRUE(check("違う").result_line.ends_with("　次回：今日"));
    EXPECT_EQ(mode_label(), "期日復習（残り1件）");
}

TEST_F(DueReviewTest, NothingDueKeepsTheDeckAndTellsTheNextReviewDay) {
    scheduling_.new_cards_per_day = 0;
    struct Case {
        std::int64_t now;
        std::optional<int> due_in;  // of cards 1 and 3, from kT0's learner day
        std::string message;
    } cases[] = {
        {kT0, 2, "今日の復習はありません。次の復習は2025年3月3日（2件）です。"},
        // At 03:59 it is still the learner's 28 February: 1 March is tomorrow.
        {local_ms(2025, 3, 1, 3, 59), 0,
         "今日の復習はありません。次の復習は2025年3月1日（2件）です。"},
        {kT0, std::nullopt, "今日の復習はありません。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        reviews_ = MemoryReviews();
        if (c.due_in) {
            reviews_.deck(kDeck)["1"] = reviewed(1, 3.0, *c.due_in);
            reviews_.deck(kDeck)["3"] = reviewed(1, 3.0, *c.due_in);
            reviews_.deck(kDeck)["2"] = reviewed(1, 8.0, 6);
        }
        at(c.now);
        start(numbered(4));
        go_to(2);
        const DueToggle t = session().toggle_due_review();
        EXPECT_EQ(t.outcome, DueOutcome::nothing_due);
        EXPECT_EQ(t.message, c.message);
        EXPECT_FALSE(session().due_review());
        EXPECT_EQ(session().index(), 2);
        EXPECT_EQ(order(session().cards()), (std::vector<std::string>{"1", "2", "3", "4"}));
        EXPECT_EQ(session().due_button(), (DueButton{"期日復習", true}));
    }
}

TEST_F(DueReviewTest, LeavingReturnsToTheDeckAsItWas) {
    reviews_.deck(kDeck)["4"] = reviewed(1, 5.0, 3);  // not due: outside the due deck
    start(tagged_cards());
    go_to(1);
    ASSERT_TRUE(session().filter_by_current_topic());  // 論点A: 2, 4, 5
    render();
    next();
    const std::vector<std::string> deck = order(session().cards());
    ASSERT_EQ(deck, (std::vector<std::string>{"2", "4", "5"}));

    for (bool random_inside : {false, true}) {
        SCOPED_TRACE(random_inside);
        ASSERT_EQ(toggle_due().outcome, DueOutcome::entered);
        // The whole sheet's due cards, not the topic's.
        EXPECT_EQ(order(session().cards()), (std::vector<std::string>{"1", "2", "3", "5", "6"}));
        EXPECT_FALSE(session().topic_tag());
        // Topic review inside: the topic's cards of the due deck, and back.
        ASSERT_EQ(session().jump_to_question("5").outcome, JumpOutcome::moved);
        render();
        ASSERT_TRUE(session().filter_by_current_topic());  // 論点C
        render();
        EXPECT_EQ(order(session().cards()), (std::vector<std::string>{"5"}));
        ASSERT_TRUE(session().filter_by_current_topic());
        render();
        EXPECT_EQ(current_no(), "5");
        EXPECT_EQ(session().index(), 3);
        EXPECT_EQ(order(session().cards()), (std::vector<std::string>{"1", "2", "3", "5", "6"}));
        // Random order inside: a shuffle of the due deck.
        session().toggle_random_mode();
        render();
        std::vector<std::string> shuffled = order(session().cards());
        std::sort(shuffled.begin(), shuffled.end());
        EXPECT_EQ(shuffled, (std::vector<std::string>{"1", "2", "3", "5", "6"}));
        if (!random_inside) session().toggle_random_mode();

        ASSERT_EQ(toggle_due().outcome, DueOutcome::left);
        EXPECT_FALSE(session().due_review());
        EXPECT_EQ(session().topic_tag(), std::optional<std::string>("論点A"));
        EXPECT_EQ(current_no(), "4");
        if (!random_inside) {
            EXPECT_EQ(order(session().cards()), deck);
            EXPECT_EQ(session().index(), 1);
        } else {
            // The mode changed meanwhile: the topic's cards in random order.
            std::vector<std::string> now = order(session().cards());
            std::sort(now.begin(), now.end());
            EXPECT_EQ(now, deck);
        }
    }
}

TEST_F(DueReviewTest, AnotherSheetOrWorkbookEndsDueReview) {
    for (int how = 0; how < 2; ++how) {
        SCOPED_TRACE(how);
        reviews_ = MemoryReviews();
        start(numbered(4));
        ASSERT_EQ(toggle_due().outcome, DueOutcome::entered);
        next();
        if (how == 0) {
            session().replace_deck("応用", numbered(2));
            EXPECT_EQ(reviews_.states_asked, 2);
        } else {
            session().replace_workbook("/decks/別の本.xlsx", "基礎", numbered(2));
        }
        render();
        EXPECT_FALSE(session().due_review());
        EXPECT_EQ(display().due, (DueButton{"期日復習", true}));
        EXPECT_EQ(display().modes.mode_label, "通常出題");
        check("違う");
        ASSERT_FALSE(reviews_.reviews.empty());
        const DeckKey expected[] = {{"RodevEzore.xlsx", "応用"}, {"別の本.xlsx", "基礎"}};
        EXPECT_EQ(reviews_.reviews.back().record.deck, expected[how]);
        EXPECT_EQ(reviews_.reviews.back().record.mode, "sequential");
    }
}

TEST_F(DueReviewTest, AReloadKeepsDueReviewOnTheCardsOfItsDeckStillThere) {
    reviews_.deck(kDeck)["4"] = reviewed(1, 5.0, 3);  // not due
    start(tagged_cards());
    go_to(3);
    ASSERT_TRUE(session().filter_by_current_topic());  // 論点A: 2, 4, 5
    render();
    ASSERT_EQ(toggle_due().outcome, DueOutcome::entered);
    go_to(1);  // card 2 of 1, 2, 3, 5, 6
    check("答2");
    // Card 3 deleted, card 7 added; card 2 still there, still judged.
    workbook::CardList edited = tagged_cards();
    edited.erase(edited.begin() + 2);
    edited.push_back(make_card("7", "問7", "答7", "", "", {"論点A"}));
    const ReloadResult r = session().reload_deck(edited);
    EXPECT_TRUE(r.same_card);
    EXPECT_EQ(current_no(), "2");
    EXPECT_TRUE(session().due_review());
    EXPECT_EQ(order(session().cards()), (std::vector<std::string>{"1", "2", "5", "6"}));
    EXPECT_EQ(session().redisplay().modes.mode_label, "期日復習（残り3件）");
    EXPECT_EQ(reviews_.states_asked, 2);  // read again with the sheet
    // Leaving: the topic's cards as the sheet now has them, on the card on screen.
    ASSERT_EQ(toggle_due().outcome, DueOutcome::left);
    EXPECT_EQ(session().topic_tag(), std::optional<std::string>("論点A"));
    EXPECT_EQ(order(session().cards()), (std::vector<std::string>{"2", "4", "5", "7"}));
    EXPECT_EQ(current_no(), "2");

    // A reload that leaves none of the due deck ends due review.
    ASSERT_EQ(toggle_due().outcome, DueOutcome::entered);
    session().reload_deck(workbook::CardList{make_card("4", "問4", "答4", "", "", {"論点A"})});
    EXPECT_FALSE(session().due_review());
    EXPECT_EQ(session().topic_tag(), std::optional<std::string>("論点A"));
    EXPECT_EQ(order(session().cards()), (std::vector<std::string>{"4"}));
}

TEST_F(DueReviewTest, ASheetReadAgainTakesInTheHistoryOnceItIsReadWithoutWaitingForIt) {
    start(numbered(3));
    check("答1");
    const CardMemory mine1 = reviews_.reviews.back().after;
    // Meanwhile another program reviewed cards 2 and 3; what it holds of card 1
    // is older than this run's review.
    const CardMemory other2 = reviewed(1, 6.0, 0);
    const CardMemory other3 = reviewed(2, 7.0, 0);
    reviews_.deck(kDeck) = {{"1", reviewed(5, 1.0, -3)}, {"2", other2}, {"3", other3}};
    reviews_.slow_reads = true;
    session().reload_deck(numbered(3));
    // Should F1 wait for the read, this finishes it, too late for what it checks.
    std::promise<void> done;
    std::jthread late([this, ended = done.get_future()] {
        ended.wait_for(std::chrono::seconds(2));
        reviews_.finish_reads();
    });
    // The state card `no` at `position` is reviewed from, and the one it was
    // then expected to have.
    const auto review_of = [this](int position, const std::string& no) {
        at(now_ms_ + 1000);
        go_to(position);
        check("答" + no);
        return reviews_.reviews.back().after;
    };
    const auto good_from = [this](const std::optional<CardMemory>& before) {
        return memory::review(before, now_ms_, kOffset, Grade::good, scheduling_).after;
    };
    // Not read yet: F1 goes on with the states of this run.
    const CardMemory mine3 = review_of(2, "3");
    EXPECT_EQ(mine3, good_from(std::nullopt));
    reviews_.finish_reads();
    done.set_value();
    // Read: the other program's state of card 2 is taken in; this run's newer
    // states of cards 1 and 3 stay.
    CardMemory got = review_of(1, "2");
    EXPECT_EQ(got, good_from(other2));
    got = review_of(2, "3");
    EXPECT_EQ(got, good_from(mine3));
    got = review_of(0, "1");
    EXPECT_EQ(got, good_from(mine1));
}

// Should a call wait for reads held back, this finishes them after `after`,
// too late for what the test checks; stop() lets the reads go at once.
class LateReads {
  public:
    LateReads(MemoryReviews& reviews, std::chrono::milliseconds after)
        : thread_([&reviews, after, stopped = stop_.get_future()] {
              stopped.wait_for(after);
              reviews.finish_reads();
          }) {}
    ~LateReads() { stop(); }
    void stop() {
        if (!stopped_) stop_.set_value();
        stopped_ = true;
    }

  private:
    std::promise<void> stop_;
    bool stopped_ = false;
    std::jthread thread_;
};

TEST_F(DueReviewTest, JudgementsBeforeTheStatesAreReadWaitForNothingAndAreRecordedFromThem) {
    const CardMemory prior1 = reviewed(3, 4.0, 0);
    const CardMemory prior2 = reviewed(2, 6.0, 1);
    reviews_.deck(kDeck) = {{"1", prior1}, {"2", prior2}};
    reviews_.slow_reads = true;
    start(numbered(3));
    LateReads late(reviews_, std::chrono::seconds(2));

    at(kT0 + 4000);
    EXPECT_EQ(check("違う").result_line.find("次回"), std::string::npos);
    at(kT0 + 5000);
    ASSERT_TRUE(session().self_grade(true).allowed);  // amends the review kept
    next();
    at(kT0 + 6000);
    check("答2");
    prev();
    at(kT0 + 9000);
    check("答1");  // a second review of card 1, after the first
    EXPECT_TRUE(reviews_.reviews.empty()) << "a judgement waited for the states";

    reviews_.finish_reads();
    late.stop();
    // The next call that reads states hands them over: here a self-grade of
    // the display, which then amends the display's review.
    session().self_grade(false);
    ASSERT_EQ(reviews_.reviews.size(), 3u);
    const auto good = [this](const std::optional<CardMemory>& before, std::int64_t at_ms) {
        return memory::review(before, at_ms, kOffset, Grade::good, scheduling_).after;
    };
    const MemoryReviews::Review& first = reviews_.reviews[0];
    EXPECT_EQ(first.record.question_no, "1");
    EXPECT_EQ(first.record.at_ms, kT0 + 4000);
    EXPECT_EQ(first.record.utc_offset_minutes, kOffset);
    EXPECT_EQ(first.record.duration_ms, 4000);
    EXPECT_EQ(first.record.mode, "sequential");
    EXPECT_TRUE(first.record.is_ok);
    EXPECT_TRUE(first.record.self_graded);
    EXPECT_EQ(first.record.grade, Grade::good);
    EXPECT_EQ(first.after, good(prior1, kT0 + 4000));
    EXPECT_EQ(reviews_.reviews[1].record.question_no, "2");
    EXPECT_EQ(reviews_.reviews[1].after, good(prior2, kT0 + 6000));
    EXPECT_EQ(reviews_.reviews[2].record.question_no, "1");
    EXPECT_EQ(reviews_.reviews[2].amended, 1);
    EXPECT_EQ(reviews_.reviews[2].record.grade, Grade::again);
    EXPECT_EQ(reviews_.reviews[2].after,
              memory::review(first.after, kT0 + 9000, kOffset, Grade::again, scheduling_).after);
    EXPECT_EQ(reviews_.unknown_tickets, 0);
    // Due review plans from the states with every review in them.
    ASSERT_EQ(toggle_due().outcome, DueOutcome::entered);
    EXPECT_EQ(current_no(), "1");
}

TEST_F(DueReviewTest, AReviewKeptForTheStatesIsHandedOverBeforeTheDeckChangesOrTheWritesEnd) {
    const CardMemory prior = reviewed(3, 4.0, 0);
    const std::pair<const char*, std::function<void(Session&, MemoryReviews&)>> cases[] = {
        {"another sheet", [](Session& s, MemoryReviews&) { s.replace_deck("応用", numbered(2)); }},
        {"another workbook",
         [](Session& s, MemoryReviews&) { s.replace_workbook("別冊.xlsx", "基礎", numbered(2)); }},
        {"the writes waited for", [](Session& s, MemoryReviews&) { s.wait_for_record_writes(); }},
        {"the next card shown once they are read",
         [](Session& s, MemoryReviews& r) {
             r.finish_reads();
             ASSERT_TRUE(s.next_card());
             s.render();
         }},
    };
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        reviews_ = MemoryReviews();
        reviews_.deck(kDeck)["1"] = prior;
        reviews_.slow_reads = true;
        start(numbered(3));
        // Finished behind the session while it waits for them.
        LateReads late(reviews_, std::chrono::milliseconds(100));
        at(kT0 + 3000);
        check("答1");
        EXPECT_TRUE(reviews_.reviews.empty()) << "F1 waited for the states";
        change(session(), reviews_);
        ASSERT_EQ(reviews_.reviews.size(), 1u);
        EXPECT_EQ(reviews_.reviews[0].record.deck, kDeck);
        EXPECT_EQ(reviews_.reviews[0].after,
                  memory::review(prior, kT0 + 3000, kOffset, Grade::good, scheduling_).after);
    }
}

// A week of study: each day the due deck is entered, its cards answered in a
// fixed pattern, and the cards that come back are those the model schedules.
TEST_F(DueReviewTest, AWeekOfStudyBringsBackWhatTheModelSchedules) {
    scheduling_.new_cards_per_day = 3;
    const workbook::CardList cards = numbered(8);
    start(cards);
    const std::int64_t days[] = {
        local_ms(2025, 3, 1, 9, 0),   local_ms(2025, 3, 2, 21, 0),
        local_ms(2025, 3, 4, 3, 59),  // still the learner's 3 March
        local_ms(2025, 3, 4, 4, 0),   local_ms(2025, 3, 5, 12, 0),
        local_ms(2025, 3, 6, 4, 30),  local_ms(2025, 3, 7, 8, 0),
        local_ms(2025, 3, 9, 23, 59),
    };
    std::map<std::string, CardMemory> expected;
    std::size_t reviews = 0;
    int day_index = 0;
    for (const std::int64_t day : days) {
        SCOPED_TRACE(day_index);
        std::vector<std::optional<CardMemory>> memories;
        for (const auto& c : cards) {
            const auto it = expected.find(std::string(c->question_no));
            memories.push_back(it == expected.end() ? std::nullopt
                                                    : std::optional<CardMemory>(it->second));
        }
        const memory::DuePlan plan = memory::plan_due_review(memories, day, kOffset, scheduling_);
        std::vector<std::string> coming;
        for (std::size_t i : plan.order) coming.emplace_back(cards[i]->question_no);

        at(day);
        const DueToggle t = toggle_due();
        if (coming.empty()) {
            EXPECT_EQ(t.outcome, DueOutcome::nothing_due);
            ++day_index;
            continue;
        }
        ASSERT_EQ(t.outcome, DueOutcome::entered);
        ASSERT_EQ(order(session().cards()), coming);
        for (std::size_t i = 0; i < coming.size(); ++i) {
            at(day + static_cast<std::int64_t>(i) * 1000);
            const std::string& no = coming[i];
            const bool right = (day_index * 3 + static_cast<int>(i)) % 4 != 0;
            EXPECT_EQ(check(right ? "答" + no : "違う").is_ok, right);
            const auto it = expected.find(no);
            expected[no] =
                memory::review(
                    it == expected.end() ? std::nullopt : std::optional<CardMemory>(it->second),
                    now_ms_, kOffset, right ? Grade::good : Grade::again, scheduling_)
                    .after;
            ++reviews;
            next();
        }
        ASSERT_EQ(toggle_due().outcome, DueOutcome::left);
        ++day_index;
    }
    EXPECT_EQ(reviews_.reviews.size(), reviews);
    std::map<std::string, CardMemory> kept(reviews_.deck(kDeck).begin(),
                                           reviews_.deck(kDeck).end());
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(expected.size(), 8u);  // three new cards a day brought in every card
}

// ---- Seeding from the answer-log sheet ----

TEST_F(DueReviewTest, TheFirstDueReviewOfASheetWithoutHistorySeedsFromTheAnswerLog) {
    namespace fs = std::filesystem;
    const std::string name = "rz_復習帳_" + std::to_string(::getpid()) + ".xlsx";
    const fs::path book = fs::temp_directory_path() / fileio::path_from_text(name);
    std::vector<std::string> keys(workbook::WRONG_COLUMNS.begin(), workbook::WRONG_COLUMNS.end());
    std::vector<std::string> titles(workbook::WRONG_TITLES_JA.begin(),
                                    workbook::WRONG_TITLES_JA.end());
    // source_sheet, question_no, judge, question, answer, subject, mistakes,
    // consecutive_ok, last_miss, last_ok
    testing::write_book(
        book, {testing::text_sheet("基礎", {"番号", "問題", "解答"}, {{"1", "問1", "答1"}}),
               testing::text_sheet(
                   "回答シート", keys,
                   {titles,
                    {"基礎", "1", "○", "問1", "答1", "", "0", "3", "", "2025-02-25 10:00:00"},
                    {"基礎", "2", "×", "問2", "答2", "", "2", "0", "2025-02-28 21:30:00",
                     "2025-02-20 08:00:00"},
                    {"応用", "3", "○", "問3", "答3", "", "0", "1", "", "2025-02-27 10:00:00"},
                    {"\u3000基礎 ", "4", "○", "問4", "答4", "", "1", "1", "2025-02-01 09:00:00",
                     "2025-02-26 07:15:00"},
                    {"基礎", "5", "○", "問5", "答5", "", "0", "1", "", "昨日"}})});
    struct Row {
        std::string no;
        std::optional<std::int64_t> last_ok, last_miss;
        int consecutive_ok, mistakes;
    };
    const Row seeded_rows[] = {
        {"1", local_ms(2025, 2, 25, 10, 0), std::nullopt, 3, 0},
        {"2", local_ms(2025, 2, 20, 8, 0), local_ms(2025, 2, 28, 21, 30), 0, 2},
        {"4", local_ms(2025, 2, 26, 7, 15), local_ms(2025, 2, 1, 9, 0), 1, 1},
        {"5", std::nullopt, std::nullopt, 1, 0},
    };
    CardStates expected;
    for (const Row& r : seeded_rows) {
        const auto m = memory::seed_from_answer_log(
            {r.last_ok, r.last_miss, r.consecutive_ok, r.mistakes}, kOffset, scheduling_);
        if (m) expected.emplace(r.no, *m);
    }
    ASSERT_GE(expected.size(), 3u);

    SessionArgs a = due_args();
    a.excel_path = fileio::path_text(book);
    start(numbered(6), a);
    ASSERT_EQ(toggle_due().outcome, DueOutcome::entered);
    const DeckKey deck{name, "基礎"};
    ASSERT_EQ(reviews_.seeds.size(), 1u);
    EXPECT_EQ(reviews_.seeds[0].first, deck);
    EXPECT_EQ(reviews_.seeds[0].second, expected);
    // Planned over the seeded states.
    std::vector<std::optional<CardMemory>> memories;
    for (int i = 1; i <= 6; ++i) {
        const auto it = expected.find(std::to_string(i));
        memories.push_back(it == expected.end() ? std::nullopt
                                                : std::optional<CardMemory>(it->second));
    }
    std::vector<std::string> planned;
    for (std::size_t i : memory::plan_due_review(memories, kT0, kOffset, scheduling_).order)
        planned.push_back(std::to_string(i + 1));
    EXPECT_EQ(order(session().cards()), planned);
    // Once a sheet: entering again reads the log no more.
    toggle_due();
    toggle_due();
    EXPECT_EQ(reviews_.seeds.size(), 1u);

    // A sheet with a history of its own is not seeded.
    reviews_ = MemoryReviews();
    reviews_.deck(deck)["6"] = reviewed(1, 3.0, 0);
    start(numbered(6), a);
    toggle_due();
    EXPECT_TRUE(reviews_.seeds.empty());
    fs::remove(book);

    // No workbook to read: nothing seeded, every card new.
    reviews_ = MemoryReviews();
    start(numbered(6), a);
    ASSERT_EQ(toggle_due().outcome, DueOutcome::entered);
    EXPECT_TRUE(reviews_.seeds.empty());
    EXPECT_EQ(order(session().cards()), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
}

// ---- The status line ----

TEST_F(DueReviewTest, TheStatusLineTellsOfAHistoryThatWasSetAsideOrCannotBeSaved) {
    reviews_.set_aside = "RodevEzoreHistory.sqlite3.unreadable-20250301-090000";
    start(numbered(3));
    const std::string notice =
        "⚠ 学習履歴を読めないため RodevEzoreHistory.sqlite3.unreadable-20250301-090000 "
        "として残し、新しく始めました   No:1";
    EXPECT_TRUE(display().status.text.starts_with(notice)) << display().status.text;
    EXPECT_TRUE(check("答1").status.text.starts_with(notice));
    next();
    EXPECT_TRUE(display().status.text.starts_with("No:2")) << display().status.text;

    const std::string failed = "⚠ 記録を保存できません（ディスクがいっぱいです）   No:2";
    EXPECT_TRUE(session()
                    .note_record_write(RecordKind::review_history, "ディスクがいっぱいです")
                    .text.starts_with(failed));
    EXPECT_TRUE(status().starts_with(failed));
    EXPECT_TRUE(session()
                    .note_record_write(RecordKind::review_history, std::nullopt)
                    .text.starts_with("No:2"));
}

}  // namespace
}  // namespace rz::study
