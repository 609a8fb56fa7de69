// A study run over one question sheet, without widgets: the card lists and
// their order, the position, random and reverse mode, topic review, due
// review, bookmarks, the counts of the run, the judgement of the card display
// and the answer check. It is driven by plain calls and answers with what the
// window must show; the record files sit behind a RecordKeeper, the review
// history behind a ReviewKeeper.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "memory/schedule.h"
#include "profile/profile.h"
#include "records/last_position.h"
#include "records/progress_log.h"
#include "records/question_number_set.h"
#include "records/shiori.h"
#include "study/card_identity.h"
#include "study/record_keeper.h"
#include "study/review_keeper.h"
#include "study/shared_card_list.h"
#include "text/text.h"
#include "workbook/card.h"
#include "workbook/card_index.h"

namespace rz::study {

// What the lower box shows once the card is judged.
enum class LowerMode { answer, explain };

struct SessionArgs {
    std::string excel_path;
    std::string source_sheet;
    std::string wrong_sheet{text::DEFAULT_ANSWER_LOG_SHEET};  // the answer-log sheet
    int wrong_start_row = 3;
    // Texts of the reverse button (the settings); empty: "解答⇔設問" / "設問⇔解答".
    std::string reverse_label_normal;
    std::string reverse_label_reversed;
    bool random = false;            // initial random mode
    memory::Scheduling scheduling;  // due review and the review history (full edition)
};

// Seams for tests; the defaults are what the program uses.
struct SessionEnvironment {
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    Clock now;                                 // null: the system clock
    std::optional<std::uint32_t> random_seed;  // absent: a non-deterministic seed
    // The local time's offset from UTC at an instant, in minutes; null: the
    // system's (text::utc_offset_minutes).
    std::function<int(std::chrono::system_clock::time_point)> utc_offset_minutes;
};

// ---- What the window shows ----

// The status line and, with it, the state of the two progress-log buttons.
struct StatusLine {
    std::string text;
    bool has_progress_log = false;  // both progress buttons enabled
    bool operator==(const StatusLine&) const = default;
};

struct NavButtons {
    bool prev_enabled = false;
    bool next_enabled = false;
    bool operator==(const NavButtons&) const = default;
};

struct ModeTexts {
    std::string mode_label;
    std::string reverse_button;
    std::string random_button;  // names the mode it switches to
    bool operator==(const ModeTexts&) const = default;
};

struct TopicButton {
    std::string text = "論点復習";
    bool enabled = false;
    std::string label;
    bool operator==(const TopicButton&) const = default;
};

// The due-review button of the topic row (placed when the edition offers it).
struct DueButton {
    std::string text = "期日復習";
    bool enabled = false;
    bool operator==(const DueButton&) const = default;
};

enum class DueOutcome { not_offered, entered, left, nothing_due };
struct DueToggle {
    DueOutcome outcome = DueOutcome::not_offered;
    std::string message;  // nothing_due: the text of the "情報" box
};

struct BookmarkButtons {
    bool toggle_enabled = false;
    bool clear_enabled = false;
    bool next_enabled = false;
    bool operator==(const BookmarkButtons&) const = default;
};

// One card display: everything a render brings up to date. The answer area
// starts empty (unjudged, no result line, lower box or answer image).
struct Display {
    workbook::CardPtr card;
    std::string question_no;     // the jump entry
    std::string question_text;   // the question box
    std::string question_image;  // path; empty: the panel is hidden
    NavButtons nav;
    ModeTexts modes;
    TopicButton topic;
    DueButton due;
    StatusLine status;
    std::string badge;
    BookmarkButtons bookmarks;
    std::string f2_label;
};

struct CheckResult {
    bool is_ok = false;
    // The first judgement of this display: it was counted and logged, and
    // `status` is the status line drawn before the log line was handed over.
    bool first = false;
    StatusLine status;  // only when first
    std::string result_line;
    std::string lower_text;
    std::string badge;
    std::string answer_image;  // path; empty: the panel is hidden
    ModeTexts modes;           // due review counts the cards still due in its label
};

struct SelfGradeResult {
    bool allowed = false;
    std::string reason;  // when not allowed: the text of the "制限" box
    std::string result_line;
    std::string lower_text;
    std::string badge;
    std::string answer_image;
    ModeTexts modes;  // as CheckResult's
};

struct LowerUpdate {
    std::string badge;
    std::optional<std::string> lower_text;  // only once the card is judged
};

enum class JumpOutcome { blank, not_found, moved };
struct JumpResult {
    JumpOutcome outcome = JumpOutcome::blank;
    std::string message;  // not_found: the text of the "情報" box
};

// After a bookmark command: the status line, badge and bookmark buttons.
struct BookmarkChange {
    StatusLine status;
    std::string badge;
    BookmarkButtons buttons;
};

enum class SaveOutcome { not_offered, not_judged, saved };
struct SaveResult {
    SaveOutcome outcome = SaveOutcome::not_offered;
    // not_judged: the text of the "情報" box; saved: the result line.
    std::string text;
};

// The sheet's cards read again, with the lookups the session needs of them
// built beside them (prepare_reload), off the event loop.
struct ReloadedDeck {
    workbook::CardList cards;
    // The session's sheet_list() the cards were matched against (empty: none),
    // and which of its cards they still hold.
    SharedCardList before;
    SameCards same;
    records::QuestionNumberSet numbers;  // for the progress figures
    std::optional<workbook::LastCardIndex> image_index;
};
ReloadedDeck prepare_reload(workbook::CardList cards, SharedCardList before = {});

// The workbook in use read again after it changed on disk.
struct WorkbookReread {
    std::vector<std::string> question_sheets;  // trimmed, as the chooser lists them
    // The cards of the sheet on screen; absent when the workbook no longer
    // has a sheet of that name.
    std::optional<ReloadedDeck> deck;
};
// Reads the sheet named exactly `sheet` again, its cards matched against
// `before`. Throws what opening the workbook or reading the sheet throws (a
// file not yet written to the end, say).
WorkbookReread read_workbook_again(const std::filesystem::path& book, const std::string& sheet,
                                   int data_start_row, std::string_view answer_log_sheet,
                                   SharedCardList before);

// After the sheet was read again (reload_deck).
struct ReloadResult {
    std::size_t cards = 0;   // the sheet's cards now
    bool same_card = false;  // the card on screen is still there, judged as it was
    // What the session let go of: the old deck's lists (freeing the last of
    // them frees its text) and lookups. Large for a large deck; the caller may
    // free it on another thread.
    struct Retired {
        std::vector<SharedCardList> lists;
        SameCards same;
        records::QuestionNumberSet numbers;
        std::optional<workbook::LastCardIndex> image_index;
    };
    Retired retired;
};

struct ProgressLogView {
    std::string path;  // absolute
    std::string body;
};

class Session {
  public:
    // Loads the bookmark and last-position files. `profile`, `records` and
    // `reviews` must outlive the session; switches are read at every call.
    // `reviews` null: no review history (due review then plans from what this
    // run reviewed).
    Session(SessionArgs args, const profile::Profile& profile, RecordKeeper& records,
            SessionEnvironment env = {}, ReviewKeeper* reviews = nullptr);

