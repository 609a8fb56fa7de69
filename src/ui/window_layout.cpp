// Construction of the study window: state, widget tree, title and clock.
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>
#include <thread>

#include "fileio/fileio.h"
#include "text/text.h"
#include "ui/accessibility.h"
#include "ui/equal_split_layout.h"
#include "ui/first_paint.h"
#include "ui/fonts.h"
#include "ui/gap_flow_layout.h"
#include "ui/geometry.h"
#include "ui/image_panel.h"
#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"
#include "workbook/question_sheets.h"

namespace rz::ui {

namespace {

constexpr const char* kDefaultTitle = "暗記カード";
constexpr const char* kHelpText =
    "判定/保存はボタンのみ。※保存はF1判定後。『回答保存』で回答シートへ登録（削除はExcel手動）";
// An edition without the save button says nothing of saving.
constexpr const char* kHelpTextWithoutSave = "判定はボタンのみ。";

QHBoxLayout* bare_row() {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

QPushButton* make_button(const char* text, QWidget* parent, const char* name) {
    auto* b = new QPushButton(qs(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

// A multi-line box with word wrap.
QPlainTextEdit* make_text_box(QWidget* parent, const QFont& font, bool read_only,
                              const char* name) {
    auto* box = new QPlainTextEdit(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setFont(font);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    box->setReadOnly(read_only);
    box->setTabChangesFocus(false);
    return box;
}

// Height of a box that shows `lines` lines of its font.
int lines_height(const QPlainTextEdit* box, int lines) {
    const QFontMetrics fm(box->font());
    return fm.lineSpacing() * lines + box->frameWidth() * 2 +
           static_cast<int>(box->document()->documentMargin() * 2);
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
      now_(std::move(env.now)),
      rng_(env.random_seed ? *env.random_seed : std::random_device{}()),
      image_cache_(env.image_cache ? std::move(env.image_cache) : std::make_shared<ImageCache>()) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("RodevezoreApp"));
    install_window_roles();
    register_font_fallback();

    // 1. Arguments, title, settings record.
    excel_path = args.excel_path;
    source_sheet = args.source_sheet;
    wrong_sheet = args.wrong_sheet;
    app_title = text::trim(args.app_title);
    if (app_title.empty()) app_title = kDefaultTitle;
    app_version = text::trim(args.app_version);
    data_start_row_default = args.data_start_row_default;
    wrong_start_row = args.wrong_start_row;
    _update_window_title();
    ui_settings = args.ui_settings;
    ini_path = args.ini_path.empty()
                   ? fileio::absolute_normal(program_dir_ / profile::ini_file_name(profile_))
                   : fileio::path_from_text(args.ini_path);
    random_mode = args.random;

    // 2. Geometry, and the saver that follows every later change of it.
    apply_initial_geometry(*this, ui_settings);
    geometry_saver_ = attach_geometry_saver(this, ini_path);

    q_font = ui_font(20);
    a_font = ui_font(18);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // 3.-5. Top bar, main area (question, middle, lower area, help line).
    _build_top_bar(root, args.question_sheets);
    _build_main_area(root);

    // 6. Record files.
    shiori_path = _get_shiori_path();
    shiori_data = _load_shiori_data();
    last_position_path = _get_last_position_path();
    last_position_data = _load_last_position_data();
    _listen_to_record_writes();

    // 7. Keys.
    _install_shortcuts();
}

void RodevezoreApp::_open_deck(workbook::CardList loaded, workbook::CardList base) {
    // 8. Card lists, deck view, resume position, clock, first card.
    all_cards = std::move(loaded);
    filtered_cards = workbook::CardList();  // no topic: the whole sheet
    // The usual case holds the sheet's cards once.
    if (base == all_cards.get()) {
        base_cards = workbook::CardList();
    } else {
        base_cards = std::move(base);
    }
    _forget_image_index();
    _rebuild_cards_view(false, true);
    _restore_last_position();
    clock_timer_.setSingleShot(true);
    connect(&clock_timer_, &QTimer::timeout, this, [this] { _tick_clock(); });
    _tick_clock();
    render();
}

RodevezoreApp::~RodevezoreApp() {
    // The writes still queued finish unreported: nothing is left to show them.
    record_writes_.set_listener({});
    // The saver is a child of this window; stop it before the widgets it reads go.
    if (geometry_saver_) geometry_saver_->detach();
}

void RodevezoreApp::_build_top_bar(QBoxLayout* root,
                                   const std::optional<std::vector<std::string>>& sheets) {
    auto* bar = bare_row();
    bar->setContentsMargins(0, 6, 0, 0);

    sheet_combo = new QComboBox(this);
    sheet_combo->setObjectName(QStringLiteral("sheet_combo"));
    sheet_combo->setEditable(false);
    sheet_combo->setMinimumContentsLength(28);
    sheet_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    sheet_names =
        sheets ? *sheets
               : workbook::list_question_sheets(fileio::path_from_text(excel_path), wrong_sheet);
    if (sheet_names.empty()) sheet_names.push_back(source_sheet);
    int selected = 0;
    for (std::size_t i = 0; i < sheet_names.size(); ++i) {
        sheet_combo->addItem(qs(sheet_names[i]));
        if (sheet_names[i] == source_sheet && selected == 0) selected = static_cast<int>(i);
    }
    sheet_combo->setCurrentIndex(selected);
    // Only a pick by the user switches sheets (also a pick of the sheet shown).
    connect(sheet_combo, &QComboBox::activated, this,
            [this] { guarded([this] { on_sheet_selected(); }); });

    mode_label = new QLabel(qs("通常"), this);
    mode_label->setObjectName(QStringLiteral("mode_label"));
    clock_label = new QLabel(this);
    clock_label->setObjectName(QStringLiteral("clock_label"));
    top_info = new FittedLabel(this);
    top_info->setObjectName(QStringLiteral("top_info"));
    top_info->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The status line takes what is left; its text never widens the window.
    top_info->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

    progress_reset_button = make_button("進捗リセット", this, "progress_reset_button");
    progress_log_button = make_button("進捗ログ", this, "progress_log_button");
    connect(progress_reset_button, &QPushButton::clicked, this,
            [this] { guarded([this] { reset_progress_log(); }); });
    connect(progress_log_button, &QPushButton::clicked, this,
            [this] { guarded([this] { show_progress_log(); }); });

    bar->addSpacing(10);
    bar->addWidget(sheet_combo);
    bar->addSpacing(8 + 4);
    bar->addWidget(mode_label);
    bar->addSpacing(12);
    bar->addWidget(clock_label);
    bar->addSpacing(12);
    bar->addWidget(top_info, 1);
    bar->addSpacing(8);
    bar->addWidget(progress_reset_button);
    bar->addSpacing(8);
    bar->addWidget(progress_log_button);
    bar->addSpacing(10);
    root->addLayout(bar);
}

void RodevezoreApp::_build_main_area(QBoxLayout* root) {
    auto* main = new QWidget(this);
    main->setObjectName(QStringLiteral("main_area"));
    // The question area and the lower area share the free height exactly
    // equally; the middle area and the help line keep their natural height.
    auto* split = new EqualSplitLayout(main);

    question_area = _build_question_area();
    middle_area = _build_middle_area();
    lower_area = _build_lower_area();
    QWidget* help = _build_help_line();
    for (QWidget* w : {question_area, lower_area}) w->setMinimumHeight(60);
    split->addWidget(question_area);
    split->addWidget(middle_area);
    split->addWidget(lower_area);
    split->addWidget(help);
    root->addWidget(main, 1);
}

QWidget* RodevezoreApp::_build_question_area() {
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("question_area"));
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(12, 8, 12, 6);
    grid->setSpacing(0);
    q_text = make_text_box(area, q_font, true, "q_text");
    q_text->setAccessibleName(qs("問題"));
    q_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid->addWidget(q_text, 0, 0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(0, 1);
    _create_question_image_panel(area, grid);  // column 2, shown when needed
    return area;
}

QWidget* RodevezoreApp::_build_middle_area() {
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("middle_area"));
    auto* col = new QVBoxLayout(area);
    col->setContentsMargins(12, 0, 12, 8);
    col->setSpacing(0);

    // a. Command row: jump entry and buttons, then the topic button and label.
    auto* command = bare_row();
    jump_entry = new QLineEdit(area);
    jump_entry->setObjectName(QStringLiteral("jump_entry"));
    {
        const QFontMetrics fm(jump_entry->font());
        const QMargins tm = jump_entry->textMargins();
        jump_entry->setFixedWidth(fm.horizontalAdvance(QLatin1Char('0')) * 8 + tm.left() +
                                  tm.right() + 12);
    }
    jump_entry->setAccessibleName(qs("ジャンプ先の設問No"));
    connect(jump_entry, &QLineEdit::returnPressed, this,
            [this] { guarded([this] { jump_to_question(); }); });
    jump_button = make_button("ジャンプ", area, "jump_button");
    connect(jump_button, &QPushButton::clicked, this,
            [this] { guarded([this] { jump_to_question(); }); });
    reverse_button = new QPushButton(area);
    reverse_button->setObjectName(QStringLiteral("reverse_button"));
    reverse_button->setAutoDefault(false);
    reverse_button->setText(qs(ui_settings.reverse_label_normal.empty()
                                   ? std::string("解答⇔設問")
                                   : ui_settings.reverse_label_normal));
    connect(reverse_button, &QPushButton::clicked, this,
            [this] { guarded([this] { toggle_reverse_mode(); }); });
    random_button = make_button("ランダム出題", area, "random_button");
    connect(random_button, &QPushButton::clicked, this,
            [this] { guarded([this] { toggle_random_mode(); }); });
    topic_button = make_button("論点復習", area, "topic_button");
    connect(topic_button, &QPushButton::clicked, this,
            [this] { guarded([this] { filter_by_current_topic(); }); });
    topic_label = new QLabel(area);
    topic_label->setObjectName(QStringLiteral("topic_label"));
    command->addWidget(jump_entry);
    command->addSpacing(8);
    command->addWidget(jump_button);
    command->addSpacing(8);
    command->addWidget(reverse_button);
    command->addSpacing(8);
    command->addWidget(random_button);
    command_row_.layout = new GapFlowLayout;
    command->addLayout(command_row_.layout);
    command->addStretch(1);
    col->addLayout(command);
    col->addSpacing(8);

    // b. Answer label row with the ○/× pair.
    auto* label_row = bare_row();
    answer_label = new QLabel(qs("回答（入力）"), area);
    answer_label->setObjectName(QStringLiteral("answer_label"));
    ox_frame = new QWidget(area);
    ox_frame->setObjectName(QStringLiteral("ox_frame"));
    {
        auto* ox = bare_row();
        ox_frame->setLayout(ox);
        const QFont f = ui_font(11, true);
        const int width = QFontMetrics(f).horizontalAdvance(QLatin1Char('0')) * 3 + 16;
        QPushButton* first = nullptr;
        for (const auto& [mark, name] :
             {std::pair{"○", "ox_o_button"}, std::pair{"×", "ox_x_button"}}) {
            auto* b = make_button(mark, ox_frame, name);
            b->setFont(f);
            b->setFixedWidth(width);
            b->setFocusPolicy(Qt::NoFocus);  // kept out of the Tab order
            const QString symbol = qs(mark);
            connect(b, &QPushButton::clicked, this,
                    [this, symbol] { guarded([this, symbol] { set_answer_symbol(symbol); }); });
            if (first) ox->addSpacing(4);
            ox->addWidget(b);
            first = b;
        }
    }
    label_row->addWidget(answer_label);
    answer_label_row_.layout = new GapFlowLayout;
    label_row->addLayout(answer_label_row_.layout);
    label_row->addStretch(1);
    col->addLayout(label_row);

    // c. The answer box, four lines high.
    answer_text = make_text_box(area, a_font, false, "answer_text");
    answer_text->setAccessibleName(answer_label->text());
    answer_label->setBuddy(answer_text);
    answer_text->setFixedHeight(lines_height(answer_text, 4));
    col->addSpacing(4);
    col->addWidget(answer_text);
    col->addSpacing(8);

    // d. Action row: the function buttons, and "終了(ESC)" at the right edge.
    action_frame = new QWidget(area);
    action_frame->setObjectName(QStringLiteral("action_frame"));
    auto* action = bare_row();
    action_frame->setLayout(action);
    check_button = make_button("回答(F1)", action_frame, "check_button");
    toggle_button = make_button("正解(F2)", action_frame, "toggle_button");
    save_button = make_button("回答保存(F3)", action_frame, "save_button");
    self_ok_button = make_button("正解にする(F10)", action_frame, "self_ok_button");
    self_ng_button = make_button("不正解にする(F11)", action_frame, "self_ng_button");
    bookmark_button = make_button("しおり設定/解除(F5)", action_frame, "bookmark_button");
    bookmark_clear_button = make_button("しおり全解除(F6)", action_frame, "bookmark_clear_button");
    prev_button = make_button("前問題(F7)", action_frame, "prev_button");
    next_button = make_button("次問題(F8)", action_frame, "next_button");
    next_bookmark_button = make_button("次のしおり(F9)", action_frame, "next_bookmark_button");
    exit_button = make_button("終了(ESC)", action_frame, "exit_button");
    const auto on_click = [this](QPushButton* b, auto run) {
        connect(b, &QPushButton::clicked, this,
                [this, run] { guarded([this, run] { run(this); }); });
    };
    on_click(check_button, [](RodevezoreApp* w) { w->check_answer(); });
    on_click(toggle_button, [](RodevezoreApp* w) { w->toggle_answer_explain(); });
    on_click(save_button, [](RodevezoreApp* w) { w->save_answer_log(); });
    on_click(self_ok_button, [](RodevezoreApp* w) { w->self_grade(true); });
    on_click(self_ng_button, [](RodevezoreApp* w) { w->self_grade(false); });
    on_click(bookmark_button, [](RodevezoreApp* w) { w->toggle_bookmark(); });
    on_click(bookmark_clear_button, [](RodevezoreApp* w) { w->clear_all_bookmarks(); });
    on_click(prev_button, [](RodevezoreApp* w) { w->prev_card(); });
    on_click(next_button, [](RodevezoreApp* w) { w->next_card(); });
    on_click(next_bookmark_button, [](RodevezoreApp* w) { w->goto_next_bookmark(); });
    on_click(exit_button, [](RodevezoreApp* w) { w->destroy_now(); });
    // The function buttons wrap onto a second line rather than being squeezed
    // when the window is too narrow for all of them.
    action_row_.layout = new GapFlowLayout;
    action->addLayout(action_row_.layout);
    action->addStretch(1);
    action->addSpacing(8);
    action->addWidget(exit_button, 0, Qt::AlignTop);
    col->addWidget(action_frame);

    // Every managed widget starts out of its row; the layout places them.
    for (QWidget* w :
         {static_cast<QWidget*>(check_button), static_cast<QWidget*>(toggle_button),
          static_cast<QWidget*>(save_button), static_cast<QWidget*>(self_ok_button),
          static_cast<QWidget*>(self_ng_button), static_cast<QWidget*>(bookmark_button),
          static_cast<QWidget*>(bookmark_clear_button), static_cast<QWidget*>(prev_button),
          static_cast<QWidget*>(next_button), static_cast<QWidget*>(next_bookmark_button), ox_frame,
          static_cast<QWidget*>(topic_button), static_cast<QWidget*>(topic_label)}) {
        w->hide();
    }
    _apply_function_button_visibility();
    return area;
}

QWidget* RodevezoreApp::_build_lower_area() {
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("lower_area"));
    auto* col = new QVBoxLayout(area);
    col->setContentsMargins(12, 0, 12, 4);
    col->setSpacing(0);

    auto* result_row = bare_row();
    result_label = new FittedLabel(area);
    result_label->setObjectName(QStringLiteral("result_label"));
    result_label->setFont(ui_font(14, true));
    lower_mode_badge = new QLabel(area);
    lower_mode_badge->setObjectName(QStringLiteral("lower_mode_badge"));
    lower_mode_badge->setFont(ui_font(12, true));
    result_row->addWidget(result_label);
    result_row->addSpacing(8);
    result_row->addWidget(lower_mode_badge);
    result_row->addStretch(1);
    col->addLayout(result_row);
    col->addSpacing(4);

    auto* box_row_widget = new QWidget(area);
    box_row_widget->setObjectName(QStringLiteral("lower_box_row"));
    auto* box_row = new QGridLayout(box_row_widget);
    box_row->setContentsMargins(0, 0, 0, 0);
    box_row->setSpacing(0);
    correct_text = make_text_box(box_row_widget, a_font, true, "correct_text");
    // The answer, or where the edition offers it the explanation.
    correct_text->setAccessibleName(qs(_can_toggle_answer_explain() ? "正解/解説" : "正解"));
    correct_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box_row->addWidget(correct_text, 0, 0);
    box_row->setColumnStretch(0, 1);
    box_row->setRowStretch(0, 1);
    col->addWidget(box_row_widget, 1);
    _create_answer_image_panel(box_row_widget);  // at the row's right side when shown
    return area;
}

QWidget* RodevezoreApp::_build_help_line() {
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("help_line"));
    auto* row = bare_row();
    area->setLayout(row);
    row->setContentsMargins(12, 0, 12, 8);
    help_label = new QLabel(qs(_can_save_answer() ? kHelpText : kHelpTextWithoutSave), area);
    help_label->setObjectName(QStringLiteral("help_label"));
    help_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    help_label->setContentsMargins(10, 0, 10, 0);
    help_label->setWordWrap(true);
    // Wrapped at 980 px of text (or less when the window is narrower).
    help_label->setMaximumWidth(980 + 20);
    help_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    row->addWidget(help_label, 1);
    row->addStretch(0);  // takes what the label cannot
    return area;
}

void RodevezoreApp::set_text(QPlainTextEdit* box, const QString& text) {
    box->setReadOnly(false);
    box->setPlainText(text);  // replaces everything and shows the text from its top
    box->setReadOnly(true);
}

void RodevezoreApp::_update_window_title() {
    try {
        std::string head = app_title.empty() ? std::string(kDefaultTitle) : app_title;
        if (!app_version.empty()) head += " " + app_version;
        const std::string file = fileio::path_text(fileio::path_from_text(excel_path).filename());
        setWindowTitle(qs(head + " - " + file + " [" + source_sheet + "]"));
    } catch (...) {
    }
}

std::chrono::system_clock::time_point RodevezoreApp::_now() const {
    return now_ ? now_() : std::chrono::system_clock::now();
}

void RodevezoreApp::_tick_clock() {
    try {
        clock_label->setText(qs(text::clock_text(_now())));
    } catch (...) {
    }
    clock_timer_.start(1000);
}

void RodevezoreApp::destroy_now() {
    if (geometry_saver_) geometry_saver_->detach();
    clock_timer_.stop();
    close();  // deletes the window (WA_DeleteOnClose)
}

}  // namespace rz::ui
