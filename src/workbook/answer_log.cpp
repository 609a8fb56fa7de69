#include "workbook/answer_log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "diag/diag.h"
#include "fileio/error.h"
#include "text/text.h"
#include "workbook/question_sheets.h"

namespace rz::workbook {

namespace fs = std::filesystem;

namespace {

enum Field : std::size_t {
    F_SOURCE_SHEET,
    F_QUESTION_NO,
    F_JUDGE,
    F_QUESTION,
    F_ANSWER,
    F_SUBJECT,
    F_MISTAKES,
    F_CONSECUTIVE_OK,
    F_LAST_MISS,
    F_LAST_OK,
    FIELD_COUNT
};
static_assert(FIELD_COUNT == WRONG_COLUMNS.size());

constexpr std::string_view OLD_QUESTION_NO_KEY = "no";
constexpr std::uint32_t KEY_ROW = 1;
// The most rows a worksheet can have.
constexpr std::int64_t MAX_SHEET_ROWS = 1048576;
// Counts stay exact as the numbers a cell stores (doubles).
constexpr std::int64_t MAX_COUNT = std::int64_t{1} << 53;

bool is_known_key(std::string_view key) {
    if (key == OLD_QUESTION_NO_KEY) return true;
    return std::find(WRONG_COLUMNS.begin(), WRONG_COLUMNS.end(), key) != WRONG_COLUMNS.end();
}

bool holds_value(const LogCell& c) {
    return c.kind != xlsx::CellKind::empty;
}

// Leftmost column whose key is exactly `key`.
std::optional<std::size_t> find_key(const std::vector<std::string>& keys, std::string_view key) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) return i;
    }
    return std::nullopt;
}

std::string normalize_judge(std::string_view cell) {
    std::string v = text::trim(cell);
    if (v == "〇" || v == "o" || v == "O") return std::string(VERDICT_OK);
    if (v == "x" || v == "X" || v == "✕" || v == "✖") return std::string(VERDICT_NG);
    return v;
}

std::string infer_judge(const LogCell& last_miss, const LogCell& last_ok) {
    const std::string miss = text::trim(cell_text(last_miss));
    const std::string ok = text::trim(cell_text(last_ok));
    if (!ok.empty() && miss.empty()) return std::string(VERDICT_OK);
    if (ok.empty() && !miss.empty()) return std::string(VERDICT_NG);
    if (!ok.empty() && !miss.empty()) {
        return std::string(ok >= miss ? VERDICT_OK : VERDICT_NG);
    }
    return {};
}

// A decimal number in the usual notation ("2", "-3.7", "1e3", "+.5"); no
// infinities or NaN.
std::optional<double> parse_decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    double v = 0;
    const auto [end, ec] =
        std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::int64_t clamp_count(double v) {
    if (!std::isfinite(v)) return 0;
    v = std::trunc(v);
    if (v >= static_cast<double>(MAX_COUNT)) return MAX_COUNT;
    if (v <= -static_cast<double>(MAX_COUNT)) return -MAX_COUNT;
    return static_cast<std::int64_t>(v);
}

std::int64_t add_one(std::int64_t v) {
    return v >= MAX_COUNT ? MAX_COUNT : v + 1;
}

}  // namespace

LogCell text_cell(std::string_view text) {
    LogCell c;
    c.kind = text.empty() ? xlsx::CellKind::empty : xlsx::CellKind::text;
    c.text = std::string(text);
    return c;
}

bool LogSheet::has_formula(std::uint32_t row, std::uint32_t col) const {
    return cell(row, col).has_formula;
}

bool LogSheet::holds_text(std::uint32_t row, std::uint32_t col, std::string_view text) const {
    const LogCell now = cell(row, col);
    return !now.has_formula && now.kind == xlsx::CellKind::text && now.text == text;
}

