// One card of a question sheet.
//
// A card's fields are views into the text store of its deck (the cards loaded
// together from one sheet): the store lives as long as any CardPtr of the deck
// does, so holding a card keeps its text. Read fields as text; copy one
// (std::string(card->answer)) to keep it beyond the card.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rz::workbook {

// A list of texts (tags, keywords) held by a card: views into its store.
class TextList {
  public:
    using value_type = std::string_view;
    using size_type = std::size_t;
    using const_iterator = const std::string_view*;
    using iterator = const_iterator;
    using const_reference = const std::string_view&;
    using reference = const_reference;

    TextList() = default;
    TextList(const std::string_view* items, std::size_t count) : items_(items), count_(count) {}

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    const std::string_view& front() const { return items_[0]; }
    const std::string_view& back() const { return items_[count_ - 1]; }
    const std::string_view& operator[](std::size_t i) const { return items_[i]; }
    const_iterator begin() const { return items_; }
    const_iterator end() const { return items_ + count_; }

  private:
    const std::string_view* items_ = nullptr;
    std::size_t count_ = 0;
};

struct Card {
    std::string_view question_no;
    std::string_view question;
    std::string_view answer;
    std::string_view question_image_path;
    std::string_view answer_image_path;
    std::string_view explanation;
    std::string_view mnemonic;
    std::string_view subject;
    TextList tags;
    TextList keywords;
    std::string_view source_sheet;
};

// Every list of the study window refers to the same records, so a change to a
// card is seen through all of them.
using CardPtr = std::shared_ptr<Card>;
using CardList = std::vector<CardPtr>;

// The text of a card given as owned strings, for building a card outside a
// sheet load (tests, tools). Taken as it is: nothing is trimmed or split.
struct CardFields {
    std::string question_no;
    std::string question;
    std::string answer;
    std::string question_image_path;
    std::string answer_image_path;
    std::string explanation;
    std::string mnemonic;
    std::string subject;
    std::vector<std::string> tags;
    std::vector<std::string> keywords;
    std::string source_sheet;
};

// A card with a store of its own holding a copy of `fields`.
CardPtr make_card(const CardFields& fields);

}  // namespace rz::workbook
