// Card images beside the question box and the lower box. Until the image
// panels exist no image is shown; the calls sit where the window needs them.
#include "ui/rodevezore_app.h"

namespace rz::ui {

void RodevezoreApp::_show_question_image(const workbook::Card& card) {
    (void)card;  // TODO(card images): set_image + show the question panel
    _hide_question_image();
}

void RodevezoreApp::_hide_question_image() {}

void RodevezoreApp::_show_answer_image(const workbook::Card& card) {
    (void)card;  // TODO(card images): set_image + show the answer panel
    _hide_answer_image();
}

void RodevezoreApp::_hide_answer_image() {}

}  // namespace rz::ui
