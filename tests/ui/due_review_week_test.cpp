// A week of due review through the full edition's window, as a learner does
// it: every day F4, each due card answered (right or wrong by a fixed
// pattern) with F1 and left with F8, then F4 out. What the window shows is
// checked against the memory model run in the test over the same answers:
// the cards of each day's due deck in their order, the "次回：…" of every
// result line, the box of a day with nothing due. One day's study goes on
// past 04:00, when the learner's next day begins. Then the history file
// itself: a window opened anew on it takes its due deck from it, every review
// is there and the file passes SQLite's integrity check.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/history_store.h"
#include "memory/schedule.h"
#include "study_fixture.h"
#include "workbook/book_writer.h"
#include "workbook/question_sheets.h"

namespace rz::ui {
namespace {

namespace fs = std::filesystem;
using Time = std::chrono::system_clock::time_point;

constexpr int kOffset = 9 * 60;  // the learner lives in UTC+9; the tests run with TZ=UTC
constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kFirstDate = 1'740'787'200'000;  // 2025-03-01 00:00 UTC

struct Word {
    const char* no;
    const char* question;
    const char* answer;
};
constexpr Word kWords[] = {
    {"W1", "「犬」の読みは？", "いぬ"},   {"W2", "「猫」の読みは？", "ねこ"},
    {"W3", "「鳥」の読みは？", "とり"},   {"W4", "「魚」の読みは？", "さかな"},
    {"W5", "「馬」の読みは？", "うま"},   {"W6", "「牛」の読みは？", "うし"},
    {"W7", "「羊」の読みは？", "ひつじ"}, {"W8", "「象」の読みは？", "ぞう"},
};
constexpr std::size_t kCards = std::size(kWords);

// Local time hh:mm of the calendar date `date` days after 2025-03-01, as UTC ms.
std::int64_t local_ms(int date, int hour, int minute) {
    return kFirstDate + date * 1440 * kMinute + (hour * 60 + minute - kOffset) * kMinute;
}

// The answer of day `day` to card `i`: each card wrong on one day in four.
bool answers_right(int day, std::size_t i) {
    return (static_cast<std::size_t>(day) * 5 + i) % 4 != 0;
}

std::string sqlite_text(sqlite3_stmt* s, int col) {
    const unsigned char* t = sqlite3_column_text(s, col);
    return t ? reinterpret_cast<const char*>(t) : "";
}

class DueReviewWeekTest : public StudyWindowTest {
  protected:
    void SetUp() override {
        program_ = dir() / fs::path(u8"学習者の暗記帳");
        fs::create_directories(program_);
        book_ = program_ / fs::path(u8"単語帳.xlsx");
        std::vector<std::vector<std::string>> rows;
        for (const Word& w : kWords) rows.push_back({w.no, w.question, w.answer});
        testing::write_book(book_, {testing::text_sheet("基礎", {"番号", "問題", "解答"}, rows)});
        scheduling_.new_cards_per_day = 3;
        profile_ = all_on_profile();
    }

    // A window on the program directory as the program opens it, its clock
    // at now_ and the learner's offset fixed.
    void open_window() {
        StudyArgs a;
        a.cards = workbook::load_cards(book_, "基礎");
        a.base_cards = a.cards;
        a.excel_path = fileio::path_text(book_);
        a.source_sheet = "基礎";
        a.ini_path = fileio::path_text(program_ / "MorvexPro.ini");
        a.scheduling = scheduling_;
        StudyEnvironment env;
        env.program_dir = program_;
        env.boxes = boxes_;
        env.now = [this] { return Time(std::chrono::milliseconds(now_ms_)); };
        env.utc_offset_minutes = [](Time) { return kOffset; };
        env.random_seed = 7;
        window_ = new RodevezoreApp(std::move(a), profile_, env);
        probe_.emplace(window_.data());
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_));
        window_->activateWindow();
        QApplication::setActiveWindow(window_);
    }
    void close_window() {
        delete window_.data();  // finishes every write
        QApplication::processEvents();
    }

    // The due deck the model gives for the states kept in the test.
    memory::DuePlan predicted() const {
        return memory::plan_due_review(states_, now_ms_, kOffset, scheduling_);
    }

