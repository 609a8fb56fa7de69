/*
 * Builds record keys in two steps: deck_key cleans the path and sheet name, then join_deck_key
 * joins them exactly as given.
 */
#include "records/deck_key.h"

#include "fileio/fileio.h"
#include "text/text.h"

namespace rz::records {

std::string workbook_path_text(const std::filesystem::path& excel_path) {
    return text::trim(fileio::path_text(fileio::absolute_normal(excel_path)));
}

std::string deck_key(const std::filesystem::path& excel_path, std::string_view sheet_name) {
    return join_deck_key(workbook_path_text(excel_path), text::trim(sheet_name));
}

std::string join_deck_key(std::string_view path_text, std::string_view sheet_name) {
    std::string key;
    // The 2 is the length of "||": an 8-byte path and a 3-byte sheet name reserve 13 bytes.
    key.reserve(path_text.size() + 2 + sheet_name.size());
    key += path_text;
    key += "||";
    key += sheet_name;
    return key;
}

}  // namespace rz::records
