// Switching to another question sheet from the sheet chooser.
#include "ui/rodevezore_app.h"

namespace rz::ui {

void RodevezoreApp::on_sheet_selected() {
    // TODO(sheet switching): load the chosen sheet's cards, reset the sheet's
    // study state (base_cards replaced: _rebuild_progress_numbers), restore its
    // last position and render.
}

}  // namespace rz::ui