    // F4 at now_: the due deck read card by card from the window (the jump
    // entry and the question box), each answered with F1 at one minute after
    // the other from `first_answer_ms`, the model given the same answer; the
    // deck left with F4. Gives the question numbers shown.
    std::vector<std::string> study_due_deck(int day, std::int64_t first_answer_ms) {
        const memory::DuePlan plan = predicted();
        const std::size_t boxes_before = boxes_->shown.size();
        press(Qt::Key_F4);
        std::vector<std::string> shown;
        if (plan.order.empty()) {
            EXPECT_FALSE(probe().session().due_review());
            EXPECT_EQ(boxes_->shown.size(), boxes_before + 1);
            if (boxes_->shown.size() == boxes_before + 1 && plan.next_day) {
                const memory::CivilDate d = memory::civil_date(*plan.next_day);
                EXPECT_EQ(boxes_->shown.back().title, "情報");
                EXPECT_EQ(boxes_->shown.back().text,
                          "今日の復習はありません。次の復習は" + std::to_string(d.year) + "年" +
                              std::to_string(d.month) + "月" + std::to_string(d.day) + "日（" +
                              std::to_string(plan.next_count) + "件）です。");
            }
            return shown;
        }
        EXPECT_TRUE(probe().session().due_review());
        EXPECT_EQ(probe().mode_label()->text().toStdString(),
                  "期日復習（残り" + std::to_string(plan.order.size()) + "件）");
        for (std::size_t k = 0;; ++k) {
            const std::string no = probe().jump_entry()->text().toStdString();
            shown.push_back(no);
            std::size_t i = 0;
            while (i < kCards && no != kWords[i].no) ++i;
            if (i == kCards) {
                ADD_FAILURE() << "a card of no word: " << no;
                break;
            }
            EXPECT_EQ(probe().question_box()->toPlainText().toStdString(), kWords[i].question);
            now_ms_ = first_answer_ms + static_cast<std::int64_t>(k) * kMinute;
            const bool right = answers_right(day, i);
            type_answer(QString::fromUtf8(right ? kWords[i].answer : "わからない"));
            press(Qt::Key_F1);
            const memory::ReviewOutcome o =
                memory::review(states_[i], now_ms_, kOffset,
                               right ? memory::Grade::good : memory::Grade::again, scheduling_);
            states_[i] = o.after;
            ++reviews_;
            const std::string next = o.interval_days == 0
                                         ? "　次回：今日"
                                         : "　次回：" + std::to_string(o.interval_days) + "日後";
            EXPECT_TRUE(result().starts_with(right ? "✅ 正解！" : "✖ 不正解")) << result();
            EXPECT_TRUE(result().ends_with(next)) << no << ": " << result() << " / " << next;
            if (!probe().button("next_button")->isEnabled()) break;
            press(Qt::Key_F8);
        }
        press(Qt::Key_F4);
        EXPECT_FALSE(probe().session().due_review());
        return shown;
    }

    static std::vector<std::string> numbers(const memory::DuePlan& plan) {
        std::vector<std::string> out;
        for (std::size_t i : plan.order) out.emplace_back(kWords[i].no);
        return out;
    }

    fs::path program_;
    fs::path book_;
    memory::Scheduling scheduling_;
    std::int64_t now_ms_ = 0;
    std::vector<std::optional<memory::CardMemory>> states_ =
        std::vector<std::optional<memory::CardMemory>>(kCards);
    int reviews_ = 0;
};

