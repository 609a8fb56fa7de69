// The answer-log sheet inside the question workbook: one record per saved
// question (latest verdict, counts, dates), read in the current and every older
// layout, and written back by changing cell values only.
//
// The table logic (normalising, upserting, the layout of what is written) works
// on plain records and on the small LogSheet interface, so it is testable
// without files; the file side opens the workbook with the surgical editor.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/editor.h"

namespace rz::workbook {

// Row 1 of the sheet: the keys, columns A to J.
inline constexpr std::array<std::string_view, 10> WRONG_COLUMNS = {
    "source_sheet", "question_no", "judge",          "question",  "answer",
    "subject",      "mistakes",    "consecutive_ok", "last_miss", "last_ok"};
// Row 2 (the title row): written only where the row has no title of its own.
inline constexpr std::array<std::string_view, 10> WRONG_TITLES_JA = {
    "シート名", "No.",        "判定",         "問題",         "正解",
    "科目名",   "間違い回数", "連続正解回数", "最終不正解日", "最終正解日"};
// First record row when none is configured.
inline constexpr int WRONG_START_ROW = 3;
// The title row is always row 2.
inline constexpr int WRONG_TITLE_ROW = 2;

inline constexpr std::string_view VERDICT_OK = "○";  // U+25CB
inline constexpr std::string_view VERDICT_NG = "×";  // U+00D7

// A cell's value as read: kind, text, lexical value and style. Written back as
// it was read, so a number stays a number and a date a date.
using LogCell = xlsx::StoredCell;

// A text cell value (empty text gives an empty cell).
LogCell text_cell(std::string_view text);
// The cell's text for comparing and inferring (empty for an empty cell).
inline std::string_view cell_text(const LogCell& c) {
    return c.text;
}

struct WrongRecord {
    std::string source_sheet;  // trimmed
    std::string question_no;   // trimmed, compared as exact text
    std::string judge;         // "○", "×", or what the cell held (trimmed)
    LogCell question;          // the five fields below are left as read
    LogCell answer;
    LogCell subject;
    std::int64_t mistakes = 0;
    std::int64_t consecutive_ok = 0;
    LogCell last_miss;
    LogCell last_ok;
};
using WrongTable = std::vector<WrongRecord>;

// A sheet as read, before normalising: `keys[i]` is the row-1 text of column
// i (empty where the cell holds nothing), each row has one cell per key.
struct RawWrongTable {
    std::vector<std::string> keys;
    std::vector<std::vector<LogCell>> rows;
};

// Brings a table of any accepted layout into the current one: `no` stands
// for `question_no` when that is missing; columns by exact key text, the
// leftmost of duplicates; missing keys read empty (counts 0); an empty judge
// column inferred from the dates; verdict spellings unified; other columns
// dropped.
WrongTable _normalize_wrong_df(RawWrongTable raw);

// The counts' cell rule: empty or blank gives 0, a number (also as text) is
// truncated toward zero, anything else gives 0.
std::int64_t read_count(const LogCell& cell);

// Inserts or updates the record of (sheet key of `source_sheet`, trimmed
// `question_no`) as saved now with verdict `is_ok`; `now` is a timestamp text.
// Returns the index of the record. Throws rz::Error when either key is empty.
std::size_t upsert_record(WrongTable& table, std::string_view source_sheet,
                          std::string_view question_no, std::string_view question,
                          std::string_view answer, std::string_view subject, bool is_ok,
                          std::string_view now);

// One row of a LogSheet, found once: each read answers as the sheet's read of
// that cell does, and reads no more than it.
class LogRow {
  public:
    virtual ~LogRow() = default;
    virtual LogCell cell(std::uint32_t col) const = 0;
    virtual bool holds_text(std::uint32_t col, std::string_view text) const = 0;
    virtual bool has_formula(std::uint32_t col) const = 0;
    // Whether any cell of the row holds a formula.
    virtual bool any_formula() const = 0;
    // cell(col).text when it can be had without reading the cell and the
    // cell has no formula: cell(col) is then a text value of it (empty when
    // it is empty). Nullopt when not so or not known.
    virtual std::optional<std::string_view> plain_text(std::uint32_t col) const {
        (void)col;
        return std::nullopt;
    }
    // cell(col).raw when it can be had without reading the cell, the cell
    // has no formula and it is stored as a number in a style that shows no
    // date: cell(col) then reads it as a number (empty when it is empty,
    // text when it is not a number). Nullopt when not so or not known.
    virtual std::optional<std::string_view> plain_number(std::uint32_t col) const {
        (void)col;
        return std::nullopt;
    }
};

// The cells of one worksheet as the answer log reads and writes them. Rows
// are 1-based, columns 0-based (0 = A).
class LogSheet {
  public:
    virtual ~LogSheet() = default;
    // Last row holding a cell (a value or formatting only); 0 when none.
    virtual std::uint32_t last_row() const = 0;
    // Number of columns up to the last one holding a cell; 0 when none.
    virtual std::uint32_t last_column() const = 0;
    virtual LogCell cell(std::uint32_t row, std::uint32_t col) const = 0;
    // Whether the cell holds `text` as a text value, not a formula.
    virtual bool holds_text(std::uint32_t row, std::uint32_t col, std::string_view text) const;
    // cell(row, col).has_formula, which may be had without reading the value.
    virtual bool has_formula(std::uint32_t row, std::uint32_t col) const;
    // The columns of `row` that hold a cell (a value or formatting only),
    // ascending.
    virtual std::vector<std::uint32_t> columns_in_row(std::uint32_t row) const = 0;
    // Gives rows `first` to `last` in turn to `visit` (which returns false to
    // stop), each valid only during its call; the sheet must not change meanwhile.
    // By default each read goes to the sheet.
    virtual void for_each_row(std::uint32_t first, std::uint32_t last,
                              const std::function<bool(std::uint32_t, const LogRow&)>& visit) const;
    // Writers keep the cell's formatting.
    virtual void set_text(std::uint32_t row, std::uint32_t col, std::string_view text) = 0;
    virtual void set_number(std::uint32_t row, std::uint32_t col, double value) = 0;
    virtual void set_stored(std::uint32_t row, std::uint32_t col, const LogCell& value) = 0;
    virtual void clear(std::uint32_t row, std::uint32_t col) = 0;
};

// A worksheet of the surgical editor as a LogSheet.
class EditedLogSheet final : public LogSheet {
  public:
    explicit EditedLogSheet(xlsx::SheetEdit& sheet) : s_(sheet) {}
    std::uint32_t last_row() const override;
    std::uint32_t last_column() const override;
    LogCell cell(std::uint32_t row, std::uint32_t col) const override;
    bool holds_text(std::uint32_t row, std::uint32_t col, std::string_view text) const override;
    bool has_formula(std::uint32_t row, std::uint32_t col) const override;
    std::vector<std::uint32_t> columns_in_row(std::uint32_t row) const override;
    // Each row found once, its cells read without a lookup each.
    void for_each_row(
        std::uint32_t first, std::uint32_t last,
        const std::function<bool(std::uint32_t, const LogRow&)>& visit) const override;
    void set_text(std::uint32_t row, std::uint32_t col, std::string_view text) override;
    void set_number(std::uint32_t row, std::uint32_t col, double value) override;
    void set_stored(std::uint32_t row, std::uint32_t col, const LogCell& value) override;
    void clear(std::uint32_t row, std::uint32_t col) override;

