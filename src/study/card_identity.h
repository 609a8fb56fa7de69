// Which card of a sheet read again is a card read before. A card is known by
// its question number where column A gave it and no other card of the sheet
// carries it; any other card by its question and answer (what a verdict
// judged), the k-th card of equal question and answer standing for the k-th.
// A card whose number is the row's ordinal is never known by it: the ordinal
// passes to the next card when a row above goes. A card that changed its kind
// of identity (a number given or taken away, a number now shared) or, without
// a number of its own, its question or answer, is another card.
#pragma once

#include <cstddef>
#include <unordered_map>

#include "workbook/card.h"

namespace rz::study {

// A card of the earlier read -> the position of the same card in the later one.
using SameCards = std::unordered_map<const workbook::Card*, std::size_t>;

// For every card of `before` (a sheet's cards in sheet order) that `after`
// (the sheet read again) still holds, its position there. No two cards of
// `before` are given the same position.
SameCards same_cards(const workbook::CardList& before, const workbook::CardList& after);

}  // namespace rz::study
