// Switching to another question sheet from the sheet chooser. The session
// replaces the sheet's study state (deck, position, counts, topic review,
// judgement); the user's modes (random, reverse) and the records of every
// sheet stay.
#include <QComboBox>
#include <algorithm>

#include "fileio/fileio.h"
#include "text/text.h"
#include "ui/rodevezore_app.h"
#include "ui/top_bar.h"
#include "ui/ui_text.h"
#include "workbook/question_sheets.h"

namespace rz::ui {

void RodevezoreApp::on_sheet_selected() {
    QComboBox* chooser = top_bar_->sheet_combo;
    const std::string chosen = text::trim(utf8(chooser->currentText()));
    if (chosen.empty()) return;
    try {
        // Nothing of the window changes until the new cards are in hand, so a
        // failure leaves the previous deck in use.
        const std::string sheet = study::sheet_name_in_workbook(session_.excel_path(), chosen);
        session_.replace_deck(
            sheet, workbook::load_cards(fileio::path_from_text(session_.excel_path()), sheet,
                                        data_start_row_default_));
        _update_window_title();
        _follow_workbook();
        render();
    } catch (const std::exception& e) {
        boxes_->error(qs("エラー"), QString::fromUtf8(e.what()));
        // The chooser goes back to the sheet still in use.
        const auto in_use = std::find(sheet_names_.begin(), sheet_names_.end(),
                                      text::trim(session_.source_sheet()));
        if (in_use != sheet_names_.end())
            chooser->setCurrentIndex(static_cast<int>(in_use - sheet_names_.begin()));
    }
}

}  // namespace rz::ui