  private:
    std::uint32_t columns() const;
    void wrote(std::uint32_t col);
    xlsx::SheetEdit& s_;
    // The sheet's column count, taken once (the editor computes it by walking
    // every row) and raised by writes; clearing never lowers it, which only
    // costs a few lookups.
    mutable std::optional<std::uint32_t> columns_;
};

// First data row actually used: records never start above row 2.
int effective_start_row(int wrong_start_row);

// Row 1 as keys and the rows from max(2, `wrong_start_row`) down to the last
// row holding a value (in any column) as records; only the columns whose key
// is one the log knows are taken.
RawWrongTable read_raw_wrong_table(const LogSheet& sheet, int wrong_start_row);

// Refuses a write that would take the user's rows for empty records: throws
// rz::Error when row 1 of the answer-log sheet `sheet_name` holds none of the
// keys the log reads (the ten, or `no`) while a row from `data_start_row` down
// holds a value or a formula. An empty sheet, or one with only a title row,
// passes.
void check_key_row(const LogSheet& sheet, std::string_view sheet_name, int data_start_row);

// Writes `table` into `sheet`: the keys into row 1, the titles into
// `title_row` (the user's own kept, following their key), the records from
// `data_start_row` down, and every other value of the data rows cleared.
// Formatting stays; cells that already hold the value are left untouched.
void write_wrong_table(LogSheet& sheet, const WrongTable& table, int title_row, int data_start_row);

// The upsert of one verdict done in place, where that gives exactly what
// reading the whole table, upsert_record and write_wrong_table would: the
// sheet in the current layout (the ten keys as text in A to J of row 1,
// nothing beyond J), a judge column holding a value, and every record row
// already as write_wrong_table writes it. Only the fields that identify a
// record and those that decide whether its row stays as it is are read; the
// fields left as read are not, and every row but the record's own is left as
// stored. False, with the sheet untouched, when the sheet is not like that
// (or a key is empty): the caller then takes the whole-table path.
bool upsert_in_place(LogSheet& sheet, std::string_view source_sheet, std::string_view question_no,
                     std::string_view question, std::string_view answer, std::string_view subject,
                     bool is_ok, std::string_view now, int title_row, int data_start_row);

// The answer log of the workbook at `path`. A missing or unreadable sheet (or
// workbook) reads as empty. Throws rz::Error only when the file does not
// exist: "Excelファイルが見つかりません: {absolute path}".
WrongTable read_wrong_all(const std::filesystem::path& path, std::string_view sheet_name,
                          int wrong_start_row = WRONG_START_ROW);

// Writes `table` as the answer-log sheet `sheet_name` of the workbook at
// `path` (a new workbook when the file does not exist), adding the sheet when
// missing and removing a blank sheet named "Sheet". Throws rz::Error with the
// message for the user; the file is then unchanged.
void write_wrong_sheet(const std::filesystem::path& path, std::string_view sheet_name,
                       const WrongTable& table, int title_row = WRONG_TITLE_ROW,
                       int data_start_row = WRONG_START_ROW);

// Records a verdict in the answer log: reads it, inserts or updates the
// record, writes it back. `now` defaults to the system clock. Unlike
// read_wrong_all, an answer-log sheet that exists but cannot be read fails
// here, so that its records are never replaced by an empty table. Throws
// rz::Error with the message for the user; the file is then unchanged.
void upsert_answer_log(const std::filesystem::path& path, std::string_view sheet_name,
                       std::string_view source_sheet, std::string_view question_no,
                       std::string_view question, std::string_view answer, std::string_view subject,
                       bool is_ok, int wrong_start_row = WRONG_START_ROW,
                       std::optional<std::chrono::system_clock::time_point> now = std::nullopt);

}  // namespace rz::workbook
