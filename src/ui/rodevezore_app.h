// The study window: one card at a time, the typed answer judged with F1, the
// function buttons and keys of the edition, and the records kept beside the
// program. The window owns all study state for its lifetime.
#pragma once

#include <QFont>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "fileio/write_queue.h"
#include "profile/profile.h"
#include "records/last_position.h"
#include "records/progress_log.h"
#include "records/question_number_set.h"
#include "records/shiori.h"
#include "ui/fitted_label.h"
#include "ui/message_boxes.h"
#include "workbook/card.h"
#include "workbook/card_index.h"

class QBoxLayout;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QShortcut;

namespace rz::ui {

class GapFlowLayout;
class GeometrySaver;
class ImageCache;
class ImagePanel;

// What start-up hands the window (everything else falls back as documented).
struct StudyArgs {
    workbook::CardList cards;       // the working list
    workbook::CardList base_cards;  // every card of the sheet (progress figures); empty: cards
    std::string excel_path;
    std::string source_sheet;
    // The sheet chooser's list when start-up has read it already; absent: the
    // window reads it from the workbook.
    std::optional<std::vector<std::string>> question_sheets;
    std::string wrong_sheet = "回答シート";
    std::string app_title = "暗記カード";
    std::string app_version;
    config::UiSettings ui_settings;
    std::string ini_path;  // empty: program directory / the edition's settings file
    int data_start_row_default = 2;
    int wrong_start_row = 3;
    bool random = false;  // initial random mode
};

// Seams for tests; the defaults are what the program uses.
struct StudyEnvironment {
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    std::filesystem::path program_dir;         // empty: the executable's directory
    std::shared_ptr<MessageBoxes> boxes;       // null: real modal boxes
    Clock now;                                 // null: the system clock
    std::optional<std::uint32_t> random_seed;  // absent: a non-deterministic seed
    std::shared_ptr<ImageCache> image_cache;  // null: the default budget, files decoded as they are
};

// A card list the window's lists share: never changed once made, so the
// working list in sheet order is the source list itself rather than a copy of
// it, and a list replaced while another still refers to it stays whole.
class SharedCardList {
  public:
    SharedCardList() = default;
    SharedCardList(workbook::CardList list)
        : list_(std::make_shared<const workbook::CardList>(std::move(list))) {}

    const workbook::CardList& get() const { return list_ ? *list_ : empty_list(); }
    operator const workbook::CardList&() const { return get(); }
    std::size_t size() const { return get().size(); }
    bool empty() const { return get().empty(); }
    const workbook::CardPtr& operator[](std::size_t i) const { return get()[i]; }
    auto begin() const { return get().begin(); }
    auto end() const { return get().end(); }

  private:
    static const workbook::CardList& empty_list() {
        static const workbook::CardList none;
        return none;
    }
    std::shared_ptr<const workbook::CardList> list_;
};

// The cards of the sheet to study; may block until they are read, and throws
// what reading them threw.
using DeckLoader = std::function<workbook::CardList()>;

class RodevezoreApp final : public QWidget {
    Q_OBJECT
  public:
    // Builds the whole window (hidden) and renders the current card. The window
    // deletes itself when it is closed: create it with new. `profile` must
    // outlive the window.
    explicit RodevezoreApp(StudyArgs args,
                           const profile::Profile& profile = profile::Profile::built_in(),
                           StudyEnvironment env = {});
    // The same, with the cards still being read: builds every widget from
    // `args` (its card lists are not used), then waits for `load` and renders
    // the first of its cards (every card of the sheet). When `load` throws, the
    // window is gone again without having been shown or written anything, and
    // the exception propagates.
    static RodevezoreApp* open(StudyArgs args, const DeckLoader& load,
                               const profile::Profile& profile = profile::Profile::built_in(),
                               StudyEnvironment env = {});
    ~RodevezoreApp() override;