void LogSheet::for_each_row(std::uint32_t first, std::uint32_t last,
                            const std::function<bool(std::uint32_t, const LogRow&)>& visit) const {
    class SheetRow final : public LogRow {
      public:
        SheetRow(const LogSheet& sheet, std::uint32_t row) : sheet_(sheet), row_(row) {}
        LogCell cell(std::uint32_t col) const override { return sheet_.cell(row_, col); }
        bool holds_text(std::uint32_t col, std::string_view text) const override {
            return sheet_.holds_text(row_, col, text);
        }
        bool has_formula(std::uint32_t col) const override { return sheet_.has_formula(row_, col); }
        bool any_formula() const override {
            const auto cols = sheet_.columns_in_row(row_);
            return std::any_of(cols.begin(), cols.end(),
                               [&](std::uint32_t c) { return sheet_.has_formula(row_, c); });
        }

      private:
        const LogSheet& sheet_;
        std::uint32_t row_;
    };
    for (std::uint32_t r = first; r <= last && r >= first; ++r) {
        if (!visit(r, SheetRow(*this, r))) return;
    }
}

std::int64_t read_count(const LogCell& cell) {
    switch (cell.kind) {
        case xlsx::CellKind::number: {
            const std::string_view lexical = cell.raw.empty() ? cell.text : cell.raw;
            if (const auto v = parse_decimal(text::trim_view(lexical))) return clamp_count(*v);
            return 0;
        }
        case xlsx::CellKind::text: {
            const std::string_view t = text::trim_view(cell.text);
            if (t.empty()) return 0;
            if (const auto whole = text::parse_whole_number(t)) {
                if (const auto v = whole->to_int64()) {
                    return std::clamp<std::int64_t>(*v, -MAX_COUNT, MAX_COUNT);
                }
                return whole->negative ? -MAX_COUNT : MAX_COUNT;
            }
            if (const auto v = parse_decimal(t)) return clamp_count(*v);
            return 0;
        }
        default:
            return 0;  // empty, a date, a boolean or an error is no count
    }
}

WrongTable _normalize_wrong_df(RawWrongTable raw) {
    std::array<std::optional<std::size_t>, FIELD_COUNT> col{};
    for (std::size_t f = 0; f < FIELD_COUNT; ++f) col[f] = find_key(raw.keys, WRONG_COLUMNS[f]);
    if (!col[F_QUESTION_NO]) col[F_QUESTION_NO] = find_key(raw.keys, OLD_QUESTION_NO_KEY);

    static const LogCell kEmpty;
    auto at = [&](const std::vector<LogCell>& row, Field f) -> const LogCell& {
        if (!col[f] || *col[f] >= row.size()) return kEmpty;
        return row[*col[f]];
    };
    // The fields left as read are taken over from the raw row (each column is
    // taken by one field at most, so nothing is read after it was moved).
    auto take = [&](std::vector<LogCell>& row, Field f) -> LogCell {
        if (!col[f] || *col[f] >= row.size()) return {};
        return std::move(row[*col[f]]);
    };

    bool judge_has_value = false;
    for (const auto& row : raw.rows) {
        if (holds_value(at(row, F_JUDGE))) {
            judge_has_value = true;
            break;
        }
    }

    WrongTable table;
    table.reserve(raw.rows.size());
    for (auto& row : raw.rows) {
        WrongRecord& r = table.emplace_back();
        r.source_sheet = text::trim(cell_text(at(row, F_SOURCE_SHEET)));
        r.question_no = text::trim(cell_text(at(row, F_QUESTION_NO)));
        r.mistakes = read_count(at(row, F_MISTAKES));
        r.consecutive_ok = read_count(at(row, F_CONSECUTIVE_OK));
        r.question = take(row, F_QUESTION);
        r.answer = take(row, F_ANSWER);
        r.subject = take(row, F_SUBJECT);
        r.last_miss = take(row, F_LAST_MISS);
        r.last_ok = take(row, F_LAST_OK);
        r.judge = judge_has_value ? normalize_judge(cell_text(at(row, F_JUDGE)))
                                  : infer_judge(r.last_miss, r.last_ok);
    }
    return table;
}

