#include "workbook/card_index.h"

#include <bit>
#include <cstdint>
#include <functional>
#include <string>

#include "text/text.h"
#include "workbook/question_sheets.h"

namespace rz::workbook {

namespace {

std::uint64_t key_hash(std::string_view sheet_key_text, std::string_view question_no) {
    const std::uint64_t a = std::hash<std::string_view>{}(sheet_key_text);
    const std::uint64_t b = std::hash<std::string_view>{}(text::trim_view(question_no));
    // Mixed so that sheets with the same numbers spread apart.
    return (a * 0x9E3779B97F4A7C15ULL) ^ b ^ (b >> 29);
}

bool same_key(const Card& a, const Card& b) {
    if (text::trim_view(a.question_no) != text::trim_view(b.question_no)) return false;
    // Most cards of a deck share one sheet name: equal names need no keying.
    return a.source_sheet == b.source_sheet ||
           sheet_key(a.source_sheet) == sheet_key(b.source_sheet);
}

}  // namespace

LastCardIndex::LastCardIndex(const CardList& cards) {
    if (cards.empty()) return;
    slots_.resize(std::bit_ceil(cards.size() * 2));
    const std::size_t mask = slots_.size() - 1;
    std::string_view last_sheet;
    std::string last_key;
    bool have_key = false;
    for (const CardPtr& card : cards) {
        if (!card) continue;
        if (!have_key || card->source_sheet != last_sheet) {
            last_sheet = card->source_sheet;
            last_key = sheet_key(last_sheet);
            have_key = true;
        }
        const std::uint64_t hash = key_hash(last_key, card->question_no);
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Card*& slot = slots_[i];
            // A later card with the same key takes the place of the earlier one.
            if (slot == nullptr || same_key(*slot, *card)) {
                slot = card.get();
                break;
            }
        }
    }
}

const Card* LastCardIndex::find(const Card& card) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t hash = key_hash(sheet_key(card.source_sheet), card.question_no);
    for (std::size_t i = hash & mask; slots_[i] != nullptr; i = (i + 1) & mask) {
        if (same_key(*slots_[i], card)) return slots_[i];
    }
    return nullptr;
}

}  // namespace rz::workbook