    // ---- The deck ----
    // Takes the sheet's cards (`base` empty or equal: every card of the sheet
    // is in `loaded`), builds the study order and resumes at the card shown
    // last. Render next.
    void open_deck(workbook::CardList loaded, workbook::CardList base = {});

    // Whether the edition offers the function `s` switches (read at every call).
    bool offers(profile::Switch s) const { return _offers(s); }
    // A sheet switch: throws rz::Error "カードが0件です。" without changing
    // anything when `loaded` is empty; otherwise the sheet's state (deck,
    // position, topic, counts, judgement) is replaced and the user's modes
    // stay. Render next.
    void replace_deck(std::string sheet, workbook::CardList loaded);
    // Another workbook: as replace_deck, the workbook path (absolute) changing
    // with the sheet.
    void replace_workbook(std::string excel_path, std::string sheet, workbook::CardList loaded);
    // The sheet to open in the workbook `excel_path`, one of `question_sheets`:
    // the one the last-position records show last for it, else the first
    // (empty when there is none).
    std::string sheet_to_open(const std::string& excel_path,
                              const std::vector<std::string>& question_sheets) const;
    // The sheets to try opening the workbook on, in turn until one has cards:
    // sheet_to_open, then the other question sheets in workbook order.
    std::vector<std::string> sheets_to_open(const std::string& excel_path,
                                            const std::vector<std::string>& question_sheets) const;
    // The current sheet's cards read again after the workbook changed on disk:
    // throws rz::Error without changing anything when `loaded` is empty.
    // The counts of the run stay; the card on screen stays (the same card as
    // same_cards tells it) with its judgement, or, when it is gone, the card
    // now standing where it was takes its place, unjudged: the one after the
    // last card before it that is still there (the next card still there when
    // it was deleted). A topic review stays while its tag has cards. Random
    // mode keeps the order of the cards already passed and shuffles the rest
    // with the new ones. Until the next render the status line begins with how
    // many cards the sheet now has. Then: redisplay when same_card, else render.
    ReloadResult reload_deck(ReloadedDeck deck);
    ReloadResult reload_deck(workbook::CardList loaded) {
        return reload_deck(prepare_reload(std::move(loaded)));
    }
    // The workbook read again no longer has the sheet on screen (or has it
    // again): while it is gone the status line begins with
    // "⚠ 表示中のシート「{sheet}」がブックにありません", in place of the notice
    // of an earlier reload. Gives the status line last drawn with the notice
    // as it now stands.
    StatusLine note_sheet_gone(bool gone);
    // ---- State ----
    const workbook::CardPtr& current() const;
    int index() const { return index_; }
    const workbook::CardList& cards() const { return cards_; }
    // Every card of the sheet, in sheet order.
    const workbook::CardList& sheet_cards() const { return sheet_list().get(); }
    // The same, as the list the session holds: a read of the sheet may match
    // its cards against it off the event loop (prepare_reload).
    const SharedCardList& sheet_list() const {
        return base_cards_.empty() ? all_cards_ : base_cards_;
    }
    bool random_mode() const { return random_mode_; }
    bool reverse_mode() const { return reverse_mode_; }
    const std::optional<std::string>& topic_tag() const { return topic_tag_; }
    int correct_count() const { return correct_count_; }
    int wrong_count() const { return wrong_count_; }
    bool checked_this_card() const { return checked_this_card_; }
    std::optional<bool> last_is_ok() const { return last_is_ok_; }
    LowerMode lower_mode() const { return lower_mode_; }
    const std::string& excel_path() const { return excel_path_; }
    const std::string& source_sheet() const { return source_sheet_; }
    std::chrono::system_clock::time_point now() const;

