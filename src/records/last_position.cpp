/*
 * Keeps one question number per workbook sheet in a map and converts that map to and from
 * comma-separated text. Loading fills the map from the rows; storing a position changes the map
 * first, and saving then writes out the whole map, so the records of other sheets are carried
 * along. Parsing and storing both build the key from trimmed parts, which lets a new position
 * replace the loaded one.
 */
#include "records/last_position.h"

#include "fileio/fileio.h"
#include "records/csv.h"
#include "records/deck_key.h"
#include "records/record_file.h"

namespace rz::records {

fs::path last_position_path(const fs::path& program_dir) {
    return program_dir / u8"RodevEzoreLastPosition.dat";
}

LastPositionData parse_last_positions(std::string_view content) {
    LastPositionData data;
    for (const CsvRow& row : parse_csv(content)) {
        if (row.size() < 4) continue;
        LastPosition rec{text::trim(row[0]), text::trim(row[1]), text::trim(row[2]),
                         text::trim(row[3])};
        // The timestamp may be empty; a record needs only the other three fields.
        if (rec.excel_path.empty() || rec.sheet_name.empty() || rec.question_no.empty()) continue;
        // std::move is only a cast here: the key is built from rec before insert_or_assign takes
        // its contents.
        data.records.insert_or_assign(join_deck_key(rec.excel_path, rec.sheet_name),
                                      std::move(rec));
    }
    return data;
}

LastPositionData load_last_position_data(const fs::path& file) {
    return load_record_file<LastPositionData>(file, parse_last_positions);
}

std::string serialize_last_positions(const LastPositionData& data) {
    std::string out;
    for (const auto& [key, rec] : data.records)
        append_csv_row(out, {rec.excel_path, rec.sheet_name, rec.question_no, rec.updated_at});
    return out;
}

void save_last_position_data(const fs::path& file, LastPositionData& data,
                             const fileio::ContentWriter& write) {
    replace_record_file(file, serialize_last_positions(data), data.load_failed, "前回位置ファイル",
                        write);
}

bool put_last_position(LastPositionData& data, const fs::path& excel_path,
                       std::string_view sheet_name, std::string_view question_no,
                       std::chrono::system_clock::time_point now) {
    std::string no = text::trim(question_no);
    // Checked before the map is touched, so a blank number leaves an earlier position in place.
    if (no.empty()) return false;
    LastPosition rec{workbook_path_text(excel_path), text::trim(sheet_name), std::move(no),
                     text::timestamp_text(now)};
    data.records.insert_or_assign(join_deck_key(rec.excel_path, rec.sheet_name), std::move(rec));
    return true;
}

bool save_last_position(const fs::path& file, LastPositionData& data, const fs::path& excel_path,
                        std::string_view sheet_name, std::string_view question_no,
                        std::chrono::system_clock::time_point now,
                        const fileio::ContentWriter& write) {
    // A blank number returns before the write, so the file is not rewritten.
    if (!put_last_position(data, excel_path, sheet_name, question_no, now)) return false;
    save_last_position_data(file, data, write);
    return true;
}

}  // namespace rz::records