std::size_t upsert_record(WrongTable& table, std::string_view source_sheet,
                          std::string_view question_no, std::string_view question,
                          std::string_view answer, std::string_view subject, bool is_ok,
                          std::string_view now) {
    std::string src = text::trim(source_sheet);
    std::string qno = text::trim(question_no);
    if (src.empty()) throw Error("source_sheet が空です（保存できません）");
    if (qno.empty()) throw Error("question_no が空です（保存できません）");

    const std::string key = sheet_key(src);
    const auto found = std::find_if(table.begin(), table.end(), [&](const WrongRecord& r) {
        return r.question_no == qno && sheet_key(r.source_sheet) == key;
    });

    WrongRecord& r = found != table.end() ? *found : table.emplace_back();
    const bool is_new = found == table.end();
    r.source_sheet = std::move(src);
    r.question_no = std::move(qno);
    r.question = text_cell(question);
    r.answer = text_cell(answer);
    r.subject = text_cell(subject);
    if (is_ok) {
        r.judge = std::string(VERDICT_OK);
        r.consecutive_ok = is_new ? 1 : add_one(r.consecutive_ok);
        r.last_ok = text_cell(now);
    } else {
        r.judge = std::string(VERDICT_NG);
        r.mistakes = is_new ? 1 : add_one(r.mistakes);
        r.consecutive_ok = 0;
        r.last_miss = text_cell(now);
    }
    return static_cast<std::size_t>(&r - table.data());
}

int effective_start_row(int wrong_start_row) {
    return std::max(2, wrong_start_row);
}

namespace {

// The last row from `first` down holding a value: trailing rows that hold
// only formatting are no records. Below `first` when there is none.
std::uint32_t last_record_row(const LogSheet& sheet, std::uint32_t first) {
    std::uint32_t last = sheet.last_row();
    for (; last >= first; --last) {
        const auto used = sheet.columns_in_row(last);
        if (std::any_of(used.begin(), used.end(),
                        [&](std::uint32_t c) { return holds_value(sheet.cell(last, c)); }))
            break;
    }
    return last;
}

}  // namespace

RawWrongTable read_raw_wrong_table(const LogSheet& sheet, int wrong_start_row) {
    RawWrongTable raw;
    std::vector<std::uint32_t> cols;
    for (const std::uint32_t c : sheet.columns_in_row(KEY_ROW)) {
        LogCell key = sheet.cell(KEY_ROW, c);
        if (!is_known_key(key.text)) continue;
        cols.push_back(c);
        raw.keys.push_back(std::move(key.text));
    }

    const auto first = static_cast<std::uint32_t>(effective_start_row(wrong_start_row));
    const std::uint32_t last = last_record_row(sheet, first);
    if (last < first) return raw;

    raw.rows.reserve(last - first + 1);
    for (std::uint32_t r = first; r <= last; ++r) {
        auto& row = raw.rows.emplace_back();
        row.reserve(cols.size());
        for (const std::uint32_t c : cols) row.push_back(sheet.cell(r, c));
    }
    return raw;
}

void check_key_row(const LogSheet& sheet, std::string_view sheet_name, int data_start_row) {
    for (const std::uint32_t c : sheet.columns_in_row(KEY_ROW)) {
        if (is_known_key(sheet.cell(KEY_ROW, c).text)) return;
    }
    const auto first = static_cast<std::uint32_t>(effective_start_row(data_start_row));
    for (std::uint32_t r = first; r <= sheet.last_row(); ++r) {
        for (const std::uint32_t c : sheet.columns_in_row(r)) {
            const LogCell v = sheet.cell(r, c);
            if (!holds_value(v) && !v.has_formula) continue;
            throw Error("回答シート「" + std::string(sheet_name) +
                        "」の1行目に項目名（source_sheet、question_no など）が見つからないため、"
                        "記録を失わないよう保存を中止しました。ブックは変更されていません。1行目"
                        "に項目名を戻してから保存してください");
        }
    }
}

namespace {

// Writes only where the cell does not already hold the wanted value, so an
// unchanged record leaves its cells (and their storage) as they are.
class CellWriter {
  public:
    explicit CellWriter(LogSheet& sheet) : sheet_(sheet) {}

