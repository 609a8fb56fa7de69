#include "workbook/question_sheets.h"

#include <charconv>
#include <system_error>
#include <utility>

#include "diag/diag.h"
#include "fileio/fileio.h"
#include "text/text.h"
#include "workbook/card_store.h"
#include "xlsx/xlsx.h"

namespace rz::workbook {

namespace fs = std::filesystem;

namespace {

// Decodes the well-formed UTF-8 sequence of `len` bytes at `p`; nullopt when
// it is not one (the caller then takes the general path).
std::optional<char32_t> decode_at(const unsigned char* p, std::size_t len) {
    if (len == 1) return p[0] < 0x80 ? std::optional<char32_t>(p[0]) : std::nullopt;
    char32_t cp;
    if (len == 2 && (p[0] & 0xE0) == 0xC0) {
        cp = p[0] & 0x1F;
    } else if (len == 3 && (p[0] & 0xF0) == 0xE0) {
        cp = p[0] & 0x0F;
    } else if (len == 4 && (p[0] & 0xF8) == 0xF0) {
        cp = p[0] & 0x07;
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    return cp;
}

std::size_t lead_length(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 0;
}

// Whether the character starting at b[0] (or ending at b[n-1]) might be white
// space. ASCII above the blank never is; anything else is decoded.
bool may_be_white_at_front(const unsigned char* b, std::size_t n) {
    if (b[0] > 0x20 && b[0] < 0x80) return false;
    const std::size_t len = lead_length(b[0]);
    if (len == 0 || len > n) return true;
    const auto cp = decode_at(b, len);
    return !cp || text::is_white_space(*cp);
}

bool may_be_white_at_back(const unsigned char* b, std::size_t n) {
    if (b[n - 1] > 0x20 && b[n - 1] < 0x80) return false;
    std::size_t start = n - 1;
    while (start > 0 && n - start < 4 && (b[start] & 0xC0) == 0x80) --start;
    const auto cp = decode_at(b + start, n - start);
    return !cp || text::is_white_space(*cp);
}

std::string_view cell_at(std::span<const std::string_view> cells, std::size_t col) {
    return col < cells.size() ? cells[col] : std::string_view();
}

// A cell trimmed (a narrower view of the same text). Most cells need no
// trimming, so only the first and last characters are looked at before taking
// the general path; this keeps loading large sheets cheap. A character that
// does not decode cleanly also takes the general path, which owns the rules
// for malformed text.
std::string_view trimmed(std::string_view s) {
    if (s.empty()) return {};
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    if (!may_be_white_at_front(b, s.size()) && !may_be_white_at_back(b, s.size())) return s;
    return text::trim_view(s);
}

}  // namespace

namespace detail {

std::string_view next_list_piece(std::string_view& rest) {
    // Splitting first and trimming every piece also trims the cell as a whole.
    constexpr std::string_view kIdeographicComma = "、";
    while (!rest.empty()) {
        std::size_t end = 0;
        std::size_t sep = 0;
        for (; end < rest.size(); ++end) {
            if (rest[end] == ',') {
                sep = 1;
                break;
            }
            if (rest[end] == kIdeographicComma[0] &&
                rest.substr(end, kIdeographicComma.size()) == kIdeographicComma) {
                sep = kIdeographicComma.size();
                break;
            }
        }
        const std::string_view piece = trimmed(rest.substr(0, end));
        rest = end < rest.size() ? rest.substr(end + sep) : std::string_view();
        if (!piece.empty()) return piece;
    }
    return {};
}

}  // namespace detail

namespace {

// The most a sheet's claimed size counts for when sizing the deck (the claim
// comes from the file).
constexpr std::uint64_t kMaxSizeHint = std::uint64_t{256} << 20;

// Splits a list cell at "," and "、" into trimmed, non-empty pieces (views
// into `cell`), handed to `take` in order.
template <class Take>
void split_list_cell(std::string_view cell, Take&& take) {
    for (std::string_view piece = detail::next_list_piece(cell); !piece.empty();
         piece = detail::next_list_piece(cell)) {
        take(piece);
    }
}

// Fills `card` from a row's cells. A cell whose `stored` flag is set is
// already in the deck's store and is viewed; any other text is copied into
// `store` (only the part that survives trimming).
class CardBuilder {
  public:
    explicit CardBuilder(detail::CardStore& store) : store_(store) {}

