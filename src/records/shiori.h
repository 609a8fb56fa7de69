// The bookmark file "RodevEzoreShiori.dat" in the program directory: one
// CURRENT row (the deck position shown last) and the bookmarked deck positions
// of every workbook sheet, as comma-separated rows
//   CURRENT|BOOKMARK, absolute workbook path, sheet name, 0-based position.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fileio/fileio.h"

namespace rz::records {

namespace fs = std::filesystem;

struct CurrentRecord {
    std::string excel_path;
    std::string sheet_name;
    int index = 0;
    bool operator==(const CurrentRecord&) const = default;
};

// The CURRENT record of a deck position, under the names its deck key is built
// from (deck_key.h): the sheet name trimmed, as every record of a sheet has it.
CurrentRecord current_record(const fs::path& excel_path, std::string_view sheet_name, int index);

// Deck key -> bookmarked positions, iterated in the order in which the keys
// were first added.
class BookmarkMap {
  public:
    using Entry = std::pair<std::string, std::vector<int>>;

    // nullptr when the key is absent.
    std::vector<int>* find(std::string_view key);
    const std::vector<int>* find(std::string_view key) const;
    // The list of `key`, added empty at the end when absent.
    std::vector<int>& operator[](std::string_view key);
    // Replaces every list by its distinct values in ascending order.
    void sort_all();

    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool operator==(const BookmarkMap& o) const { return entries_ == o.entries_; }

  private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

struct ShioriData {
    std::optional<CurrentRecord> current;
    BookmarkMap bookmarks;
    // The file existed but could not be read: it is set aside before the first
    // save replaces it.
    bool load_failed = false;
};

// program_dir / "RodevEzoreShiori.dat"
fs::path shiori_path(const fs::path& program_dir);

// Missing file -> empty content. A file that cannot be read or is not valid
// UTF-8 -> empty content with load_failed set. Never throws.
ShioriData load_shiori_data(const fs::path& file);

// Writes the whole file atomically: the CURRENT row from data.current, or from
// `present` when that is absent; then per deck key, in map order, one BOOKMARK
// row per distinct position, ascending (keys without "||" are skipped). When
// the loaded file had failed to load, it is first set aside; if that is not
// possible nothing is written. Throws rz::Error on failure; `data` keeps its
// content either way. The setting aside happens here; the content goes to
// `write`, which may write it later.
void save_shiori_data(const fs::path& file, ShioriData& data, const CurrentRecord& present,
                      const fileio::ContentWriter& write = fileio::write_now);

// The bookmarks of `key` within a deck view of `deck_size` cards: positions 0 …
// deck_size - 1, distinct, ascending. The cleaned list is stored back under the
// key, so positions outside the view are dropped at the next save.
std::vector<int> current_bookmark_list(ShioriData& data, std::string_view key,
                                       std::size_t deck_size);

// ---- Text forms ----

// Content of valid UTF-8 file text (rows of unknown type, short rows and rows
// whose position is not whole-number text in int range are skipped).
ShioriData parse_shiori(std::string_view content);
std::string serialize_shiori(const ShioriData& data, const CurrentRecord& present);

}  // namespace rz::records
