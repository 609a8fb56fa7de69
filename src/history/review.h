// What the review history holds, as plain values: a deck, one review and a
// deck's memory states. The study layer names them too (study/review_keeper.h).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "memory/schedule.h"

namespace rz::history {

// A deck of the history: the workbook's file name without its folder (so a
// workbook moved to another folder keeps its history) and the sheet's key as
// the progress log keys it (a renamed sheet is a new deck).
struct Deck {
    std::string workbook;
    std::string sheet;
    bool operator==(const Deck&) const = default;
    auto operator<=>(const Deck&) const = default;
};

// One review: the first judgement of a card display, or its self-grade.
struct Review {
    std::int64_t at_ms = 0;  // UTC
    int utc_offset_minutes = 0;
    Deck deck;
    std::string question_no;
    bool is_ok = false;
    memory::Grade grade = memory::Grade::again;
    std::int64_t duration_ms = 0;  // from the card's display to the judgement
    std::string mode;  // how the card came up: "sequential", "random", ",reverse", ",topic", ",due"
    bool self_graded = false;
    bool operator==(const Review&) const = default;
};

// The memory states of a deck's cards, by question-number text.
using States = std::unordered_map<std::string, memory::CardMemory>;

}  // namespace rz::history
