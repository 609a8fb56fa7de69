// The review history a study session keeps (the full edition): every review
// and each card's memory state. The session reaches it only through this
// interface, so its tests can hand it a double that keeps it in memory.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <unordered_map>

#include "memory/schedule.h"

namespace rz::study {

// A deck of the history: the workbook's file name without its folder (so a
// workbook moved to another folder keeps its history) and the sheet's key as
// the progress log keys it (a renamed sheet is a new deck).
struct DeckKey {
    std::string workbook;
    std::string sheet;
    bool operator==(const DeckKey&) const = default;
};

// The memory states of a deck's cards, by question-number text.
using CardStates = std::unordered_map<std::string, memory::CardMemory>;

// One review: the first judgement of a card display, or its self-grade.
struct ReviewRecord {
    std::int64_t at_ms = 0;  // UTC
    int utc_offset_minutes = 0;
    DeckKey deck;
    std::string question_no;
    bool is_ok = false;
    memory::Grade grade = memory::Grade::again;
    std::int64_t duration_ms = 0;  // from the card's display to the judgement
    std::string mode;  // how the card came up: "sequential", "random", ",reverse", ",topic", ",due"
    bool self_graded = false;
};

class ReviewKeeper {
  public:
    virtual ~ReviewKeeper() = default;

    // The deck's states, read behind the caller (the history is opened on
    // first use, off the event loop). The future holds every review handed
    // over before the call; an empty map on any failure. Never throws.
    virtual std::shared_future<CardStates> card_states(const DeckKey& deck) = 0;
    // Hands over a review and the card's state after it, written behind the
    // caller. The ticket names it for amend_review. Never throws.
    virtual std::uint64_t record_review(const ReviewRecord& review,
                                        const memory::CardMemory& after) = 0;
    // Replaces the review `ticket` names (a self-grade of the same display)
    // and the card's state after it. Never throws.
    virtual void amend_review(std::uint64_t ticket, const ReviewRecord& review,
                              const memory::CardMemory& after) = 0;
    // Stores first states for cards of `deck` that have none (a state the
    // history already holds is kept). Never throws.
    virtual void seed_states(const DeckKey& deck, const CardStates& states) = 0;
    // Once, after the history was opened: the name the unreadable file was set
    // aside as when opening had to start a new one.
    virtual std::optional<std::string> take_set_aside_notice() = 0;
    // Returns once every write handed over so far has been done.
    virtual void wait_for_writes() = 0;
};

}  // namespace rz::study
