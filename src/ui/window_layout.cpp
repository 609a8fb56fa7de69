// Construction of the study window: the session, the widget groups, title and
// clock.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <thread>

#include "diag/diag.h"
#include "fileio/fileio.h"
#include "text/text.h"
#include "ui/accessibility.h"
#include "ui/answer_area.h"
#include "ui/command_rows.h"
#include "ui/equal_split_layout.h"
#include "ui/first_paint.h"
#include "ui/fonts.h"
#include "ui/geometry.h"
#include "ui/image_panel.h"
#include "ui/lower_area.h"
#include "ui/question_area.h"
#include "ui/rodevezore_app.h"
#include "ui/top_bar.h"
#include "ui/ui_text.h"
#include "ui/widgets.h"
#include "ui/workbook_watcher.h"
#include "workbook/question_sheets.h"

namespace rz::ui {

namespace {

constexpr const char* kDefaultTitle = "暗記カード";
constexpr const char* kHelpText =
    "判定/保存はボタンのみ。※保存はF1判定後。『回答保存』で回答シートへ登録（削除はExcel手動）";
// An edition without the save button says nothing of saving.
constexpr const char* kHelpTextWithoutSave = "判定はボタンのみ。";

study::SessionArgs session_args(const StudyArgs& args) {
    study::SessionArgs s;
    s.excel_path = args.excel_path;
    s.source_sheet = args.source_sheet;
    s.wrong_sheet = args.wrong_sheet;
    s.wrong_start_row = args.wrong_start_row;
    s.reverse_label_normal = args.ui_settings.reverse_label_normal;
    s.reverse_label_reversed = args.ui_settings.reverse_label_reversed;
    s.random = args.random;
    s.scheduling = args.scheduling;
    return s;
}

}  // namespace

RodevezoreApp::RodevezoreApp(StudyArgs args, const profile::Profile& profile, StudyEnvironment env)
    : RodevezoreApp(Unopened{}, args, profile, std::move(env)) {
    _open_deck(std::move(args.cards), std::move(args.base_cards));
}

RodevezoreApp* RodevezoreApp::open(StudyArgs args, const DeckLoader& load,
                                   const profile::Profile& profile, StudyEnvironment env) {
    auto* window = new RodevezoreApp(Unopened{}, args, profile, std::move(env));
    // Work the first paint would otherwise do, done while the cards are read.
    load_image_decoders();
    make_backing_store(*window);
    workbook::CardList loaded;
    try {
        loaded = load();
    } catch (...) {
        // Nothing was shown or written yet: the window goes without a trace.
        window->geometry_saver_->detach();
        delete window;
        throw;
    }
    // The store's pages are mapped in while the first card is laid out: done
    // earlier, they would add to the reading's peak of memory.
    const std::jthread mapper(map_in, backing_store_memory(*window));
    window->_open_deck(std::move(loaded), {});
    return window;
}

RodevezoreApp::RodevezoreApp(Unopened, const StudyArgs& args, const profile::Profile& profile,
                             StudyEnvironment env)
    : QWidget(nullptr),
      profile_(profile),
      program_dir_(env.program_dir.empty() ? fileio::program_dir() : env.program_dir),
      boxes_(env.boxes ? env.boxes : std::make_shared<QtMessageBoxes>(this)),
      image_cache_(env.image_cache ? std::move(env.image_cache) : std::make_shared<ImageCache>()),
      records_(program_dir_, env.file_system ? *env.file_system : fileio::system_file_system()),
      reviews_(profile::is_feature_enabled(profile, profile::Switch::USE_DUE_REVIEW)
                   ? std::make_unique<study::FileReviewKeeper>(records_)
                   : nullptr),
      // Reads the bookmark and last-position files.
      session_(session_args(args), profile, records_,
               study::SessionEnvironment{std::move(env.now), env.random_seed,
                                         std::move(env.utc_offset_minutes)},
               reviews_.get()) {
    // The history is opened while the cards are read, before the first key.
    if (reviews_) reviews_->prepare();
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("RodevezoreApp"));
    install_window_roles();
    register_font_fallback();

    // 1. Arguments, title, settings record.
    wrong_sheet_ = args.wrong_sheet;
    app_title_ = text::trim(args.app_title);
    if (app_title_.empty()) app_title_ = kDefaultTitle;
    app_version_ = text::trim(args.app_version);
    data_start_row_default_ = args.data_start_row_default;
    _update_window_title();
    ui_settings_ = args.ui_settings;
    ini_path_ = args.ini_path.empty()
                    ? fileio::absolute_normal(
                          program_dir_ / fileio::path_from_text(profile::ini_file_name(profile_)))
                    : fileio::path_from_text(args.ini_path);

    // 2. Geometry, and the saver that follows every later change of it.
    apply_initial_geometry(*this, ui_settings_);
    geometry_saver_ = attach_geometry_saver(this, ini_path_);

    q_font_ = ui_font(20);
    a_font_ = ui_font(18);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // 3.-5. Top bar, main area (question, middle, lower area, help line).
    _build_top_bar(root, args.question_sheets);
    _build_main_area(root);
    _place_commands();
    _listen_to_record_writes();

    // 6. Keys.
    _bind_commands();
    choose_workbook_ = std::move(env.choose_workbook);
    _install_workbook_opening(env.reload_settle);
}

