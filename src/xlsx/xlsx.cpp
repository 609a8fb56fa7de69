#include "xlsx/xlsx.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "fileio/fileio.h"
#include "store/packed_view.h"
#include "xlsx/book_structure.h"
#include "xlsx/cell_ref.h"
#include "xlsx/cell_text.h"
#include "xlsx/editor_xml.h"
#include "xlsx/package.h"
#include "xlsx/xml_scanner.h"

namespace rz::xlsx {

using detail::ByteSource;
using detail::DateKind;
using detail::excerpt;
using detail::is_main;
using detail::kMaxColumns;
using detail::kMaxRows;
using detail::Ns;
using detail::parse_cell_ref;
using detail::RefResult;
using detail::trim_xml_space;
using detail::XmlScanner;

namespace {

constexpr std::size_t kMaxToken = std::size_t{64} << 20;

// Decimal digits only, no sign; false when empty, not digits, or above `max`.
bool parse_uint(std::string_view s, std::uint64_t max, std::uint64_t& v) {
    s = trim_xml_space(s);
    if (s.empty()) return false;
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > max) return false;
    }
    return true;
}

// Thrown inside the shared-strings reader when the sheet read ended early.
struct StopReading {};

// The texts of the shared-strings part. One thread fills it, possibly while
// a sheet is read on another: a published entry never moves, so readers take
// it without a lock and wait only for entries that are not there yet.
//
// Why these memory orders are enough: an entry, its slab pointer and its text
// are written before the release store of `published_` that covers them, and
// a reader touches entry i only after an acquire load of `published_` above
// i, so it sees them whole. The wake-up of a waiting reader is allowed to be
// late: the writer's relaxed look at `waiting_` may miss a reader that is
// just going to sleep, but that reader then wakes at the next batch (which
// looks again) or at finish(), which always notifies under the mutex after
// its last store. Nothing but the wake-up depends on `waiting_` and `stop_`.
class SharedStrings {
  public:
    // `budget`: the most memory the table may take (its text and one entry
    // per string); a part that needs more is refused.
    SharedStrings(std::size_t max_items, std::size_t expected_bytes, std::size_t budget)
        : slabs_(max_items / kSlab + 1),
          budget_(budget),
          dir_(std::make_unique<store::PackedView*[]>(slabs_)),
          text_(std::make_shared<store::TextArena>(std::min(expected_bytes, budget))),
          // An entry of the part is rarely under 64 bytes of XML: room for
          // that many entries is asked for up front, so that the entries take
          // a few large pages rather than thousands of small ones.
          entries_(std::min(expected_bytes, budget) / 64 * sizeof(store::PackedView)) {}

    // Writer side.
    void add(std::string_view s) {
        const std::size_t n = count_;
        if (n / kSlab >= slabs_) throw detail::XmlError("共有文字列の数が多すぎます");
        taken_ += sizeof(store::PackedView) + s.size();
        if (taken_ > budget_) {
            throw detail::XmlError("共有文字列が多すぎます。読み込むには " +
                                   std::to_string(budget_ >> 20) + " MiB を超えるメモリが必要です");
        }
        if (n % kSlab == 0) {
            dir_[n / kSlab] = reinterpret_cast<store::PackedView*>(
                entries_.allocate(kSlab * sizeof(store::PackedView), alignof(store::PackedView)));
        }
        new (dir_[n / kSlab] + n % kSlab)
            store::PackedView(store::pack_view(text_->store(s), *text_));
        count_ = n + 1;
        // Entries are published in batches: a count the reader polls for
        // every cell must not change (and move between cores) every entry.
        if (count_ % kBatch == 0) {
            published_.store(count_, std::memory_order_release);
            if (stop_.load(std::memory_order_relaxed)) throw StopReading{};
            if (waiting_.load(std::memory_order_relaxed) != 0) {
                std::lock_guard lock(mutex_);
                changed_.notify_all();
            }
        }
    }
    // Ends the writing: complete when `error` is null and no stop was asked.
    void finish(std::exception_ptr error) {
        // Only pages past the last entry go: readers never look there.
        if (!error) text_->release_unused();
        published_.store(count_, std::memory_order_release);
        std::lock_guard lock(mutex_);
        done_ = true;
        error_ = std::move(error);
        complete_ = !error_ && !stop_.load();
        changed_.notify_all();
    }
    void request_stop() { stop_.store(true); }

