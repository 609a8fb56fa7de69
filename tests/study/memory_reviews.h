// A ReviewKeeper that keeps the review history in memory and remembers every
// call, so a test sees what the session handed over.
#pragma once

#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "study/review_keeper.h"

namespace rz::study {

class MemoryReviews final : public ReviewKeeper {
  public:
    struct Review {
        ReviewRecord record;
        memory::CardMemory after;
        int amended = 0;  // how many times amend_review replaced it
    };
    std::vector<Review> reviews;  // ticket n is reviews[n - 1]
    // The states of every deck, by (workbook, sheet).
    std::map<std::pair<std::string, std::string>, CardStates> states;
    std::vector<std::pair<DeckKey, CardStates>> seeds;  // every seed_states call
    int states_asked = 0;
    int unknown_tickets = 0;               // amend_review calls naming no review
    std::optional<std::string> set_aside;  // taken once by take_set_aside_notice
    // While set, card_states answers with a read that is not done until
    // finish_reads (it holds what the deck held when it was asked for).
    bool slow_reads = false;

    CardStates& deck(const DeckKey& key) { return states[{key.workbook, key.sheet}]; }
    // Calls of any kind so far.
    std::size_t calls() const {
        return reviews.size() + seeds.size() + static_cast<std::size_t>(states_asked);
    }

    std::shared_future<CardStates> card_states(const DeckKey& key) override {
        ++states_asked;
        auto p = std::make_shared<std::promise<CardStates>>();
        std::shared_future<CardStates> f = p->get_future().share();
        if (slow_reads) {
            std::lock_guard lock(*mutex_);
            reads_.emplace_back(std::move(p), deck(key));
        } else {
            p->set_value(deck(key));
        }
        return f;
    }
    // Completes every read still open; from any thread.
    void finish_reads() {
        std::lock_guard lock(*mutex_);
        for (auto& [p, states] : reads_) p->set_value(std::move(states));
        reads_.clear();
    }
    std::uint64_t record_review(const ReviewRecord& review,
                                const memory::CardMemory& after) override {
        reviews.push_back({review, after, 0});
        deck(review.deck)[review.question_no] = after;
        return reviews.size();
    }
    void amend_review(std::uint64_t ticket, const ReviewRecord& review,
                      const memory::CardMemory& after) override {
        if (ticket == 0 || ticket > reviews.size()) {
            ++unknown_tickets;
            return;
        }
        Review& r = reviews[ticket - 1];
        r = {review, after, r.amended + 1};
        deck(review.deck)[review.question_no] = after;
    }
    void seed_states(const DeckKey& key, const CardStates& seeded) override {
        seeds.emplace_back(key, seeded);
        for (const auto& [no, memory] : seeded) deck(key).emplace(no, memory);
    }
    std::optional<std::string> take_set_aside_notice() override {
        return std::exchange(set_aside, std::nullopt);
    }
    void wait_for_writes() override {}

  private:
    std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
    std::vector<std::pair<std::shared_ptr<std::promise<CardStates>>, CardStates>> reads_;
};

}  // namespace rz::study
