// Cards built in code for the session and window tests.
#pragma once

#include <string>
#include <vector>

#include "workbook/card.h"

namespace rz::study {

inline workbook::CardPtr make_card(std::string no, std::string question, std::string answer,
                                   std::string explanation = {}, std::string mnemonic = {},
                                   std::vector<std::string> tags = {}) {
    workbook::CardFields f;
    f.question_no = std::move(no);
    f.question = std::move(question);
    f.answer = std::move(answer);
    f.explanation = std::move(explanation);
    f.mnemonic = std::move(mnemonic);
    f.tags = std::move(tags);
    f.source_sheet = "基礎";
    return workbook::make_card(f);
}

// Cards "1".."n" with questions 問1.. and answers 答1..
inline workbook::CardList numbered(int n) {
    workbook::CardList cards;
    for (int i = 1; i <= n; ++i)
        cards.push_back(
            make_card(std::to_string(i), "問" + std::to_string(i), "答" + std::to_string(i)));
    return cards;
}

inline workbook::CardList three_cards() {
    return {make_card("1", "日本の首都は？", "東京都"), make_card("2", "富士山の高さは？", "3776m"),
            make_card("3", "琵琶湖がある県は？", "滋賀県")};
}

// The question numbers of a card list, in its order.
inline std::vector<std::string> order(const workbook::CardList& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards) out.emplace_back(c->question_no);
    return out;
}

// Six cards: 2, 4 and 5 carry 論点A (not always first); 6 carries only a tag
// that merely begins with it.
inline workbook::CardList tagged_cards() {
    return {make_card("1", "問1", "答1", "", "", {"論点B"}),
            make_card("2", "問2", "答2", "", "", {"論点A", "論点B"}),
            make_card("3", "問3", "答3"),
            make_card("4", "問4", "答4", "", "", {"論点A"}),
            make_card("5", "問5", "答5", "", "", {"論点C", "論点A"}),
            make_card("6", "問6", "答6", "", "", {"論点AA"})};
}

}  // namespace rz::study