    void text(std::uint32_t row, std::uint32_t col, std::string_view value) {
        if (value.empty()) return clear(row, col);
        if (sheet_.holds_text(row, col, value)) return;
        sheet_.set_text(row, col, value);
    }

    void count(std::uint32_t row, std::uint32_t col, std::int64_t value) {
        const LogCell now = sheet_.cell(row, col);
        if (!now.has_formula && now.kind == xlsx::CellKind::number &&
            now.text == std::to_string(value))
            return;
        sheet_.set_number(row, col, static_cast<double>(value));
    }

    void stored(std::uint32_t row, std::uint32_t col, const LogCell& value) {
        if (!holds_value(value)) return clear(row, col);
        if (value.kind == xlsx::CellKind::text) return text(row, col, value.text);
        const LogCell now = sheet_.cell(row, col);
        if (!now.has_formula && now.kind == value.kind && now.raw == value.raw &&
            now.text == value.text)
            return;
        LogCell plain = value;
        plain.has_formula = false;  // the value as read, never the formula behind it
        sheet_.set_stored(row, col, plain);
    }

    void clear(std::uint32_t row, std::uint32_t col) {
        const LogCell now = sheet_.cell(row, col);
        if (holds_value(now) || now.has_formula) sheet_.clear(row, col);
    }

  private:
    LogSheet& sheet_;
};

// The titles to keep, read before row 1 is rewritten: for each key, the title
// standing in the title row of the rightmost column whose row-1 text is that
// key after trimming, else of the key's own column. A title thus follows its
// key to the key's column in the current layout.
std::array<LogCell, FIELD_COUNT> remember_titles(const LogSheet& sheet, std::uint32_t title_row) {
    std::array<LogCell, FIELD_COUNT> titles{};
    std::array<std::uint32_t, FIELD_COUNT> source{};
    for (std::size_t f = 0; f < FIELD_COUNT; ++f) source[f] = static_cast<std::uint32_t>(f);
    for (const std::uint32_t c : sheet.columns_in_row(KEY_ROW)) {
        const LogCell key = sheet.cell(KEY_ROW, c);
        if (key.kind != xlsx::CellKind::text) continue;
        const std::string_view k = text::trim_view(key.text);
        for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
            if (k == WRONG_COLUMNS[f]) source[f] = c;  // ascending: the rightmost wins
        }
    }
    for (std::size_t f = 0; f < FIELD_COUNT; ++f) titles[f] = sheet.cell(title_row, source[f]);
    return titles;
}

}  // namespace

namespace {

// Checks the table fits the sheet and writes its keys and titles; returns
// the first record row.
std::uint32_t write_head(LogSheet& sheet, std::size_t records, int title_row, int data_start_row) {
    const auto start = static_cast<std::uint32_t>(effective_start_row(data_start_row));
    if (static_cast<std::int64_t>(start) + static_cast<std::int64_t>(records) - 1 > MAX_SHEET_ROWS)
        throw Error("回答シートの行数がExcelの上限を超えるため保存できません");
    // With records starting at row 2 (or a title row that is not above the
    // records) there is no title row: the records would overwrite it.
    const bool has_title_row = title_row >= 2 && static_cast<std::uint32_t>(title_row) < start;
    const auto trow = static_cast<std::uint32_t>(has_title_row ? title_row : 0);

    std::array<LogCell, FIELD_COUNT> titles{};
    if (has_title_row) {
        try {
            titles = remember_titles(sheet, trow);
        } catch (...) {
            diag::swallowed(diag::Layer::workbook, "reading the answer-log titles");
            titles = {};  // unreadable titles fall back to the default ones
        }
    }

    CellWriter w(sheet);
    for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
        w.text(KEY_ROW, static_cast<std::uint32_t>(f), WRONG_COLUMNS[f]);
    }
    if (has_title_row) {
        for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
            const auto c = static_cast<std::uint32_t>(f);
            if (!text::is_blank(cell_text(titles[f]))) {
                w.stored(trow, c, titles[f]);
            } else {
                w.text(trow, c, WRONG_TITLES_JA[f]);
            }
        }
    }
    return start;
}

