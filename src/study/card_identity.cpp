/*
 * Matches the cards of two reads of a sheet by giving each card an identity and looking one
 * sheet's identities up among the other's. for_each_identity first counts the numbers of the whole
 * sheet, then hands out the identities; same_cards indexes `after` through it and probes with
 * `before`. Identities are views, not copies, so the cards' text must stay unchanged while the
 * maps are in use.
 */
#include "study/card_identity.h"

#include <cstdint>
#include <functional>
#include <string_view>

#include "text/text.h"

namespace rz::study {

namespace {

struct Identity {
    std::string_view first;   // the number, or the question
    std::string_view second;  // the answer; empty for a number
    std::uint32_t rank = 0;   // among the earlier cards of equal question and answer
    // Keeps the number "7" apart from a question "7" with an empty answer.
    bool by_number = false;
    bool operator==(const Identity&) const = default;
};

struct IdentityHash {
    std::size_t operator()(const Identity& k) const noexcept {
        std::size_t h = std::hash<std::string_view>{}(k.first);
        const auto mix = [&h](std::size_t v) {
            h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        };
        mix(std::hash<std::string_view>{}(k.second));
        mix(k.rank);
        mix(k.by_number ? 1 : 0);
        return h;
    }
};

// Hands every card of `cards` with its identity in that sheet to `take`.
template <class Take>
void for_each_identity(const workbook::CardList& cards, Take&& take) {
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    numbers.reserve(cards.size());
    // Ordinals count too: a given 3 beside an ordinal 3 makes 2, and neither card goes by its
    // number.
    for (const workbook::CardPtr& c : cards)
        if (c) ++numbers[text::trim_view(c->question_no)];
    std::unordered_map<Identity, std::uint32_t, IdentityHash> seen;
    for (std::size_t i = 0; i < cards.size(); ++i) {
        if (!cards[i]) continue;
        const workbook::Card& c = *cards[i];
        const std::string_view no = text::trim_view(c.question_no);
        if (!c.question_no_is_ordinal && numbers.find(no)->second == 1) {
            take(i, Identity{no, {}, 0, true});
            continue;
        }
        Identity k{text::trim_view(c.question), text::trim_view(c.answer), 0, false};
        // The key looked up still has rank 0, so `seen` counts per question and answer: three
        // equal cards get ranks 0, 1 and 2.
        k.rank = seen[k]++;
        take(i, k);
    }
}

}  // namespace

SameCards same_cards(const workbook::CardList& before, const workbook::CardList& after) {
    std::unordered_map<Identity, std::size_t, IdentityHash> at;
    at.reserve(after.size());
    // Identities are unique within one sheet, so emplace drops no card.
    for_each_identity(after, [&](std::size_t i, const Identity& k) { at.emplace(k, i); });
    SameCards same;
    same.reserve(before.size());
    for_each_identity(before, [&](std::size_t i, const Identity& k) {
        if (const auto it = at.find(k); it != at.end()) same.emplace(before[i].get(), it->second);
    });
    return same;
}

}  // namespace rz::study
