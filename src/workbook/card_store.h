// The text store behind a deck's cards (internal to the workbook layer).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "store/text_arena.h"
#include "workbook/card.h"

namespace rz::workbook::detail {

// Cards and the text they view, freed together when the last CardPtr of the
// deck goes. Cards themselves live in `text` (they are plain views).
struct CardStore {
    explicit CardStore(std::size_t expected_bytes = 0) : text(expected_bytes) {}

    // Text the cards share with the workbook's shared strings.
    std::shared_ptr<const store::TextArena> shared;
    store::TextArena text;

    // A new blank card in the store.
    Card& new_card();
};

// The next non-empty, trimmed piece of a list cell (separated by "," and
// "、"), taken off the front of `rest`; empty once there is none.
std::string_view next_list_piece(std::string_view& rest);

}  // namespace rz::workbook::detail
