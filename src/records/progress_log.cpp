#include "records/progress_log.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <system_error>

#include "fileio/fileio.h"
#include "text/matching.h"

namespace rz::records {

namespace {

constexpr std::size_t kDigestLength = 20;

// Calls f(line) for every line of `s`; a line ends at LF, CRLF or a lone CR.
template <class F>
void for_each_line(std::string_view s, F&& f) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\n' && s[i] != '\r') continue;
        f(s.substr(start, i - start));
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < s.size()) f(s.substr(start));
}

LogLine split_line(std::string_view line) {
    LogLine out;
    std::string* fields[] = {&out.timestamp, &out.question_no, &out.result, &out.digest};
    std::size_t start = 0;
    for (std::string* field : fields) {
        std::size_t tab = line.find('\t', start);
        *field = std::string(
            line.substr(start, tab == std::string_view::npos ? line.npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    return out;
}

// Whole numbers by value; -0 equals 0.
int compare_whole(const text::WholeNumber& a, const text::WholeNumber& b) {
    bool neg_a = a.negative && a.digits != "0";
    bool neg_b = b.negative && b.digits != "0";
    if (neg_a != neg_b) return neg_a ? -1 : 1;
    int magnitude = 0;
    if (a.digits.size() != b.digits.size())
        magnitude = a.digits.size() < b.digits.size() ? -1 : 1;
    else
        magnitude = a.digits.compare(b.digits) < 0 ? -1 : (a.digits == b.digits ? 0 : 1);
    return neg_a ? -magnitude : magnitude;
}

struct SortKey {
    std::optional<text::WholeNumber> number;
    std::string text;  // trimmed question number, for the non-numeric ones
};

bool key_less(const SortKey& a, const SortKey& b) {
    if (a.number.has_value() != b.number.has_value()) return a.number.has_value();
    if (a.number) return compare_whole(*a.number, *b.number) < 0;
    // std::string compares bytes as unsigned char: for UTF-8 that is code point order.
    return a.text < b.text;
}

std::optional<std::string> read_utf8(const fs::path& path, bool& failed) {
    failed = false;
    try {
        auto content = fileio::read_file(path);
        if (content && !text::is_valid_utf8(*content)) {
            failed = true;
            return std::nullopt;
        }
        return content;
    } catch (...) {
        failed = true;
        return std::nullopt;
    }
}

std::string result_mark(std::string_view result) {
    std::string r = text::to_upper(text::trim(result));
    if (r == "OK") return "○";
    if (r == "NG") return "×";
    return r;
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
    fs::path dir = program_dir / "logs";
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
        return false;
    }
}

bool upsert_progress_log(const fs::path& program_dir, std::string_view sheet_name,
                         std::string_view question_no, std::string_view question, bool is_ok,
                         std::chrono::system_clock::time_point now) {
    std::string no = text::trim(question_no);
    if (no.empty()) return false;
    fs::path path = progress_log_path(program_dir, sheet_name);
    bool failed = false;
    auto old = read_utf8(path, failed);
    // An unreadable log is left alone rather than replaced by this one line.
    if (failed) return false;
    LogLine record{text::timestamp_text(now), std::move(no), is_ok ? "OK" : "NG",
                   text::get_question_short(question, kDigestLength)};
    fileio::atomic_write(path, upsert_progress_text(old.value_or(std::string()), record));
    return true;
}

SheetLogMap read_sheet_log_map(const fs::path& program_dir, std::string_view sheet_name) {
    try {
        bool failed = false;
        auto content = read_utf8(progress_log_path(program_dir, sheet_name), failed);
        if (!content) return {};
        return sheet_log_map_from_text(*content);
    } catch (...) {
        return {};
    }
}

ProgressStats progress_stats(const SheetLogMap& log,
                             const std::unordered_set<std::string>& valid_question_nos,
                             std::size_t total) {
    if (total == 0) return {};
    int answered = 0, correct = 0;
    for (const auto& [no, entry] : log) {
        if (!valid_question_nos.contains(no)) continue;
        ++answered;
        if (entry.result == "OK") ++correct;
    }
    return make_stats(answered, correct, total);
}

ProgressStats progress_stats_from_file(const fs::path& program_dir, std::string_view sheet_name,
                                       const std::unordered_set<std::string>& valid_question_nos,
                                       std::size_t total) {
    try {
        bool failed = false;
        auto content = read_utf8(progress_log_path(program_dir, sheet_name), failed);
        if (!content || total == 0) return {};
        // Same reading as read_sheet_log_map (a later line for a number wins),
        // but only numbers of the card set are tracked, with no per-line copies.
        std::unordered_map<std::string_view, signed char> verdict;  // -1 unseen, 0 NG, 1 OK
        verdict.reserve(valid_question_nos.size());
        for (const std::string& no : valid_question_nos) verdict.emplace(no, -1);
        for_each_line(*content, [&](std::string_view line) {
            std::size_t tab1 = line.find('\t');
            if (tab1 == std::string_view::npos) return;  // no number field
            std::string_view rest = line.substr(tab1 + 1);
            std::size_t tab2 = rest.find('\t');
            const std::string no = text::trim(rest.substr(0, tab2));
            auto it = verdict.find(no);
            if (it == verdict.end()) return;
            std::string_view result;
            if (tab2 != std::string_view::npos) {
                result = rest.substr(tab2 + 1);
                result = result.substr(0, result.find('\t'));
            }
            it->second = text::to_upper(text::trim(result)) == "OK" ? 1 : 0;
        });
        int answered = 0, correct = 0;
        for (const auto& [no, v] : verdict) {
            if (v < 0) continue;
            ++answered;
            if (v > 0) ++correct;
        }
        return make_stats(answered, correct, total);
    } catch (...) {
        return {};
    }
}

std::string format_progress_log_text(const fs::path& log_path) {
    try {
        bool failed = false;
        auto content = read_utf8(log_path, failed);
        if (!content) return {};
        return format_progress_log_from_text(*content);
    } catch (...) {
        return {};
    }
}

void reset_progress_log(const fs::path& program_dir, std::string_view sheet_name) {
    fs::path path = progress_log_path(program_dir, sheet_name);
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
        if (!text::is_blank(line)) lines.push_back(split_line(line));
    });
    return lines;
}

