// Finding the card of a deck that stands for a question: the last card with
// the same sheet (compared by sheet key) and the same trimmed question number.
#pragma once

#include <string_view>
#include <vector>

#include "workbook/card.h"

namespace rz::workbook {

class LastCardIndex {
  public:
    LastCardIndex() = default;
    // Indexes `cards`; null entries are skipped. The index holds plain
    // pointers: the cards must outlive it (build it anew when the list is
    // replaced). Costs two to four pointers a card, no text.
    explicit LastCardIndex(const CardList& cards);

    // The last card of the indexed list whose key equals that of `card`
    // (possibly `card` itself); null when there is none.
    const Card* find(const Card& card) const;

  private:
    // Open addressing with linear probing; a power of two in size, or empty.
    std::vector<const Card*> slots_;
};

}  // namespace rz::workbook