    // ---- Display and navigation ----
    // A new display of the current card: writes both position files, starts
    // the card unjudged in answer mode, and gives what the window shows.
    Display render();
    // The current card shown again as it stands, its judgement and the answer
    // area kept (after a reload that kept it); writes the position files.
    Display redisplay();
    // Each true when it moved: render next.
    bool next_card();
    bool prev_card();
    // The jump entry's text. moved: render next. Throws what finding throws.
    JumpResult jump_to_question(std::string_view entry);
    // Render next.
    void toggle_random_mode();
    void toggle_reverse_mode();

    StatusLine status_line();
    NavButtons nav_buttons() const;
    ModeTexts mode_texts() const;
    TopicButton topic_button() const;
    BookmarkButtons bookmark_buttons();
    bool is_current_bookmarked();
    std::string badge() const;
    std::string f2_label() const;

    // ---- Answer checking ----
    // The reply as typed; nullopt without a card.
    std::optional<CheckResult> check_answer(std::string_view reply);
    LowerUpdate toggle_answer_explain();
    SelfGradeResult self_grade(bool is_ok);
    // The judgement state of a new display (render does it too).
    void clear_answer_area();
    // Writes the verdict into the workbook's answer-log sheet; throws
    // rz::Error with the message of the "保存エラー" box.
    SaveResult save_answer_log();

    // Texts of the current card.
    std::string display_question() const;
    std::string display_answer() const;
    std::string lower_text() const;  // what the lower box shows when judged
    // Image paths of a card in the present mode (the two swap in reverse
    // mode); empty: none.
    std::string question_image_path(const workbook::Card& card) const;
    std::string answer_image_path(const workbook::Card& card) const;

