#include "records/progress_log.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <deque>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <numeric>
#include <optional>
#include <system_error>

#include "diag/diag.h"
#include "fileio/fileio.h"
#include "records/record_file.h"
#include "text/matching.h"

namespace rz::records {

namespace {

constexpr std::size_t kDigestLength = 20;

// Calls f(line) for every line of `s`; a line ends at LF, CRLF or a lone CR.
// Line ends are found with memchr, each byte searched at most once per kind.
template <class F>
void for_each_line(std::string_view s, F&& f) {
    const std::size_t n = s.size();
    auto next = [&](char c, std::size_t from) {
        const void* hit = std::memchr(s.data() + from, c, n - from);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) : n;
    };
    std::size_t start = 0, lf = 0, cr = 0;
    bool lf_known = false, cr_known = false;
    while (start < n) {
        if (!lf_known || lf < start) lf = next('\n', start), lf_known = true;
        if (!cr_known || cr < start) cr = next('\r', start), cr_known = true;
        const std::size_t end = std::min(lf, cr);
        f(s.substr(start, end - start));
        if (end == n) break;
        start = end + 1;
        if (s[end] == '\r' && start < n && s[start] == '\n') ++start;
    }
}

// Positions of the tabs and line-end bytes (CR, LF) of a text in order, found
// 64 bytes at a time where SSE2 is there: the hot paths walk a whole log.
class Separators {
  public:
    explicit Separators(std::string_view s) : s_(s) {}

    // First position at or after `from` holding a tab, CR or LF; size() when none.
    std::size_t next(std::size_t from) {
        const std::size_t n = s_.size();
        if (from >= n) return n;
        std::size_t block = from & ~std::size_t{63};
        if (block != block_) load(block);
        std::uint64_t bits = mask_ & (~std::uint64_t{0} << (from - block));
        while (bits == 0) {
            block += 64;
            if (block >= n) return n;
            load(block);
            bits = mask_;
        }
        return block + static_cast<std::size_t>(std::countr_zero(bits));
    }

  private:
    void load(std::size_t block) {
        block_ = block;
        const std::size_t len = std::min<std::size_t>(64, s_.size() - block);
#if defined(__SSE2__)
        unsigned char buf[64];
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s_.data()) + block;
        if (len < 64) {
            std::memset(buf, 0, sizeof buf);
            std::memcpy(buf, p, len);
            p = buf;
        }
        const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
        mask_ = 0;
        for (int q = 0; q < 4; ++q) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * q));
            const __m128i hit = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, cr));
            mask_ |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit)))
                     << (16 * q);
        }
#else
        mask_ = 0;
        for (std::size_t i = 0; i < len; ++i) {
            const char c = s_[block + i];
            if (c == '\t' || c == '\n' || c == '\r') mask_ |= std::uint64_t{1} << i;
        }
#endif
    }

    std::string_view s_;
    std::size_t block_ = ~std::size_t{0};
    std::uint64_t mask_ = 0;
};

// The four fields of a line as views: a short line reads as padded with empty
// fields, fields after the fourth are dropped.
struct Fields {
    std::string_view field[4];
};

Fields split_fields(std::string_view line) {
    Fields out;
    std::size_t start = 0;
    for (std::string_view& field : out.field) {
        std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            field = line.substr(start);
            break;
        }
        field = line.substr(start, tab - start);
        start = tab + 1;
    }
    return out;
}

LogLine to_log_line(const Fields& f) {
    return LogLine{std::string(f.field[0]), std::string(f.field[1]), std::string(f.field[2]),
                   std::string(f.field[3])};
}

Fields fields_of(const LogLine& l) {
    return Fields{{l.timestamp, l.question_no, l.result, l.digest}};
}

// to_upper(trim(result)) == "OK", without copies for ASCII results.
bool is_ok_result(std::string_view result) {
    std::string_view r = text::trim_view(result);
    if (r.size() == 2 && static_cast<unsigned char>(r[0]) < 0x80 &&
        static_cast<unsigned char>(r[1]) < 0x80)
        return (r[0] == 'O' || r[0] == 'o') && (r[1] == 'K' || r[1] == 'k');
    // Full case mapping may turn some non-ASCII letters into ASCII ones.
    for (unsigned char c : r)
        if (c >= 0x80) return text::to_upper(r) == "OK";
    return false;
}

