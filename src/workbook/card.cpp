/*
 * Builds the eight-byte text and list values of a card and reads list items back out of them. A
 * value packs an address and a length; where that is not enough, it points at a record in the
 * deck's store and carries the escape mark as its length. Lists are never split into arrays:
 * reading walks the joined text. The store must therefore outlive every value made from it, which
 * make_card ensures through the pointer it returns.
 */
#include "workbook/card.h"

#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>

#include "workbook/card_store.h"

namespace rz::workbook {

namespace {

template <class Record>
Record* new_record(store::TextArena& store, const Record& r) {
    // No destructor is ever run on the record, so Record must hold nothing that needs one.
    return new (store.allocate(sizeof(Record), alignof(Record))) Record(r);
}

}  // namespace

Text Text::make(std::string_view s, store::TextArena& store) {
    Text t;
    if (!s.empty()) t.packed_ = store::pack_view(s, store);
    return t;
}

std::ostream& operator<<(std::ostream& out, const Text& t) {
    return out << t.view();
}

TextList TextList::from_cell(std::string_view cell, store::TextArena& store) {
    TextList list;
    std::string_view rest = cell;
    // A cell of separators and blanks alone leaves the list all zero bits, which is what empty()
    // tests.
    if (detail::next_list_piece(rest).empty()) return list;
    if (cell.size() < detail::PackedView::kEscape) {
        list.packed_ = detail::PackedView(cell.data(), static_cast<std::uint32_t>(cell.size()));
        return list;
    }
    // The check above already took the first item off `rest`, so for "a, b" the loop runs once and
    // the count is 2.
    std::uint32_t count = 1;
    while (!detail::next_list_piece(rest).empty()) ++count;
    list.packed_ =
        detail::PackedView(new_record(store, Record{cell.data(), cell.size(), count, Form::cell}),
                           detail::PackedView::kEscape);
    return list;
}

TextList TextList::nul_joined(std::string_view text, std::uint32_t count, store::TextArena& store) {
    TextList list;
    if (count == 0) return list;
    // Even a short text gets a record, since the form and the count cannot be told from the text:
    // "" with count 1 is one empty item.
    list.packed_ = detail::PackedView(
        new_record(store, Record{text.data(), text.size(), count, Form::nul_joined}),
        detail::PackedView::kEscape);
    return list;
}

std::size_t TextList::size() const {
    if (packed_.escaped()) return reinterpret_cast<const Record*>(packed_.address())->count;
    std::string_view rest(packed_.address(), packed_.length());
    std::size_t n = 0;
    while (!detail::next_list_piece(rest).empty()) ++n;
    return n;
}

TextList::const_iterator TextList::begin() const {
    if (packed_.escaped()) {
        const auto* r = reinterpret_cast<const Record*>(packed_.address());
        return {std::string_view(r->data, r->bytes), r->count, r->form};
    }
    // Without a stored count the iterator stops at the first empty piece, which a list cell yields
    // only at its end.
    return {std::string_view(packed_.address(), packed_.length()), const_iterator::kUncounted,
            Form::cell};
}

std::string_view TextList::next_item(std::string_view& rest, Form form) {
    if (form == Form::nul_joined) {
        // "a", NUL, NUL, "b" gives "a", "" and "b"; an empty item does not mark the end, so
        // callers must go by the count.
        const std::size_t end = rest.find('\0');
        const std::string_view item = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        return item;
    }
    return detail::next_list_piece(rest);
}

namespace detail {

Card& CardStore::new_card() {
    return *new (text.allocate(sizeof(Card), alignof(Card))) Card{};
}

}  // namespace detail

CardPtr make_card(const CardFields& f) {
    auto store = std::make_shared<detail::CardStore>();
    auto& text = store->text;
    Card& card = store->new_card();
    const auto field = [&](const std::string& s) { return Text::make(text.store(s), text); };
    card.question_no = field(f.question_no);
    card.question = field(f.question);
    card.answer = field(f.answer);
    card.question_image_path = field(f.question_image_path);
    card.answer_image_path = field(f.answer_image_path);
    card.explanation = field(f.explanation);
    card.mnemonic = field(f.mnemonic);
    card.subject = field(f.subject);
    card.source_sheet = field(f.source_sheet);
    card.question_no_is_ordinal = f.question_no_is_ordinal;
    const auto list = [&](const std::vector<std::string>& items) -> TextList {
        if (items.empty()) return {};
        std::string joined;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i != 0) joined.push_back('\0');
            joined += items[i];
        }
        // An empty first item still needs a place in the store to point at.
        char* p = text.allocate(joined.size() + 1);
        std::memcpy(p, joined.data(), joined.size());
        return TextList::nul_joined(std::string_view(p, joined.size()),
                                    static_cast<std::uint32_t>(items.size()), text);
    };
    card.tags = list(f.tags);
    card.keywords = list(f.keywords);
    // Shares ownership of the store while pointing at the card inside it, so the last CardPtr
    // frees both together.
    return CardPtr(store, &card);
}

}  // namespace rz::workbook
