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

using ImageMap = std::map<std::pair<std::string, std::string>, std::string>;

// A card's key in the image maps.
std::pair<std::string, std::string> image_key(const workbook::Card& card) {
    return {workbook::sheet_key(std::string_view(card.source_sheet)),
            text::trim(std::string_view(card.question_no))};
}

std::string lookup(const ImageMap& map, const workbook::Card& card) {
    const auto it = map.find(image_key(card));
    return it == map.end() ? std::string() : it->second;
}

}  // namespace

void RodevezoreApp::_build_image_maps() {
    _qimage_map.clear();
    _aimage_map.clear();
    try {
        ImageMap q;
        ImageMap a;
        // Most cards of a deck share one sheet name: key it once.
        std::string last_sheet;
        std::string last_key;
        bool have_key = false;
        for (const workbook::CardPtr& card : base_cards) {
            if (!card) continue;
            const std::string_view sheet(card->source_sheet);
            if (!have_key || sheet != last_sheet) {
                last_sheet = std::string(sheet);
                last_key = workbook::sheet_key(sheet);
                have_key = true;
            }
            std::pair<std::string, std::string> key{
                last_key, text::trim(std::string_view(card->question_no))};
            // The later card wins, also with an empty path; a missing entry
            // reads as empty.
            for (auto [map, path] :
                 {std::pair{&q, text::trim(std::string_view(card->question_image_path))},
                  std::pair{&a, text::trim(std::string_view(card->answer_image_path))}}) {
                if (path.empty()) {
                    map->erase(key);
                } else {
                    (*map)[key] = std::move(path);
                }
            }
        }
        _qimage_map = std::move(q);
        _aimage_map = std::move(a);
    } catch (...) {
        _qimage_map.clear();
        _aimage_map.clear();
    }
}

void RodevezoreApp::_create_question_image_panel(QWidget* area, QGridLayout* grid) {
    question_image_panel =
        new ImagePanel(area, program_dir_, kQuestionThumb, ui_settings.zoom_max, kPanelWidth);
    question_image_panel->frame()->setObjectName(QStringLiteral("question_image_frame"));
    question_image_panel->grid(ImagePlacement{grid, 0, 2, QMargins(8, 0, 0, 0)});
    question_image_panel->hide();
}

void RodevezoreApp::_create_answer_image_panel(QWidget* box_row) {
    answer_image_panel =
        new ImagePanel(box_row, program_dir_, kAnswerThumb, ui_settings.zoom_max, kPanelWidth);
    answer_image_panel->frame()->setObjectName(QStringLiteral("answer_image_frame"));
    answer_image_panel->hide();
}

std::string RodevezoreApp::_get_question_image_path(const workbook::Card& card) const {
    try {
        const std::string own = text::trim(
            std::string_view(reverse_mode ? card.answer_image_path : card.question_image_path));
        if (!own.empty()) return own;
        return lookup(reverse_mode ? _aimage_map : _qimage_map, card);
    } catch (...) {
        return {};
    }
}

std::string RodevezoreApp::_get_answer_image_path(const workbook::Card& card) const {
    try {
        const std::string own = text::trim(
            std::string_view(reverse_mode ? card.question_image_path : card.answer_image_path));
        if (!own.empty()) return own;
        return lookup(reverse_mode ? _qimage_map : _aimage_map, card);
    } catch (...) {
        return {};
    }
}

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
    if (!question_image_panel) return;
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
