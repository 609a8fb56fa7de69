// One card of a question sheet.
//
// A card's fields are views into the text store of its deck (the cards loaded
// together from one sheet): the store lives as long as any CardPtr of the deck
// does, so holding a card keeps its text. Read fields as text; copy one
// (std::string(card->answer)) to keep it beyond the card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "store/packed_view.h"

namespace rz::workbook {

namespace detail {

using store::LongText;
using store::PackedView;

}  // namespace detail

// A text of a card: reads as a std::string_view into the deck's store.
// Eight bytes; empty text is all zero bits.
class Text {
  public:
    Text() = default;
    // A text for `s`, which must outlive it. `store` holds the record a text
    // of 65,535 bytes or more needs, and must live as long as the text.
    static Text make(std::string_view s, store::TextArena& store);

    std::string_view view() const { return store::unpack_view(packed_); }
    operator std::string_view() const { return view(); }
    const char* data() const { return view().data(); }
    std::size_t size() const { return packed_.escaped() ? view().size() : packed_.length(); }
    bool empty() const { return packed_.is_zero(); }

    friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
    friend std::ostream& operator<<(std::ostream& out, const Text& t);

  private:
    detail::PackedView packed_;
};

// A list of texts (tags, keywords) held by a card. It keeps the cell's text
// (in the deck's store) and finds the items when it is read, so a deck of
// many cards needs no array per list. Eight bytes: a list cell shorter than
// 65,535 bytes is held as its text alone (counting its items means reading
// it); any other list points at a record in the deck's store that also holds
// the count and the form.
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
        // Items start at distinct places in the text, which tells positions
        // apart where the count is not known.
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.left_ == b.left_ && (a.left_ == 0 || a.item_.data() == b.item_.data());
        }

      private:
        friend class TextList;
        static constexpr std::size_t kUncounted = static_cast<std::size_t>(-1);
        // `left` is the number of items in `rest`, or kUncounted for a list
        // cell, which ends at its first empty piece.
        const_iterator(std::string_view rest, std::size_t left, Form form)
            : rest_(rest), left_(left), form_(form) {
            if (left_ == kUncounted) {
                item_ = next_item(rest_, form_);
                if (item_.empty()) left_ = 0;
            } else if (left_ != 0) {
                item_ = next_item(rest_, form_);
            }
        }
        void advance() {
            if (left_ == kUncounted) {
                item_ = next_item(rest_, form_);
                if (item_.empty()) left_ = 0;
            } else if (--left_ != 0) {
                item_ = next_item(rest_, form_);
            }
        }
        std::string_view rest_;
        std::string_view item_;
        std::size_t left_ = 0;  // items from this one to the end, or kUncounted
        Form form_ = Form::cell;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = std::string_view;
    using const_reference = std::string_view;

    TextList() = default;
    // The list of the items of a list cell: empty if it holds none. `cell`
    // must outlive the list; `store` holds the record a cell of 65,535 bytes
    // or more needs, and must live as long as the list.
    static TextList from_cell(std::string_view cell, store::TextArena& store);
    // The `count` items of `text` joined by NUL characters (`count` >= 1, so
    // that "" is one empty item), which must outlive the list. The record it
    // needs is put in `store`.
    static TextList nul_joined(std::string_view text, std::uint32_t count, store::TextArena& store);

    bool empty() const { return packed_.is_zero(); }
    std::size_t size() const;
    const_iterator begin() const;
    const_iterator end() const { return {}; }
    std::string_view front() const { return *begin(); }
    std::string_view back() const { return (*this)[size() - 1]; }
    std::string_view operator[](std::size_t i) const {
        auto it = begin();
        while (i-- != 0) ++it;
        return *it;
    }

    // The first item of `rest` in `form`, which is taken off `rest`.
    static std::string_view next_item(std::string_view& rest, Form form);

  private:
    // The record of a list held in escaped form.
    struct Record {
        const char* data;
        std::size_t bytes;
        std::uint32_t count;
        Form form;
    };

    detail::PackedView packed_;
};

struct Card {
    Text question_no;
    Text question;
    Text answer;
    Text question_image_path;
    Text answer_image_path;
    Text explanation;
    Text mnemonic;
    Text subject;
    TextList tags;
    TextList keywords;
    Text source_sheet;
    // Column A was blank: `question_no` is the row's ordinal, which changes
    // when a row above is added or removed.
    bool question_no_is_ordinal = false;
};
// A deck holds one per row: keep it small.
static_assert(sizeof(Text) == 8 && sizeof(TextList) == 8 && sizeof(Card) == 92);
// Cards are copied as bytes; a copy reads the same text.
static_assert(std::is_trivially_copyable_v<Card>);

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
    bool question_no_is_ordinal = false;
};

// A card with a store of its own holding a copy of `fields`.
CardPtr make_card(const CardFields& fields);

}  // namespace rz::workbook
