// What a window benchmark hands the study window: the cards of one sheet of
// a workbook in `root`, the settings file beside it, message boxes that
// answer at once and a fixed random order.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "silent_boxes.h"
#include "ui/rodevezore_app.h"
#include "workbook/question_sheets.h"

namespace rz::bench {

struct StudyOn {
    rz::ui::StudyArgs args;
    rz::ui::StudyEnvironment env;
};

inline StudyOn study_on(const std::filesystem::path& book, const std::filesystem::path& root,
                        const std::string& sheet) {
    StudyOn s;
    s.args.cards = rz::workbook::load_cards(book, sheet);
    s.args.base_cards = s.args.cards;
    s.args.excel_path = book.string();
    s.args.source_sheet = sheet;
    s.args.ini_path = (root / "MorvexLite.ini").string();
    s.env.program_dir = root;
    s.env.boxes = std::make_shared<SilentBoxes>();
    s.env.random_seed = 1;
    return s;
}

}  // namespace rz::bench
