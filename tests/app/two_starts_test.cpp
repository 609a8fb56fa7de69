// The program started twice in one program directory: the real executable,
// linked into a folder of its own, started as a user would start it, with a
// workbook in a folder with a Japanese name.
// A later start hands its workbook to the running window and ends at once;
// the running one opens it and is the only one left.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "fileio/fileio.h"
#include "workbook/book_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using rz::fileio::path_from_text;
using rz::fileio::path_text;

// Under wine a start takes seconds; "at once" is well below what a second
// full start (reading the workbook, showing a window) would take there.
constexpr int kAtOnceMs = 15000;
constexpr auto kPatience = 60s;

QString qpath(const fs::path& p) {
    return QString::fromStdString(path_text(p));
}

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = kPatience) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

std::string describe(const QProcess& p) {
    if (p.state() != QProcess::NotRunning) return "it is running";
    return "it ended with " + std::to_string(p.exitCode());
}

bool same_file(const std::string& text, const fs::path& p) {
    std::error_code ec;
    return !text.empty() && fs::equivalent(path_from_text(text), p, ec);
}

class TwoStarts : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root_ = fs::temp_directory_path() /
                ("rz_two_starts_" + std::to_string(QCoreApplication::applicationPid()) + "_" +
                 info->name());
        fs::remove_all(root_);
        program_dir_ = root_ / path_from_text("two starts");
        other_dir_ = root_ / path_from_text("別の問題集");
        fs::create_directories(program_dir_);
        fs::create_directories(other_dir_);
        const fs::path program(RZ_PROGRAM);
        program_ = program_dir_ / program.filename();
        std::error_code ec;
        fs::create_hard_link(program, program_, ec);
        if (ec) fs::copy_file(program, program_);
        // The default workbook of the program directory, and another one.
        first_book_ = program_dir_ / "RodevEzore.xlsx";
        other_book_ = other_dir_ / path_from_text("英単語.xlsx");
        write(first_book_, "理科", "Q001", "水の化学式は？");
        write(other_book_, "英単語", "E001", "「猫」を英語で？");
    }

    void TearDown() override {
        for (auto& p : processes_) {
            if (p->state() == QProcess::NotRunning) continue;
            p->kill();
            p->waitForFinished(kAtOnceMs);
        }
        processes_.clear();
        std::error_code ec;
        for (int attempt = 0; attempt < 20 && fs::exists(root_, ec); ++attempt) {
            fs::remove_all(root_, ec);
            if (ec) std::this_thread::sleep_for(100ms);
        }
    }

    // Written under an ASCII name first: libxlsxwriter takes names in the
    // ANSI code page on Windows.
    void write(const fs::path& to, const std::string& sheet, const std::string& no,
               const std::string& question) {
        const fs::path ascii = root_ / "book.tmp.xlsx";
        rz::testing::write_book(ascii, {rz::testing::text_sheet(sheet, {"番号", "問題", "解答"},
                                                                {{no, question, "答え"}})});
        fs::rename(ascii, to);
    }

    QProcess& start(const QStringList& args) {
        auto& p = processes_.emplace_back(std::make_unique<QProcess>());
        p->setProgram(qpath(program_));
        p->setArguments(args);
        // A relative --excel is taken from the working directory of its start.
        p->setWorkingDirectory(qpath(root_));
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
            qEnvironmentVariableIsEmpty("DISPLAY")) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_QPA_PLATFORM", "offscreen");
            p->setProcessEnvironment(env);
        }
        p->start();
        EXPECT_TRUE(p->waitForStarted(kAtOnceMs)) << p->errorString().toStdString();
        return *p;
    }

    // Starts `args` and expects it to end with 0 at once.
    void start_and_end(const QStringList& args, int expected_status = 0) {
        QProcess& later = start(args);
        ASSERT_TRUE(later.waitForFinished(kAtOnceMs))
            << "the later start did not end: " << args.join(' ').toStdString();
        EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(later.exitCode(), expected_status) << args.join(' ').toStdString();
    }

    // Whether the last-position file has a row of `book`: a card of it was
    // shown. Without a book: whether it has any row.
    bool shown(const std::optional<fs::path>& book = std::nullopt) const {
        std::istringstream lines(read_text(program_dir_ / "RodevEzoreLastPosition.dat"));
        for (std::string line; std::getline(lines, line);) {
            const std::string workbook = line.substr(0, line.find(','));
            if (workbook.empty() || workbook == "\r") continue;
            if (!book || same_file(workbook, *book)) return true;
        }
        return false;
    }

    // `excel_path` of the settings file's [app] section, where Ctrl+O
    // remembers the workbook it opened.
    std::string remembered_workbook() const {
        for (const auto& e : fs::directory_iterator(program_dir_)) {
            if (e.path().extension() != ".ini") continue;
            std::istringstream lines(read_text(e.path()));
            for (std::string line; std::getline(lines, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.rfind("excel_path = ", 0) == 0) return line.substr(13);
            }
        }
        return {};
    }

    fs::path root_, program_dir_, other_dir_, program_, first_book_, other_book_;
    std::vector<std::unique_ptr<QProcess>> processes_;
};