    // ---- Topic review and bookmarks ----
    // True when the deck changed: render next. In due review the topic's
    // cards are those of the due deck.
    bool filter_by_current_topic();
    // nullopt when the edition does not offer the command.
    std::optional<BookmarkChange> toggle_bookmark();
    std::optional<BookmarkChange> clear_all_bookmarks();
    // True when it moved (also onto the same card): render next.
    bool goto_next_bookmark();

    // ---- Due review (full edition) ----
    // Enters due review: the sheet's cards due by the end of the learner's day,
    // least retrievable first, then cards never reviewed (as many as the day
    // allows), in sheet order; the deck view (order, position, topic) is kept
    // for leaving. Nothing due: the deck stays and the message tells when the
    // next review is. In due review: leaves it, back to the deck as it was.
    // entered / left: render next.
    DueToggle toggle_due_review();
    bool due_review() const { return due_.active; }
    DueButton due_button() const;

    // ---- Progress log ----
    bool has_progress_log();
    // nullopt when the sheet has no non-empty log.
    std::optional<ProgressLogView> progress_log_view();
    // Throws rz::Error when the log cannot be removed.
    void reset_progress_log();

    // Returns once the record files hold every write handed over so far,
    // the reviews kept until the deck's memory states came among them (it
    // waits for the states).
    void wait_for_record_writes();

    // ---- Records that could not be saved ----
    // While the latest write of a record has failed, the status line begins
    // with "⚠ 記録を保存できません（{why}）" (the newest failure's reason).
    // A write of `kind` made behind the session succeeded (no failure) or
    // failed, and why: the status line last drawn, with the notice as it now
    // stands (the log is not read again).
    StatusLine note_record_write(RecordKind kind, std::optional<std::string> failure);

  private:
    // What render() and redisplay() share: the card's position files written
    // and everything above the answer area; then the badge and the buttons.
    Display _display_head(bool for_reload);
    void _display_tail(Display& d);
    std::pair<std::string, std::string> _current_card_key() const;
    void _rebuild_cards_view(bool keep_current = false, bool reset_index = false);
    int _find_index_by_question_no(std::string_view question_no) const;
    bool _restore_last_position();
    void _set_current_position(bool save = true);
    void _save_shiori_data();
    void _save_last_position();
    std::string _shiori_key() const;
    records::CurrentRecord _present_record() const;
    std::vector<int> _current_bookmark_list();
    std::optional<BookmarkChange> _after_bookmark_change();
    void _clear_judgement();
    std::vector<LowerMode> _build_lower_modes(const workbook::Card& card) const;
    std::string _build_result_message(bool is_ok, bool self_graded = false) const;
    std::pair<bool, std::string> _can_self_grade(bool is_ok) const;
    bool _offers(profile::Switch s) const;
    records::ProgressStats _get_progress_stats();
    // last_status_, after the notice of failed record writes when there is one.
    StatusLine _with_notice() const;
    const workbook::Card* _standing_card(const workbook::Card& card) const;
    std::string _image_path(const workbook::Card& card, bool question_side) const;
    // Due review and the review history.
    bool _keeps_reviews() const;
    DeckKey _deck_key() const;
    // A deck came (same_deck: the sheet on screen read again): its states asked for.
    void _request_card_states(bool same_deck);
    // Takes the history's answer in when it is there, waiting for it (`wait`)
    // only when nothing is known of the deck without it; once the states are
    // known, hands over the reviews kept for them. False: still unknown.
    bool _take_states(bool wait);
    CardStates& _card_states();  // waits when it must
    void _hand_over_kept_reviews();
    std::int64_t _now_ms() const;
    int _utc_offset(std::int64_t utc_ms) const;
    std::string _review_mode() const;
    void _record_review(bool is_ok, bool self_graded);
    std::string _next_review_suffix() const;
    std::size_t _due_remaining() const;
    std::int64_t _today_end_ms() const;
    // Before the state of `no` becomes `after`: the count of the due deck's
    // cards still due today follows.
    void _count_due_change(const std::string& no, const memory::CardMemory& after);
    void _seed_from_answer_log();
    void _leave_due_review();
    const SharedCardList& _view_source() const;

