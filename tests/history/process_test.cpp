// The history across processes: a read-only program directory and a full
// disk in a child process of their own, two programs writing at once, and
// programs killed while they write.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "history_fixture.h"
#include "study/file_record_keeper.h"
#include "study/file_review_keeper.h"

namespace rz::history {
namespace {

using namespace testing;

constexpr std::int64_t kT0 = 1'767'225'600'000;

// Runs `body` in a child process; its exit status (0 when every check held).
int in_child(const std::function<bool()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = false;
        try {
            ok = body();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "threw: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "threw\n");
        }
        std::fflush(nullptr);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool check(bool held, const char* what) {
    if (!held) std::fprintf(stderr, "failed: %s\n", what);
    return held;
}

study::ReviewRecord record(std::string question_no) {
    study::ReviewRecord r;
    r.at_ms = kT0;
    r.deck = {"単語帳.xlsx", "基礎"};
    r.question_no = std::move(question_no);
    r.is_ok = true;
    r.grade = memory::Grade::good;
    r.mode = "sequential";
    return r;
}

// The last report of the review history the listener heard.
struct LastReport {
    std::mutex m;
    int count = 0;
    std::optional<std::string> failure;
    study::FileRecordKeeper::WriteListener listener() {
        return [this](study::RecordKind kind, std::optional<std::string> f) {
            if (kind != study::RecordKind::review_history) return;
            std::lock_guard lock(m);
            ++count;
            failure = std::move(f);
        };
    }
    bool is(int expected_count, const std::optional<std::string>& expected) {
        std::lock_guard lock(m);
        if (count == expected_count && failure == expected) return true;
        std::fprintf(stderr, "heard %d reports, the last %s\n", count,
                     failure ? failure->c_str() : "a success");
        return false;
    }
};

using ProcessTest = HistoryTest;

// A program directory that may not be written, and a disk that is full: the
// keeper reports the failure, never throws, and the next review after the
// condition cleared is written.
TEST_F(ProcessTest, FailedWritesAreReportedAndTheNextOneWorks) {
    const fs::path dir = dir_;
    const int read_only = in_child([&] {
        // The superuser writes anywhere: the child becomes an ordinary user
        // who owns the directory.
        if (::geteuid() == 0) {
            if (::chown(dir.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 ||
                ::setuid(65534) != 0)
                return check(false, "becoming an ordinary user");
        }
        ::chmod(dir.c_str(), 0555);
        study::FileRecordKeeper records(dir);
        LastReport heard;
        records.set_write_listener(heard.listener());
        study::FileReviewKeeper keeper(records);
        keeper.record_review(record("1"), state(1, kT0));
        bool ok = check(keeper.card_states(record("1").deck).get().empty(), "nothing read");
        keeper.wait_for_writes();
        ok &= check(heard.is(2, "書き込みが許可されていません"), "refused write reported");
        ::chmod(dir.c_str(), 0755);
        keeper.record_review(record("2"), state(2, kT0));
        keeper.wait_for_writes();
        ok &= check(heard.is(3, std::nullopt), "the next write reported done");
        ok &= check(keeper.card_states(record("2").deck).get().size() == 1, "written");
        return ok;
    });
    EXPECT_EQ(read_only, 0);
    EXPECT_EQ(sql(file_, "SELECT question_no FROM reviews"), std::vector<std::string>{"2"});

    fs::remove_all(dir_);
    fs::create_directories(dir_);
    const int full = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        study::FileRecordKeeper records(dir);
        LastReport heard;
        records.set_write_listener(heard.listener());
        study::FileReviewKeeper keeper(records);
        keeper.record_review(record("1"), state(1, kT0));
        keeper.wait_for_writes();
        // No file may grow: the next commit finds the disk full.
        fs::path wal = history_path(dir);
        wal += "-wal";
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit unlimited = limit;
        limit.rlim_cur = static_cast<rlim_t>(fs::file_size(wal));
        ::setrlimit(RLIMIT_FSIZE, &limit);
        keeper.record_review(record("2"), state(2, kT0));
        keeper.wait_for_writes();
        bool ok = check(heard.is(2, "ディスクの空き容量が足りません"), "full disk reported");
        ::setrlimit(RLIMIT_FSIZE, &unlimited);
        keeper.record_review(record("3"), state(3, kT0));
        keeper.wait_for_writes();
        ok &= check(heard.is(3, std::nullopt), "the next write reported done");
        return ok;
    });
    EXPECT_EQ(full, 0);
    EXPECT_EQ(sql(file_, "SELECT question_no FROM reviews ORDER BY id"),
              (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(sql(file_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// A writer program started with its output on a pipe.
struct Writer {
    pid_t pid = -1;
    int out = -1;
    std::string printed;

    Writer(const fs::path& dir, const std::string& tag, int count) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::fflush(nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::close(fds[1]);
            const std::string d = fileio::path_text(dir), n = std::to_string(count);
            ::execl(RZ_KILL_WRITER, RZ_KILL_WRITER, d.c_str(), tag.c_str(), n.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        out = fds[0];
    }
    // Reads what it prints until its first line (or `ms` milliseconds).
    void read_first_line(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (printed.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until)
            read_for(10);
    }
    // Reads what it prints for `ms` milliseconds or until it ends.
    void read_for(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd p{out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
            if (!read_some()) return;
        }
    }
    bool read_some() {
        char buf[4096];
        const ssize_t n = ::read(out, buf, sizeof buf);
        if (n <= 0) return false;
        printed.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    // Ends it (SIGKILL when `kill`) and reads the rest; its exit status.
    int finish(bool kill) {
        if (kill) ::kill(pid, SIGKILL);
        while (read_some()) {
        }
        ::close(out);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }
};

// Checks that every review a writer reported is in the file (a self-grade it
// reported as such); counts the reviews reported.
void expect_every_reported_review(const fs::path& file, const std::string& printed,
                                  std::size_t& reported) {
    std::set<std::string> written, graded;
    for (const std::string& row :
         sql(file, "SELECT question_no || ' ' || self_graded FROM reviews")) {
        const std::string no = row.substr(0, row.find(' '));
        written.insert(no);
        if (row.ends_with(" 1")) graded.insert(no);
    }
    std::istringstream lines(printed);
    std::string kind, no;
    while (lines >> kind >> no) {
        ASSERT_NE(kind, "SET-ASIDE") << no;
        if (kind == "A") ++reported;
        const bool kept = kind == "A" ? written.count(no) > 0 : graded.count(no) > 0;
        EXPECT_TRUE(kept) << kind << " " << no;
    }
}

// Two programs writing at once both keep every review.
TEST_F(ProcessTest, TwoProgramsWritingAtOnceKeepEveryReview) {
    Writer a(dir_, "a", 150), b(dir_, "b", 150);
    ASSERT_GT(a.pid, 0);
    ASSERT_GT(b.pid, 0);
    const int a_status = a.finish(false), b_status = b.finish(false);
    EXPECT_TRUE(WIFEXITED(a_status) && WEXITSTATUS(a_status) == 0);
    EXPECT_TRUE(WIFEXITED(b_status) && WEXITSTATUS(b_status) == 0);
    std::size_t reported = 0;
    expect_every_reported_review(file_, a.printed + b.printed, reported);
    EXPECT_EQ(reported, 300u);
    EXPECT_EQ(sql(file_, "SELECT count(*) FROM reviews"), std::vector<std::string>{"300"});
}

// Writers killed at random moments, from the file's creation on, over and
// over: every review one reported written is there, the file passes the
// integrity check, and it is never taken for a damaged one. Every other
// writer is killed at a moment after its first review, so half the kills
// fall among writes however slowly the writers start.
TEST_F(ProcessTest, EveryReportedReviewSurvivesKills) {
    constexpr int kRuns = 320;
    std::mt19937 random(20270105);
    std::uniform_int_distribution<int> moment_ms(0, 45), writing_ms(0, 20);
    std::size_t reported = 0;
    int killed_while_writing = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int run = 0; run < kRuns; ++run) {
        Writer w(dir_, "r" + std::to_string(run), 1'000'000);
        ASSERT_GT(w.pid, 0);
        if (run % 2 == 0) {
            w.read_for(moment_ms(random));
        } else {
            w.read_first_line(10'000);
            w.read_for(writing_ms(random));
        }
        const int status = w.finish(true);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "run " << run;
        if (!w.printed.empty()) ++killed_while_writing;
        expect_every_reported_review(file_, w.printed, reported);
        if (::testing::Test::HasFailure()) break;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(sql(file_, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_TRUE(files_starting("RodevEzoreHistory.sqlite3.unreadable").empty());
    EXPECT_GE(killed_while_writing, kRuns / 2);
    std::printf("%d kills, %d after writing began, %zu reviews reported, %s kept, %.1f s\n", kRuns,
                killed_while_writing, reported,
                sql(file_, "SELECT count(*) FROM reviews").at(0).c_str(), seconds);
}

}  // namespace
}  // namespace rz::history
