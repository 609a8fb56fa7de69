// Every record file is replaced atomically: a write that breaks off midway or
// a rename that fails leaves the old file as it was and no temporary file.
#include <functional>

#include <gtest/gtest.h>

#include "fileio/faulty_file_system.h"
#include "fileio/fileio.h"
#include "records/last_position.h"
#include "records/progress_log.h"
#include "records/shiori.h"
#include "test_util.h"

namespace rz::records {
namespace {

using testing::at;
using testing::read_bytes;
using testing::write_bytes;

using fileio::testing::Faults;

// One kind of record file: where it lies, what it holds beforehand and a save that must change it.
// The save takes the file system as an argument so that faults can be injected.
struct Writer {
    std::string name;
    std::function<fs::path(const fs::path& dir)> file;
    std::string old_content;
    std::function<void(const fs::path& dir, fileio::FileSystem& files)> write;
};

class WriteFaults : public testing::RecordsTest {
  protected:
    fileio::testing::FaultyFileSystem files_;
};

TEST_F(WriteFaults, OldFileSurvivesAndNoTemporaryFileRemains) {
    const Writer writers[] = {
        {"progress log",
         [](const fs::path& d) { return d / "logs" / fileio::path_from_text("基礎.log"); },
         "2025-01-01 00:00:00\t1\tNG\t古い行\n",
         [](const fs::path& d, fileio::FileSystem& files) {
             // The return value is ignored because a failed write is reported by an exception;
             // false stands for a refused update.
             upsert_progress_log(d, "基礎", "1", "新しい行", true, at(2025, 1, 31, 8, 5, 9), files);
         }},
        {"bookmark file", [](const fs::path& d) { return shiori_path(d); },
         "CURRENT,/w/a.xlsx,s,1\r\nBOOKMARK,/w/a.xlsx,s,2\r\n",
         [](const fs::path& d, fileio::FileSystem& files) {
             // Loading gets no file system argument, so the faults hit the write alone.
             ShioriData data = load_shiori_data(shiori_path(d));
             data.bookmarks["/w/a.xlsx||s"].push_back(5);
             data.current = CurrentRecord{"/w/a.xlsx", "s", 5};
             save_shiori_data(shiori_path(d), data, {}, fileio::writer_on(files));
         }},
        {"last-position file", [](const fs::path& d) { return last_position_path(d); },
         "/w/a.xlsx,s,1,2025-01-01 00:00:00\r\n",
         [](const fs::path& d, fileio::FileSystem& files) {
             LastPositionData data = load_last_position_data(last_position_path(d));
             save_last_position(last_position_path(d), data, "/w/a.xlsx", "s", "2",
                                at(2025, 1, 31, 8, 5, 9), fileio::writer_on(files));
         }},
    };
    // The fields are the bytes written before the break, with -1 for no limit, then the flush
    // fault and the rename fault.
    const std::pair<std::string, Faults> faults[] = {
        {"nothing written", {0, false}},
        {"breaks off after 5 bytes", {5, false}},
        {"flush fails", {-1, true}},
        {"rename fails", {-1, false, true}},
    };
    for (const Writer& w : writers) {
        for (const auto& [fault_name, fault] : faults) {
            SCOPED_TRACE(w.name + ": " + fault_name);
            const fs::path file = w.file(dir());
            // Restored in each round, because the successful write at the end of the previous
            // round replaced it.
            write_bytes(file, w.old_content);
            // Taken with the old file in place, so a leftover temporary file would appear as an
            // extra name.
            const auto before = testing::entries(file.parent_path());
            files_.set(fault);
            EXPECT_THROW(w.write(dir(), files_), rz::Error);
            files_.clear();
            EXPECT_EQ(read_bytes(file), w.old_content);
            EXPECT_EQ(testing::entries(file.parent_path()), before);
            // Without faults the same write goes through.
            EXPECT_NO_THROW(w.write(dir(), files_));
            // Makes sure the save does change the file; otherwise the survival check above would
            // pass for a save that writes nothing.
            EXPECT_NE(read_bytes(file), w.old_content);
        }
    }
}

TEST_F(WriteFaults, FailedSaveKeepsTheMemoryContent) {
    LastPositionData data;
    files_.set({-1, false, true});
    EXPECT_THROW(save_last_position(last_position_path(dir()), data, "/w/a.xlsx", "s", "7",
                                    at(2025, 1, 31, 8, 5, 9), fileio::writer_on(files_)),
                 rz::Error);
    // The new position enters data before the file is written and is not rolled back on failure,
    // so memory is ahead of the disk here. The key holds the absolute path.
    EXPECT_EQ(data.records.at(testing::abs_text("/w/a.xlsx") + "||s").question_no, "7");
    EXPECT_FALSE(fs::exists(last_position_path(dir())));
}

}  // namespace
}  // namespace rz::records
