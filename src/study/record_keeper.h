// The record files a study session keeps beside the program: the progress
// log of each sheet, the bookmark file and the last-position file. The
// session reaches them only through this interface, so its tests can hand it
// a double that keeps them in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/last_position.h"
#include "records/progress_log.h"
#include "records/question_number_set.h"
#include "records/shiori.h"

namespace rz::study {

// The records a write can be for; a sheet's progress logs count as one, and
// so does the review history (study/review_keeper.h).
enum class RecordKind { progress_log, bookmarks, last_position, review_history };

// One F1 verdict as the progress log records it.
struct Judgement {
    std::string question_no;  // as the card holds it
    std::string question;     // the card's question (its digest is logged)
    bool is_ok = false;
    std::chrono::system_clock::time_point at;
};

class RecordKeeper {
  public:
    virtual ~RecordKeeper() = default;

    // ---- Progress log of a sheet ----
    // Every read sees every judgement handed over before it.

    // True when the sheet's log exists and holds at least one byte; false on
    // any failure.
    virtual bool has_progress_log(std::string_view sheet) = 0;
    // The figures of the sheet's log for a card set (records::
    // progress_stats_from_file); all zero on any failure.
    virtual records::ProgressStats progress_stats(std::string_view sheet,
                                                  const records::QuestionNumberSet& numbers,
                                                  std::size_t total) = 0;
    // Puts the verdict into the sheet's log, possibly after returning; a
    // failure leaves it unlogged. Never throws.
    virtual void log_judgement(std::string_view sheet, const Judgement& judgement) = 0;
    // Removes the sheet's log (a judgement handed over before it does not
    // bring it back). Throws rz::Error when it cannot be removed or emptied.
    virtual void reset_progress_log(std::string_view sheet) = 0;
    // Absolute path of the sheet's log, for the viewer's header.
    virtual std::filesystem::path progress_log_path(std::string_view sheet) = 0;
    // The viewer's text of the sheet's log (records::format_progress_log_text);
    // empty on any failure.
    virtual std::string progress_log_text(std::string_view sheet) = 0;

    // ---- Bookmark file ----
    // Never throws; an unreadable file reads as empty content (load_failed set).
    virtual records::ShioriData load_bookmarks() = 0;
    // Writes the whole file from `data`, the CURRENT row from `present` when
    // data.current is absent; possibly after returning. Throws rz::Error on a
    // failure it sees at once; `data` keeps its content either way.
    virtual void save_bookmarks(records::ShioriData& data,
                                const records::CurrentRecord& present) = 0;

    // ---- Last-position file ----
    virtual records::LastPositionData load_last_positions() = 0;  // never throws
    // As save_bookmarks.
    virtual void save_last_positions(records::LastPositionData& data) = 0;

    // Returns once every write handed over so far has been done.
    virtual void wait_for_writes() = 0;
};

}  // namespace rz::study
