// The progress-log text operations against a plain model of the file rules
// (whole lines as strings, Unicode trimming and whole-number parsing for every
// line, a full stable sort), on random logs built from awkward question
// numbers: the fast paths (numbers as views and machine integers, sorted-file
// shortcuts, a flat verdict table) must give the same bytes and figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <unordered_set>

#include "records/progress_log.h"
#include "test_util.h"
#include "text/text.h"

namespace rz::records {
namespace {

using testing::write_bytes;

// ---- The model ----

std::vector<std::string> model_lines(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    bool any = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' || s[i] == '\r') {
            out.push_back(cur);
            cur.clear();
            any = false;
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            continue;
        }
        cur += s[i];
        any = true;
    }
    if (any) out.push_back(cur);
    std::erase_if(out, [](const std::string& l) { return text::is_blank(l); });
    return out;
}

std::vector<std::string> model_fields(const std::string& line) {
    std::vector<std::string> f;
    std::size_t start = 0;
    while (true) {
        std::size_t tab = line.find('\t', start);
        f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    f.resize(4);
    return f;
}

bool model_less(const std::string& a_no, const std::string& b_no) {
    std::string a = text::trim(a_no), b = text::trim(b_no);
    auto na = text::parse_whole_number(a), nb = text::parse_whole_number(b);
    if (na.has_value() != nb.has_value()) return na.has_value();
    if (na) return *na < *nb;
    return a < b;  // bytes as unsigned char: code-point order
}

std::string model_upsert(std::string_view content, const LogLine& record) {
    std::vector<std::vector<std::string>> lines;
    for (const std::string& l : model_lines(content)) lines.push_back(model_fields(l));
    bool replaced = false;
    for (auto& f : lines) {
        if (f[1] == record.question_no) {
            f = {record.timestamp, record.question_no, record.result, record.digest};
            replaced = true;
        }
    }
    if (!replaced)
        lines.push_back({record.timestamp, record.question_no, record.result, record.digest});
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return model_less(a[1], b[1]); });
    std::string out;
    for (const auto& f : lines) out += f[0] + "\t" + f[1] + "\t" + f[2] + "\t" + f[3] + "\n";
    return out;
}

SheetLogMap model_map(std::string_view content) {
    SheetLogMap map;
    for (const std::string& l : model_lines(content)) {
        auto f = model_fields(l);
        std::string no = text::trim(f[1]);
        if (!no.empty()) map.insert_or_assign(no, LogEntry{f[0], text::to_upper(text::trim(f[2]))});
    }
    return map;
}

