// Card images: the question image panel beside the question box, the answer
// image panel beside the lower box, and which image goes where (the two swap
// places in reverse mode).
#include <QGridLayout>
#include <QGroupBox>
#include <algorithm>

#include "text/text.h"
#include "ui/image_panel.h"
#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"
#include "workbook/question_sheets.h"

namespace rz::ui {

namespace {

constexpr int kQuestionThumb = 220;
constexpr int kAnswerThumb = 240;
constexpr int kPanelWidth = 420;

}  // namespace

// The index is built on the first call and kept in _image_index, although the method is const;
// while that holds a value, later calls only look up. A null result means that no other card can
// lend this one its image.
const workbook::Card* RodevezoreApp::_standing_card(const workbook::Card& card) const {
    if (!_image_index) {
        // An empty index is put in place before the scan, so a deck that needs none is scanned
        // once and not again on every lookup.
        _image_index.emplace();
        // The index only serves a card without an image path of its own, and
        // only when some card has one: most decks have images on every card or
        // on none.
        bool some_without = false;
        bool some_with = false;
        for (const workbook::CardPtr& c : _sheet_cards()) {
            if (!c) continue;
            // Each side counts by itself, and a path of blanks counts as none. A card with a
            // question image but no answer image sets both flags at once, which ends the scan on
            // that card.
            const bool q = !text::is_blank(c->question_image_path);
            const bool a = !text::is_blank(c->answer_image_path);
            some_with = some_with || q || a;
            some_without = some_without || !q || !a;
            if (some_with && some_without) break;
        }
        if (some_with && some_without) *_image_index = workbook::LastCardIndex(_sheet_cards());
    }
    return _image_index->find(card);
}

void RodevezoreApp::_create_question_image_panel(QWidget* area, QGridLayout* grid) {
    // program_dir_, ui_settings.zoom_max and image_cache_ are read here, so they must be set
    // before the panel is created.
    question_image_panel = new ImagePanel(area, program_dir_, kQuestionThumb, ui_settings.zoom_max,
                                          kPanelWidth, image_cache_);
    question_image_panel->frame()->setObjectName(QStringLiteral("question_image_frame"));
    question_image_panel->grid(ImagePlacement{grid, 0, 2, QMargins(8, 0, 0, 0)});
    question_image_panel->hide();
}

void RodevezoreApp::_create_answer_image_panel(QWidget* box_row) {
    answer_image_panel = new ImagePanel(box_row, program_dir_, kAnswerThumb, ui_settings.zoom_max,
                                        kPanelWidth, image_cache_);
    answer_image_panel->frame()->setObjectName(QStringLiteral("answer_image_frame"));
    answer_image_panel->hide();
}

std::string RodevezoreApp::_get_question_image_path(const workbook::Card& card) const {
    try {
        const std::string own = text::trim(
            std::string_view(reverse_mode ? card.answer_image_path : card.question_image_path));
        if (!own.empty()) return own;
        const workbook::Card* standing = _standing_card(card);
        return standing == nullptr ? std::string()
                                   : text::trim(reverse_mode ? standing->answer_image_path
                                                             : standing->question_image_path);
    } catch (...) {
        return {};
    }
}

// The mirror image of _get_question_image_path: in reverse mode it reads the question path, so the
// two panels never draw on the same field of a card. A change to the fallback in one belongs in
// the other too.
std::string RodevezoreApp::_get_answer_image_path(const workbook::Card& card) const {
    try {
        const std::string own = text::trim(
            std::string_view(reverse_mode ? card.question_image_path : card.answer_image_path));
        if (!own.empty()) return own;
        const workbook::Card* standing = _standing_card(card);
        return standing == nullptr ? std::string()
                                   : text::trim(reverse_mode ? standing->question_image_path
                                                             : standing->answer_image_path);
    } catch (...) {
        return {};
    }
}

// The image is set before the panel is shown, so a failure in set_image skips show() and falls
// through to the hiding below. An empty path and a panel not yet created end there as well.
void RodevezoreApp::_show_question_image(const workbook::Card& card) {
    try {
        const std::string path = _get_question_image_path(card);
        if (!path.empty() && question_image_panel) {
            question_image_panel->set_image(path);
            question_image_panel->show();
            return;
        }
    } catch (...) {
        // An undecodable image hides the panel.
    }
    _hide_question_image();
}

void RodevezoreApp::_hide_question_image() {
    // The show methods come here even when the panel was never created.
    if (!question_image_panel) return;
    // Emptying and hiding are guarded separately, so that a failure in the first does not keep the
    // panel on screen.
    guarded([this] { question_image_panel->set_image({}); });
    guarded([this] { question_image_panel->hide(); });
}

void RodevezoreApp::_show_answer_image(const workbook::Card& card) {
    try {
        const std::string path = _get_answer_image_path(card);
        if (!path.empty() && answer_image_panel) {
            answer_image_panel->set_image(path);
            answer_image_panel->show();
            return;
        }
    } catch (...) {
    }
    _hide_answer_image();
}

void RodevezoreApp::_hide_answer_image() {
    if (!answer_image_panel) return;
    guarded([this] { answer_image_panel->set_image({}); });
    guarded([this] { answer_image_panel->hide(); });
}

}  // namespace rz::ui