    // Reader side: entry i, waiting for it while the part is still being
    // read. False when the part has no entry i; rethrows the writer's failure.
    bool get(std::size_t i, std::string_view& out) {
        const std::size_t published = published_.load(std::memory_order_acquire);
        if (i < published) {
            out = store::unpack_view(dir_[i / kSlab][i % kSlab]);
            // The writer's core wrote these last. Strings are mostly met in
            // the table's order, so the entry a few cells on is fetched
            // ahead, and so is the text, which the row's reader looks at next.
            if (i + kAhead < published)
                __builtin_prefetch(&dir_[(i + kAhead) / kSlab][(i + kAhead) % kSlab]);
            if (!out.empty()) {
                __builtin_prefetch(out.data());
                __builtin_prefetch(out.data() + out.size() - 1);
            }
            return true;
        }
        std::unique_lock lock(mutex_);
        waiting_.fetch_add(1);
        changed_.wait(lock,
                      [&] { return done_ || i < published_.load(std::memory_order_acquire); });
        waiting_.fetch_sub(1);
        if (i < published_.load(std::memory_order_acquire)) {
            out = store::unpack_view(dir_[i / kSlab][i % kSlab]);
            return true;
        }
        if (error_) std::rethrow_exception(error_);
        return false;
    }
    std::size_t size() const { return published_.load(std::memory_order_acquire); }
    // The text of the entries; complete after finish().
    std::shared_ptr<const store::TextArena> text() const { return text_; }
    // After finish(): whether every entry was read, and the failure if any.
    bool complete() {
        std::lock_guard lock(mutex_);
        return complete_;
    }
    std::exception_ptr error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

  private:
    static constexpr std::size_t kSlab = 16384;
    static constexpr std::size_t kBatch = 256;
    static constexpr std::size_t kAhead = 16;

    // What the reader reads, apart from what the writer writes all the time
    // (each on cache lines of its own).
    const std::size_t slabs_;
    const std::size_t budget_;
    std::unique_ptr<store::PackedView*[]> dir_;  // slabs of kSlab entries, in entries_
    std::shared_ptr<store::TextArena> text_;     // written by the writer only
    alignas(64) std::atomic<std::size_t> published_{0};

    alignas(64) std::size_t taken_ = 0;  // writer's own
    std::size_t count_ = 0;              // writer's own count
    store::TextArena entries_;

    alignas(64) std::atomic<int> waiting_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool complete_ = false;
    std::exception_ptr error_;
};

// The <si> entries of a shared-strings part: plain text, or rich-text runs
// joined; phonetic readings (<rPh>) are not part of the text.
void read_shared_strings(XmlScanner& sc, SharedStrings& table) {
    std::string text;
    bool in_si = false;
    bool in_run = false;
    std::size_t collect_depth = 0;  // depth of a <t> read token by token, 0 = none
    std::size_t t_begin = 0;
    const auto take_t = [&](std::size_t depth) {
        t_begin = text.size();
        if (sc.leaf_text(text)) {
            detail::decode_xstring(text, t_begin);
        } else {
            collect_depth = depth;
        }
    };
    for (auto tok = sc.next(); tok != XmlScanner::Token::eof; tok = sc.next()) {
        if (tok == XmlScanner::Token::text) {
            if (collect_depth != 0 && sc.depth() == collect_depth) sc.append_text(text);
            continue;
        }
        const std::size_t d = sc.depth();
        if (tok == XmlScanner::Token::start) {
            if (d == 2 && is_main(sc, "si")) {
                text.clear();
                if (sc.child_text("t", Ns::main, Ns::none, text)) {
                    detail::decode_xstring(text);
                    table.add(text);
                    continue;
                }
                in_si = true;
            } else if (in_si && d == 3 && is_main(sc, "t")) {
                take_t(3);
            } else if (in_si && d == 3 && is_main(sc, "r")) {
                in_run = true;
            } else if (in_run && d == 4 && is_main(sc, "t")) {
                take_t(4);
            }
            continue;
        }
        if (d == collect_depth) {
            detail::decode_xstring(text, t_begin);
            collect_depth = 0;
        }
        if (d == 3) in_run = false;
        if (d == 2 && in_si) {
            table.add(text);
            in_si = false;
        }
    }
}

enum class CellType : std::uint8_t {
    number,
    shared,
    inline_string,
    formula_string,
    boolean,
    error,
    date
};

