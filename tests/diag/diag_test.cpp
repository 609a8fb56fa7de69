// Failures the core layers swallow reach the installed sink once each, under
// the layer that swallowed them.
#include "diag/diag.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "fileio/error.h"
#include "fileio/fileio.h"
#include "fileio/write_queue.h"
#include "records/record_file.h"

namespace rz::diag {
namespace {

// Owns its text, because the view given to the sink need not outlive the call.
struct Report {
    Layer layer;
    std::string message;
};

// The sink is a plain function without a context argument, so the reports have to be global. The
// lock is needed because a queued write may report from another thread.
std::mutex g_mutex;
std::vector<Report> g_reports;

void capture(Layer layer, std::string_view message) noexcept {
    std::lock_guard lock(g_mutex);
    g_reports.push_back({layer, std::string(message)});
}

class DiagTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // No lock is taken: no sink is installed yet that could add a report.
        g_reports.clear();
        set_sink(&capture);
        dir_ = std::filesystem::temp_directory_path() /
               ("rz_diag_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // Uninstalled first, so nothing is captured for a test that is over.
        set_sink(nullptr);
        std::filesystem::remove_all(dir_);
    }
    // Returns a copy made under the lock, so tests can inspect it without holding the mutex.
    std::vector<Report> reports() {
        std::lock_guard lock(g_mutex);
        return g_reports;
    }
    std::filesystem::path dir_;
};

TEST_F(DiagTest, ARecordFileThatCannotBeReadIsReportedOnceByTheRecordsLayer) {
    // A directory where the record file should be: reading it fails.
    const auto file = dir_ / "RodevEzoreShiori.dat";
    std::filesystem::create_directories(file);
    const records::RecordText text = records::read_record_text(file);
    // The failure shows in the result as a flag; the call itself does not throw.
    EXPECT_TRUE(text.failed);
    const auto got = reports();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].layer, Layer::records);
    EXPECT_TRUE(got[0].message.starts_with("reading a record file: ")) << got[0].message;
    // Something must follow the prefix, namely the reason.
    EXPECT_GT(got[0].message.size(), std::string("reading a record file: ").size());
}

TEST_F(DiagTest, AFailedQueuedWriteIsReportedOnceWithItsFileAndReason) {
    const auto file = dir_ / "logs" / fileio::path_from_text("章1.log");
    {
        fileio::WriteQueue queue;
        // The job throws before it writes, so the "logs" directory need not exist.
        queue.post(file, [] { throw Error("ディスクがいっぱいです"); });
        // An int has no what(), so this takes the path for exceptions of unknown type.
        queue.post(dir_ / "other", [] { throw 42; });
        // Both jobs must have ended before the reports are counted. They arrive in the order
        // posted, which the indexes below rely on.
        queue.wait_all();
    }
    const auto got = reports();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].layer, Layer::fileio);
    EXPECT_NE(got[0].message.find("章1.log"), std::string::npos) << got[0].message;
    EXPECT_TRUE(got[0].message.ends_with(": ディスクがいっぱいです")) << got[0].message;
    EXPECT_TRUE(got[1].message.ends_with(": unknown exception")) << got[1].message;
}

TEST_F(DiagTest, WithoutASinkReportsAreDroppedAndNothingThrows) {
    set_sink(nullptr);
    try {
        throw std::runtime_error("x");
    } catch (...) {
        // Takes no exception argument, so it is called inside the handler, where the current
        // exception can still be reached.
        swallowed(Layer::study, "anything");
    }
    report(Layer::app, "text");
    // capture was replaced by a null sink, so the list stays as SetUp cleared it.
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(layer_name(Layer::workbook), "workbook");
}

}  // namespace
}  // namespace rz::diag
