// The review history a study session keeps (the full edition): every review
// and each card's memory state. The session reaches it only through this
// interface, so its tests can hand it a double that keeps it in memory.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "history/review.h"
#include "memory/schedule.h"

namespace rz::study {

// The history's values under the names the session uses.
using DeckKey = history::Deck;
using CardStates = history::States;
using ReviewRecord = history::Review;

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