CellType cell_type(const std::string_view* t) {
    if (t == nullptr) return CellType::number;
    const std::string_view v = *t;
    if (v.size() == 1) {
        switch (v[0]) {
            case 's':
                return CellType::shared;
            case 'b':
                return CellType::boolean;
            case 'e':
                return CellType::error;
            case 'd':
                return CellType::date;
            default:
                return CellType::number;
        }
    }
    if (v == "str") return CellType::formula_string;
    if (v == "inlineStr") return CellType::inline_string;
    return CellType::number;
}

// Everything read from one package, shared by the sheet reads.
struct Book {
    std::string display;
    Limits limits;
    detail::Package package;
    std::vector<std::string> names;
    std::vector<std::string> parts;  // sheet part per name; empty when unresolved
    std::string shared_strings_part;
    std::string styles_part;
    bool date1904 = false;

    // Shared strings: null until a sheet needs them; a large part is read on
    // a thread of its own while the sheet is read.
    std::unique_ptr<SharedStrings> strings;
    std::thread strings_reader;
    bool styles_loaded = false;
    std::vector<DateKind> xf_kinds;

    Book(std::string display_name, const Limits& l, detail::Package p)
        : display(std::move(display_name)), limits(l), package(std::move(p)) {}

    [[noreturn]] void fail(std::string_view reason) const {
        throw Error("Excelファイルを読み込めません: " + display + "（" + std::string(reason) +
                    "）");
    }

    // Opens `part`. A missing part fails with `missing`.
    std::unique_ptr<ByteSource> open_part(const std::string& part, std::string_view missing) const {
        std::unique_ptr<ByteSource> source;
        try {
            source = package.open_part(part, limits.max_part_bytes);
        } catch (const detail::PackageError& e) {
            fail(e.what());
        }
        if (!source) fail(missing);
        return source;
    }

    detail::XmlScanner::Limits scanner_limits() const {
        return {limits.max_xml_depth, std::min(kMaxToken, limits.max_part_bytes + 1)};
    }

    // Runs `body` over the XML of `source`, turning container and XML
    // failures into messages that name `label`.
    void scan_source(std::unique_ptr<ByteSource> source, std::string_view label,
                     const std::function<void(XmlScanner&)>& body) const {
        try {
            detail::scan_xml(std::move(source), label, scanner_limits(), body);
        } catch (const detail::PackageError& e) {
            fail(e.what());
        }
    }

    void read_structure() {
        struct Parts final : detail::PartSource {
            const Book& book;
            explicit Parts(const Book& b) : book(b) {}
            bool has(std::string_view part) const override { return book.package.has(part); }
            std::unique_ptr<ByteSource> open(std::string_view part) const override {
                return book.package.open_part(part, book.limits.max_part_bytes);
            }
        };
        detail::BookStructure s;
        try {
            s = detail::read_book_structure(Parts(*this), scanner_limits());
        } catch (const detail::PackageError& e) {
            fail(e.what());
        }
        for (auto& sheet : s.sheets) {
            if (!sheet.listed) continue;
            names.push_back(std::move(sheet.name));
            parts.push_back(std::move(sheet.part));
        }
        shared_strings_part = std::move(s.shared_strings_part);
        styles_part = std::move(s.styles_part);
        date1904 = s.date1904;
    }

    ~Book() { end_strings(false); }
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;

    // Starts reading the shared strings unless they are read already.
    void start_strings() {
        if (strings) return;
        const std::string& part = shared_strings_part;
        if (part.empty()) {
            strings = std::make_unique<SharedStrings>(0, 0, 0);
            strings->finish(nullptr);
            return;
        }
        // Every <si> takes at least five bytes, which bounds the entries.
        // The decoded text is never longer than its XML.
        const std::size_t expected = static_cast<std::size_t>(
            std::min<std::uint64_t>(package.claimed_size(part), limits.max_part_bytes));
        strings = std::make_unique<SharedStrings>(limits.max_part_bytes / 5 + 1, expected,
                                                  limits.max_table_bytes);
        SharedStrings& table = *strings;
        std::string label = "共有文字列 " + excerpt(part, 80);
        if (package.stored_size(part) < detail::kWorthAThread) {
            fill_strings(package, part, label, table);
            return;
        }
        std::optional<detail::Package> own;
        try {
            own.emplace(package.reopen());
        } catch (const detail::PackageError& e) {
            fail(e.what());
        }
        strings_reader =
            std::thread([this, &table, part, label = std::move(label), p = std::move(*own)] {
                fill_strings(p, part, label, table);
            });
    }

