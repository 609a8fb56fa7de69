// The study window: a view over a study::Session. It turns keys and clicks
// into session calls, each command's as the command table has it
// (ui/commands.h), and the session's answers into widgets; the study state
// and its rules live in the session, the record files behind it.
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
#include <string>
#include <vector>

#include "config/settings.h"
#include "fileio/single_instance.h"
#include "profile/profile.h"
#include "study/file_record_keeper.h"
#include "study/file_review_keeper.h"
#include "study/session.h"
#include "text/text.h"
#include "ui/commands.h"
#include "ui/message_boxes.h"
#include "workbook/card.h"

class QBoxLayout;
class QLabel;
class QPlainTextEdit;
class QShortcut;

namespace rz::ui {

class AnswerArea;
class CommandRows;
class GeometrySaver;
class ImageCache;
class LowerArea;
class QuestionArea;
class TopBar;
class WorkbookDropFilter;
class WorkbookWatcher;

// What start-up hands the window (everything else falls back as documented).
struct StudyArgs {
    workbook::CardList cards;       // the working list
    workbook::CardList base_cards;  // every card of the sheet (progress figures); empty: cards
    std::string excel_path;
    std::string source_sheet;
    // The sheet chooser's list when start-up has read it already; absent: the
    // window reads it from the workbook.
    std::optional<std::vector<std::string>> question_sheets;
    std::string wrong_sheet{text::DEFAULT_ANSWER_LOG_SHEET};
    std::string app_title = "暗記カード";
    std::string app_version;
    config::UiSettings ui_settings;
    std::string ini_path;  // empty: program directory / the edition's settings file
    int data_start_row_default = 2;
    int wrong_start_row = 3;
    bool random = false;            // initial random mode
    memory::Scheduling scheduling;  // due review (the settings)
};

// Seams for tests; the defaults are what the program uses.
struct StudyEnvironment {
    using Clock = study::SessionEnvironment::Clock;
    std::filesystem::path program_dir;    // empty: the executable's directory
    std::shared_ptr<MessageBoxes> boxes;  // null: real modal boxes
    Clock now;                            // null: the system clock
    // The local time's offset from UTC at an instant, in minutes (the learner's
    // day of due review); null: the system's.
    std::function<int(std::chrono::system_clock::time_point)> utc_offset_minutes;
    std::optional<std::uint32_t> random_seed;  // absent: a non-deterministic seed
    std::shared_ptr<ImageCache> image_cache;  // null: the default budget, files decoded as they are
    fileio::FileSystem* file_system = nullptr;  // null: the system's; must outlive the window
    // The file chooser of Ctrl+O, opened over `parent` in `start_dir`: the
    // workbook chosen, or nullopt when the user cancelled. Null: the toolkit's
    // file dialog, showing only .xlsx files.
    std::function<std::optional<std::filesystem::path>(QWidget* parent,
                                                       const std::filesystem::path& start_dir)>
        choose_workbook;
    // How long the workbook must stay unchanged on disk before it is read again.
    std::chrono::milliseconds reload_settle{300};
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

    // The study run on screen.
    const study::Session& session() const { return session_; }

    // ---- Deck view and navigation ----
    const workbook::CardPtr& current() const { return session_.current(); }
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

    // ---- Answer log, topic review, bookmarks, progress log, sheets ----
    void save_answer_log();
    void toggle_bookmark();
    void clear_all_bookmarks();
    void goto_next_bookmark();
    void filter_by_current_topic();
    // F4: into due review and out of it; when nothing is due, the "情報" box
    // says when the next review is and the deck stays.
    void toggle_due_review();
    void show_progress_log();
    void reset_progress_log();
    void on_sheet_selected();

    // ---- Another workbook (Ctrl+O, a file dropped on the window) ----
    // The file chooser, starting in the folder of the workbook in use.
    void open_workbook_dialog();
    // Opens the workbook at `path` as a sheet switch opens a sheet: its first
    // question sheet, or the one the last-position file last showed for it;
    // the counts of the run start again. On failure the "エラー" box, and the
    // deck in use stays. Once opened, with `remember` the settings file's
    // EXCEL_PATH becomes its absolute path (a failure to write it is silent).
    bool open_workbook(const std::filesystem::path& path, bool remember = true);
    // Watches the workbook in use and reads the sheet again when it changed.
    const WorkbookWatcher& workbook_watcher() const { return *watcher_; }

    // ---- A later start of the program (handed over by run_study_window) ----
    // Comes to the front and opens the request's workbook, when it names one,
    // as Ctrl+O does. While a modal box or the chooser is open, that comes to
    // the front and the request waits until it has closed.
    void take_instance_request(const fileio::InstanceRequest& request);

    // The one way the read-only boxes are filled.
    static void set_text(QPlainTextEdit* box, const QString& text);

    // Destroys the window at once, without the final geometry save ("終了(ESC)").
    void destroy_now();