std::string model_format(std::string_view content) {
    std::string out;
    for (const std::string& l : model_lines(content)) {
        auto f = model_fields(l);
        std::string r = text::to_upper(text::trim(f[2]));
        std::string mark = r == "OK" ? "○" : r == "NG" ? "×" : r;
        out += f[0] + "\t" + text::trim(f[1]) + "\t" + mark + "\t" + text::trim(f[3]) + "\n";
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// ---- Random logs ----

// Numbers that take every branch of the ordering: machine-sized and huge
// whole numbers of both signs, ±0, leading zeros, underscores, full-width and
// other-script digits, blanks of every kind around numbers, text of mixed case
// and script, empty.
const std::vector<std::string> kNumbers = {
    "1",
    "2",
    "02",
    "+2",
    "-0",
    "0",
    "+0",
    "10",
    "-5",
    "-12",
    "1_0",
    "1__0",
    "_1",
    "1_",
    " 7 ",
    "7",
    "\t7",
    "　3",
    "3　",
    "\u00A05",
    "5\u00A0",
    "\u20038",
    "8\u2028",
    "\u30009\u3000",
    "１２",
    "12",
    "٣",
    "-１",
    "A-1",
    "a-1",
    "b",
    "B",
    "あ",
    "問1",
    "ｏｋ",
    "",
    " ",
    "-",
    "+",
    "999999999999999999",
    "-999999999999999999",
    "1000000000000000000",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775808",
    "-9223372036854775809",
    "99999999999999999999",
    "-99999999999999999999",
    "000000000000000000000001",
    "１２３４５６７８９０１２３４５６７８９０",
    "12345678901234567890123",
    "1.5",
    "1e3",
    "0x1F",
    "\u00E9",
    "e\u0301",
    "\xF0\x9F\x98\x80",
};
const std::vector<std::string> kResults = {"OK", "NG",       "ok",       " Ok ", "oK",
                                           "ng", "",         "maybe",    "ＯＫ", "ǆ",
                                           "ß",  "\u3000OK", "OK\u00A0", "O"};

std::string random_log(std::mt19937& rng, bool sorted) {
    auto pick = [&](const std::vector<std::string>& v) {
        return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
    };
    std::uniform_int_distribution<int> die(0, 99);
    std::string out;
    int n = std::uniform_int_distribution<int>(0, 40)(rng);
    for (int i = 0; i < n; ++i) {
        std::string line = "2025-01-" + std::to_string(10 + i % 20) + " 08:05:09";
        int fields = die(rng) < 80 ? 4 : die(rng) % 7;
        if (fields >= 2 || die(rng) < 50) line += "\t" + pick(kNumbers);
        if (fields >= 3) line += "\t" + pick(kResults);
        if (fields >= 4) line += "\t問題" + std::to_string(i);
        for (int k = 5; k <= fields; ++k) line += "\textra";
        out += line;
        int end = die(rng);
        out += end < 70 ? "\n" : end < 80 ? "\r\n" : end < 88 ? "\r" : end < 94 ? "\n \n" : "\n\n";
    }
    if (die(rng) < 20 && !out.empty()) out.pop_back();  // no line end after the last
    if (!sorted) return out;
    // A log as the program leaves it: rewritten in order.
    return model_upsert(out, {"2025-02-01 00:00:00", "1", "OK", "q"});
}

TEST(ProgressLogModel, RewriteMapAndViewerMatchTheModelOnRandomLogs) {
    std::mt19937 rng(20250131);
    for (int round = 0; round < 600; ++round) {
        const std::string log = random_log(rng, round % 2 == 0);
        EXPECT_EQ(sheet_log_map_from_text(log), model_map(log)) << log;
        EXPECT_EQ(format_progress_log_from_text(log), model_format(log)) << log;
        for (int k = 0; k < 4; ++k) {
            const std::string& no =
                kNumbers[std::uniform_int_distribution<std::size_t>(0, kNumbers.size() - 1)(rng)];
            const LogLine record{"2025-03-01 12:00:00", no, k % 2 ? "OK" : "NG", "新しい問題"};
            ASSERT_EQ(upsert_progress_text(log, record), model_upsert(log, record))
                << "log:\n"
                << log << "\nnumber: [" << no << "]";
        }
        // Sorting the parsed lines directly agrees with the rewrite's order.
        std::vector<LogLine> lines = parse_progress_log(log);
        sort_progress_log(lines);
        std::vector<LogLine> expected = parse_progress_log(log);
        std::stable_sort(expected.begin(), expected.end(), [](const LogLine& a, const LogLine& b) {
            return model_less(a.question_no, b.question_no);
        });
        EXPECT_EQ(lines, expected) << log;
    }
}

TEST(ProgressLogModel, LineAppendedToASortedLogGoesAfterItsEquals) {
    // Sorted log with a run of equal keys; the new line lands after the run.
    const std::string log =
        "t\t-3\tOK\tq\nt\t+2\tOK\tq\nt\t2\tNG\tq\nt\t２\tOK\tq\nt\t5\tOK\tq\n"
        "t\t\tOK\tq\nt\tA\tOK\tq\n";
    EXPECT_EQ(upsert_progress_text(log, {"n", "02", "OK", "d"}),
              "t\t-3\tOK\tq\nt\t+2\tOK\tq\nt\t2\tNG\tq\nt\t２\tOK\tq\nn\t02\tOK\td\nt\t5\tOK\tq\n"
              "t\t\tOK\tq\nt\tA\tOK\tq\n");
    EXPECT_EQ(upsert_progress_text(log, {"n", "-99999999999999999999", "NG", "d"}),
              "n\t-99999999999999999999\tNG\td\nt\t-3\tOK\tq\nt\t+2\tOK\tq\nt\t2\tNG\tq\n"
              "t\t２\tOK\tq\nt\t5\tOK\tq\nt\t\tOK\tq\nt\tA\tOK\tq\n");
    EXPECT_EQ(upsert_progress_text(log, {"n", "99999999999999999999", "NG", "d"}),
              "t\t-3\tOK\tq\nt\t+2\tOK\tq\nt\t2\tNG\tq\nt\t２\tOK\tq\nt\t5\tOK\tq\n"
              "n\t99999999999999999999\tNG\td\nt\t\tOK\tq\nt\tA\tOK\tq\n");
}

class ProgressLogModelFiles : public testing::RecordsTest {};

TEST_F(ProgressLogModelFiles, FiguresMatchTheModelOnRandomLogs) {
    std::mt19937 rng(7);
    for (int round = 0; round < 150; ++round) {
        const std::string log = random_log(rng, round % 2 == 0);
        write_bytes(dir() / "logs" / fileio::path_from_text("基礎.log"), log);
        // Cards: a random subset of the numbers, some repeated, trimmed as the
        // window keeps them.
        std::unordered_set<std::string> valid;
        QuestionNumberSet valid_set;
        std::size_t total = 0;
        for (const std::string& no : kNumbers) {
            if (std::uniform_int_distribution<int>(0, 2)(rng) == 0) continue;
            ++total;
            std::string t = text::trim(no);
            if (!t.empty()) valid.insert(t);
            valid_set.insert(no);
        }
        int answered = 0, correct = 0;
        for (const auto& [no, entry] : model_map(log)) {
            if (!valid.contains(no)) continue;
            ++answered;
            if (entry.result == "OK") ++correct;
        }
        const ProgressStats got = progress_stats_from_file(dir(), "基礎", valid_set, total);
        EXPECT_EQ(got.answered, answered) << log;
        EXPECT_EQ(got.correct, correct) << log;
        EXPECT_DOUBLE_EQ(got.answered_rate, total ? answered * 100.0 / total : 0.0);
        EXPECT_DOUBLE_EQ(got.correct_rate, total ? correct * 100.0 / total : 0.0);
    }
}

TEST_F(ProgressLogModelFiles, LogIsReadExactlyWhenItIsValidUtf8) {
    // Random byte runs at every position of an eight-byte block, built mostly
    // from the bytes that decide well-formedness.
    const unsigned char pool[] = {'a',  '\t', 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                  0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE3, 0xED,
                                  0xEE, 0xEF, 0xF0, 0xF3, 0xF4, 0xF5, 0xFF};
    std::mt19937 rng(3);
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const fs::path log = dir() / "logs" / "u.log";
    int valid = 0;
    auto check = [&](const std::string& content) {
        write_bytes(log, content);
        const bool expected = text::is_valid_utf8(content);
        valid += expected;
        EXPECT_EQ(!format_progress_log_text(log).empty(), expected) << content;
    };
    for (int round = 0; round < 3000; ++round) {
        // Well-formed text of any length first, so that the bytes under test
        // fall anywhere in a block, across block ends and at the very end.
        std::string content = std::string(static_cast<std::size_t>(below(9)), 'x') + "\t1\tOK\t";
        const char* const text[] = {"漢", "é", "a", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
        for (int i = below(40); i > 0; --i) content += text[below(5)];
        for (int i = below(12); i > 0; --i)
            content += static_cast<char>(pool[static_cast<std::size_t>(below(sizeof pool))]);
        // Sequences beyond U+10FFFF, surrogates and overlongs in full.
        const char* const bad[] = {"\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xF8\x88\x80\x80\x80",
                                   "\xED\xA0\x80",     "\xE0\x9F\xBF",     "\xF0\x8F\xBF\xBF",
                                   "\xC1\xBF"};
        if (below(8) == 0) content += bad[below(7)];
        if (below(3) == 0) content += below(2) ? "字" : "\xF0\x9F\x98\x80";
        check(content);
    }
    // Every sequence kind across the end of a block and at the very end.
    const char* const seqs[] = {"漢",
                                "\xF0\x9F\x98\x80",
                                "\xE6\x97",
                                "\xF0\x9F\x98",
                                "\xC3",
                                "\xE0\x9F\xBF",
                                "\xED\xA0\x80",
                                "\xF0\x8F\xBF\xBF",
                                "\xF4\x90\x80\x80",
                                "\xF5\x80\x80\x80",
                                "\xBF"};
    for (std::size_t at = 52; at <= 64; ++at) {
        for (const char* seq : seqs) {
            const std::string content = "t\t1\tOK\t" + std::string(at - 7, 'x') + seq;
            check(content);
            check(content + "abc");
        }
    }
    EXPECT_GT(valid, 100);  // both outcomes are exercised
}

}  // namespace
}  // namespace rz::records
