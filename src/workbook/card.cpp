#include "workbook/card.h"

#include <new>

#include "workbook/card_store.h"

namespace rz::workbook {

namespace detail {

Card& CardStore::new_card() {
    return *new (text.allocate(sizeof(Card), alignof(Card))) Card{};
}

TextList CardStore::list(std::span<const std::string_view> items) {
    if (items.empty()) return {};
    auto* out =
        new (text.allocate(items.size() * sizeof(std::string_view), alignof(std::string_view)))
            std::string_view[items.size()];
    for (std::size_t i = 0; i < items.size(); ++i) out[i] = items[i];
    return {out, items.size()};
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
    const auto list = [&](const std::vector<std::string>& items) {
        std::vector<std::string_view> views;
        views.reserve(items.size());
        for (const auto& item : items) views.push_back(text.store(item));
        return store->list(views);
    };
    card.tags = list(f.tags);
    card.keywords = list(f.keywords);
    return CardPtr(store, &card);
}

}  // namespace rz::workbook