TEST_F(TwoStarts, ALaterStartHandsItsWorkbookToTheRunningWindowAndEnds) {
    QProcess& first = start({});
    ASSERT_TRUE(eventually([&] { return shown(first_book_); }))
        << "the first start showed no card of " << path_text(first_book_) << "; "
        << describe(first);

    // A relative path, into a folder with a Japanese name.
    start_and_end({"--excel", qpath(fs::relative(other_book_, root_))});
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(eventually([&] { return shown(other_book_); }))
        << "the running window did not open " << path_text(other_book_);
    EXPECT_TRUE(eventually([&] { return same_file(remembered_workbook(), other_book_); }))
        << "the settings file names " << remembered_workbook();

    // Without --excel: it only comes to the front; with its other options
    // too, the running window keeps its deck.
    start_and_end({});
    start_and_end({"--random", "--reverse", "--sheet", "1"});
    // A malformed command line is refused as always, by the later start.
    start_and_end({"--no-such-option"}, 2);
    // And the running window opens the first workbook again when asked.
    start_and_end({"--excel", qpath(first_book_)});
    EXPECT_TRUE(eventually([&] { return same_file(remembered_workbook(), first_book_); }));
    EXPECT_EQ(first.state(), QProcess::Running) << "the running program ended";
}

TEST_F(TwoStarts, AKilledProgramDoesNotBlockTheNextStart) {
    QProcess& first = start({});
    ASSERT_TRUE(eventually([&] { return shown(first_book_); })) << describe(first);
    first.kill();
    ASSERT_TRUE(first.waitForFinished(kAtOnceMs));

    // The next start runs as the program itself, and takes requests.
    fs::remove(program_dir_ / "RodevEzoreLastPosition.dat");
    QProcess& next = start({});
    ASSERT_TRUE(eventually([&] { return shown(first_book_); }))
        << "the start after a killed program showed no card; " << describe(next);
    start_and_end({"--excel", qpath(other_book_)});
    EXPECT_TRUE(eventually([&] { return shown(other_book_); }));
    EXPECT_EQ(next.state(), QProcess::Running);
}

TEST_F(TwoStarts, OfTwoStartsAtOnceOneRuns) {
    // A double click twice: both start before either has a window.
    QProcess& a = start({});
    QProcess& b = start({"--excel", qpath(other_book_)});
    ASSERT_TRUE(eventually(
        [&] { return a.state() == QProcess::NotRunning || b.state() == QProcess::NotRunning; },
        std::chrono::seconds(kAtOnceMs / 1000)))
        << "both starts kept running";
    QProcess& ended = a.state() == QProcess::NotRunning ? a : b;
    QProcess& running = &ended == &a ? b : a;
    EXPECT_EQ(ended.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ended.exitCode(), 0);
    // The one left keeps running, showing a deck (the other workbook when
    // that was the start that ended and handed it over).
    EXPECT_TRUE(eventually([&] { return shown(); }));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(running.state(), QProcess::Running);
    if (&ended == &b) {
        EXPECT_TRUE(eventually([&] { return shown(other_book_); }));
    }
}

}  // namespace