    const profile::Profile& profile_;
    RecordKeeper& records_;
    SessionEnvironment::Clock now_;
    std::mt19937 rng_;

    std::string excel_path_;
    std::string source_sheet_;
    std::string wrong_sheet_;
    int wrong_start_row_ = 3;
    std::string reverse_label_normal_;
    std::string reverse_label_reversed_;

    SharedCardList all_cards_;
    SharedCardList filtered_cards_;  // the topic's cards; empty without a topic
    SharedCardList cards_;           // study order: one of the two above, or its shuffle
    SharedCardList base_cards_;      // empty while it would equal all_cards_
    int index_ = 0;
    std::optional<std::string> topic_tag_;
    bool reverse_mode_ = false;
    bool random_mode_ = false;
    int correct_count_ = 0;
    int wrong_count_ = 0;
    bool checked_this_card_ = false;
    std::optional<bool> last_is_ok_;
    LowerMode lower_mode_ = LowerMode::answer;
    std::vector<LowerMode> lower_modes_{LowerMode::answer};

    records::ShioriData shiori_data_;
    records::LastPositionData last_position_data_;
    // The records whose latest write failed, the newest failure last, each
    // with why.
    std::vector<std::pair<RecordKind, std::string>> failed_records_;
    StatusLine last_status_;     // as status_line last drew it, without the notice
    std::string reload_notice_;  // since the last reload, until the next render
    bool sheet_gone_ = false;    // the workbook read again lacks the sheet on screen
    bool keep_reload_notice_ = false;
    // The sheet's question numbers for the progress figures, built when first
    // needed (a sheet without a log never needs them).
    records::QuestionNumberSet progress_numbers_;
    bool progress_numbers_built_ = false;
    // A card without an image path of its own shows that of the card standing
    // for its question; built when first needed, forgotten with the deck.
    mutable std::optional<workbook::LastCardIndex> image_index_;

    // ---- Due review and the review history ----
    ReviewKeeper* reviews_ = nullptr;
    std::function<int(std::chrono::system_clock::time_point)> utc_offset_;
    memory::Scheduling scheduling_;
    // The deck's memory states: asked for when the deck comes, waited for at
    // first need, then kept up to date with every review of this run.
    std::optional<std::shared_future<CardStates>> pending_states_;
    bool states_must_wait_ = true;  // nothing known of the deck without it
    CardStates states_;
    bool seed_tried_ = false;  // the answer log was read for this sheet
    // The review of the card display, once judged: the state before it (to
    // compute a self-grade's again) and what was handed over.
    struct DisplayReview {
        std::optional<memory::CardMemory> before;
        std::uint64_t ticket = 0;
        ReviewRecord record;
        int interval_days = 0;
        bool kept = false;  // in kept_reviews_ (its last), the states not known yet
    };
    // Reviews judged before the deck's states came, in order: computed and
    // handed over once they are known (F1 never waits for the history).
    std::vector<ReviewRecord> kept_reviews_;
    std::optional<DisplayReview> display_review_;
    std::chrono::system_clock::time_point display_since_{};
    // While in due review: its deck, and the deck view it was entered from.
    struct DueState {
        bool active = false;
        SharedCardList cards;  // the due deck, in plan order
        SharedCardList saved_filtered;
        SharedCardList saved_cards;
        int saved_index = 0;
        std::optional<std::string> saved_topic;
        bool saved_random = false;
        bool saved_stale = false;  // the sheet was read again: the saved lists are gone
        // Of the due deck, the cards still due today: the end of the learner
        // day counted for, and the count.
        mutable std::optional<std::pair<std::int64_t, std::size_t>> remaining;
        // How many cards of the due deck hold each question number (views
        // into the deck's cards), so a review recounts in constant time.
        std::unordered_map<std::string_view, std::uint32_t> numbers;
    };
    DueState due_;
    // Once: the name the unreadable history was set aside as, until the next render.
    std::string history_notice_;
};

// The chooser lists sheet names trimmed: the workbook's own name of the sheet
// listed as `chosen` (an exact name wins; `chosen` itself when the workbook
// cannot be read, so that loading reports what is wrong with it).
std::string sheet_name_in_workbook(const std::string& excel_path, const std::string& chosen);

}  // namespace rz::study