// Order key of a trimmed question number: whole numbers by value first, then
// the rest by code point (bytes of UTF-8 compared as unsigned char).
struct SortKey {
    enum Kind : unsigned char { small, big, other } kind = other;
    long long value = 0;                        // small: the number
    const text::WholeNumber* number = nullptr;  // big: beyond long long
    std::string_view text;                      // other: the trimmed number
};

class KeyMaker {
  public:
    SortKey operator()(std::string_view question_no) {
        SortKey key;
        std::string_view t = text::trim_view(question_no);
        // Plain ASCII digits that surely fit: no parsing through the Unicode rules.
        std::size_t i = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
        std::size_t digits = t.size() - i;
        if (digits >= 1 && digits <= 18) {
            long long v = 0;
            std::size_t j = i;
            for (; j < t.size() && t[j] >= '0' && t[j] <= '9'; ++j) v = v * 10 + (t[j] - '0');
            if (j == t.size()) {
                key.kind = SortKey::small;
                key.value = t[0] == '-' ? -v : v;
                return key;
            }
        }
        if (auto w = text::parse_whole_number(t)) {
            if (auto v = w->to_int64()) {
                key.kind = SortKey::small;
                key.value = *v;
            } else {
                key.kind = SortKey::big;
                key.number = &numbers_.emplace_back(std::move(*w));
            }
            return key;
        }
        key.text = t;
        return key;
    }

  private:
    std::deque<text::WholeNumber> numbers_;
};

bool key_less(const SortKey& a, const SortKey& b) {
    const bool num_a = a.kind != SortKey::other, num_b = b.kind != SortKey::other;
    if (num_a != num_b) return num_a;
    if (!num_a) return a.text < b.text;
    if (a.kind == SortKey::small && b.kind == SortKey::small) return a.value < b.value;
    if (a.kind == SortKey::big && b.kind == SortKey::big) return *a.number < *b.number;
    // A big number lies beyond every long long: below them when negative.
    if (a.kind == SortKey::big) return a.number->negative;
    return !b.number->negative;
}

// Positions of `lines` in sorted order (stable). Already sorted lines, the
// usual case, cost one pass; one stray line at the end is inserted after its
// equals.
std::vector<std::size_t> sorted_order(const std::vector<Fields>& lines) {
    KeyMaker make_key;
    std::vector<SortKey> keys;
    keys.reserve(lines.size());
    for (const Fields& f : lines) keys.push_back(make_key(f.field[1]));
    const std::size_t n = keys.size();
    std::size_t sorted_prefix = n == 0 ? 0 : 1;
    while (sorted_prefix < n && !key_less(keys[sorted_prefix], keys[sorted_prefix - 1]))
        ++sorted_prefix;
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (sorted_prefix == n) return order;
    if (sorted_prefix == n - 1) {
        auto pos = std::upper_bound(
            order.begin(), order.end() - 1, n - 1,
            [&](std::size_t a, std::size_t b) { return key_less(keys[a], keys[b]); });
        std::rotate(pos, order.end() - 1, order.end());
        return order;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return key_less(keys[a], keys[b]); });
    return order;
}

std::vector<Fields> parse_fields(std::string_view content) {
    std::vector<Fields> lines;
    lines.reserve(content.size() / 64 + 1);
    for_each_line(content, [&](std::string_view line) {
        if (!text::is_blank(line)) lines.push_back(split_fields(line));
    });
    return lines;
}

