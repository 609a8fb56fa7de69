// The distinct question numbers of a card set (in their log form, non-empty,
// compared as exact text), each with a dense id. Built once per card set and looked up for
// every line of the progress log at each status-line update, so it is one flat
// table over one block of text rather than a node per number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rz::records {

// The form in which a question number stands in the progress log and is
// counted against it: trimmed, with every tab, carriage return and line feed
// inside it written as its control picture (U+2409, U+240D, U+240A), since
// the log separates fields by tabs and lines by line ends. A number without
// those characters is its trimmed text, so logs written before read as ever.
std::string log_question_no(std::string_view question_no);

class QuestionNumberSet {
  public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    QuestionNumberSet() = default;

    // Builds the set from any range of cards; `question_no_of(card)` gives a
    // card's question number as it stands in the workbook.
    template <class Range, class Proj>
    static QuestionNumberSet of(const Range& cards, Proj question_no_of) {
        QuestionNumberSet set;
        for (const auto& card : cards) set.insert(question_no_of(card));
        return set;
    }

    // Adds log_question_no(question_no) unless it is empty or already there.
    void insert(std::string_view question_no);

    // The id in [0, size()) of `trimmed_no`, which must already be trimmed;
    // npos when it is not in the set.
    std::size_t find(std::string_view trimmed_no) const;
    // The same, trying `expected_id` first: a log in number order over a deck
    // in number order meets the numbers one after another, and that check reads
    // memory in order where the table would miss the cache at every line.
    std::size_t find(std::string_view trimmed_no, std::size_t expected_id) const {
        if (expected_id < size() && number(expected_id) == trimmed_no) return expected_id;
        return find(trimmed_no);
    }

    bool contains(std::string_view trimmed_no) const { return find(trimmed_no) != npos; }
    std::size_t size() const { return offsets_.size() - 1; }
    bool empty() const { return size() == 0; }
    void clear();

  private:
    std::string_view number(std::size_t id) const {
        return std::string_view(text_).substr(offsets_[id], offsets_[id + 1] - offsets_[id]);
    }
    void grow();

    struct Slot {
        std::uint32_t id_plus_one = 0;  // 0: empty
        std::uint32_t hash = 0;         // low bits of the full hash, checked before the text
    };
    std::string text_;                     // the numbers back to back
    std::vector<std::size_t> offsets_{0};  // number i is text_[offsets_[i], offsets_[i+1])
    std::vector<Slot> slots_;              // open addressing, power-of-two size
};

}  // namespace rz::records
