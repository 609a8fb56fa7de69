// The deck view: which card is shown and in which order, rendering, navigation
// and the status line.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <algorithm>
#include <charconv>

#include "fileio/fileio.h"
#include "records/shiori.h"
#include "text/text.h"
#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"

namespace rz::ui {

namespace {

// A rate as printed in the status line: exactly one digit after a decimal
// point, whatever the process locale (printf would write "2,5" under a
// decimal-comma locale).
std::string one_decimal(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

}  // namespace

const workbook::CardPtr& RodevezoreApp::current() const {
    static const workbook::CardPtr none;
    if (index < 0 || static_cast<std::size_t>(index) >= cards.size()) return none;
    return cards[static_cast<std::size_t>(index)];
}

std::pair<std::string, std::string> RodevezoreApp::_current_card_key() const {
    const workbook::CardPtr& card = current();
    if (!card) return {};
    std::string sheet = text::trim(card->source_sheet);
    if (sheet.empty()) sheet = source_sheet;
    return {sheet, text::trim(card->question_no)};
}

void RodevezoreApp::_rebuild_cards_view(bool keep_current, bool reset_index) {
    const SharedCardList& source = filtered_cards.empty() ? all_cards : filtered_cards;
    std::optional<std::pair<std::string, std::string>> key;
    if (keep_current && !cards.empty()) key = _current_card_key();

    if (random_mode) {
        workbook::CardList view = source;
        std::shuffle(view.begin(), view.end(), rng_);
        cards = std::move(view);
    } else {
        cards = source;
    }

    if (cards.empty() || reset_index) {
        index = 0;
        return;
    }
    if (key) {
        for (std::size_t i = 0; i < cards.size(); ++i) {
            const workbook::Card& c = *cards[i];
            std::string sheet = text::trim(c.source_sheet);
            if (sheet.empty()) sheet = source_sheet;
            if (sheet == key->first && text::trim(c.question_no) == key->second) {
                index = static_cast<int>(i);
                return;
            }
        }
    }
    index = std::clamp(index, 0, static_cast<int>(cards.size()) - 1);
}

QString RodevezoreApp::_get_display_question(const workbook::Card& card) const {
    return qs(reverse_mode ? card.answer : card.question);
}

void RodevezoreApp::_clear_judgement() {
    _checked_this_card = false;
    _last_is_ok.reset();
}

void RodevezoreApp::render() {
    const workbook::CardPtr card = current();
    if (!card) return;
    _set_current_position(true);
    guarded([&] { jump_entry->setText(qs(card->question_no)); });
    set_text(q_text, _get_display_question(*card));
    _show_question_image(*card);
    update_nav_buttons();
    _update_mode_label();
    _update_random_button();
    _update_topic_button_state();
    update_top_info();
    _update_lower_mode_badge();
    update_bookmark_ui();
    _apply_function_button_visibility();
    clear_answer_area();
    _update_self_grade_buttons();
}

void RodevezoreApp::next_card() {
    if (index < static_cast<int>(cards.size()) - 1) {
        ++index;
        render();
    }
}

void RodevezoreApp::prev_card() {
    if (index > 0) {
        --index;
        render();
    }
}

void RodevezoreApp::update_nav_buttons() {
    prev_button->setEnabled(index > 0);
    next_button->setEnabled(index < static_cast<int>(cards.size()) - 1);
}

void RodevezoreApp::jump_to_question() {
    const std::string wanted = text::trim(utf8(jump_entry->text()));
    if (wanted.empty()) return;
    try {
        const int found = _find_index_by_question_no(wanted);
        if (found < 0) {
            boxes_->info(qs("情報"), qs("設問番号『" + wanted + "』は見つかりません。"));
            return;
        }
        index = found;
        _clear_judgement();
        render();
        answer_text->setFocus();
    } catch (const std::exception& e) {
        boxes_->error(qs("エラー"), QString::fromUtf8(e.what()));
    }
}

void RodevezoreApp::toggle_random_mode() {
    guarded([this] {
        random_mode = !random_mode;
        _rebuild_cards_view(true, false);
        render();
    });
}

void RodevezoreApp::toggle_reverse_mode() {
    guarded([this] {
        reverse_mode = !reverse_mode;
        lower_mode = "answer";
        _clear_judgement();
        render();
    });
}

void RodevezoreApp::_set_current_position(bool save) {
    guarded([&] {
        shiori_data.current =
            records::current_record(fileio::path_from_text(excel_path), source_sheet, index);
        if (save) {
            _save_shiori_data();
            _save_last_position();
        }
    });
}

void RodevezoreApp::_update_mode_label() {
    guarded([this] {
        mode_label->setText(qs(random_mode ? "ランダム出題" : "通常出題"));
        const std::string& label =
            reverse_mode ? ui_settings.reverse_label_reversed : ui_settings.reverse_label_normal;
        const char* fallback = reverse_mode ? "設問⇔解答" : "解答⇔設問";
        reverse_button->setText(label.empty() ? qs(fallback) : qs(label));
    });
}

void RodevezoreApp::_update_random_button() {
    // The button names the mode it switches to.
    guarded([this] { random_button->setText(qs(random_mode ? "通常出題" : "ランダム出題")); });
}

bool RodevezoreApp::is_current_bookmarked() {
    try {
        const std::vector<int> marks = _current_bookmark_list();
        return std::find(marks.begin(), marks.end(), index) != marks.end();
    } catch (...) {
        return false;
    }
}

void RodevezoreApp::update_top_info() {
    const int ok = correct_count;
    const int ng = wrong_count;
    const double rate = (ok + ng) > 0 ? static_cast<double>(ok) / (ok + ng) * 100.0 : 0.0;
    const records::ProgressStats stats = _get_progress_stats();
    const std::size_t progress_total =
        _sheet_cards().empty() ? cards.size() : _sheet_cards().size();
    const workbook::CardPtr& card = current();

    std::string line = is_current_bookmarked() ? "★しおり   " : "";
    line += "No:" + (card ? std::string(card->question_no) : std::string());
    line += "   " + std::to_string(index + 1) + " / " + std::to_string(cards.size());
    line += "   ○:" + std::to_string(ok);
    line += "   ✕:" + std::to_string(ng);
    line += "   正答率:" + one_decimal(rate) + "%";
    line += "   回答進捗:" + std::to_string(stats.answered) + "/" + std::to_string(progress_total) +
            " (" + one_decimal(stats.answered_rate) + "%)";
    line += "   正解進捗:" + std::to_string(stats.correct) + "/" + std::to_string(progress_total) +
            " (" + one_decimal(stats.correct_rate) + "%)";
    _top_info_line = std::move(line);
    _show_top_info();
    _update_progress_buttons();
}

void RodevezoreApp::_show_top_info() {
    const std::string notice = _record_write_notice();
    top_info->setText(qs(notice.empty() ? _top_info_line : notice + "   " + _top_info_line));
}

}  // namespace rz::ui