    // ---- Deck view and navigation ----
    const workbook::CardPtr& current() const;
    void render();
    void next_card();
    void prev_card();
    void jump_to_question();
    void toggle_random_mode();
    void toggle_reverse_mode();
    bool is_current_bookmarked();
    void update_nav_buttons();
    void update_top_info();

    // ---- Answer checking and the lower area ----
    void check_answer();
    void toggle_answer_explain();
    void set_answer_symbol(const QString& symbol);
    void self_grade(bool is_ok);
    void clear_answer_area();

    // ---- Commands whose behaviour is completed by later work ----
    void save_answer_log();
    void toggle_bookmark();
    void clear_all_bookmarks();
    void goto_next_bookmark();
    void filter_by_current_topic();
    void show_progress_log();
    void reset_progress_log();
    void on_sheet_selected();

    // The one way the read-only boxes are filled.
    static void set_text(QPlainTextEdit* box, const QString& text);

    // Destroys the window at once, without the final geometry save ("終了(ESC)").
    void destroy_now();

    // Returns once the record files hold every write queued so far (they are
    // written behind the window; destroying the window also waits for them).
    void wait_for_record_writes() const;

  private:
    friend class StudyWindowProbe;  // tests

    // ---- Construction (window_layout.cpp) ----
    struct Unopened {};
    // Every widget, the record files and the keys; no cards yet.
    RodevezoreApp(Unopened, const StudyArgs& args, const profile::Profile& profile,
                  StudyEnvironment env);
    // Takes the deck (`base` empty: every card of the sheet is in `loaded`)
    // and renders its first card (ends construction).
    void _open_deck(workbook::CardList loaded, workbook::CardList base);
    // Every card of the sheet: base_cards, or all_cards when they are the same
    // (the usual case, so that a large deck is listed once less).
    const workbook::CardList& _sheet_cards() const {
        return base_cards.empty() ? all_cards.get() : base_cards.get();
    }
    // `sheets`: the sheet chooser's list, read here when absent.
    void _build_top_bar(QBoxLayout* root, const std::optional<std::vector<std::string>>& sheets);
    void _build_main_area(QBoxLayout* root);
    QWidget* _build_question_area();
    QWidget* _build_middle_area();
    QWidget* _build_lower_area();
    QWidget* _build_help_line();
    void _update_window_title();
    void _tick_clock();
    std::chrono::system_clock::time_point _now() const;

    // ---- Deck view (deck_view.cpp) ----
    std::pair<std::string, std::string> _current_card_key() const;
    void _rebuild_cards_view(bool keep_current = false, bool reset_index = false);
    QString _get_display_question(const workbook::Card& card) const;
    void _set_current_position(bool save = true);
    void _update_mode_label();
    void _update_random_button();
    void _clear_judgement();
    // Shows the status line made by update_top_info, after the notice of
    // failed record writes when there is one.
    void _show_top_info();

    // ---- Answer checking (answer_checking.cpp) ----
    std::string _get_display_answer(const workbook::Card& card) const;
    std::vector<std::string> _build_lower_modes(const workbook::Card& card) const;
    QString _build_f2_button_label(const workbook::Card& card) const;
    void _apply_current_f2_label();
    QString _build_result_message(bool is_ok, bool self_graded = false) const;
    void _refresh_lower_text();
    void _update_lower_mode_badge();
    void _commit_pending_input();
    void _count_first_judgement(bool is_ok);

    // ---- Profile gates and function keys (function_keys.cpp) ----
    bool _is_feature_enabled(profile::Switch s, bool fallback = true) const;
    bool _can_use_ox_buttons() const;
    bool _can_save_answer() const;
    bool _can_toggle_answer_explain() const;
    bool _can_toggle_bookmark() const;
    bool _can_clear_all_bookmarks() const;
    bool _can_goto_next_bookmark() const;
    bool _can_use_topic_review() const;
    std::pair<bool, std::string> _can_self_grade(bool is_ok) const;
    void _apply_function_button_visibility();
    void _update_self_grade_buttons();
    void _safe_invoke(QPushButton* button);
    void _install_shortcuts();
    void _handle_toggle_answer_explain_hotkey();
    void _handle_save_answer_hotkey();
    void _handle_toggle_bookmark_hotkey();
    void _handle_clear_bookmarks_hotkey();
    void _handle_next_bookmark_hotkey();
    void _handle_self_grade_hotkey(bool is_ok);

