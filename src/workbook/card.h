// One card of a question sheet.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace rz::workbook {

struct Card {
    std::string question_no;
    std::string question;
    std::string answer;
    std::string question_image_path;
    std::string answer_image_path;
    std::string explanation;
    std::string mnemonic;
    std::string subject;
    std::vector<std::string> tags;
    std::vector<std::string> keywords;
    std::string source_sheet;
};

// Every list of the study window refers to the same records, so a change to a
// card is seen through all of them.
using CardPtr = std::shared_ptr<Card>;
using CardList = std::vector<CardPtr>;

}  // namespace rz::workbook
