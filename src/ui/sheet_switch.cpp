// Switching to another question sheet from the sheet chooser. The study state
// of a sheet (deck, position, counts, topic review, judgement) is replaced; the
// user's modes (random, reverse) and the records of every sheet stay.
#include <QComboBox>

#include "fileio/fileio.h"
#include "text/text.h"
#include "ui/rodevezore_app.h"
#include "ui/ui_text.h"
#include "workbook/question_sheets.h"
#include "xlsx/xlsx.h"

namespace rz::ui {

std::string RodevezoreApp::_sheet_name_in_workbook(const std::string& chosen) const {
    // The chooser lists names trimmed; a sheet whose name begins or ends with
    // a blank is found again by its trimmed name (an exact name wins).
    try {
        const auto book = xlsx::Workbook::open(fileio::path_from_text(excel_path));
        const std::vector<std::string>& names = book.sheet_names();
        for (const std::string& name : names)
            if (name == chosen) return chosen;
        for (const std::string& name : names)
            if (text::trim(name) == chosen) return name;
    } catch (...) {
        // load_cards reports what is wrong with the workbook.
    }
    return chosen;
}

void RodevezoreApp::on_sheet_selected() {
    const std::string chosen = text::trim(utf8(sheet_combo->currentText()));
    if (chosen.empty()) return;
    try {
        // Nothing of the window changes until the new cards are in hand, so a
        // failure leaves the previous deck in use.
        const std::string sheet = _sheet_name_in_workbook(chosen);
        workbook::CardList loaded =
            workbook::load_cards(fileio::path_from_text(excel_path), sheet, data_start_row_default);
        if (loaded.empty()) throw Error("カードが0件です。");
        // load_cards has set every card's source_sheet to `sheet`.

        base_cards = workbook::CardList();  // the sheet's cards are all_cards
        all_cards = std::move(loaded);
        filtered_cards = workbook::CardList();  // no topic: the whole sheet
        cards = all_cards;
        _rebuild_progress_numbers();
        index = 0;
        topic_tag.reset();
        correct_count = 0;
        wrong_count = 0;
        _clear_judgement();
        source_sheet = sheet;
        _update_topic_button_state();

        _update_window_title();
        _rebuild_cards_view(false, true);  // a new shuffle in random mode
        _restore_last_position();
        _forget_image_index();
        render();
    } catch (const std::exception& e) {
        boxes_->error(qs("エラー"), QString::fromUtf8(e.what()));
        // The chooser goes back to the sheet still in use.
        const int in_use = sheet_combo->findText(qs(text::trim(source_sheet)));
        if (in_use >= 0) sheet_combo->setCurrentIndex(in_use);
    }
}

}  // namespace rz::ui
