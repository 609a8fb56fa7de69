// A card's texts and lists are packed references into the deck's store; they
// must read back exactly, long texts included, wherever a card is copied.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../xlsx/package_builder.h"
#include "store/text_arena.h"
#include "workbook/card.h"
#include "workbook/question_sheets.h"

namespace rz::workbook {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// `n` bytes of varied text (no NUL), so a wrong offset or length shows.
std::string pattern(std::size_t n) {
    std::string s(n, ' ');
    // The step of 7 visits all 26 letters, and i / 26 shifts each following block by one: byte 0
    // is 'a', byte 26 is 'b'. There is no comma or space in the result, so a pattern used in a
    // list cell stays one item.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

std::vector<std::string> items_of(const TextList& list) {
    std::vector<std::string> out;
    for (std::string_view item : list) out.emplace_back(item);
    return out;
}

// Everything a caller can ask of a list agrees with `want`.
void expect_list(const TextList& list, const std::vector<std::string>& want) {
    EXPECT_EQ(list.empty(), want.empty());
    // A size mismatch returns from this helper at once, which keeps the indexed loop below from
    // reading past the end of the list.
    ASSERT_EQ(list.size(), want.size());
    EXPECT_EQ(items_of(list), want);
    EXPECT_EQ(static_cast<std::size_t>(std::distance(list.begin(), list.end())), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(list[i], want[i]) << i;
    if (!want.empty()) {
        EXPECT_EQ(list.front(), want.front());
        EXPECT_EQ(list.back(), want.back());
        // Positions compare by place: two walks meet item for item.
        auto a = list.begin();
        auto b = list.begin();
        // With a single item this already reaches end(), so the comparisons below also cover the
        // end position.
        ++a;
        EXPECT_FALSE(a == b);
        b++;
        EXPECT_TRUE(a == b);
    }
}

TEST(CardText, RoundTripsEveryLengthThroughTheStore) {
    // 65534 is the longest length here that leaves the store unused; 65535 is the first that needs
    // it. The other sizes cover empty, minimal and far larger texts.
    for (const std::size_t n : {0u, 1u, 65534u, 65535u, 65536u, 1u << 20}) {
        SCOPED_TRACE(n);
        const std::string s = pattern(n);
        // A fresh store for each length starts with nothing used, so the last check sees only this
        // text's use. Both `s` and the store must outlive `t`, which points into them.
        store::TextArena store;
        const Text t = Text::make(s, store);
        EXPECT_EQ(std::string_view(t), s);
        EXPECT_EQ(t.size(), n);
        EXPECT_EQ(t.empty(), n == 0);
        // A view of the text itself, never a copy.
        if (n != 0) {
            EXPECT_EQ(t.data(), s.data());
        }
        EXPECT_TRUE(t == s);
        EXPECT_TRUE(s == t);
        EXPECT_FALSE(t != std::string_view(s));
        // One extra byte at the end catches a comparison that stops at the shorter length.
        EXPECT_TRUE(t != s + "x");
        EXPECT_EQ(std::string(t), s);
        // Only the escape needs the store.
        EXPECT_EQ(store.used() != 0, n >= 65535);
    }
}

TEST(CardText, EmptyIsAllZeroAndComparesAndPrints) {
    const Text none;
    unsigned char bits[sizeof(Text)];
    std::memcpy(bits, &none, sizeof bits);
    EXPECT_THAT(bits, ::testing::Each(0));
    store::TextArena store;
    const std::string owned = "鎌倉";
    // The view has a non-null pointer but no length. The result must still match a default Text
    // byte for byte, so the pointer may not be kept.
    const Text from_empty = Text::make(std::string_view(owned.data(), 0), store);
    EXPECT_EQ(std::memcmp(&from_empty, &none, sizeof(Text)), 0);

    const Text t = Text::make(owned, store);
    EXPECT_TRUE(t == "鎌倉");
    EXPECT_TRUE("鎌倉" == t);
    EXPECT_TRUE(t != "鎌");
    EXPECT_TRUE(std::string("鎌倉") == t);
    // A second buffer with the same content makes this equality depend on the bytes, not on the
    // address.
    const std::string again = "鎌倉";
    EXPECT_TRUE(t == Text::make(again, store));
    EXPECT_FALSE(t == none);
    std::ostringstream out;
    out << '[' << t << ']' << none;
    EXPECT_EQ(out.str(), "[鎌倉]");
}

TEST(CardText, ListCellsReadBackTheirItems) {
    // Each item is below 65,535 bytes, but the joined cell is 40000 + 3 + 30000 + 3 + 1 = 70007
    // bytes, so it is the cell's length that crosses the limit.
    const std::string big1(40000, 'x');
    const std::string big2 = pattern(30000);
    const struct {
        std::string cell;
        std::vector<std::string> want;
    } cases[] = {
        {"", {}},
        {" , 、 ", {}},
        {"古代", {"古代"}},
        {" 古代 , 奈良、 平安 ,", {"古代", "奈良", "平安"}},
        // 65,535 bytes and more: the escaped form with its own count.
        {big1 + " , " + big2 + "、z", {big1, big2, "z"}},
        {pattern(65535), {pattern(65535)}},
        {pattern(65534), {pattern(65534)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell.size());
        store::TextArena store;
        // from_cell splits at both "," and "、", trims the spaces around items and drops blank
        // ones, so " , 、 " gives an empty list.
        expect_list(TextList::from_cell(c.cell, store), c.want);
    }
}

TEST(CardText, MadeListsKeepItemsAsGiven) {
    // Unlike cell text, items given through CardFields are not split, trimmed or dropped: "a,b"
    // stays one item, and {""} is a list of one empty item, distinct from {}.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"a,b", " 、 ", ""},
        {"古代, 奈良", pattern(70000), "x"},
    };
    for (const auto& items : cases) {
        SCOPED_TRACE(items.size());
        CardFields f;
        f.question = "問";
        f.tags = items;
        f.keywords = {"鍵,錠"};
        const CardPtr card = make_card(f);
        expect_list(card->tags, items);
        expect_list(card->keywords, {"鍵,錠"});
    }
}

TEST(CardText, ACopiedCardReadsTheSame) {
    CardFields f;
    f.question_no = "Q1";
    // This text and the explanation are both at or over 65,535 bytes, so the copies below must
    // also carry the long form correctly.
    f.question = pattern(70000);
    f.answer = "源頼朝";
    f.explanation = pattern(65535);
    f.subject = "日本史";
    f.tags = {"中世", "鎌倉"};
    f.source_sheet = "基礎";
    const CardPtr card = make_card(f);

    const Card copy = *card;
    alignas(Card) unsigned char bytes[sizeof(Card)];
    // Moving a card as raw bytes is valid only while Card is trivially copyable; a member with its
    // own copy logic would break this.
    std::memcpy(bytes, &copy, sizeof bytes);
    Card raw;
    std::memcpy(&raw, bytes, sizeof raw);
    const Card& from_bytes = raw;
    // The cast gives all three pointers the same type, which the braced list needs. `card` stays
    // in scope throughout, as the copies hold references and not the texts.
    for (const Card* c : {static_cast<const Card*>(card.get()), &copy, &from_bytes}) {
        EXPECT_EQ(c->question_no, "Q1");
        EXPECT_EQ(c->question, f.question);
        EXPECT_EQ(c->answer, "源頼朝");
        EXPECT_TRUE(c->question_image_path.empty());
        EXPECT_EQ(c->explanation, f.explanation);
        EXPECT_EQ(c->subject, "日本史");
        EXPECT_THAT(c->tags, ElementsAre("中世", "鎌倉"));
        EXPECT_TRUE(c->keywords.empty());
        EXPECT_EQ(c->source_sheet, "基礎");
    }
}

TEST(CardText, LoadsCellsLongerThanTheShortForm) {
    // 70,000 bytes each, multi-byte text included; one shared string and one
    // inline string, plus a long tag cell and a long shared keyword cell.
    std::string shared;
    while (shared.size() < 70000) shared += "あいう1";
    std::string inline_text;
    while (inline_text.size() < 70000) inline_text += "答えx";
    // The loops land exactly on 70000: "あいう1" is 10 bytes in UTF-8 and "答えx" is 7, repeated 7000
    // and 10000 times.
    ASSERT_EQ(shared.size(), 70000u);
    ASSERT_EQ(inline_text.size(), 70000u);
    const std::string tag_a = pattern(50000);
    const std::string tag_b = pattern(20000);
    const std::string keyword = pattern(66000);

    xlsx::testing::MiniBook mb;
    // The texts go into the XML unescaped, which works because none contains '<' or '&'. The comma
    // after the keyword must be dropped on loading, leaving one item.
    mb.shared_strings = {"<t>" + shared + "</t>", "<t>" + keyword + ",</t>"};
    const auto inl = [](const char* ref, const std::string& text) {
        return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
    };
    // The header row names only columns A and B, yet C2, I2 and J2 are expected back as the
    // answer, tags and keywords. The two tags are 50000 and 20000 bytes, so only their joined cell
    // passes the limit.
    mb.sheets.push_back({"S", "<row r=\"1\">" + inl("A1", "番号") + inl("B1", "問題") +
                                  "</row>"
                                  "<row r=\"2\">" +
                                  inl("A2", "Q1") + "<c r=\"B2\" t=\"s\"><v>0</v></c>" +
                                  inl("C2", inline_text) + inl("I2", tag_a + "、" + tag_b) +
                                  "<c r=\"J2\" t=\"s\"><v>1</v></c>"
                                  "</row>"});
    xlsx::testing::TempDir dir;
    const auto path = dir.path() / "long.xlsx";
    {
        // The inner block closes the stream, so the whole file is written out before load_cards
        // opens it.
        std::ofstream out(path, std::ios::binary);
        out << mb.zip();
    }

    const CardList cards = load_cards(path, "S");
    ASSERT_EQ(cards.size(), 1u);
    const Card& c = *cards[0];
    EXPECT_EQ(c.question_no, "Q1");
    EXPECT_EQ(c.question, shared);
    EXPECT_EQ(c.answer, inline_text);
    EXPECT_EQ(c.source_sheet, "S");
    EXPECT_THAT(c.tags, ElementsAreArray({tag_a, tag_b}));
    EXPECT_EQ(c.tags.size(), 2u);
    EXPECT_THAT(c.keywords, ElementsAre(keyword));
}

}  // namespace
}  // namespace rz::workbook