    // ---- Record files (study_records.cpp) ----
    std::filesystem::path _get_progress_log_path() const;
    bool _has_progress_log() const;
    void upsert_progress_log(bool is_ok);
    records::ProgressStats _get_progress_stats() const;
    // The question numbers the progress figures count (trimmed, non-empty) of
    // the sheet's cards; rebuilt whenever they are replaced.
    void _rebuild_progress_numbers();
    std::filesystem::path _get_shiori_path() const;
    std::string _shiori_key() const;
    records::ShioriData _load_shiori_data() const;
    void _save_shiori_data();
    std::vector<int> _current_bookmark_list();
    std::filesystem::path _get_last_position_path() const;
    std::string _last_position_key() const;
    records::LastPositionData _load_last_position_data() const;
    void _save_last_position_data();
    void _save_last_position();
    int _find_index_by_question_no(const std::string& question_no) const;
    bool _restore_last_position();
    // Has the outcome of every record write reach _note_record_write.
    void _listen_to_record_writes();
    // Hands a record file's new content to record_writes_.
    fileio::ContentWriter _write_behind();
    // Failed record writes, said on the status line until the record is saved
    // again. A sheet's progress logs count as one record.
    enum class RecordKind { progress_log, shiori, last_position };
    RecordKind _record_kind(const std::filesystem::path& file) const;
    // A write of `kind` succeeded (no failure) or failed, and why.
    void _note_record_write(RecordKind kind, std::optional<std::string> failure);
    // What the status line says before its figures: empty while every record
    // is saved.
    std::string _record_write_notice() const;

    // ---- Card images (card_images.cpp) ----
    // A card without an image path of its own shows that of the card standing
    // for its question (the later card wins). Built from the sheet's cards when first
    // needed, so that opening a deck does not wait for it; forgotten whenever
    // they are replaced.
    mutable std::optional<workbook::LastCardIndex> _image_index;
    void _forget_image_index() { _image_index.reset(); }
    const workbook::Card* _standing_card(const workbook::Card& card) const;
    ImagePanel* question_image_panel = nullptr;
    ImagePanel* answer_image_panel = nullptr;
    void _create_question_image_panel(QWidget* area, QGridLayout* grid);
    void _create_answer_image_panel(QWidget* box_row);
    std::string _get_question_image_path(const workbook::Card& card) const;
    std::string _get_answer_image_path(const workbook::Card& card) const;

    // ---- Sheet switching (sheet_switch.cpp) ----
    // The workbook's own name of the question sheet the chooser lists as `chosen`.
    std::string _sheet_name_in_workbook(const std::string& chosen) const;

    // ---- Places completed by later work (topic review, bookmarks, progress
    //      viewer, card images) ----
    void _update_topic_button_state();
    void update_bookmark_ui();
    void _update_progress_buttons();
    void _show_question_image(const workbook::Card& card);
    void _hide_question_image();
    void _show_answer_image(const workbook::Card& card);
    void _hide_answer_image();

    // ---- Topic review and bookmarks (topic_bookmarks.cpp) ----
    // After a bookmark command: status line, lower-mode badge, bookmark buttons.
    void _after_bookmark_change();

    // ---- Seams ----
    const profile::Profile& profile_;
    std::filesystem::path program_dir_;
    std::shared_ptr<MessageBoxes> boxes_;
    StudyEnvironment::Clock now_;
    std::mt19937 rng_;
    std::shared_ptr<ImageCache> image_cache_;  // decoded card images, shared by both panels