    void fill_strings(const detail::Package& from, const std::string& part,
                      const std::string& label, SharedStrings& table) const {
        try {
            std::unique_ptr<ByteSource> source;
            try {
                source = from.open_part(part, limits.max_part_bytes);
            } catch (const detail::PackageError& e) {
                fail(e.what());
            }
            if (!source) fail(label + "がありません");
            scan_source(std::move(source), label,
                        [&](XmlScanner& sc) { read_shared_strings(sc, table); });
            table.finish(nullptr);
        } catch (const StopReading&) {
            table.finish(nullptr);
        } catch (...) {
            table.finish(std::current_exception());
        }
    }

    // Ends the shared-strings reading started for a sheet. After a good sheet
    // read, waits for the rest and reports a failure of the part; after a
    // failed one, stops it. Incomplete strings are dropped, to be read again.
    void end_strings(bool sheet_ok) {
        if (strings_reader.joinable()) {
            if (!sheet_ok) strings->request_stop();
            strings_reader.join();
        }
        if (!strings || strings->complete()) return;
        const std::exception_ptr error = strings->error();
        strings.reset();
        if (sheet_ok && error) std::rethrow_exception(error);
    }

    void load_styles() {
        if (styles_loaded) return;
        const std::string& part = styles_part;
        std::vector<DateKind> kinds;
        if (!part.empty()) {
            std::unordered_map<std::uint64_t, DateKind> custom;
            std::vector<std::uint32_t> xf_formats;
            const std::string too_many_styles =
                "書式が多すぎます（上限 " + std::to_string(limits.max_styles) + " 件）";
            scan_source(open_part(part, ""), "書式 " + excerpt(part, 80), [&](XmlScanner& sc) {
                enum { none, formats, xfs } section = none;
                for (auto tok = sc.next(); tok != XmlScanner::Token::eof; tok = sc.next()) {
                    if (tok == XmlScanner::Token::end && sc.depth() == 2) section = none;
                    if (tok != XmlScanner::Token::start) continue;
                    const std::size_t d = sc.depth();
                    if (d == 2) {
                        section = is_main(sc, "numFmts")   ? formats
                                  : is_main(sc, "cellXfs") ? xfs
                                                           : none;
                    } else if (d == 3 && section == formats && is_main(sc, "numFmt")) {
                        const auto* id = sc.attr("numFmtId");
                        const auto* code = sc.attr("formatCode");
                        std::uint64_t n = 0;
                        if (id != nullptr && code != nullptr && parse_uint(*id, UINT32_MAX, n)) {
                            if (custom.size() >= limits.max_styles && !custom.contains(n))
                                throw detail::XmlError(too_many_styles);
                            custom[n] = detail::format_code_kind(*code);
                        }
                    } else if (d == 3 && section == xfs && is_main(sc, "xf")) {
                        const auto* id = sc.attr("numFmtId");
                        std::uint64_t n = 0;
                        if (id == nullptr || !parse_uint(*id, UINT32_MAX, n)) n = 0;
                        if (xf_formats.size() >= limits.max_styles)
                            throw detail::XmlError(too_many_styles);
                        xf_formats.push_back(static_cast<std::uint32_t>(n));
                    }
                }
            });
            kinds.reserve(xf_formats.size());
            for (const std::uint32_t id : xf_formats) {
                const auto it = custom.find(id);
                kinds.push_back(it != custom.end() ? it->second : detail::builtin_format_kind(id));
            }
        }
        xf_kinds = std::move(kinds);
        styles_loaded = true;
    }

    DateKind style_kind(std::uint64_t xf) {
        load_styles();
        return xf < xf_kinds.size() ? xf_kinds[xf] : DateKind::none;
    }
};

// Reads the <sheetData> of one worksheet and hands out its rows.
class SheetReader {
  public:
    SheetReader(Book& book, std::string_view sheet, std::size_t max_columns,
                const std::function<void(const Row&)>& visit)
        : book_(book), sheet_(sheet), max_columns_(max_columns), visit_(visit) {}

