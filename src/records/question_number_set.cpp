/*
 * Maps each distinct question number to a dense id in order of first insertion. An insert
 * normalises the number, makes room, then probes onward from the hash's slot to a match or a free
 * slot; a lookup walks the same path but expects a normalised number. Equality is settled by the
 * text block, not by the hash.
 */
#include "records/question_number_set.h"

#include <limits>

#include "text/text.h"

namespace rz::records {

namespace {

// FNV-1a, then a final mix so that the low bits used for the slot depend on
// every byte (numbers differ mostly in their last digits).
std::uint64_t hash_of(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ULL;
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ULL;
    h ^= h >> 32;
    return h;
}

bool has_separator(std::string_view s) {
    return s.find_first_of("\t\r\n") != std::string_view::npos;
}

}  // namespace

std::string log_question_no(std::string_view question_no) {
    const std::string_view trimmed = text::trim_view(question_no);
    if (!has_separator(trimmed)) return std::string(trimmed);
    std::string out;
    out.reserve(trimmed.size() + 8);
    for (char c : trimmed) {
        if (c == '\t')
            out += "\u2409";
        else if (c == '\r')
            out += "\u240D";
        else if (c == '\n')
            out += "\u240A";
        else
            out += c;
    }
    return out;
}

void QuestionNumberSet::insert(std::string_view question_no) {
    std::string_view trimmed = text::trim_view(question_no);
    std::string encoded;
    // encoded owns the bytes that trimmed views from here on.
    if (has_separator(trimmed)) trimmed = encoded = log_question_no(trimmed);
    if (trimmed.empty()) return;
    if (size() + 1 >= std::numeric_limits<std::uint32_t>::max()) return;  // beyond any workbook
    // At least half the slots stay free, which is what ends the probe loops: 16 slots take 8
    // numbers, and the ninth (18 > 16) doubles the table first.
    if ((size() + 1) * 2 > slots_.size()) grow();
    const std::uint64_t h = hash_of(trimmed);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(h >> 32) & mask;
    for (; slots_[i].id_plus_one != 0; i = (i + 1) & mask) {
        if (slots_[i].hash == static_cast<std::uint32_t>(h) &&
            number(slots_[i].id_plus_one - 1) == trimmed)
            return;  // already there
    }
    // The id is the size before the append, so the slot must be filled before offsets_ grows.
    slots_[i] = Slot{static_cast<std::uint32_t>(size() + 1), static_cast<std::uint32_t>(h)};
    text_ += trimmed;
    offsets_.push_back(text_.size());
}

std::size_t QuestionNumberSet::find(std::string_view trimmed_no) const {
    // Without slots the mask would wrap to all ones and the probe would read outside the table.
    if (slots_.empty()) return npos;
    const std::uint64_t h = hash_of(trimmed_no);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(h >> 32) & mask;; i = (i + 1) & mask) {
        const Slot slot = slots_[i];
        if (slot.id_plus_one == 0) return npos;
        if (slot.hash == static_cast<std::uint32_t>(h) &&
            number(slot.id_plus_one - 1) == trimmed_no)
            return slot.id_plus_one - 1;
    }
}

void QuestionNumberSet::clear() {
    text_.clear();
    offsets_.assign(1, 0);
    slots_.clear();
}

void QuestionNumberSet::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.id_plus_one == 0) continue;
        // The upper half of the hash picks the slot but only the lower half is stored, so the hash
        // is computed again from the text.
        std::size_t i =
            static_cast<std::size_t>(hash_of(number(slot.id_plus_one - 1)) >> 32) & mask;
        while (slots_[i].id_plus_one != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

}  // namespace rz::records
