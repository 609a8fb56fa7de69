/*
 * Checks that an index built over a card list answers a probe card with the last listed card that
 * has the same sheet key and the same trimmed question number. Each test builds its list first,
 * constructs the index from it, then looks up probes that need not be in the list. A hit is
 * recognised by its image path, which differs for each listed card, so returning an earlier
 * duplicate fails the comparison.
 */
#include "workbook/card_index.h"

#include <gtest/gtest.h>

#include <string>

namespace rz::workbook {
namespace {

CardPtr card(std::string sheet, std::string no, std::string image = {}) {
    CardFields f;
    f.source_sheet = std::move(sheet);
    f.question_no = std::move(no);
    f.question_image_path = std::move(image);
    return make_card(f);
}

TEST(LastCardIndexTest, FindsTheLastCardWithTheSameSheetKeyAndTrimmedNumber) {
    const CardList deck = {
        card("単語", "1", "first.png"),
        card("単語", "2", "two.png"),
        card("単語", " 1\u3000", "later.png"),      // same number once trimmed: wins
        nullptr,                                    // skipped
        card("単　語", "1", "other-spelling.png"),  // same sheet by key, later still
        card("文法", "1", "grammar.png"),           // another sheet: its own question
        card("単語", "", "no-number.png"),
    };
    const LastCardIndex index(deck);

    struct Case {
        CardPtr probe;
        const char* expected_image;  // null: no card stands for it
    };
    // deck[0] has number "1", which entries 0, 2 and 4 share once spaces are ignored; entry 4 is
    // the last, so even a listed card can resolve to another one.
    const Case cases[] = {
        {deck[0], "other-spelling.png"},
        {card("たんご", "1"), nullptr},
        {card(" 単語 ", "1"), "other-spelling.png"},  // a card outside the list, same key
        {deck[1], "two.png"},
        {card("文法", " 1"), "grammar.png"},
        {card("文法", "2"), nullptr},
        {card("単語", "  "), "no-number.png"},
        {card("単語", "10"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.probe->source_sheet) + " / " +
                     std::string(c.probe->question_no));
        const Card* found = index.find(*c.probe);
        if (c.expected_image == nullptr) {
            EXPECT_EQ(found, nullptr);
        } else {
            // Stops the test here on a miss, because the next line dereferences the pointer.
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found->question_image_path, c.expected_image);
        }
    }
}

TEST(LastCardIndexTest, EmptyAndCollidingLists) {
    EXPECT_EQ(LastCardIndex().find(*card("s", "1")), nullptr);
    EXPECT_EQ(LastCardIndex(CardList{}).find(*card("s", "1")), nullptr);

    // Enough cards that probe sequences run into each other and wrap.
    CardList deck;
    // Each number occurs twice: "7" comes from i = 7 and i = 2507, so the later image is always
    // the number plus 2500.
    for (int i = 0; i < 5000; ++i)
        deck.push_back(card("s", std::to_string(i % 2500), std::to_string(i)));
    const LastCardIndex index(deck);
    for (int i = 0; i < 2500; ++i) {
        // The probe's sheet is "S" while the deck has "s", so letter case must not matter to the
        // sheet key.
        const Card* found = index.find(*card("S", std::to_string(i)));
        ASSERT_NE(found, nullptr) << i;
        EXPECT_EQ(found->question_image_path, std::to_string(i + 2500));
    }
    // i % 2500 stops at 2499, so this number is absent and the search must end without a match.
    EXPECT_EQ(index.find(*card("s", "2500")), nullptr);
}

}  // namespace
}  // namespace rz::workbook