    void run(XmlScanner& sc) {
        using Token = XmlScanner::Token;
        for (;;) {
            const Token tok = sc.next();
            if (tok == Token::text) {
                if (collect_ != nullptr && sc.depth() == collect_depth_) sc.append_text(*collect_);
                continue;
            }
            if (tok == Token::eof) return;
            const std::size_t d = sc.depth();
            if (tok == Token::start) {
                if (d == 2) {
                    in_data_ = is_main(sc, "sheetData");
                } else if (!in_data_) {
                    continue;
                } else if (d == 3) {
                    if (is_main(sc, "row")) begin_row(sc);
                } else if (d == 4) {
                    if (in_row_ && is_main(sc, "c")) {
                        begin_cell(sc);
                        if (sc.child_text("v", Ns::main, Ns::none, value_)) end_cell();
                    }
                } else if (!in_cell_) {
                    continue;
                } else if (d == 5) {
                    if (is_main(sc, "v")) {
                        if (!sc.leaf_text(value_)) collect(&value_, 5);
                    } else if (is_main(sc, "is")) {
                        in_inline_ = true;
                        has_inline_ = true;
                    }
                } else if (d == 6 && in_inline_) {
                    if (is_main(sc, "t")) {
                        leaf_or_collect(sc, 6);
                    } else if (is_main(sc, "r")) {
                        in_run_ = true;
                    }
                } else if (d == 7 && in_run_ && is_main(sc, "t")) {
                    leaf_or_collect(sc, 7);
                }
                continue;
            }
            // End of an element.
            if (d == collect_depth_ && collect_ != nullptr) {
                if (collect_ == &inline_) detail::decode_xstring(inline_, collect_begin_);
                collect_ = nullptr;
                collect_depth_ = 0;
            }
            if (d == 6) in_run_ = false;
            if (d == 5) in_inline_ = false;
            if (d == 4 && in_cell_) end_cell();
            if (d == 3 && in_row_) end_row();
            if (d == 2 && in_data_) return;  // nothing after <sheetData> is needed
        }
    }

  private:
    [[noreturn]] void fail(const std::string& what) const {
        book_.fail("シート「" + excerpt(sheet_, 80) + "」: " + what);
    }

    // Text of an inline <t>: read at once when it is plain, else token by token.
    void leaf_or_collect(XmlScanner& sc, std::size_t depth) {
        const std::size_t begin = inline_.size();
        if (sc.leaf_text(inline_)) {
            detail::decode_xstring(inline_, begin);
        } else {
            collect(&inline_, depth);
        }
    }

    void collect(std::string* target, std::size_t depth) {
        collect_ = target;
        collect_depth_ = depth;
        collect_begin_ = target->size();
    }

    void begin_row(const XmlScanner& sc) {
        std::uint32_t number = row_number_ + 1;
        if (const auto* r = sc.attr("r"); r != nullptr && !r->empty()) {
            std::uint64_t n = 0;
            if (!parse_uint(*r, UINT64_MAX / 16, n) || n == 0)
                fail("行番号「" + excerpt(*r, 32) + "」が正しくありません");
            if (n > kMaxRows)
                fail("行番号 " + std::to_string(n) + " がシートの上限 1048576 行を超えています");
            number = static_cast<std::uint32_t>(n);
        } else if (number > kMaxRows) {
            fail("行数がシートの上限 1048576 行を超えています");
        }
        row_number_ = number;
        in_row_ = true;
        any_cell_ = false;
        row_.has_value = false;
        row_.cells.clear();
        row_.kinds.clear();
        row_.stored.clear();
        own_.clear();
        next_column_ = 0;
    }

    void begin_cell(const XmlScanner& sc) {
        std::uint32_t col = next_column_;
        if (const auto* r = sc.attr("r"); r != nullptr && !r->empty()) {
            std::uint32_t row = 0;
            switch (parse_cell_ref(*r, col, row)) {
                case RefResult::ok:
                    break;
                case RefResult::malformed:
                    fail("セル参照「" + excerpt(*r, 32) + "」が正しくありません");
                case RefResult::out_of_range:
                    fail("セル参照「" + excerpt(*r, 32) +
                         "」がシートの範囲 XFD1048576 を超えています");
            }
        } else if (col >= kMaxColumns) {
            fail(std::to_string(row_number_) + "行目の列数がシートの上限 XFD 列を超えています");
        }
        column_ = col;
        next_column_ = col + 1;
        type_ = cell_type(sc.attr("t"));
        style_ = 0;
        if (const auto* s = sc.attr("s")) {
            if (!parse_uint(*s, UINT32_MAX, style_)) style_ = 0;
        }
        value_.clear();
        inline_.clear();
        has_inline_ = false;
        in_cell_ = true;
        any_cell_ = true;
    }