void sort_progress_log(std::vector<LogLine>& lines) {
    std::vector<SortKey> keys;
    keys.reserve(lines.size());
    for (const LogLine& line : lines) {
        SortKey key;
        key.text = text::trim(line.question_no);
        key.number = text::parse_whole_number(key.text);
        keys.push_back(std::move(key));
    }
    std::vector<std::size_t> order(lines.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return key_less(keys[a], keys[b]); });
    std::vector<LogLine> sorted;
    sorted.reserve(lines.size());
    for (std::size_t i : order) sorted.push_back(std::move(lines[i]));
    lines = std::move(sorted);
}

std::string serialize_progress_log(const std::vector<LogLine>& lines) {
    std::string out;
    for (const LogLine& l : lines) {
        out += l.timestamp;
        out += '\t';
        out += l.question_no;
        out += '\t';
        out += l.result;
        out += '\t';
        out += l.digest;
        out += '\n';
    }
    return out;
}

std::string upsert_progress_text(std::string_view content, const LogLine& record) {
    std::vector<LogLine> lines = parse_progress_log(content);
    bool replaced = false;
    for (LogLine& line : lines) {
        if (line.question_no == record.question_no) {
            line = record;
            replaced = true;
        }
    }
    if (!replaced) lines.push_back(record);
    sort_progress_log(lines);
    return serialize_progress_log(lines);
}

SheetLogMap sheet_log_map_from_text(std::string_view content) {
    SheetLogMap map;
    for (LogLine& line : parse_progress_log(content)) {
        std::string no = text::trim(line.question_no);
        if (no.empty()) continue;
        map.insert_or_assign(std::move(no), LogEntry{std::move(line.timestamp),
                                                     text::to_upper(text::trim(line.result))});
    }
    return map;
}

std::string format_progress_log_from_text(std::string_view content) {
    std::string out;
    bool first = true;
    for (const LogLine& line : parse_progress_log(content)) {
        if (!first) out += '\n';
        first = false;
        out += line.timestamp;
        out += '\t';
        out += text::trim(line.question_no);
        out += '\t';
        out += result_mark(line.result);
        out += '\t';
        out += text::trim(line.digest);
    }
    return out;
}

}  // namespace rz::records
