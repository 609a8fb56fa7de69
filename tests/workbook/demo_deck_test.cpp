// The demo deck that the build places beside the program opens and is usable.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "workbook/question_sheets.h"

namespace rz::workbook {
namespace {

namespace fs = std::filesystem;

// RZ_DEMO_DECK is a macro that the build must define as the deck's path. Fatal checks come first,
// because the loop below would have nothing meaningful to visit if the deck or its sheets were
// absent.
TEST(DemoDeck, BothSheetsLoadWithImagesBesideTheProgram) {
    const fs::path deck = RZ_DEMO_DECK;
    ASSERT_TRUE(fs::exists(deck)) << deck;
    const auto sheets = list_question_sheets(deck);
    ASSERT_EQ(sheets, (std::vector<std::string>{"日本史", "理科"}));
    EXPECT_EQ(resolve_sheet_name(deck, std::nullopt), "日本史");

    std::size_t images = 0;
    for (const auto& sheet : sheets) {
        const CardList cards = load_cards(deck, sheet);
        EXPECT_GE(cards.size(), 20u) << sheet;
        std::set<std::string> numbers;
        for (const auto& card : cards) {
            SCOPED_TRACE(sheet + " " + std::string(card->question_no));
            // insert().second is false when the number was already in the set. The set is made
            // anew for each sheet, so both sheets may use Q001 while one sheet may not use it
            // twice.
            EXPECT_TRUE(numbers.insert(std::string(card->question_no)).second)
                << "duplicate number";
            EXPECT_TRUE(std::string_view(card->question_no).starts_with('Q'));
            EXPECT_FALSE(card->answer.empty());
            EXPECT_FALSE(card->tags.empty());
            EXPECT_EQ(card->source_sheet, sheet);
            for (const std::string_view image :
                 {card->question_image_path, card->answer_image_path}) {
                // Images are optional, so a blank path is skipped before counting; otherwise cards
                // without pictures would satisfy the minimum checked at the end.
                if (image.empty()) continue;
                ++images;
                // Relative image paths are taken against the program directory.
                EXPECT_TRUE(fs::path(image).is_relative()) << image;
                const fs::path file = deck.parent_path() / image;
                EXPECT_TRUE(fs::is_regular_file(file)) << file;
                // The limit is per file: 30 * 1024 = 30720 bytes, and a file of just that size
                // fails.
                EXPECT_LT(fs::file_size(file), 30u * 1024u) << file;
            }
        }
    }
    EXPECT_GE(images, 6u);
}

}  // namespace
}  // namespace rz::workbook