    // ---- State (names as the rest of the program knows them) ----
    std::string excel_path;
    std::string source_sheet;
    std::string wrong_sheet;
    std::string app_title;
    std::string app_version;
    int data_start_row_default = 2;
    int wrong_start_row = 3;
    config::UiSettings ui_settings;
    std::filesystem::path ini_path;
    std::vector<std::string> sheet_names;
    SharedCardList all_cards;
    SharedCardList filtered_cards;  // the topic's cards; empty without a topic
    SharedCardList cards;           // study order: one of the two above, or its shuffle
    SharedCardList base_cards;      // empty while it would equal all_cards
    int index = 0;
    std::optional<std::string> topic_tag;
    bool reverse_mode = false;
    bool random_mode = false;
    int correct_count = 0;
    int wrong_count = 0;
    bool _checked_this_card = false;
    std::optional<bool> _last_is_ok;
    std::string lower_mode = "answer";
    std::vector<std::string> lower_modes{"answer"};
    QFont q_font;
    QFont a_font;
    std::filesystem::path shiori_path;
    records::ShioriData shiori_data;
    std::filesystem::path last_position_path;
    records::LastPositionData last_position_data;
    // The deck's question numbers for the progress figures, built when first
    // needed (a sheet without a log never needs them before the first card).
    mutable records::QuestionNumberSet _progress_numbers;
    mutable bool _progress_numbers_built = false;
    // The records whose latest write failed, the newest failure last, each
    // with why.
    std::vector<std::pair<RecordKind, std::string>> _failed_records;
    std::string _top_info_line;  // the status line as update_top_info made it
    // Destroyed (finishing its writes) before the data above.
    fileio::WriteQueue record_writes_;

    // ---- Widgets ----
    GeometrySaver* geometry_saver_ = nullptr;
    QTimer clock_timer_;
    QComboBox* sheet_combo = nullptr;
    QLabel* mode_label = nullptr;
    QLabel* clock_label = nullptr;
    FittedLabel* top_info = nullptr;  // cut with "…" when too narrow
    QPushButton* progress_log_button = nullptr;
    QPushButton* progress_reset_button = nullptr;
    QWidget* question_area = nullptr;
    QPlainTextEdit* q_text = nullptr;
    QWidget* middle_area = nullptr;
    QLineEdit* jump_entry = nullptr;
    QPushButton* jump_button = nullptr;
    QPushButton* reverse_button = nullptr;
    QPushButton* random_button = nullptr;
    QPushButton* topic_button = nullptr;
    QLabel* topic_label = nullptr;
    QLabel* answer_label = nullptr;
    QWidget* ox_frame = nullptr;
    QPlainTextEdit* answer_text = nullptr;
    QWidget* action_frame = nullptr;
    QPushButton* check_button = nullptr;
    QPushButton* toggle_button = nullptr;  // F2
    QPushButton* save_button = nullptr;
    QPushButton* self_ok_button = nullptr;
    QPushButton* self_ng_button = nullptr;
    QPushButton* bookmark_button = nullptr;
    QPushButton* bookmark_clear_button = nullptr;
    QPushButton* prev_button = nullptr;
    QPushButton* next_button = nullptr;
    QPushButton* next_bookmark_button = nullptr;
    QPushButton* exit_button = nullptr;
    QWidget* lower_area = nullptr;
    FittedLabel* result_label = nullptr;  // emoji in colour, cut with "…"
    QLabel* lower_mode_badge = nullptr;
    QPlainTextEdit* correct_text = nullptr;
    QLabel* help_label = nullptr;
    std::vector<QShortcut*> shortcuts_;

    // Rows that hold managed widgets: the widgets placed in each, in order,
    // with the gap before each one.
    struct ManagedRow {
        GapFlowLayout* layout = nullptr;
        std::vector<std::pair<QWidget*, int>> placed;
    };
    ManagedRow action_row_;
    ManagedRow answer_label_row_;
    ManagedRow command_row_;
    void _place_row(ManagedRow& row, std::vector<std::pair<QWidget*, int>> wanted);
    ManagedRow& _row_of(QWidget* w);
};

}  // namespace rz::ui
