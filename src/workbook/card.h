// One card of a question sheet.
//
// A card's fields are views into the text store of its deck (the cards loaded
// together from one sheet): the store lives as long as any CardPtr of the deck
// does, so holding a card keeps its text. Read fields as text; copy one
// (std::string(card->answer)) to keep it beyond the card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rz::workbook {

// A list of texts (tags, keywords) held by a card. It keeps the cell's text
// (a view into the deck's store) and finds the items when it is read, so a
// deck of many cards needs no array per list.
class TextList {
  public:
    // How the items are separated in the text.
    enum class Form : std::uint8_t {
        cell,       // a list cell: "," and "、" separate, pieces trimmed, empty ones skipped
        nul_joined  // items exactly as given, joined by NUL characters
    };

    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string_view*;
        using reference = std::string_view;

        const_iterator() = default;
        std::string_view operator*() const { return item_; }
        const std::string_view* operator->() const { return &item_; }
        const_iterator& operator++() {
            advance();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            advance();
            return old;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.left_ == b.left_;
        }

      private:
        friend class TextList;
        const_iterator(std::string_view rest, std::size_t left, Form form)
            : rest_(rest), left_(left), form_(form) {
            if (left_ != 0) item_ = next_item(rest_, form_);
        }
        void advance() {
            if (--left_ != 0) item_ = next_item(rest_, form_);
        }
        std::string_view rest_;
        std::string_view item_;
        std::size_t left_ = 0;  // items from this one to the end
        Form form_ = Form::cell;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using const_reference = std::string_view;

    TextList() = default;
    // `count` must be the number of items `text` holds in `form`.
    TextList(std::string_view text, std::uint32_t count, Form form)
        : data_(text.data()),
          bytes_(static_cast<std::uint32_t>(text.size())),
          count_(count & 0x7FFFFFFF),
          nul_joined_(form == Form::nul_joined ? 1 : 0) {}

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    const_iterator begin() const {
        return {std::string_view(data_, bytes_), count_,
                nul_joined_ != 0 ? Form::nul_joined : Form::cell};
    }
    const_iterator end() const { return {}; }
    std::string_view front() const { return *begin(); }
    std::string_view back() const { return (*this)[count_ - 1]; }
    std::string_view operator[](std::size_t i) const {
        auto it = begin();
        while (i-- != 0) ++it;
        return *it;
    }

    // The first item of `rest` in `form`, which is taken off `rest`.
    static std::string_view next_item(std::string_view& rest, Form form);

  private:
    const char* data_ = nullptr;
    std::uint32_t bytes_ = 0;
    std::uint32_t count_ : 31 = 0;
    std::uint32_t nul_joined_ : 1 = 0;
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