    void fill(Card& card, std::span<const std::string_view> cells,
              std::span<const std::uint8_t> stored, std::size_t ordinal) {
        cells_ = cells;
        stored_ = stored;
        card.question_no = field(COL_QUESTION_NO);
        card.question_no_is_ordinal = card.question_no.empty();
        if (card.question_no_is_ordinal) {
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, ordinal);
            card.question_no =
                Text::make(store_.text.store(std::string_view(buf, r.ptr)), store_.text);
        }
        card.question = field(COL_QUESTION);
        card.answer = field(COL_ANSWER);
        card.question_image_path = field(COL_QUESTION_IMAGE);
        card.answer_image_path = field(COL_ANSWER_IMAGE);
        card.explanation = field(COL_EXPLANATION);
        card.mnemonic = field(COL_MNEMONIC);
        card.subject = field(COL_SUBJECT);
        card.tags = list(COL_TAGS);
        card.keywords = list(COL_KEYWORDS);
    }

  private:
    bool in_store(std::size_t col) const { return col < stored_.size() && stored_[col] != 0; }

    Text field(std::size_t col) {
        const std::string_view t = trimmed(cell_at(cells_, col));
        return Text::make(in_store(col) ? t : store_.text.store(t), store_.text);
    }

    // The list keeps the trimmed cell; its items are found when read.
    TextList list(std::size_t col) {
        std::string_view cell = trimmed(cell_at(cells_, col));
        if (cell.empty()) return {};
        if (!in_store(col)) {
            // Copied only if it holds an item.
            std::string_view rest = cell;
            if (detail::next_list_piece(rest).empty()) return {};
            cell = store_.text.store(cell);
        }
        return TextList::from_cell(cell, store_.text);
    }

    detail::CardStore& store_;
    std::span<const std::string_view> cells_;
    std::span<const std::uint8_t> stored_;
};

bool starts_with_data_prefix(std::string_view name) {
    return name.starts_with(DATA_SHEET_PREFIX);
}

bool file_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// "0", "１２": Unicode decimal digits only, no sign or separator.
std::optional<std::size_t> digits_only_position(std::string_view s) {
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (c == '+' || c == '-' || c == '_') return std::nullopt;
    }
    const auto number = text::parse_whole_number(s);
    if (!number) return std::nullopt;
    const auto value = number->to_int64();
    if (!value || *value < 0) return std::nullopt;
    return static_cast<std::size_t>(*value);
}

// The workbook's sheet names; absent when it is missing or cannot be read.
std::optional<std::vector<std::string>> read_sheet_names(const fs::path& path) {
    if (!file_exists(path)) return std::nullopt;
    try {
        return xlsx::Workbook::open(path).sheet_names();
    } catch (...) {
        diag::swallowed(diag::Layer::workbook, "reading the sheet names");
        return std::nullopt;
    }
}

std::vector<std::string> question_sheets_of(const std::vector<std::string>& names,
                                            std::string_view answer_log_sheet) {
    std::vector<std::string> sheets;
    const std::string log_key = sheet_key(answer_log_sheet);
    for (const auto& raw : names) {
        std::string name = text::trim(raw);
        if (starts_with_data_prefix(name)) continue;
        if (sheet_key(name) == log_key) continue;
        sheets.push_back(std::move(name));
    }
    return sheets;
}

std::string sheet_selected(const std::optional<std::vector<std::string>>& names,
                           std::optional<std::string_view> sheet_arg) {
    const std::string unchanged = sheet_arg ? std::string(*sheet_arg) : std::string("sheet0");
    if (!names) return unchanged;
    if (names->empty()) return sheet_arg ? std::string(*sheet_arg) : std::string();
    if (!sheet_arg) return names->front();

    const std::string s = text::trim(*sheet_arg);
    if (s.empty() || s == "0" || text::to_lower(s) == "sheet0") return names->front();
    if (const auto pos = digits_only_position(s)) {
        if (*pos < names->size()) return (*names)[*pos];
    }
    for (const auto& name : *names) {
        if (name == s) return s;
    }
    return unchanged;
}

}  // namespace