void RodevezoreApp::_open_deck(workbook::CardList loaded, workbook::CardList base) {
    // 7. Card lists, deck view, resume position, clock, first card.
    session_.open_deck(std::move(loaded), std::move(base));
    _follow_workbook();
    clock_timer_.setSingleShot(true);
    connect(&clock_timer_, &QTimer::timeout, this, [this] { _tick_clock(); });
    _tick_clock();
    render();
}

RodevezoreApp::~RodevezoreApp() {
    // The writes still queued finish unreported: nothing is left to show them.
    records_.set_write_listener({});
    // A review judged before the history's states came is written now.
    session_.wait_for_record_writes();
    // The saver is a child of this window; stop it before the widgets it reads go.
    if (geometry_saver_) geometry_saver_->detach();
}

void RodevezoreApp::_build_top_bar(QBoxLayout* root,
                                   const std::optional<std::vector<std::string>>& sheets) {
    const std::string& sheet = session_.source_sheet();
    sheet_names_ = sheets ? *sheets
                          : workbook::list_question_sheets(
                                fileio::path_from_text(session_.excel_path()), wrong_sheet_);
    if (sheet_names_.empty()) sheet_names_.push_back(sheet);
    const auto listed = std::find(sheet_names_.begin(), sheet_names_.end(), sheet);
    const int selected =
        listed == sheet_names_.end() ? 0 : static_cast<int>(listed - sheet_names_.begin());
    top_bar_ = new TopBar(*this, sheet_names_, selected);
    root->addWidget(top_bar_);
}

void RodevezoreApp::_build_main_area(QBoxLayout* root) {
    auto* main = new QWidget(this);
    main->setObjectName(QStringLiteral("main_area"));
    // The question area and the lower area share the free height exactly
    // equally; the middle area and the help line keep their natural height.
    auto* split = new EqualSplitLayout(main);

    const CardImages images{program_dir_, ui_settings_.zoom_max, image_cache_};
    question_area_ = new QuestionArea(this, q_font_, images);
    middle_area_ = _build_middle_area();
    lower_area_ = new LowerArea(
        this, a_font_, session_.offers(profile::Switch::USE_TOGGLE_ANSWER_EXPLAIN), images);
    QWidget* help = _build_help_line();
    for (QWidget* w : {static_cast<QWidget*>(question_area_), static_cast<QWidget*>(lower_area_)})
        w->setMinimumHeight(60);
    split->addWidget(question_area_);
    split->addWidget(middle_area_);
    split->addWidget(lower_area_);
    split->addWidget(help);
    root->addWidget(main, 1);
}

QWidget* RodevezoreApp::_build_middle_area() {
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("middle_area"));
    auto* col = new QVBoxLayout(area);
    col->setContentsMargins(12, 0, 12, 8);
    col->setSpacing(0);
    command_rows_ = std::make_unique<CommandRows>(area, session_.mode_texts().reverse_button);
    answer_area_ =
        new AnswerArea(area, a_font_, [this](const QString& symbol) { set_answer_symbol(symbol); });
    // Tab goes from the command row to the answer box, then to the action row.
    command_rows_->lay_out(col, answer_area_, answer_area_->answer_text);
    return area;
}

QWidget* RodevezoreApp::_build_help_line() {
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("help_line"));
    auto* row = bare_row();
    area->setLayout(row);
    row->setContentsMargins(12, 0, 12, 8);
    help_label_ = new QLabel(
        qs(session_.offers(profile::Switch::USE_SAVE_ANSWER) ? kHelpText : kHelpTextWithoutSave),
        area);
    help_label_->setObjectName(QStringLiteral("help_label"));
    help_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    help_label_->setContentsMargins(10, 0, 10, 0);
    help_label_->setWordWrap(true);
    // Wrapped at 980 px of text (or less when the window is narrower).
    help_label_->setMaximumWidth(980 + 20);
    help_label_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(help_label_, 1);
    row->addStretch(0);  // takes what the label cannot
    return area;
}

void RodevezoreApp::_listen_to_record_writes() {
    // The outcome is reported on the writer thread: only the event loop
    // touches the window. The destructor stops the reports first.
    records_.set_write_listener([this](study::RecordKind kind, std::optional<std::string> failure) {
        QMetaObject::invokeMethod(
            this,
            [this, kind, failure] {
                guarded([&] { top_bar_->show_status(session_.note_record_write(kind, failure)); });
            },
            Qt::QueuedConnection);
    });
}

void RodevezoreApp::set_text(QPlainTextEdit* box, const QString& text) {
    ui::set_text(box, text);
}

void RodevezoreApp::_update_window_title() {
    try {
        std::string head = app_title_.empty() ? std::string(kDefaultTitle) : app_title_;
        if (!app_version_.empty()) head += " " + app_version_;
        const std::string file =
            fileio::path_text(fileio::path_from_text(session_.excel_path()).filename());
        setWindowTitle(qs(head + " - " + file + " [" + session_.source_sheet() + "]"));
    } catch (...) {
        diag::swallowed(diag::Layer::ui, "updating the window title");
    }
}

void RodevezoreApp::_tick_clock() {
    guarded([this] { top_bar_->show_clock(text::clock_text(session_.now())); });
    clock_timer_.start(1000);
}

void RodevezoreApp::destroy_now() {
    if (geometry_saver_) geometry_saver_->detach();
    clock_timer_.stop();
    close();  // deletes the window (WA_DeleteOnClose)
}

}  // namespace rz::ui