void write_record(CellWriter& w, std::uint32_t r, const WrongRecord& rec) {
    w.text(r, F_SOURCE_SHEET, rec.source_sheet);
    w.text(r, F_QUESTION_NO, rec.question_no);
    w.text(r, F_JUDGE, rec.judge);
    w.stored(r, F_QUESTION, rec.question);
    w.stored(r, F_ANSWER, rec.answer);
    w.stored(r, F_SUBJECT, rec.subject);
    w.count(r, F_MISTAKES, rec.mistakes);
    w.count(r, F_CONSECUTIVE_OK, rec.consecutive_ok);
    w.stored(r, F_LAST_MISS, rec.last_miss);
    w.stored(r, F_LAST_OK, rec.last_ok);
}

// Whether CellWriter::text(value) leaves the cell as it is.
bool holds_as_text(const LogCell& c, std::string_view value) {
    if (value.empty()) return !holds_value(c) && !c.has_formula;
    return !c.has_formula && c.kind == xlsx::CellKind::text && c.text == value;
}

// Whether CellWriter::count(read_count(c)) leaves the cell as it is.
bool holds_own_count(const LogCell& c) {
    return !c.has_formula && c.kind == xlsx::CellKind::number &&
           c.text == std::to_string(read_count(c));
}

// Whether a number stored as `raw` reads as a count whose text is `raw`
// again: digits without a leading zero, '-' only before a digit other than a
// lone zero, at most 15 digits (exact as a double, far below MAX_COUNT).
bool is_own_count_text(std::string_view raw) {
    const bool negative = !raw.empty() && raw.front() == '-';
    if (negative) raw.remove_prefix(1);
    if (raw.empty() || raw.size() > 15 || (raw.size() > 1 && raw.front() == '0')) return false;
    if (negative && raw == "0") return false;
    return std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// holds_own_count of the row's cell in `col`, which is read only when its
// stored value does not tell.
bool holds_own_count(const LogRow& row, std::uint32_t col) {
    if (const auto raw = row.plain_number(col); raw && is_own_count_text(*raw)) return true;
    return holds_own_count(row.cell(col));
}

// The trimmed text of the row's cell in `col` when CellWriter::text of it
// leaves the cell as it is (holds_as_text), else nullopt. The view is into
// the sheet or into `buffer`.
std::optional<std::string_view> own_trimmed_text(const LogRow& row, std::uint32_t col,
                                                 std::string& buffer) {
    if (const auto plain = row.plain_text(col)) {
        // A text (or empty) value without a formula: it holds its trimmed
        // text when trimming leaves it as it is.
        if (text::trim_view(*plain).size() != plain->size()) return std::nullopt;
        return plain;
    }
    const LogCell c = row.cell(col);
    buffer.assign(text::trim_view(cell_text(c)));
    if (!holds_as_text(c, buffer)) return std::nullopt;
    return std::string_view(buffer);
}

}  // namespace

void write_wrong_table(LogSheet& sheet, const WrongTable& table, int title_row,
                       int data_start_row) {
    const std::uint32_t start = write_head(sheet, table.size(), title_row, data_start_row);
    CellWriter w(sheet);
    const std::uint32_t last_row = std::max<std::uint32_t>(
        sheet.last_row(), start + static_cast<std::uint32_t>(table.size()) - 1);
    // Only a sheet with cells beyond J needs each record row searched for them.
    const bool wider = sheet.last_column() > FIELD_COUNT;
    for (std::uint32_t r = start; r <= last_row; ++r) {
        const std::size_t i = r - start;
        std::uint32_t first_free = 0;  // columns from here on only lose their values
        if (i < table.size()) {
            write_record(w, r, table[i]);
            first_free = FIELD_COUNT;
            if (!wider) continue;
        }
        for (const std::uint32_t c : sheet.columns_in_row(r)) {
            if (c >= first_free) w.clear(r, c);
        }
    }
}