std::string sheet_key(std::optional<std::string_view> name) {
    return text::sheet_key(name);
}

std::vector<std::string> list_question_sheets(const fs::path& path,
                                              std::string_view answer_log_sheet) {
    // The sheet chooser falls back to the current sheet; nothing to report.
    try {
        const auto names = read_sheet_names(path);
        return names ? question_sheets_of(*names, answer_log_sheet) : std::vector<std::string>();
    } catch (...) {
        diag::swallowed(diag::Layer::workbook, "listing the question sheets");
        return {};
    }
}

std::string resolve_sheet_name(const fs::path& path, std::optional<std::string_view> sheet_arg) {
    return sheet_selected(read_sheet_names(path), sheet_arg);
}

std::vector<std::string> question_sheets_among(const std::vector<std::string>& sheet_names,
                                               std::string_view answer_log_sheet) {
    return question_sheets_of(sheet_names, answer_log_sheet);
}

StartSheets resolve_start_sheets(const fs::path& path, std::optional<std::string_view> sheet_arg,
                                 std::string_view answer_log_sheet) {
    const auto names = read_sheet_names(path);
    StartSheets out;
    out.sheet = sheet_selected(names, sheet_arg);
    if (names) out.question_sheets = question_sheets_of(*names, answer_log_sheet);
    return out;
}

CardList load_cards(const fs::path& path, std::string_view sheet, int data_start_row) {
    if (!file_exists(path)) {
        throw Error("Excelファイルが見つかりません: " +
                    fileio::path_text(fileio::absolute_normal(path)));
    }
    return load_cards(xlsx::Workbook::open(path), sheet, data_start_row);
}

CardList load_cards(const xlsx::Workbook& book, std::string_view sheet, int data_start_row) {
    const auto first_row = static_cast<std::uint32_t>(std::max(2, data_start_row));

    // Sized from the sheet's XML, so that a large deck's records go straight
    // into large pages: a row of shared-string cells takes a few hundred
    // bytes of XML and about a quarter of that in the store.
    const std::uint64_t xml = std::min<std::uint64_t>(book.sheet_size_hint(sheet), kMaxSizeHint);
    auto store = std::make_shared<detail::CardStore>(static_cast<std::size_t>(xml / 4));
    const Text sheet_name = Text::make(store->text.store(sheet), store->text);
    CardBuilder builder(*store);
    CardList cards;
    cards.reserve(static_cast<std::size_t>(xml / 256));
    std::size_t ordinal = 0;
    const bool found = book.for_each_row(sheet, MIN_CARD_COLUMNS, [&](const xlsx::Row& row) {
        if (row.number < first_row || !row.has_value) return;
        ++ordinal;
        // The question decides whether the row is a card at all; test it
        // before building the rest.
        if (text::is_blank(cell_at(row.cells, COL_QUESTION))) return;
        Card& card = store->new_card();
        builder.fill(card, row.cells, row.stored, ordinal);
        card.source_sheet = sheet_name;
        cards.emplace_back(store, &card);
    });
    if (!found) throw Error("Worksheet named '" + std::string(sheet) + "' not found");
    store->shared = book.string_store();
    store->text.release_unused();
    return cards;
}

CardPtr extract_question_row(std::span<const std::string_view> cells, std::size_t ordinal) {
    auto store = std::make_shared<detail::CardStore>();
    Card& card = store->new_card();
    CardBuilder(*store).fill(card, cells, {}, ordinal);
    return CardPtr(store, &card);
}

CardPtr extract_question_row(std::span<const std::string> cells, std::size_t ordinal) {
    const std::vector<std::string_view> views(cells.begin(), cells.end());
    return extract_question_row(std::span<const std::string_view>(views), ordinal);
}

std::vector<std::string> parse_list_cell(std::string_view cell) {
    std::vector<std::string> items;
    split_list_cell(cell, [&](std::string_view item) { items.emplace_back(item); });
    return items;
}

}  // namespace rz::workbook