std::string serialize_fields(const std::vector<Fields>& lines,
                             const std::vector<std::size_t>& order) {
    std::size_t size = 0;
    for (const Fields& f : lines)
        size += f.field[0].size() + f.field[1].size() + f.field[2].size() + f.field[3].size() + 4;
    std::string out;
    out.reserve(size);
    for (std::size_t i : order) {
        const Fields& f = lines[i];
        out.append(f.field[0]).append(1, '\t');
        out.append(f.field[1]).append(1, '\t');
        out.append(f.field[2]).append(1, '\t');
        out.append(f.field[3]).append(1, '\n');
    }
    return out;
}

void append_result_mark(std::string& out, std::string_view result) {
    std::string_view r = text::trim_view(result);
    bool plain = true;  // ASCII without lower-case letters: upper-casing changes nothing
    for (unsigned char c : r)
        if (c >= 0x80 || (c >= 'a' && c <= 'z')) plain = false;
    std::string upper;
    if (!plain) {
        upper = text::to_upper(r);
        r = upper;
    }
    if (r == "OK")
        out += "○";
    else if (r == "NG")
        out += "×";
    else
        out += r;
}

ProgressStats make_stats(int answered, int correct, std::size_t total) {
    ProgressStats stats;
    stats.answered = answered;
    stats.correct = correct;
    stats.answered_rate = static_cast<double>(answered) / static_cast<double>(total) * 100.0;
    stats.correct_rate = static_cast<double>(correct) / static_cast<double>(total) * 100.0;
    return stats;
}

}  // namespace

std::string safe_sheet_filename(std::string_view sheet_name) {
    std::string name = text::trim(sheet_name);
    if (name.empty()) return "unknown";
    // All replaced characters are ASCII, so bytes of multi-byte sequences never
    // match. NUL is replaced too: the system would end the file name there.
    for (char& c : name) {
        switch (c) {
            case '\0':
            case '\\':
            case '/':
            case ':':
            case '*':
            case '?':
            case '"':
            case '<':
            case '>':
            case '|':
                c = '_';
                break;
            default:
                break;
        }
    }
    return name;
}

fs::path progress_log_path(const fs::path& program_dir, std::string_view sheet_name) {
    fs::path dir = program_dir / u8"logs";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir / fileio::path_from_text(safe_sheet_filename(sheet_name) + ".log");
}

bool has_progress_log(const fs::path& program_dir, std::string_view sheet_name) {
    try {
        std::error_code ec;
        auto size = fs::file_size(progress_log_path(program_dir, sheet_name), ec);
        return !ec && size > 0;
    } catch (...) {
        diag::swallowed(diag::Layer::records, "looking for a progress log");
        return false;
    }
}

bool upsert_progress_log(const fs::path& program_dir, std::string_view sheet_name,
                         std::string_view question_no, std::string_view question, bool is_ok,
                         std::chrono::system_clock::time_point now, fileio::FileSystem& files) {
    std::string no = log_question_no(question_no);
    if (no.empty()) return false;
    fs::path path = progress_log_path(program_dir, sheet_name);
    RecordText old = read_record_text(path);
    // An unreadable log is left alone rather than replaced by this one line.
    if (old.failed) return false;
    LogLine record{text::timestamp_text(now), std::move(no), is_ok ? "OK" : "NG",
                   text::get_question_short(question, kDigestLength)};
    fileio::atomic_write(path, upsert_progress_text(old.content.value_or(std::string()), record),
                         fileio::Durability::atomic, files);
    return true;
}

SheetLogMap read_sheet_log_map(const fs::path& program_dir, std::string_view sheet_name) {
    try {
        const auto content = read_record_text(progress_log_path(program_dir, sheet_name)).content;
        if (!content) return {};
        return sheet_log_map_from_text(*content);
    } catch (...) {
        diag::swallowed(diag::Layer::records, "reading a progress log");
        return {};
    }
}

