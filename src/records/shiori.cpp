/*
 * Turns bookmark file text into a ShioriData and back, and keeps the per-deck position lists tidy
 * in between. Loading goes through parse_shiori, which files each bookmark under the key
 * join_deck_key builds; saving splits that key at its separator to recover path and sheet. Lists
 * may hold duplicates or be unordered while in memory, so they are normalised after parsing, on
 * query and again when written.
 */
#include "records/shiori.h"

#include <algorithm>

#include "fileio/fileio.h"
#include "records/csv.h"
#include "records/deck_key.h"
#include "records/record_file.h"
#include "text/text.h"

namespace rz::records {

namespace {

constexpr std::string_view kKeySeparator = "||";

// std::unique only drops adjacent equals, so the sort must come first: {3, 1, 3} becomes {1, 3,
// 3}, then {1, 3}.
void sort_unique(std::vector<int>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

std::vector<int>* BookmarkMap::find(std::string_view key) {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

const std::vector<int>* BookmarkMap::find(std::string_view key) const {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

// index_ stores positions in entries_, not pointers, so it survives reallocation. A returned
// reference does not: adding another key may move the entries.
std::vector<int>& BookmarkMap::operator[](std::string_view key) {
    auto [it, added] = index_.try_emplace(std::string(key), entries_.size());
    if (added) entries_.emplace_back(std::string(key), std::vector<int>{});
    return entries_[it->second].second;
}

void BookmarkMap::sort_all() {
    for (auto& entry : entries_) sort_unique(entry.second);
}

CurrentRecord current_record(const fs::path& excel_path, std::string_view sheet_name, int index) {
    return CurrentRecord{workbook_path_text(excel_path), text::trim(sheet_name), index};
}

fs::path shiori_path(const fs::path& program_dir) {
    return program_dir / u8"RodevEzoreShiori.dat";
}

ShioriData parse_shiori(std::string_view content) {
    ShioriData data;
    for (const CsvRow& row : parse_csv(content)) {
        if (row.size() < 4) continue;
        std::string type = text::to_upper(text::trim(row[0]));
        bool is_current = type == "CURRENT";
        if (!is_current && type != "BOOKMARK") continue;
        auto position = text::parse_int(text::trim(row[3]));
        if (!position) continue;
        std::string path = text::trim(row[1]);
        std::string sheet = text::trim(row[2]);
        // The last valid CURRENT row wins, while BOOKMARK rows accumulate.
        if (is_current)
            data.current = CurrentRecord{std::move(path), std::move(sheet), *position};
        else
            data.bookmarks[join_deck_key(path, sheet)].push_back(*position);
    }
    data.bookmarks.sort_all();
    return data;
}

ShioriData load_shiori_data(const fs::path& file) {
    return load_record_file<ShioriData>(file, parse_shiori);
}

std::string serialize_shiori(const ShioriData& data, const CurrentRecord& present) {
    std::string out;
    const CurrentRecord& cur = data.current ? *data.current : present;
    append_csv_row(out, {"CURRENT", cur.excel_path, cur.sheet_name, std::to_string(cur.index)});
    for (const auto& [key, list] : data.bookmarks) {
        // Splits at the first "||", so a sheet name containing it stays whole: "p||a||b" gives
        // path "p" and sheet "a||b".
        std::size_t sep = key.find(kKeySeparator);
        if (sep == std::string::npos) continue;
        std::string_view path = std::string_view(key).substr(0, sep);
        std::string_view sheet = std::string_view(key).substr(sep + kKeySeparator.size());
        // Works on a copy because `data` is const here.
        std::vector<int> positions = list;
        sort_unique(positions);
        for (int p : positions) append_csv_row(out, {"BOOKMARK", path, sheet, std::to_string(p)});
    }
    return out;
}

void save_shiori_data(const fs::path& file, ShioriData& data, const CurrentRecord& present,
                      const fileio::ContentWriter& write) {
    replace_record_file(file, serialize_shiori(data, present), data.load_failed, "しおりファイル",
                        write);
}

std::vector<int> current_bookmark_list(ShioriData& data, std::string_view key,
                                       std::size_t deck_size) {
    // An unknown key gets an empty entry, which produces no rows when saved.
    std::vector<int>& list = data.bookmarks[key];
    // The negative test must precede the cast, which would turn -1 into a huge value. With
    // deck_size 5, {7, 2, -1, 2} ends as {2}.
    std::erase_if(list, [&](int p) { return p < 0 || static_cast<std::size_t>(p) >= deck_size; });
    sort_unique(list);
    return list;
}

}  // namespace rz::records
