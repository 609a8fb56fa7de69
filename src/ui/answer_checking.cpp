// Judging the typed answer, the lower area (answer or explanation, result line,
// badge), the ○/× input and self-grading.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "text/matching.h"
#include "text/text.h"
#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"

namespace rz::ui {

namespace {

constexpr const char* kEmptyAnswerCell = "（この問題は解答セルが空です）";
constexpr const char* kEmptyQuestionCell = "（この問題は設問セルが空です）";
constexpr const char* kNothingToCompare = "ℹ️ 正解（比較対象セルが空です）";
constexpr const char* kAnswerMode = "answer";
constexpr const char* kExplainMode = "explain";

}  // namespace

std::string RodevezoreApp::_get_display_answer(const workbook::Card& card) const {
    if (reverse_mode) {
        std::string q = text::trim(card.question);
        return q.empty() ? std::string(kEmptyQuestionCell) : q;
    }
    std::string a = text::trim(card.answer);
    return a.empty() ? std::string(kEmptyAnswerCell) : a;
}

std::vector<std::string> RodevezoreApp::_build_lower_modes(const workbook::Card& card) const {
    std::vector<std::string> modes{kAnswerMode};
    if (!text::is_blank(card.explanation)) modes.emplace_back(kExplainMode);
    return modes;
}

QString RodevezoreApp::_build_f2_button_label(const workbook::Card& card) const {
    std::string label = reverse_mode ? "設問" : "正解";
    if (!text::is_blank(card.explanation)) label += "/解説";
    return qs(label + "(F2)");
}

void RodevezoreApp::_apply_current_f2_label() {
    guarded([this] {
        const workbook::CardPtr& card = current();
        if (!card) return;
        lower_modes = _build_lower_modes(*card);
        lower_mode = kAnswerMode;
        toggle_button->setText(_build_f2_button_label(*card));
    });
}

QString RodevezoreApp::_build_result_message(bool is_ok, bool self_graded) const {
    std::string msg = is_ok ? "✅ 正解！" : "✖ 不正解";
    if (self_graded) msg += "（自己採点）";
    if (const workbook::CardPtr& card = current()) {
        const std::string mnemonic = text::trim(card->mnemonic);
        if (!mnemonic.empty()) msg += "    語呂：" + mnemonic;
    }
    return qs(msg);
}

void RodevezoreApp::_refresh_lower_text() {
    const workbook::CardPtr& card = current();
    if (!card) return;
    std::string body;
    if (lower_mode == kExplainMode) {
        body = text::trim(card->explanation);
        if (body.empty()) body = "（解説なし）";
    } else {
        body = _get_display_answer(*card);
    }
    set_text(correct_text, qs(body));
}

void RodevezoreApp::_update_lower_mode_badge() {
    guarded([this] {
        const bool explain = _checked_this_card && lower_mode == kExplainMode;
        lower_mode_badge->setText(explain ? qs("[解説]") : QString());
    });
}

void RodevezoreApp::_commit_pending_input() {
    // A reply still being composed in an input method is not yet text of the
    // box; commit it so that the judgement sees what the user sees.
    QInputMethod* im = QGuiApplication::inputMethod();
    if (im && answer_text->hasFocus()) im->commit();
    const QTextLayout* layout = answer_text->textCursor().block().layout();
    const QString pending = layout ? layout->preeditAreaText() : QString();
    if (pending.isEmpty()) return;
    // Input methods differ on reset: some commit their composition (fcitx5),
    // others drop it. Commit it here only when the input method dropped it, so
    // that it is never entered twice.
    const QString before = answer_text->toPlainText();
    if (im) im->reset();
    if (answer_text->toPlainText() != before) return;
    QInputMethodEvent commit;
    commit.setCommitString(pending);
    QCoreApplication::sendEvent(answer_text, &commit);
}

void RodevezoreApp::_count_first_judgement(bool is_ok) {
    if (is_ok) {
        ++correct_count;
    } else {
        ++wrong_count;
    }
    _checked_this_card = true;
    // The status line is drawn before the log line is written: its progress
    // figures take this judgement in from the next redraw on.
    update_top_info();
    upsert_progress_log(is_ok);
}

void RodevezoreApp::check_answer() {
    _commit_pending_input();
    const workbook::CardPtr card = current();
    if (!card) return;
    const std::string reply = text::trim(utf8(answer_text->toPlainText()));
    const std::string target = text::trim(_get_display_answer(*card));
    const bool first = !_checked_this_card;

    if (target.empty() || target == kEmptyAnswerCell || target == kEmptyQuestionCell) {
        // Nothing to compare with: any reply, also none, is accepted.
        result_label->setText(qs(kNothingToCompare));
        _last_is_ok = true;
        if (first) _count_first_judgement(true);
    } else {
        const bool ok =
            reply == target || text::normalize_answer(reply) == text::normalize_answer(target);
        if (first) _count_first_judgement(ok);
        _last_is_ok = ok;
        result_label->setText(_build_result_message(ok));
    }
    _refresh_lower_text();
    _show_answer_image(*card);
    _update_lower_mode_badge();
}

void RodevezoreApp::toggle_answer_explain() {
    const workbook::CardPtr& card = current();
    if (!card) return;
    const std::vector<std::string> modes =
        lower_modes.empty() ? _build_lower_modes(*card) : lower_modes;
    std::size_t next = 0;
    for (std::size_t i = 0; i < modes.size(); ++i) {
        if (modes[i] == lower_mode) {
            next = (i + 1) % modes.size();
            break;
        }
    }
    lower_mode = modes.empty() ? std::string(kAnswerMode) : modes[next];
    _update_lower_mode_badge();
    // Before a judgement the box stays empty; the mode chosen is what F1 reveals.
    if (_checked_this_card) _refresh_lower_text();
}

void RodevezoreApp::clear_answer_area() {
    _apply_current_f2_label();
    answer_text->clear();
    result_label->clear();
    set_text(correct_text, QString());
    _hide_answer_image();
    _clear_judgement();
    _update_lower_mode_badge();
    _update_self_grade_buttons();
    _apply_function_button_visibility();
    answer_text->setFocus();
}

void RodevezoreApp::set_answer_symbol(const QString& symbol) {
    if (!_can_use_ox_buttons()) return;
    guarded([&] {
        answer_text->setPlainText(symbol);
        answer_text->moveCursor(QTextCursor::End);
        answer_text->setFocus();
        _update_self_grade_buttons();
        _apply_function_button_visibility();
    });
}

void RodevezoreApp::self_grade(bool is_ok) {
    const auto [allowed, reason] = _can_self_grade(is_ok);
    if (!allowed) {
        boxes_->info(qs("制限"), qs(reason));
        _update_self_grade_buttons();
        return;
    }
    guarded([&] {
        const workbook::CardPtr card = current();
        if (!card) return;
        // Overrides the verdict a save writes; the counts and the progress log
        // keep what F1 decided.
        _last_is_ok = is_ok;
        result_label->setText(_build_result_message(is_ok, true));
        _refresh_lower_text();
        _show_answer_image(*card);
        _update_lower_mode_badge();
        _update_self_grade_buttons();
    });
}

}  // namespace rz::ui
