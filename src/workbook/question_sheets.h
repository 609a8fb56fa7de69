// Question sheets of the question workbook: which sheets are question sheets,
// how a start-up sheet argument becomes a sheet name, and how a sheet's rows
// become cards.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"
#include "workbook/card.h"

namespace rz::xlsx {
class Workbook;
}

namespace rz::workbook {

// Column positions of a question sheet (0 = column A). Columns are taken by
// position; the header row's contents are never read.
inline constexpr std::size_t COL_QUESTION_NO = 0;
inline constexpr std::size_t COL_QUESTION = 1;
inline constexpr std::size_t COL_ANSWER = 2;
inline constexpr std::size_t COL_QUESTION_IMAGE = 3;
inline constexpr std::size_t COL_ANSWER_IMAGE = 4;
inline constexpr std::size_t COL_EXPLANATION = 5;
inline constexpr std::size_t COL_MNEMONIC = 6;
inline constexpr std::size_t COL_SUBJECT = 7;
inline constexpr std::size_t COL_TAGS = 8;
inline constexpr std::size_t COL_KEYWORDS = 9;
// A sheet with fewer columns reads as if the missing ones were empty.
inline constexpr std::size_t MIN_CARD_COLUMNS = 10;

// First data row (1-based); row 1 is always the header, so anything below 2
// acts as 2.
inline constexpr int DATA_START_ROW_DEFAULT = 2;

// Sheets whose name begins with this are data sheets, never question sheets.
inline constexpr std::string_view DATA_SHEET_PREFIX = "＜データ＞";

// The form in which sheet names are compared everywhere (blanks removed, lower
// case); absent gives empty text.
std::string sheet_key(std::optional<std::string_view> name);

// Trimmed names of the question sheets in workbook order: every sheet except
// data sheets and the one whose key equals the key of `answer_log_sheet`.
// Never throws: a missing or unreadable workbook gives an empty list.
std::vector<std::string> list_question_sheets(
    const std::filesystem::path& path,
    std::string_view answer_log_sheet = text::DEFAULT_ANSWER_LOG_SHEET);

// The same from the workbook's sheet names as read (untrimmed, in order).
std::vector<std::string> question_sheets_among(const std::vector<std::string>& sheet_names,
                                               std::string_view answer_log_sheet);

// Turns a start-up sheet argument into a sheet name: absent, blank, "sheet0"
// (any case) or "0" select the first sheet, a digits-only argument the sheet
// at that 0-based position, an exact name itself. Anything else comes back
// unchanged ("sheet0" when absent), so that load_cards reports it. Never throws.
std::string resolve_sheet_name(const std::filesystem::path& path,
                               std::optional<std::string_view> sheet_arg);

// resolve_sheet_name and list_question_sheets from one read of the workbook;
// `question_sheets` is absent when the workbook could not be read.
struct StartSheets {
    std::string sheet;
    std::optional<std::vector<std::string>> question_sheets;
};
StartSheets resolve_start_sheets(
    const std::filesystem::path& path, std::optional<std::string_view> sheet_arg,
    std::string_view answer_log_sheet = text::DEFAULT_ANSWER_LOG_SHEET);

// The cards of the sheet named exactly `sheet`, in sheet order, each with
// `source_sheet` set. Data starts at row max(2, data_start_row); rows with no
// value in any column are skipped without using an ordinal.
// Throws rz::Error: "Excelファイルが見つかりません: {absolute path}" when the
// file does not exist, "Worksheet named '{sheet}' not found" when the sheet
// does not exist; reader errors pass through unchanged.
CardList load_cards(const std::filesystem::path& path, std::string_view sheet,
                    int data_start_row = DATA_START_ROW_DEFAULT);
// The same over a workbook already open, for a caller that reads more of it
// (one open, one version of the file).
CardList load_cards(const xlsx::Workbook& book, std::string_view sheet,
                    int data_start_row = DATA_START_ROW_DEFAULT);

// One card from a row's cell texts (cells[i] = column i; missing columns are
// empty). `ordinal` numbers the card when column A is blank. `source_sheet`
// is left empty. The card has a store of its own (a copy of what it uses).
CardPtr extract_question_row(std::span<const std::string_view> cells, std::size_t ordinal);
CardPtr extract_question_row(std::span<const std::string> cells, std::size_t ordinal);

// A list cell: "、" and "," separate, pieces trimmed, empty pieces dropped.
std::vector<std::string> parse_list_cell(std::string_view cell);
inline std::vector<std::string> parse_tags(std::string_view cell) {
    return parse_list_cell(cell);
}
inline std::vector<std::string> parse_keywords(std::string_view cell) {
    return parse_list_cell(cell);
}

}  // namespace rz::workbook
