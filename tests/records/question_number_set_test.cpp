#include "records/question_number_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/text.h"

namespace rz::records {
namespace {

TEST(QuestionNumberSet, NumbersAreTrimmedExactTextWithoutBlanks) {
    const std::vector<std::string> cards = {" 1 ", "1",         "01",  "１", "",
                                            "　",  "\t2\u3000", "A-1", "a-1"};
    const auto set = QuestionNumberSet::of(cards, [](const std::string& s) { return s; });
    EXPECT_EQ(set.size(), 6u);  // 1, 01, １, 2, A-1, a-1
    for (const char* no : {"1", "01", "１", "2", "A-1", "a-1"}) EXPECT_TRUE(set.contains(no)) << no;
    // Lookups take trimmed text and compare it exactly: no number folding.
    for (const char* no : {" 1 ", "", "001", "+1", "a-１", "2\u3000", "3"})
        EXPECT_FALSE(set.contains(no)) << no;
}

TEST(QuestionNumberSet, AgreesWithAHashSetAcrossGrowth) {
    // Many short numbers that share prefixes and suffixes, so the table grows
    // several times and its slots collide.
    std::mt19937 rng(11);
    const std::string alphabet[] = {"0", "1", "9", "-", "_", "Ａ", "問", "a", "A"};
    auto random_number = [&] {
        std::string s;
        const int length = std::uniform_int_distribution<int>(1, 6)(rng);
        for (int i = 0; i < length; ++i)
            s += alphabet[std::uniform_int_distribution<int>(0, 8)(rng)];
        return s;
    };
    QuestionNumberSet set;
    std::unordered_map<std::string, std::size_t> model;  // number -> id
    for (int i = 0; i < 20000; ++i) {
        const std::string no = random_number();
        set.insert(no);
        model.emplace(no, model.size());
    }
    ASSERT_EQ(set.size(), model.size());
    std::set<std::size_t> ids;
    for (const auto& [no, id] : model) {
        EXPECT_EQ(set.find(no), id) << no;  // ids are dense, in order of first insertion
        ids.insert(set.find(no));
    }
    EXPECT_EQ(ids.size(), model.size());
    for (int i = 0; i < 20000; ++i) {
        const std::string no = random_number() + random_number();
        EXPECT_EQ(set.contains(no), model.contains(no)) << no;
    }
    set.clear();
    EXPECT_TRUE(set.empty());
    EXPECT_FALSE(set.contains(model.begin()->first));
    set.insert("7");
    EXPECT_EQ(set.find("7"), 0u);
}

}  // namespace
}  // namespace rz::records
