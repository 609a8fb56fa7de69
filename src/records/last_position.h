// The last-position file "RodevEzoreLastPosition.dat" in the program
// directory: per deck key the question number of the card shown last, as
// comma-separated rows  workbook path, sheet name, question number, timestamp,
// written in code-point order of the deck key.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "fileio/fileio.h"
#include "text/matching.h"
#include "text/text.h"

namespace rz::records {

namespace fs = std::filesystem;

struct LastPosition {
    std::string excel_path;
    std::string sheet_name;
    std::string question_no;
    std::string updated_at;  // timestamp text
    bool operator==(const LastPosition&) const = default;
};

struct LastPositionData {
    // Deck key -> record; std::string ordering is code-point order for UTF-8.
    std::map<std::string, LastPosition> records;
    // The file existed but could not be read: it is set aside before the first
    // save replaces it.
    bool load_failed = false;
};

// program_dir / "RodevEzoreLastPosition.dat"
fs::path last_position_path(const fs::path& program_dir);

// Missing file -> empty map. A file that cannot be read or is not valid UTF-8
// -> empty map with load_failed set. Never throws.
LastPositionData load_last_position_data(const fs::path& file);

// Writes the whole file atomically, setting a file that had failed to load
// aside first (nothing is written when that is not possible). Throws rz::Error
// on failure; `data` keeps its content either way. The setting aside happens
// here; the content goes to `write`, which may write it later.
void save_last_position_data(const fs::path& file, LastPositionData& data,
                             const fileio::ContentWriter& write = fileio::write_now);

// Stores (workbook path, sheet, trimmed question number, timestamp of `now`)
// under deck_key(excel_path, sheet_name). Returns false, changing nothing,
// when the question number is blank.
bool put_last_position(LastPositionData& data, const fs::path& excel_path,
                       std::string_view sheet_name, std::string_view question_no,
                       std::chrono::system_clock::time_point now);

// put_last_position, then writes the file when it stored a record. The record
// stays in `data` even when the write throws.
bool save_last_position(const fs::path& file, LastPositionData& data, const fs::path& excel_path,
                        std::string_view sheet_name, std::string_view question_no,
                        std::chrono::system_clock::time_point now,
                        const fileio::ContentWriter& write = fileio::write_now);

// First position in `deck` (any range; `question_no_of` gives a card's number)
// whose question number matches `question_no` by the question-number key
// (Q015, q15 and 15 are one number); -1 when none or when the number is blank.
template <class Range, class Proj>
int find_index_by_question_no(std::string_view question_no, const Range& deck,
                              Proj question_no_of) {
    std::string wanted = text::trim(question_no);
    if (wanted.empty()) return -1;
    int i = 0;
    for (const auto& card : deck) {
        if (text::question_no_matches(text::trim(question_no_of(card)), wanted)) return i;
        ++i;
    }
    return -1;
}

// ---- Text forms ----

// Records of valid UTF-8 file text: rows with fewer than four fields, or with
// an empty path, sheet or question number (after trimming), are skipped; a
// later row for a key replaces an earlier one.
LastPositionData parse_last_positions(std::string_view content);
std::string serialize_last_positions(const LastPositionData& data);

}  // namespace rz::records
