#include "workbook/card.h"

#include <cstring>
#include <new>

#include "workbook/card_store.h"

namespace rz::workbook {

std::string_view TextList::next_item(std::string_view& rest, Form form) {
    if (form == Form::nul_joined) {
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
    card.question_no = text.store(f.question_no);
    card.question = text.store(f.question);
    card.answer = text.store(f.answer);
    card.question_image_path = text.store(f.question_image_path);
    card.answer_image_path = text.store(f.answer_image_path);
    card.explanation = text.store(f.explanation);
    card.mnemonic = text.store(f.mnemonic);
    card.subject = text.store(f.subject);
    card.source_sheet = text.store(f.source_sheet);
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
        return TextList(std::string_view(p, joined.size()),
                        static_cast<std::uint32_t>(items.size()), TextList::Form::nul_joined);
    };
    card.tags = list(f.tags);
    card.keywords = list(f.keywords);
    return CardPtr(store, &card);
}

}  // namespace rz::workbook