    // Returns once the record files hold every write queued so far (they are
    // written behind the window; destroying the window also waits for them).
    void wait_for_record_writes() { session_.wait_for_record_writes(); }

  private:
    friend class StudyWindowProbe;  // tests

    // ---- Construction (window_layout.cpp) ----
    struct Unopened {};
    // Every widget, the record files and the keys; no cards yet.
    RodevezoreApp(Unopened, const StudyArgs& args, const profile::Profile& profile,
                  StudyEnvironment env);
    // Takes the deck and renders its first card (ends construction).
    void _open_deck(workbook::CardList loaded, workbook::CardList base);
    // The sheet chooser's entries, read from the workbook when `sheets` is absent.
    void _build_top_bar(QBoxLayout* root, const std::optional<std::vector<std::string>>& sheets);
    void _build_main_area(QBoxLayout* root);
    QWidget* _build_middle_area();
    QWidget* _build_help_line();
    void _update_window_title();
    void _tick_clock();
    // Has the outcome of every record write reach the status line.
    void _listen_to_record_writes();

    // ---- Display (deck_view.cpp) ----
    // The answer area of a new display: empty, focused.
    void _clear_answer_widgets();
    // What render() and a reload's redisplay show alike: the card's image and
    // everything from the navigation buttons to the badge.
    void _show_display_rest(const study::Display& d);
    void _show_bookmark_change(const std::optional<study::BookmarkChange>& change);

    // ---- Opening and reloading workbooks (workbook_open.cpp) ----
    // Ctrl+O, file drops and the watcher of the workbook in use.
    void _install_workbook_opening(std::chrono::milliseconds reload_settle);
    // Points the watcher and the images' second folder at the workbook and
    // sheet in use.
    void _follow_workbook();
    // The sheet's cards read again: the deck swapped in, the card on screen
    // kept when it is still there; gives back the lists let go of. Throws when
    // the session refuses them.
    study::ReloadResult::Retired _apply_reload(study::WorkbookReread read);
    // The chooser's entries: `sheets`, the sheet on screen chosen among them
    // (none when it is not `shown_is_there` in the workbook).
    void _show_sheet_list(std::vector<std::string> sheets, bool shown_is_there);
    // The current card shown again with its judgement and answer area kept.
    void _show_redisplay();
    // Raises the window (restored when minimised), or the modal box over it.
    void _come_to_front();
    // Opens `workbook` (none: nothing) once no modal box or chooser is open.
    void _open_when_free(const std::string& workbook);

    // ---- Commands (commands.cpp) ----
    // Runs the command as its button's click does.
    void _run_command(CommandId id);
    // A command's key: nothing when the edition does not offer the command,
    // or when the key is a click and the button is disabled.
    void _press_key(CommandId id);
    // The buttons (and the ○/× pair) the edition offers, placed.
    void _place_commands();
    // Only the self-grade buttons brought in line with the edition.
    void _follow_self_grade();
    // The buttons' clicks and the keys of every command.
    void _bind_commands();

    // ---- Seams ----
    const profile::Profile& profile_;
    std::filesystem::path program_dir_;
    std::shared_ptr<MessageBoxes> boxes_;
    std::shared_ptr<ImageCache> image_cache_;  // decoded card images, shared by both panels

    // ---- The study run ----
    // Destroyed after the session, finishing the writes it queued.
    study::FileRecordKeeper records_;
    // The review history, on records_' writer thread (null without due review).
    std::unique_ptr<study::FileReviewKeeper> reviews_;
    study::Session session_;

    // ---- What the window itself keeps ----
    std::string app_title_;
    std::string app_version_;
    std::string wrong_sheet_;
    int data_start_row_default_ = 2;
    config::UiSettings ui_settings_;
    std::filesystem::path ini_path_;
    std::vector<std::string> sheet_names_;  // the chooser's entries, read again at every reload
    QFont q_font_;
    QFont a_font_;

    // ---- Widgets ----
    GeometrySaver* geometry_saver_ = nullptr;
    QTimer clock_timer_;
    TopBar* top_bar_ = nullptr;
    QuestionArea* question_area_ = nullptr;
    QWidget* middle_area_ = nullptr;
    std::unique_ptr<CommandRows> command_rows_;
    AnswerArea* answer_area_ = nullptr;
    LowerArea* lower_area_ = nullptr;
    QLabel* help_label_ = nullptr;
    std::vector<QShortcut*> shortcuts_;

    // ---- Workbooks ----
    std::function<std::optional<std::filesystem::path>(QWidget*, const std::filesystem::path&)>
        choose_workbook_;
    WorkbookDropFilter* drop_filter_ = nullptr;
    bool choosing_workbook_ = false;  // the chooser of Ctrl+O is open
    // Last, so that it goes first: no read it started outlives the session.
    std::unique_ptr<WorkbookWatcher> watcher_;
};

}  // namespace rz::ui
