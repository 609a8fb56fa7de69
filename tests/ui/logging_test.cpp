// Swallowed failures reach the program's logging categories, which stay quiet
// unless a logging rule turns them on.
#include "ui/logging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QString>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/record_file.h"
#include "ui/ui_text.h"

namespace rz::ui {
namespace {

// Holds copies of the category and text, since the context and string handed to a message handler
// need not outlive the call.
struct Logged {
    std::string category;
    QtMsgType type;
    std::string message;
};
std::vector<Logged> g_logged;

void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Qt may pass a null category, and building a std::string from a null pointer is undefined, so
    // an empty name is stored instead.
    g_logged.push_back(
        {context.category != nullptr ? context.category : "", type, message.toStdString()});
}

class LoggingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_logged.clear();
        install_log_sink();
        previous_ = qInstallMessageHandler(&capture);
    }
    // The message handler, filter rules and sink are process-wide, so each is reset here; a rule
    // left on would break the test that expects silence.
    void TearDown() override {
        qInstallMessageHandler(previous_);
        QLoggingCategory::setFilterRules(QString());
        diag::set_sink(nullptr);
    }
    QtMessageHandler previous_ = nullptr;
};

TEST_F(LoggingTest, NothingIsLoggedUnlessARuleAsks) {
    guarded([] { throw std::runtime_error("boom"); });
    EXPECT_TRUE(g_logged.empty());
}

TEST_F(LoggingTest, AWindowCommandThatFailsIsLoggedOnceWithWhereItRan) {
    QLoggingCategory::setFilterRules("rodevezore.*=true");
    guarded([] { throw std::runtime_error("boom"); });
    // Stops the test here on a wrong count, as the checks below index the first entry.
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0].category, "rodevezore.ui");
    EXPECT_EQ(g_logged[0].type, QtWarningMsg);
    // Only the file name and its colon are matched, so moving this test within the file does not
    // break it.
    EXPECT_NE(g_logged[0].message.find("logging_test.cpp:"), std::string::npos)
        << g_logged[0].message;
    EXPECT_TRUE(g_logged[0].message.ends_with(": boom")) << g_logged[0].message;
}

TEST_F(LoggingTest, ACoreLayersFailureGoesToItsOwnCategory) {
    // Turns on one level of one category, which leaves the warnings of rodevezore.ui off.
    QLoggingCategory::setFilterRules("rodevezore.records.warning=true");
    const auto dir =
        std::filesystem::temp_directory_path() / ("rz_logging_" + std::to_string(::getpid()));
    // A directory stands where the record file is expected, so the path exists but reading it as a
    // file fails.
    std::filesystem::create_directories(dir / "RodevEzoreShiori.dat");
    EXPECT_TRUE(records::read_record_text(dir / "RodevEzoreShiori.dat").failed);
    guarded([] { throw std::runtime_error("not this one"); });  // rodevezore.ui stays off
    std::filesystem::remove_all(dir);
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0].category, "rodevezore.records");
    EXPECT_TRUE(g_logged[0].message.starts_with("reading a record file: ")) << g_logged[0].message;
}

}  // namespace
}  // namespace rz::ui
