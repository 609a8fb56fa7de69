// The window's operations on the record files beside the program: progress
// log, bookmark file and last-position file, always for the current workbook,
// sheet and card. None of them stops the user on failure: a record that
// cannot be saved is said on the status line until it is saved again. Writes
// go through record_writes_, so no keystroke waits for the disk; every read of
// a file first waits for the writes queued for it.
#include <QMetaObject>
#include <algorithm>

#include "fileio/fileio.h"
#include "records/deck_key.h"
#include "records/last_position.h"
#include "records/progress_log.h"
#include "records/shiori.h"
#include "text/text.h"
#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"

namespace rz::ui {

namespace {

std::string_view question_no_of(const workbook::CardPtr& card) {
    return card ? card->question_no : std::string_view();
}

}  // namespace

fileio::ContentWriter RodevezoreApp::_write_behind() {
    return [this](const std::filesystem::path& file, std::string content) {
        record_writes_.post_content(file, std::move(content));
    };
}

void RodevezoreApp::wait_for_record_writes() const {
    record_writes_.wait_all();
}

void RodevezoreApp::_listen_to_record_writes() {
    // The outcome is reported on the writer thread: only the event loop
    // touches the window. The destructor stops the reports first.
    record_writes_.set_listener([this](const fileio::WriteOutcome& outcome) {
        QMetaObject::invokeMethod(
            this,
            [this, file = outcome.file, failure = outcome.failure] {
                _note_record_write(_record_kind(file), failure);
            },
            Qt::QueuedConnection);
    });
}

RodevezoreApp::RecordKind RodevezoreApp::_record_kind(const std::filesystem::path& file) const {
    if (file == shiori_path) return RecordKind::shiori;
    if (file == last_position_path) return RecordKind::last_position;
    return RecordKind::progress_log;
}

void RodevezoreApp::_note_record_write(RecordKind kind, std::optional<std::string> failure) {
    std::erase_if(_failed_records, [kind](const auto& f) { return f.first == kind; });
    if (failure) _failed_records.emplace_back(kind, std::move(*failure));
    guarded([this] { _show_top_info(); });
}

std::string RodevezoreApp::_record_write_notice() const {
    if (_failed_records.empty()) return {};
    return "⚠ 記録を保存できません（" + _failed_records.back().second + "）";
}

// ---- Progress log ----

std::filesystem::path RodevezoreApp::_get_progress_log_path() const {
    return records::progress_log_path(program_dir_, source_sheet);
}

bool RodevezoreApp::_has_progress_log() const {
    try {
        record_writes_.wait(_get_progress_log_path());
        return records::has_progress_log(program_dir_, source_sheet);
    } catch (...) {
        return false;
    }
}

void RodevezoreApp::upsert_progress_log(bool is_ok) {
    try {
        const workbook::CardPtr& card = current();
        if (!card) return;
        // The digest is of the card's question, also in reverse mode. A failed
        // write leaves the judgement unlogged.
        record_writes_.post(
            _get_progress_log_path(),
            [dir = program_dir_, sheet = source_sheet, no = std::string(card->question_no),
             question = std::string(card->question), is_ok,
             now = _now()] { records::upsert_progress_log(dir, sheet, no, question, is_ok, now); });
    } catch (...) {
    }
}

void RodevezoreApp::_rebuild_progress_numbers() {
    _progress_numbers = records::QuestionNumberSet::of(_sheet_cards(), question_no_of);
    _progress_numbers_built = true;
}

records::ProgressStats RodevezoreApp::_get_progress_stats() const {
    try {
        // The log is read afresh every time; only the deck's numbers are kept.
        record_writes_.wait(_get_progress_log_path());
        if (_sheet_cards().empty())
            return records::progress_stats(program_dir_, source_sheet, cards, question_no_of);
        if (!_progress_numbers_built) {
            // Without a log the figures are zero whatever the numbers are.
            std::error_code ec;
            if (!std::filesystem::exists(_get_progress_log_path(), ec)) return {};
            _progress_numbers = records::QuestionNumberSet::of(_sheet_cards(), question_no_of);
            _progress_numbers_built = true;
        }
        return records::progress_stats_from_file(program_dir_, source_sheet, _progress_numbers,
                                                 _sheet_cards().size());
    } catch (...) {
        return {};
    }
}

// ---- Bookmark file ----

std::filesystem::path RodevezoreApp::_get_shiori_path() const {
    return records::shiori_path(program_dir_);
}

std::string RodevezoreApp::_shiori_key() const {
    return records::deck_key(fileio::path_from_text(excel_path), source_sheet);
}

records::ShioriData RodevezoreApp::_load_shiori_data() const {
    record_writes_.wait(shiori_path);
    return records::load_shiori_data(shiori_path);
}

void RodevezoreApp::_save_shiori_data() {
    try {
        const records::CurrentRecord present =
            records::current_record(fileio::path_from_text(excel_path), source_sheet, index);
        records::save_shiori_data(shiori_path, shiori_data, present, _write_behind());
    } catch (const std::exception& e) {
        // The in-memory content stays in force for the rest of the run.
        _note_record_write(RecordKind::shiori, fileio::failure_reason(e));
    } catch (...) {
    }
}

std::vector<int> RodevezoreApp::_current_bookmark_list() {
    try {
        return records::current_bookmark_list(shiori_data, _shiori_key(), cards.size());
    } catch (...) {
        return {};
    }
}

// ---- Last-position file ----

std::filesystem::path RodevezoreApp::_get_last_position_path() const {
    return records::last_position_path(program_dir_);
}

std::string RodevezoreApp::_last_position_key() const {
    return _shiori_key();
}

records::LastPositionData RodevezoreApp::_load_last_position_data() const {
    record_writes_.wait(last_position_path);
    return records::load_last_position_data(last_position_path);
}

void RodevezoreApp::_save_last_position_data() {
    try {
        records::save_last_position_data(last_position_path, last_position_data, _write_behind());
    } catch (const std::exception& e) {
        _note_record_write(RecordKind::last_position, fileio::failure_reason(e));
    } catch (...) {
    }
}

void RodevezoreApp::_save_last_position() {
    try {
        const workbook::CardPtr& card = current();
        if (!card) return;
        records::save_last_position(last_position_path, last_position_data,
                                    fileio::path_from_text(excel_path), source_sheet,
                                    card->question_no, _now(), _write_behind());
    } catch (const std::exception& e) {
        // The in-memory map stays in force for the run.
        _note_record_write(RecordKind::last_position, fileio::failure_reason(e));
    } catch (...) {
    }
}

int RodevezoreApp::_find_index_by_question_no(const std::string& question_no) const {
    return records::find_index_by_question_no(question_no, cards, question_no_of);
}

bool RodevezoreApp::_restore_last_position() {
    try {
        const auto it = last_position_data.records.find(_last_position_key());
        if (it == last_position_data.records.end()) return false;
        const int found = _find_index_by_question_no(it->second.question_no);
        if (found < 0) return false;
        index = found;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace rz::ui
