// Another workbook opened from the window (Ctrl+O, a file dropped on it), and
// the workbook in use read again when it changes on disk.
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>

#include "config/settings.h"
#include "diag/diag.h"
#include "fileio/fileio.h"
#include "text/text.h"
#include "ui/answer_area.h"
#include "ui/command_rows.h"
#include "ui/image_panel.h"
#include "ui/lower_area.h"
#include "ui/question_area.h"
#include "ui/rodevezore_app.h"
#include "ui/top_bar.h"
#include "ui/ui_text.h"
#include "ui/workbook_drop.h"
#include "ui/workbook_watcher.h"
#include "workbook/question_sheets.h"

namespace rz::ui {

namespace fs = std::filesystem;

namespace {

// Used when no other chooser was supplied. Cancelling the dialog gives an empty string, which
// becomes nullopt, so the caller leaves the workbook in use alone.
std::optional<fs::path> choose_with_dialog(QWidget* parent, const fs::path& start_dir) {
    const QString file = QFileDialog::getOpenFileName(
        parent, qs("問題ブックを開く"), QString::fromStdString(fileio::path_text(start_dir)),
        qs("Excel ブック (*.xlsx)"));
    if (file.isEmpty()) return std::nullopt;
    return fileio::path_from_text(utf8(file));
}

}  // namespace

void RodevezoreApp::_install_workbook_opening(std::chrono::milliseconds reload_settle) {
    if (!choose_workbook_) choose_workbook_ = choose_with_dialog;
    auto* open = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
    open->setContext(Qt::ApplicationShortcut);
    open->setAutoRepeat(false);
    connect(open, &QShortcut::activated, this,
            [this] { guarded([this] { open_workbook_dialog(); }); });
    shortcuts_.push_back(open);
    drop_filter_ = new WorkbookDropFilter(this, [this](const fs::path& p) { open_workbook(p); });
    watcher_ = std::make_unique<WorkbookWatcher>(
        nullptr, [this] { return session_.sheet_list(); },
        [this](study::WorkbookReread read) { return _apply_reload(std::move(read)); },
        reload_settle);
}

void RodevezoreApp::open_workbook_dialog() {
    const fs::path in_use = fileio::absolute_normal(fileio::path_from_text(session_.excel_path()));
    choosing_workbook_ = true;
    std::optional<fs::path> chosen;
    try {
        chosen = choose_workbook_(this, in_use.parent_path());
    } catch (...) {
        choosing_workbook_ = false;
        throw;
    }
    choosing_workbook_ = false;
    if (chosen) open_workbook(*chosen);
}

void RodevezoreApp::take_instance_request(const fileio::InstanceRequest& request) {
    _come_to_front();
    _open_when_free(request.workbook);
}

void RodevezoreApp::_open_when_free(const std::string& workbook) {
    // A box waiting for an answer belongs to what was going on; the workbook
    // must not change under it. Looked at again, without coming to the front
    // again, until it has closed.
    if (choosing_workbook_ || QApplication::activeModalWidget() != nullptr ||
        QGuiApplication::modalWindow() != nullptr) {
        QTimer::singleShot(200, this, [this, workbook] { _open_when_free(workbook); });
        return;
    }
    if (!workbook.empty()) guarded([&] { open_workbook(fileio::path_from_text(workbook)); });
}

void RodevezoreApp::_come_to_front() {
    guarded([&] {
        if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
        QWidget* front = QApplication::activeModalWidget();
        if (front == nullptr) front = this;
        front->raise();
        front->activateWindow();
    });
}

bool RodevezoreApp::open_workbook(const fs::path& path, bool remember) {
    const fs::path book = fileio::absolute_normal(path);
    const std::string book_text = fileio::path_text(book);
    std::vector<std::string> sheets;
    try {
        // Nothing of the window changes until the new cards are in hand.
        const workbook::StartSheets start =
            workbook::resolve_start_sheets(book, "sheet0", wrong_sheet_);
        if (start.question_sheets) sheets = *start.question_sheets;
        std::vector<std::string> candidates = session_.sheets_to_open(book_text, sheets);
        if (candidates.empty()) candidates.push_back(start.sheet);
        // A sheet without cards gives way to the next one that has some.
        std::string sheet;
        workbook::CardList cards;
        for (const std::string& candidate : candidates) {
            sheet = study::sheet_name_in_workbook(book_text, candidate);
            cards = workbook::load_cards(book, sheet, data_start_row_default_);
            if (!cards.empty()) break;
        }
        // No sheet has cards: "カードが0件です。"
        session_.replace_workbook(book_text, sheet, std::move(cards));
    } catch (const std::exception& e) {
        boxes_->error(qs("エラー"), QString::fromUtf8(e.what()));
        return false;
    }
    // The chooser lists the new workbook's sheets.
    _show_sheet_list(std::move(sheets), true);
    _update_window_title();
    _follow_workbook();
    render();
    if (remember) {
        try {
            config::update_settings_file(ini_path_, "app", {{"excel_path", book_text}});
        } catch (...) {
            // The settings file keeps the workbook it named; this run goes on.
            diag::swallowed(diag::Layer::ui, "remembering the workbook in the settings file");
        }
    }
    return true;
}

void RodevezoreApp::_show_sheet_list(std::vector<std::string> sheets, bool shown_is_there) {
    const std::string shown = text::trim(session_.source_sheet());
    // A workbook whose sheets could not be listed still offers the one on screen.
    if (sheets.empty() && shown_is_there) sheets.push_back(shown);
    const auto listed = std::find(sheets.begin(), sheets.end(), shown);
    int selected = listed == sheets.end() ? 0 : static_cast<int>(listed - sheets.begin());
    // Gone from the workbook: no entry stands for it.
    if (!shown_is_there) selected = -1;
    if (sheets == sheet_names_ && top_bar_->sheet_combo->currentIndex() == selected) return;
    sheet_names_ = std::move(sheets);
    guarded([&] { top_bar_->show_sheets(sheet_names_, selected); });
}

void RodevezoreApp::_follow_workbook() {
    const fs::path book = fileio::absolute_normal(fileio::path_from_text(session_.excel_path()));
    for (ImagePanel* panel : {question_area_->image_panel, lower_area_->image_panel})
        panel->set_second_dir(book.parent_path());
    watcher_->watch(book, [book, sheet = session_.source_sheet(), row = data_start_row_default_,
                           log = wrong_sheet_](study::SharedCardList before) {
        return study::read_workbook_again(book, sheet, row, log, std::move(before));
    });
}

study::ReloadResult::Retired RodevezoreApp::_apply_reload(study::WorkbookReread read) {
    // The sheets may have been renamed, added or removed, the one on screen too.
    _show_sheet_list(std::move(read.question_sheets), read.deck.has_value());
    if (!read.deck) {
        guarded([&] { top_bar_->show_status(session_.note_sheet_gone(true)); });
        return {};
    }
    study::ReloadResult r = session_.reload_deck(std::move(*read.deck));
    if (r.same_card)
        _show_redisplay();
    else
        render();
    return std::move(r.retired);
}

void RodevezoreApp::_show_redisplay() {
    const study::Display d = session_.redisplay();
    if (!d.card) return;
    // What the user is typing stays; boxes whose text is unchanged keep their
    // scroll position.
    guarded([&] {
        command_rows_->show_question_no(d.question_no, /*keep_typed=*/true);
        if (utf8(question_area_->q_text->toPlainText()) != d.question_text)
            question_area_->show_question(d.question_text);
    });
    _show_display_rest(d);
    if (session_.checked_this_card()) {
        guarded([&] {
            const std::string lower = session_.lower_text();
            if (utf8(lower_area_->correct_text->toPlainText()) != lower)
                lower_area_->show_lower(lower);
            lower_area_->show_image(session_.answer_image_path(*d.card));
        });
    }
    _follow_self_grade();
    _place_commands();
}

}  // namespace rz::ui
