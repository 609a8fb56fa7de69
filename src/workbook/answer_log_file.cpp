// The answer log's file side: the workbook opened with the surgical editor,
// the table logic of answer_log.cpp run over its answer-log sheet.
#include <algorithm>
#include <system_error>

#include "diag/diag.h"
#include "fileio/fileio.h"
#include "text/text.h"
#include "workbook/answer_log.h"

namespace rz::workbook {

namespace fs = std::filesystem;

// The width is asked of the sheet once and then kept; wrote() raises it after each write made
// through this object. A write to the sheet by another route is not noticed once the width is
// known.
std::uint32_t EditedLogSheet::columns() const {
    if (!columns_) columns_ = s_.last_column();
    return *columns_;
}
// `col` counts from 0, so a write to column 7 makes the width at least 8. While the width is still
// unknown nothing is noted, because the first columns() call will ask the sheet after the write.
void EditedLogSheet::wrote(std::uint32_t col) {
    if (columns_) columns_ = std::max(*columns_, col + 1);
}
std::uint32_t EditedLogSheet::last_row() const {
    return s_.last_row();
}
std::uint32_t EditedLogSheet::last_column() const {
    return columns();
}
LogCell EditedLogSheet::cell(std::uint32_t row, std::uint32_t col) const {
    return s_.cell(row, col);
}
bool EditedLogSheet::holds_text(std::uint32_t row, std::uint32_t col, std::string_view text) const {
    return s_.holds_text(row, col, text);
}
bool EditedLogSheet::has_formula(std::uint32_t row, std::uint32_t col) const {
    return s_.has_formula(row, col);
}
// A column is listed when its cell has a value, a style or a formula, so an empty but formatted
// cell counts too. The scan covers the whole sheet width, and the result is in ascending order.
std::vector<std::uint32_t> EditedLogSheet::columns_in_row(std::uint32_t row) const {
    std::vector<std::uint32_t> cols;
    const std::uint32_t n = columns();
    for (std::uint32_t c = 0; c < n; ++c) {
        const LogCell v = s_.cell(row, c);
        if (v.kind != xlsx::CellKind::empty || v.style || v.has_formula) cols.push_back(c);
    }
    return cols;
}
void EditedLogSheet::for_each_row(
    std::uint32_t first, std::uint32_t last,
    const std::function<bool(std::uint32_t, const LogRow&)>& visit) const {
    class EditedRow final : public LogRow {
      public:
        explicit EditedRow(xlsx::SheetEdit::RowCells cells) : cells_(cells) {}
        LogCell cell(std::uint32_t col) const override { return cells_.cell(col); }
        bool holds_text(std::uint32_t col, std::string_view text) const override {
            return cells_.holds_text(col, text);
        }
        bool has_formula(std::uint32_t col) const override { return cells_.has_formula(col); }
        bool any_formula() const override { return cells_.any_formula(); }
        std::optional<std::string_view> plain_text(std::uint32_t col) const override {
            return cells_.plain_text(col);
        }
        std::optional<std::string_view> plain_number(std::uint32_t col) const override {
            return cells_.plain_number(col);
        }

      private:
        xlsx::SheetEdit::RowCells cells_;
    };
    // Both ends are included. When `last` is 4294967295, `r <= last` cannot fail and `++r` wraps
    // to 0; `r >= first` then ends the loop for a `first` of 1 or more.
    for (std::uint32_t r = first; r <= last && r >= first; ++r) {
        // The row object is a temporary that lives for this one call, so `visit` must not keep a
        // reference to it. A false return stops the walk.
        if (!visit(r, EditedRow(s_.row_cells(r)))) return;
    }
}
void EditedLogSheet::set_text(std::uint32_t row, std::uint32_t col, std::string_view text) {
    s_.set_text(row, col, text);
    wrote(col);
}
void EditedLogSheet::set_number(std::uint32_t row, std::uint32_t col, double value) {
    s_.set_number(row, col, value);
    wrote(col);
}
void EditedLogSheet::set_stored(std::uint32_t row, std::uint32_t col, const LogCell& value) {
    s_.set_stored(row, col, value);
    wrote(col);
}
// The kept width is not lowered here, so columns() may still count a last column that has just
// been cleared.
void EditedLogSheet::clear(std::uint32_t row, std::uint32_t col) {
    s_.clear(row, col);
}

namespace {

// The error_code overload reports a failed lookup as false instead of throwing, so callers treat
// such a path as a missing file.
bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

[[noreturn]] void throw_not_found(const fs::path& path) {
    throw Error("Excelファイルが見つかりません: " +
                fileio::path_text(fileio::absolute_normal(path)));
}

constexpr std::string_view DEFAULT_NEW_SHEET = "Sheet";

// Removes the blank sheet named "Sheet" beside the answer-log sheet.
void remove_default_sheet(xlsx::WorkbookEditor& book, std::string_view sheet_name);

// Steps 2 to 8 of the write into an open workbook; `sheet` is the answer-log
// sheet when it exists.
void write_into(xlsx::WorkbookEditor& book, xlsx::SheetEdit* sheet, std::string_view sheet_name,
                const WrongTable& table, int title_row, int data_start_row) {
    // Done on the sheet as it stands, before write_wrong_table() changes it. A sheet about to be
    // added has no rows to check.
    if (sheet != nullptr) check_key_row(EditedLogSheet(*sheet), sheet_name, data_start_row);
    if (sheet == nullptr) sheet = &book.add_sheet(sheet_name);
    EditedLogSheet target(*sheet);
    write_wrong_table(target, table, title_row, data_start_row);
    // Must follow add_sheet(): in a book that held only "Sheet", the name count would still be 1
    // and the blank sheet would stay.
    remove_default_sheet(book, sheet_name);
}

// Does nothing when "Sheet" is the only sheet or is the answer-log sheet itself, so the book is
// never left without sheets. The name is compared exactly, case included.
void remove_default_sheet(xlsx::WorkbookEditor& book, std::string_view sheet_name) {
    const auto& names = book.sheet_names();
    if (names.size() > 1 && sheet_name != DEFAULT_NEW_SHEET &&
        std::find(names.begin(), names.end(), DEFAULT_NEW_SHEET) != names.end()) {
        bool remove = false;
        try {
            const xlsx::SheetEdit* s = book.sheet(DEFAULT_NEW_SHEET);
            // A blank sheet that a formula, name or chart refers to stays:
            // removing it would break those references.
            remove =
                s != nullptr && s->is_blank_sheet() && !book.is_sheet_referenced(DEFAULT_NEW_SHEET);
        } catch (const Error&) {
            diag::swallowed(diag::Layer::workbook,
                            "checking whether the blank sheet is referenced");
            remove = false;  // a sheet we cannot read is never taken for blank
        }
        // Outside the try block, so an error during the removal itself reaches the caller instead
        // of being swallowed.
        if (remove) book.remove_sheet(DEFAULT_NEW_SHEET);
    }
}

}  // namespace

// Only a missing file is reported to the caller. An absent sheet and a failed read both give the
// normalized form of an empty table, so the result must not be taken as proof that the log holds
// nothing.
WrongTable read_wrong_all(const fs::path& path, std::string_view sheet_name, int wrong_start_row) {
    if (!file_exists(path)) throw_not_found(path);
    RawWrongTable raw;
    try {
        auto book = xlsx::WorkbookEditor::open(path);
        if (xlsx::SheetEdit* s = book.sheet(sheet_name)) {
            raw = read_raw_wrong_table(EditedLogSheet(*s), wrong_start_row);
        }
    } catch (const std::exception&) {
        diag::swallowed(diag::Layer::workbook, "reading the answer-log sheet");
        raw = {};  // an unreadable workbook or sheet reads as an empty log
    }
    // Runs for the empty table as well, so callers get the same normalized form on every path.
    return _normalize_wrong_df(raw);
}

void write_wrong_sheet(const fs::path& path, std::string_view sheet_name, const WrongTable& table,
                       int title_row, int data_start_row) {
    auto book = file_exists(path) ? xlsx::WorkbookEditor::open(path)
                                  : xlsx::WorkbookEditor::create_new(path);
    // An error from book.sheet() or write_into() leaves the function before save() is reached.
    write_into(book, book.sheet(sheet_name), sheet_name, table, title_row, data_start_row);
    book.save();
}

// Tries to change the existing sheet in place first. If there is no sheet, or upsert_in_place()
// returns false, the whole table is read, changed in memory and written back through write_into().
void upsert_answer_log(const fs::path& path, std::string_view sheet_name,
                       std::string_view source_sheet, std::string_view question_no,
                       std::string_view question, std::string_view answer, std::string_view subject,
                       bool is_ok, int wrong_start_row,
                       std::optional<std::chrono::system_clock::time_point> now) {
    if (!file_exists(path)) throw_not_found(path);
    // One open serves the read and the write, so the file written is the
    // file read (the editor refuses to replace it if it changed meanwhile).
    auto book = xlsx::WorkbookEditor::open(path);
    xlsx::SheetEdit* sheet = nullptr;
    // Unlike read_wrong_all(), a sheet that cannot be read stops the operation here. Going on with
    // an empty table would write over the records already in the log.
    try {
        sheet = book.sheet(sheet_name);
    } catch (const Error& e) {
        throw Error("回答シート「" + std::string(sheet_name) +
                    "」を読み込めないため、記録を失わないよう保存を中止しました（" + e.what() +
                    "）");
    }
    // Taken once, so the in-place attempt and the full rewrite record the same time.
    const std::string stamp = text::timestamp_text(now.value_or(std::chrono::system_clock::now()));
    if (sheet != nullptr) {
        EditedLogSheet log(*sheet);
        if (upsert_in_place(log, source_sheet, question_no, question, answer, subject, is_ok, stamp,
                            WRONG_TITLE_ROW, wrong_start_row)) {
            // This path bypasses write_into(), so it has to do the blank-sheet cleanup itself
            // before saving.
            remove_default_sheet(book, sheet_name);
            book.save();
            return;
        }
    }
    // Stays empty when the sheet does not exist; write_into() then adds the sheet. Otherwise the
    // same sheet is read again, which relies on a false return from upsert_in_place() having left
    // its records intact.
    WrongTable table;
    if (sheet != nullptr) {
        table = _normalize_wrong_df(read_raw_wrong_table(EditedLogSheet(*sheet), wrong_start_row));
    }
    upsert_record(table, source_sheet, question_no, question, answer, subject, is_ok, stamp);
    write_into(book, sheet, sheet_name, table, WRONG_TITLE_ROW, wrong_start_row);
    book.save();
}

}  // namespace rz::workbook