    // The text buffer of column `col`, cleared, with the row's vectors grown
    // to hold it.
    std::string& cell_slot(std::uint32_t col) {
        if (row_.cells.size() <= col) {
            row_.cells.resize(col + 1);
            row_.kinds.resize(col + 1, CellKind::empty);
            row_.stored.resize(col + 1, 0);
            own_.resize(col + 1, 0);
        }
        if (texts_.size() <= col) texts_.resize(col + 1);
        row_.stored[col] = 0;
        own_[col] = 1;
        texts_[col].clear();
        return texts_[col];
    }

    void end_cell() {
        in_cell_ = false;
        const bool keep = column_ < max_columns_;
        std::string scratch;
        std::string& out = keep ? cell_slot(column_) : scratch;
        CellKind kind = CellKind::text;
        switch (type_) {
            case CellType::shared: {
                const std::string_view v = trim_xml_space(value_);
                if (v.empty()) {
                    out.clear();
                    break;
                }
                std::uint64_t index = 0;
                if (!parse_uint(v, UINT64_MAX / 16, index)) {
                    fail("セル " + detail::cell_ref(column_, row_number_) +
                         " の共有文字列の番号「" + excerpt(v, 32) + "」が正しくありません");
                }
                std::string_view s;
                if (!book_.strings->get(index, s)) {
                    fail("セル " + detail::cell_ref(column_, row_number_) + " が指す共有文字列 " +
                         std::to_string(index) + " 番がありません。共有文字列は " +
                         std::to_string(book_.strings->size()) + " 件です");
                }
                if (keep) {
                    own_[column_] = 0;
                    row_.cells[column_] = s;
                    row_.stored[column_] = 1;
                    row_.kinds[column_] = s.empty() ? CellKind::empty : CellKind::text;
                    if (!s.empty()) row_.has_value = true;
                    return;
                }
                if (!s.empty()) row_.has_value = true;
                return;
            }
            case CellType::inline_string:
                out.swap(has_inline_ ? inline_ : value_);
                if (!has_inline_) detail::decode_xstring(out);
                break;
            case CellType::formula_string:
                out.swap(value_);
                detail::decode_xstring(out);
                break;
            case CellType::error:
                kind = CellKind::error;
                out.swap(value_);
                break;
            case CellType::boolean: {
                kind = CellKind::boolean;
                const std::string_view v = trim_xml_space(value_);
                if (v == "1" || v == "true") {
                    out.assign("TRUE");
                } else if (v == "0" || v == "false") {
                    out.assign("FALSE");
                } else {
                    out.swap(value_);
                }
                break;
            }
            case CellType::date:
                kind = CellKind::date;
                if (keep && !detail::format_iso_date(trim_xml_space(value_),
                                                     book_.style_kind(style_), out)) {
                    out.swap(value_);
                    kind = CellKind::text;
                } else if (!keep) {
                    out.swap(value_);
                }
                break;
            case CellType::number:
                if (value_.empty() && has_inline_) {
                    out.swap(inline_);
                    break;
                }
                kind = CellKind::number;
                if (!keep) {
                    out.swap(value_);
                    break;
                }
                format_number_cell(out, kind);
                break;
        }
        if (keep) row_.kinds[column_] = out.empty() ? CellKind::empty : kind;
        if (!out.empty()) row_.has_value = true;
    }

    void format_number_cell(std::string& out, CellKind& kind) {
        const std::string_view v = trim_xml_space(value_);
        if (v.empty()) {
            out.clear();
            return;
        }
        const DateKind date = book_.style_kind(style_);
        if (date == DateKind::none && detail::plain_integer(v, out)) return;
        double number = 0;
        if (!detail::parse_number(v, number)) {
            out.assign(v);  // not a number after all: shown as written
            kind = CellKind::text;
            return;
        }
        if (date != DateKind::none && detail::format_serial(number, date, book_.date1904, out)) {
            kind = CellKind::date;
            return;
        }
        detail::format_number(number, out);
    }