bool upsert_in_place(LogSheet& sheet, std::string_view source_sheet, std::string_view question_no,
                     std::string_view question, std::string_view answer, std::string_view subject,
                     bool is_ok, std::string_view now, int title_row, int data_start_row) {
    const std::string src = text::trim(source_sheet);
    const std::string qno = text::trim(question_no);
    if (src.empty() || qno.empty()) return false;  // the whole path gives the error
    // The current layout: every column is its field's, nothing else is read.
    if (sheet.last_column() > FIELD_COUNT) return false;
    for (std::size_t f = 0; f < FIELD_COUNT; ++f) {
        if (!sheet.holds_text(KEY_ROW, static_cast<std::uint32_t>(f), WRONG_COLUMNS[f]))
            return false;
    }
    const auto first = static_cast<std::uint32_t>(effective_start_row(data_start_row));
    const std::uint32_t last = last_record_row(sheet, first);
    // Rows below the records hold formatting only; a formula there would be
    // cleared.
    for (std::uint32_t r = std::max(first, last + 1); r <= sheet.last_row(); ++r) {
        for (const std::uint32_t c : sheet.columns_in_row(r)) {
            if (sheet.has_formula(r, c)) return false;
        }
    }

    const std::string key = sheet_key(src);
    std::optional<std::uint32_t> found;
    bool judge_has_value = false;
    bool as_written = true;
    // Most rows repeat the sheet name of the row above and hold one of the
    // two verdicts: those are compared in place rather than read.
    std::string_view s_trim;
    std::string s_buffer, q_buffer;
    sheet.for_each_row(first, last, [&](std::uint32_t r, const LogRow& row) {
        if (s_trim.empty() || !row.holds_text(F_SOURCE_SHEET, s_trim)) {
            const auto s = own_trimmed_text(row, F_SOURCE_SHEET, s_buffer);
            if (!s) return as_written = false;
            s_trim = *s;
        }
        const auto q = own_trimmed_text(row, F_QUESTION_NO, q_buffer);
        if (!q) return as_written = false;
        const auto j = row.plain_text(F_JUDGE);
        if (j ? (*j == VERDICT_OK || *j == VERDICT_NG)
              : (row.holds_text(F_JUDGE, VERDICT_OK) || row.holds_text(F_JUDGE, VERDICT_NG))) {
            judge_has_value = true;
        } else {
            const LogCell jc = row.cell(F_JUDGE);
            judge_has_value = judge_has_value || holds_value(jc);
            if (!holds_as_text(jc, normalize_judge(cell_text(jc)))) return as_written = false;
        }
        if (!holds_own_count(row, F_MISTAKES) || !holds_own_count(row, F_CONSECUTIVE_OK))
            return as_written = false;
        // A to C, G and H hold no formula (as checked above) and nothing lies
        // beyond J: a formula left is in a field left as read, whose value
        // would replace it.
        if (row.any_formula()) return as_written = false;
        if (!found && *q == qno && sheet_key(s_trim) == key) found = r;
        return true;
    });
    if (!as_written) return false;
    // An empty judge column is inferred from the dates in every row.
    if (last >= first && !judge_has_value) return false;

    const std::size_t records = last >= first ? last - first + 1 : 0;
    WrongTable one;
    std::uint32_t row = static_cast<std::uint32_t>(first + records);
    if (found) {
        row = *found;
        RawWrongTable raw;
        raw.keys.assign(WRONG_COLUMNS.begin(), WRONG_COLUMNS.end());
        auto& cells = raw.rows.emplace_back();
        for (std::uint32_t c = 0; c < FIELD_COUNT; ++c) cells.push_back(sheet.cell(row, c));
        one = _normalize_wrong_df(std::move(raw));
    }
    upsert_record(one, src, qno, question, answer, subject, is_ok, now);
    write_head(sheet, found ? records : records + 1, title_row, data_start_row);
    CellWriter w(sheet);
    write_record(w, row, one.front());
    return true;
}

}  // namespace rz::workbook