ProgressStats progress_stats_from_file(const fs::path& program_dir, std::string_view sheet_name,
                                       const QuestionNumberSet& valid_question_nos,
                                       std::size_t total) {
    try {
        const auto content = read_record_text(progress_log_path(program_dir, sheet_name)).content;
        if (!content || total == 0 || valid_question_nos.empty()) return {};
        // Same reading as read_sheet_log_map (a later line for a number wins),
        // but only numbers of the card set are tracked, by their id in the set.
        enum : unsigned char { unseen, wrong, right };
        std::vector<unsigned char> verdict(valid_question_nos.size(), unseen);
        const std::string_view log = *content;
        const std::size_t n = log.size();
        Separators separators(log);
        std::size_t expected_id = 0;
        for (std::size_t start = 0; start < n;) {
            // The first three tabs of the line and its end (CR, LF or the end).
            std::size_t tabs[3];
            std::size_t count = 0;
            std::size_t end = separators.next(start);
            while (end < n && log[end] == '\t') {
                if (count < 3) tabs[count++] = end;
                end = separators.next(end + 1);
            }
            if (count > 0) {
                const std::size_t no_end = count > 1 ? tabs[1] : end;
                const std::size_t id = valid_question_nos.find(
                    text::trim_view(log.substr(tabs[0] + 1, no_end - tabs[0] - 1)), expected_id);
                if (id != QuestionNumberSet::npos) {
                    expected_id = id + 1;
                    std::string_view result;
                    if (count > 1) {
                        const std::size_t result_end = count > 2 ? tabs[2] : end;
                        result = log.substr(tabs[1] + 1, result_end - tabs[1] - 1);
                    }
                    verdict[id] = is_ok_result(result) ? right : wrong;
                }
            }
            if (end >= n) break;
            start = end + 1;
            if (log[end] == '\r' && start < n && log[start] == '\n') ++start;
        }
        int answered = 0, correct = 0;
        for (unsigned char v : verdict) {
            answered += v != unseen;
            correct += v == right;
        }
        return make_stats(answered, correct, total);
    } catch (...) {
        diag::swallowed(diag::Layer::records, "counting a progress log");
        return {};
    }
}

std::string format_progress_log_text(const fs::path& log_path) {
    try {
        const auto content = read_record_text(log_path).content;
        if (!content) return {};
        return format_progress_log_from_text(*content);
    } catch (...) {
        diag::swallowed(diag::Layer::records, "formatting a progress log");
        return {};
    }
}

void reset_progress_log(const fs::path& program_dir, std::string_view sheet_name) {
    fs::path path = progress_log_path(program_dir, sheet_name);
    // A log the user made read-only is left as it is.
    if (fileio::is_read_only(path))
        throw Error("進捗ログを削除できませんでした。\n" + fileio::path_text(path) +
                    "\n(読み取り専用です)");
    std::error_code ec;
    fs::remove(path, ec);
    if (!ec) return;
    std::error_code truncate_ec;
    fs::resize_file(path, 0, truncate_ec);
    if (!truncate_ec) return;
    throw Error("進捗ログを削除できませんでした。\n" + fileio::path_text(path) + "\n(" +
                ec.message() + ")");
}

std::vector<LogLine> parse_progress_log(std::string_view content) {
    std::vector<LogLine> lines;
    for_each_line(content, [&](std::string_view line) {
        if (!text::is_blank(line)) lines.push_back(to_log_line(split_fields(line)));
    });
    return lines;
}

void sort_progress_log(std::vector<LogLine>& lines) {
    std::vector<Fields> fields;
    fields.reserve(lines.size());
    for (const LogLine& l : lines) fields.push_back(fields_of(l));
    const std::vector<std::size_t> order = sorted_order(fields);
    std::vector<LogLine> sorted;
    sorted.reserve(lines.size());
    for (std::size_t i : order) sorted.push_back(std::move(lines[i]));
    lines = std::move(sorted);
}

