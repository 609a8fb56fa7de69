// Per-sheet progress log: logs/{safe sheet name}.log in the program directory,
// one tab-separated line per judged question number (timestamp, number,
// OK/NG, question digest), kept in question-number order.
//
// The file functions never throw except where stated; failures read as "no
// progress". A log that is not valid UTF-8 reads as empty and is never
// rewritten by a judgement (so nothing in it is lost); it still counts as an
// existing log and reset removes it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fileio/fileio.h"
#include "records/question_number_set.h"
#include "text/text.h"

namespace rz::records {

namespace fs = std::filesystem;

// One line of the log, always four fields (a short line is padded with empty
// fields, later fields are dropped).
struct LogLine {
    std::string timestamp;
    std::string question_no;
    std::string result;
    std::string digest;
    bool operator==(const LogLine&) const = default;
};

// Latest entry per trimmed question number.
struct LogEntry {
    std::string timestamp;
    std::string result;  // trimmed, upper-cased
    bool operator==(const LogEntry&) const = default;
};
using SheetLogMap = std::unordered_map<std::string, LogEntry>;

struct ProgressStats {
    int answered = 0;
    int correct = 0;
    double answered_rate = 0.0;  // percent of the card total
    double correct_rate = 0.0;   // percent of the card total
    bool operator==(const ProgressStats&) const = default;
};

// Sheet name -> file stem: trimmed ("unknown" when nothing is left), then each of
// \ / : * ? " < > | (and NUL, which cannot stand in a file name) replaced by "_".
std::string safe_sheet_filename(std::string_view sheet_name);

// program_dir/logs/{safe name}.log. Creates the logs directory when missing
// (a failure to create it is ignored here and surfaces when writing).
fs::path progress_log_path(const fs::path& program_dir, std::string_view sheet_name);

// True when the sheet's log exists and holds at least one byte.
bool has_progress_log(const fs::path& program_dir, std::string_view sheet_name);

// Records the judgement of a card: the line of `question_no` (in its log form,
// log_question_no) is replaced in place, or a new line appended, and the file
// rewritten sorted.
// Returns false when nothing was written: an empty number, or an existing log
// that cannot be read or is not valid UTF-8. Throws rz::Error when the write
// fails (the old file is then left as it was). Written through `files`.
bool upsert_progress_log(const fs::path& program_dir, std::string_view sheet_name,
                         std::string_view question_no, std::string_view question, bool is_ok,
                         std::chrono::system_clock::time_point now,
                         fileio::FileSystem& files = fileio::system_file_system());

// Question number (trimmed) -> latest entry; empty on any failure.
SheetLogMap read_sheet_log_map(const fs::path& program_dir, std::string_view sheet_name);

// The status-line figures straight from the sheet's log file: answered = card
// numbers in `valid_question_nos` that have a line (compared as exact text,
// a later line for a number wins), correct = those whose result is "OK".
// Rates are percentages of `total` (the number of cards, duplicates
// included). All zero on any failure.
// Build `valid_question_nos` once per card set and keep it: building it costs
// about as much as reading the log.
ProgressStats progress_stats_from_file(const fs::path& program_dir, std::string_view sheet_name,
                                       const QuestionNumberSet& valid_question_nos,
                                       std::size_t total);

// The status-line figures for a card set: `cards` is any range, `question_no_of`
// gives a card's question number. Reads the log anew; all zero on failure.
template <class Range, class Proj>
ProgressStats progress_stats(const fs::path& program_dir, std::string_view sheet_name,
                             const Range& cards, Proj question_no_of) {
    const std::size_t total = static_cast<std::size_t>(std::ranges::distance(cards));
    if (total == 0) return {};
    return progress_stats_from_file(program_dir, sheet_name,
                                    QuestionNumberSet::of(cards, question_no_of), total);
}

// The viewer text of the log at `log_path`: per non-blank line "timestamp \t
// number \t mark \t digest" with OK -> ○, NG -> ×, any other result shown
// upper-cased; lines joined by LF, none after the last. Empty on any failure.
std::string format_progress_log_text(const fs::path& log_path);

// Removes the sheet's log; a missing log is fine. When it cannot be removed it
// is truncated to zero bytes instead; when that fails too, or the log is
// read-only (fileio::is_read_only), throws rz::Error.
void reset_progress_log(const fs::path& program_dir, std::string_view sheet_name);

// ---- Text forms (the file functions above are built on these) ----

// Non-blank lines of valid UTF-8 log text; a line ends at LF, CRLF or a lone CR.
std::vector<LogLine> parse_progress_log(std::string_view content);
// Whole-number question numbers (trimmed) first, by value; then the rest by
// code point of the trimmed number. Stable.
void sort_progress_log(std::vector<LogLine>& lines);
// Four tab-joined fields per line, each line ending with LF.
std::string serialize_progress_log(const std::vector<LogLine>& lines);
// `content` with `record` put in: every line whose number equals
// record.question_no exactly is replaced in place, otherwise it is appended;
// the result sorted and serialised.
std::string upsert_progress_text(std::string_view content, const LogLine& record);
SheetLogMap sheet_log_map_from_text(std::string_view content);
std::string format_progress_log_from_text(std::string_view content);

}  // namespace rz::records