TEST_F(DueReviewWeekTest, AWeekOfDueReviewFollowsTheModelAndStaysInTheHistory) {
    now_ms_ = local_ms(0, 19, 0);
    open_window();
    bool nothing_due_seen = false;
    for (int day = 0; day < 8; ++day) {
        SCOPED_TRACE("day " + std::to_string(day));
        // Day 4's study begins at 03:57 on the next date, still day 4 for the
        // learner; its third answer, at 04:00, falls on day 5.
        const bool late = day == 4;
        now_ms_ = late ? local_ms(day + 1, 3, 57) : local_ms(day, 20, 0);
        const std::vector<std::string> expected = numbers(predicted());
        if (late) {
            ASSERT_GE(expected.size(), 3u) << "the study must go on past 04:00";
        }
        nothing_due_seen = nothing_due_seen || expected.empty();
        const std::int64_t first_answer = now_ms_ + (late ? kMinute : 5 * kMinute);
        EXPECT_EQ(study_due_deck(day, first_answer), expected);
    }
    EXPECT_TRUE(nothing_due_seen) << "the week has a day with nothing due";
    close_window();

    // The history holds every review and each card's state as the model
    // computed it.
    const fs::path file = history::history_path(program_);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(fileio::path_text(file).c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM reviews", -1, &count, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(count, 0), reviews_);
    sqlite3_finalize(count);
    sqlite3_stmt* cards = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db,
                           "SELECT question_no, stability, difficulty, last_review_ms, due_ms,"
                           " reviews, lapses FROM cards",
                           -1, &cards, nullptr),
        SQLITE_OK);
    std::size_t rows = 0;
    while (sqlite3_step(cards) == SQLITE_ROW) {
        ++rows;
        const std::string no = sqlite_text(cards, 0);
        std::size_t i = 0;
        while (i < kCards && no != kWords[i].no) ++i;
        ASSERT_LT(i, kCards) << no;
        ASSERT_TRUE(states_[i].has_value()) << no;
        const memory::CardMemory& m = *states_[i];
        EXPECT_EQ(sqlite3_column_double(cards, 1), m.state.stability) << no;
        EXPECT_EQ(sqlite3_column_double(cards, 2), m.state.difficulty) << no;
        EXPECT_EQ(sqlite3_column_int64(cards, 3), m.last_review_ms) << no;
        EXPECT_EQ(sqlite3_column_int64(cards, 4), m.due_ms) << no;
        EXPECT_EQ(sqlite3_column_int(cards, 5), m.reviews) << no;
        EXPECT_EQ(sqlite3_column_int(cards, 6), m.lapses) << no;
    }
    sqlite3_finalize(cards);
    sqlite3_close(db);
    EXPECT_EQ(rows, kCards);

    // A window opened anew on the directory: its due deck is the history's.
    now_ms_ = local_ms(9, 20, 0);
    const std::vector<std::string> expected = numbers(predicted());
    ASSERT_FALSE(expected.empty());
    // Without the history the deck would be the first new cards of the sheet.
    ASSERT_NE(expected, (std::vector<std::string>{"W1", "W2", "W3"}));
    open_window();
    press(Qt::Key_F4);
    ASSERT_TRUE(probe().session().due_review());
    std::vector<std::string> shown{probe().jump_entry()->text().toStdString()};
    while (probe().button("next_button")->isEnabled()) {
        press(Qt::Key_F8);
        shown.push_back(probe().jump_entry()->text().toStdString());
    }
    EXPECT_EQ(shown, expected);
    close_window();

    ASSERT_EQ(sqlite3_open_v2(fileio::path_text(file).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_EQ(sqlite_text(check, 0), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
}

// The history held by another program while the window starts: F1 goes on
// without it, and its review reaches the file when the window closes.
TEST_F(DueReviewWeekTest, AReviewJudgedBeforeTheHistoryCouldBeReadIsWrittenOnClosing) {
    const fs::path path = history::history_path(program_);
    { history::HistoryStore made(path); }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(fileio::path_text(path).c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // Should F1 wait for the history, this lets it go, too late for the check.
    std::atomic<bool> let_go{false};
    std::promise<void> done;
    std::jthread late([&, ended = done.get_future()] {
        ended.wait_for(std::chrono::seconds(3));
        let_go = true;
        sqlite3_close(holder);
    });

    now_ms_ = local_ms(0, 19, 0);
    open_window();
    type_answer(QString::fromUtf8(kWords[0].answer));
    press(Qt::Key_F1);
    EXPECT_FALSE(let_go) << "F1 waited for the history";
    done.set_value();
    late.join();
    close_window();

    history::HistoryStore store(path);
    std::vector<history::Review> reviews;
    store.for_each_review([&](std::int64_t, const history::Review& r) { reviews.push_back(r); });
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(reviews[0].question_no, "W1");
    EXPECT_TRUE(reviews[0].is_ok);
    EXPECT_EQ(reviews[0].at_ms, now_ms_);
    const history::States states = store.states({"単語帳.xlsx", "基礎"});
    ASSERT_EQ(states.count("W1"), 1u);
    EXPECT_EQ(
        states.at("W1"),
        memory::review(std::nullopt, now_ms_, kOffset, memory::Grade::good, scheduling_).after);
}

}  // namespace
}  // namespace rz::ui
