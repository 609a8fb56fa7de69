// A RecordKeeper that keeps the record files as text in memory, in the files'
// own formats (the records layer's text forms), so a test reads what the
// program would have written. Writes can be made to fail.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fileio/fileio.h"
#include "records/last_position.h"
#include "records/progress_log.h"
#include "records/question_number_set.h"
#include "records/shiori.h"
#include "study/record_keeper.h"
#include "text/matching.h"
#include "text/text.h"

namespace rz::study {

// Holds one log text per sheet and at most one text each for the bookmark and last-position files.
// Loads parse the held text again and saves replace it whole, so a session gets back only what
// survives the file format. The members are public: a test plants text before it opens a session
// and reads the text afterwards. Since they outlive a session, a second one opened on the same
// object finds what the first left.
class MemoryRecords final : public RecordKeeper {
  public:
    // The transparent comparator lets find take a string_view without building a string.
    std::map<std::string, std::string, std::less<>> logs;  // sheet -> log text
    std::optional<std::string> bookmark_file;              // absent: no file
    std::optional<std::string> last_position_file;
    bool fail_writes = false;  // every write throws (a log line is then dropped)

    // A sheet whose text is empty counts as having no log, the same as an absent one.
    bool has_progress_log(std::string_view sheet) override {
        const auto it = logs.find(sheet);
        return it != logs.end() && !it->second.empty();
    }

    records::ProgressStats progress_stats(std::string_view sheet,
                                          const records::QuestionNumberSet& numbers,
                                          std::size_t total) override {
        const auto it = logs.find(sheet);
        // The test for a zero total also keeps the divisions below from dividing by zero.
        if (it == logs.end() || total == 0) return {};
        records::ProgressStats s;
        for (const auto& [no, entry] : records::sheet_log_map_from_text(it->second)) {
            // A logged number outside the set counts for neither figure, so it cannot raise the
            // rates.
            if (!numbers.contains(no)) continue;
            ++s.answered;
            if (entry.result == "OK") ++s.correct;
        }
        // Both rates are percentages of the total, not of the answered cards: 10 answered and 7
        // correct of 40 give 25.0 and 17.5.
        s.answered_rate = s.answered * 100.0 / static_cast<double>(total);
        s.correct_rate = s.correct * 100.0 / static_cast<double>(total);
        return s;
    }

    void log_judgement(std::string_view sheet, const Judgement& j) override {
        std::string no = records::log_question_no(j.question_no);
        // Returns before operator[] below can create an entry, so a dropped line leaves the map
        // without the sheet.
        if (fail_writes || no.empty()) return;
        std::string& log = logs[std::string(sheet)];
        log = records::upsert_progress_text(
            log, {text::timestamp_text(j.at), std::move(no), j.is_ok ? "OK" : "NG",
                  text::get_question_short(j.question, 20)});
    }

    void reset_progress_log(std::string_view sheet) override {
        // Thrown before the erase, so a failed reset keeps the log. Resetting a sheet without a
        // log is no error.
        if (fail_writes) throw Error("削除できません");
        if (const auto it = logs.find(sheet); it != logs.end()) logs.erase(it);
    }

    std::filesystem::path progress_log_path(std::string_view sheet) override {
        return std::filesystem::path("/records/logs") /
               fileio::path_from_text(std::string(sheet) + ".log");
    }

    std::string progress_log_text(std::string_view sheet) override {
        const auto it = logs.find(sheet);
        return it == logs.end() ? std::string()
                                : records::format_progress_log_from_text(it->second);
    }

    records::ShioriData load_bookmarks() override {
        return bookmark_file ? records::parse_shiori(*bookmark_file) : records::ShioriData{};
    }
    void save_bookmarks(records::ShioriData& data, const records::CurrentRecord& present) override {
        // Thrown before the assignment, so the text of the last good save stays, or no file at
        // all.
        if (fail_writes) throw Error("書き込めません");
        bookmark_file = records::serialize_shiori(data, present);
    }

    records::LastPositionData load_last_positions() override {
        return last_position_file ? records::parse_last_positions(*last_position_file)
                                  : records::LastPositionData{};
    }
    void save_last_positions(records::LastPositionData& data) override {
        if (fail_writes) throw Error("書き込めません");
        last_position_file = records::serialize_last_positions(data);
    }

    // The saves above are complete when they return, so there is nothing to wait for.
    void wait_for_writes() override {}
};

}  // namespace rz::study