    void end_row() {
        in_row_ = false;
        auto& cells = row_.cells;
        // The views of the row's own texts are taken only now: the buffers
        // may have moved while the row grew.
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (own_[i] != 0) cells[i] = texts_[i];
        }
        while (!cells.empty() && cells.back().empty()) {
            cells.pop_back();
            row_.kinds.pop_back();
            row_.stored.pop_back();
        }
        if (!any_cell_) return;
        row_.number = row_number_;
        visit_(row_);
    }

    Book& book_;
    std::string_view sheet_;
    std::size_t max_columns_;
    const std::function<void(const Row&)>& visit_;

    Row row_;
    std::vector<std::string> texts_;  // per column: text of a cell not in the store
    std::vector<std::uint8_t> own_;   // per column: cells[i] is texts_[i]
    std::uint32_t row_number_ = 0;
    std::uint32_t next_column_ = 0;
    std::uint32_t column_ = 0;
    std::uint64_t style_ = 0;
    CellType type_ = CellType::number;
    std::string value_;
    std::string inline_;
    std::string* collect_ = nullptr;
    std::size_t collect_depth_ = 0;
    std::size_t collect_begin_ = 0;
    bool in_data_ = false;
    bool in_row_ = false;
    bool in_cell_ = false;
    bool in_inline_ = false;
    bool in_run_ = false;
    bool has_inline_ = false;
    bool any_cell_ = false;
};

}  // namespace

struct Workbook::Impl : Book {
    using Book::Book;

    // The part of the worksheet named exactly `name` (empty when the sheet
    // has none); null when there is no such sheet.
    const std::string* part_of(std::string_view name) const {
        const auto it = std::find(names.begin(), names.end(), name);
        return it == names.end() ? nullptr : &parts[static_cast<std::size_t>(it - names.begin())];
    }
};

Workbook::Workbook(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Workbook::Workbook(Workbook&&) noexcept = default;
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

Workbook Workbook::open(const std::filesystem::path& path) {
    return open(path, Limits{});
}

Workbook Workbook::open(const std::filesystem::path& path, const Limits& limits) {
    const std::string display = fileio::path_text(path);
    std::unique_ptr<Impl> impl;
    try {
        impl = std::make_unique<Impl>(display, limits, detail::Package::open_file(path));
    } catch (const detail::PackageError& e) {
        throw Error("Excelファイルを読み込めません: " + display + "（" + e.what() + "）");
    }
    impl->read_structure();
    return Workbook(std::move(impl));
}

Workbook Workbook::open_memory(std::string bytes, std::string display_name, const Limits& limits) {
    auto shared = std::make_shared<const std::string>(std::move(bytes));
    std::unique_ptr<Impl> impl;
    try {
        impl = std::make_unique<Impl>(display_name, limits, detail::Package::open_memory(shared));
    } catch (const detail::PackageError& e) {
        throw Error("Excelファイルを読み込めません: " + display_name + "（" + e.what() + "）");
    }
    impl->read_structure();
    return Workbook(std::move(impl));
}

const std::vector<std::string>& Workbook::sheet_names() const {
    return impl_->names;
}

bool Workbook::for_each_row(std::string_view name, std::size_t max_columns,
                            const std::function<void(const Row&)>& visit) const {
    Impl& book = *impl_;
    const std::string* found = book.part_of(name);
    if (found == nullptr) return false;
    const std::string& part = *found;
    const std::string missing = "シート「" + excerpt(name, 80) + "」のデータがありません";
    if (part.empty() || !book.package.has(part)) book.fail(missing);
    // The sheet is read on this thread while the shared strings are read on
    // theirs (started only once the sheet is known to open).
    auto source = book.open_part(part, missing);
    book.start_strings();
    SheetReader reader(book, name, max_columns, visit);
    try {
        book.scan_source(std::move(source), "シート「" + excerpt(name, 80) + "」",
                         [&](XmlScanner& sc) { reader.run(sc); });
    } catch (...) {
        book.end_strings(false);
        throw;
    }
    book.end_strings(true);
    return true;
}

std::uint64_t Workbook::sheet_size_hint(std::string_view name) const {
    const std::string* part = impl_->part_of(name);
    return part == nullptr || part->empty() ? 0 : impl_->package.claimed_size(*part);
}

std::shared_ptr<const store::TextArena> Workbook::string_store() const {
    return impl_->strings ? impl_->strings->text() : nullptr;
}

}  // namespace rz::xlsx