std::string serialize_progress_log(const std::vector<LogLine>& lines) {
    std::vector<Fields> fields;
    fields.reserve(lines.size());
    for (const LogLine& l : lines) fields.push_back(fields_of(l));
    std::vector<std::size_t> order(fields.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    return serialize_fields(fields, order);
}

namespace {

// The rewrite of a log that is in written form already (no blank line, every
// line four fields ending in LF, lines in order), as every log is that this
// program wrote: the record's lines are replaced where they stand, or it goes
// in after its equals, and all else is copied as it is. nullopt for a log in
// any other form.
std::optional<std::string> upsert_written_log(std::string_view content, const LogLine& record) {
    Separators separators(content);
    KeyMaker make_key;
    const SortKey new_key = make_key(record.question_no);
    std::vector<std::pair<std::size_t, std::size_t>> replaced;  // [begin, end) of lines
    std::size_t insert_at = content.size();
    bool insert_found = false;
    SortKey prev;
    for (std::size_t start = 0; start < content.size();) {
        // Exactly three tabs, then LF (not CR, not the end of the text).
        std::size_t at[4];
        std::size_t from = start;
        for (std::size_t k = 0; k < 4; ++k) {
            at[k] = separators.next(from);
            if (at[k] == content.size() || content[at[k]] != (k < 3 ? '\t' : '\n'))
                return std::nullopt;
            from = at[k] + 1;
        }
        const std::size_t tab1 = at[0] - start, tab2 = at[1] - start, lf = at[3];
        const std::string_view line = content.substr(start, lf - start);
        if (text::is_blank(line)) return std::nullopt;
        const std::string_view no = line.substr(tab1 + 1, tab2 - tab1 - 1);
        const SortKey key = make_key(no);
        if (start > 0 && key_less(key, prev)) return std::nullopt;
        if (no == record.question_no) replaced.emplace_back(start, lf + 1);
        if (!insert_found && key_less(new_key, key)) {
            insert_at = start;
            insert_found = true;
        }
        prev = key;
        start = lf + 1;
    }
    const Fields f = fields_of(record);
    const std::size_t line_size =
        f.field[0].size() + f.field[1].size() + f.field[2].size() + f.field[3].size() + 4;
    std::string out;
    out.reserve(content.size() + line_size * std::max<std::size_t>(1, replaced.size()));
    auto append_record = [&] {
        out.append(f.field[0]).append(1, '\t');
        out.append(f.field[1]).append(1, '\t');
        out.append(f.field[2]).append(1, '\t');
        out.append(f.field[3]).append(1, '\n');
    };
    if (replaced.empty()) {
        out.append(content.substr(0, insert_at));
        append_record();
        out.append(content.substr(insert_at));
        return out;
    }
    std::size_t copied = 0;
    for (const auto& [begin, end] : replaced) {
        out.append(content.substr(copied, begin - copied));
        append_record();
        copied = end;
    }
    out.append(content.substr(copied));
    return out;
}

}  // namespace

std::string upsert_progress_text(std::string_view content, const LogLine& record) {
    if (auto out = upsert_written_log(content, record)) return std::move(*out);
    std::vector<Fields> lines = parse_fields(content);
    const Fields new_line = fields_of(record);
    bool replaced = false;
    for (Fields& line : lines) {
        if (line.field[1] == record.question_no) {
            line = new_line;
            replaced = true;
        }
    }
    if (!replaced) lines.push_back(new_line);
    return serialize_fields(lines, sorted_order(lines));
}

SheetLogMap sheet_log_map_from_text(std::string_view content) {
    SheetLogMap map;
    for_each_line(content, [&](std::string_view line) {
        if (text::is_blank(line)) return;
        const Fields f = split_fields(line);
        std::string_view no = text::trim_view(f.field[1]);
        if (no.empty()) return;
        map.insert_or_assign(
            std::string(no),
            LogEntry{std::string(f.field[0]), text::to_upper(text::trim_view(f.field[2]))});
    });
    return map;
}

std::string format_progress_log_from_text(std::string_view content) {
    std::string out;
    out.reserve(content.size());
    bool first = true;
    for_each_line(content, [&](std::string_view line) {
        if (text::is_blank(line)) return;
        const Fields f = split_fields(line);
        if (!first) out += '\n';
        first = false;
        out.append(f.field[0]).append(1, '\t');
        out.append(text::trim_view(f.field[1])).append(1, '\t');
        append_result_mark(out, f.field[2]);
        out.append(1, '\t').append(text::trim_view(f.field[3]));
    });
    return out;
}

}  // namespace rz::records
