#include "fileio/write_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "scratch_dir.h"

namespace rz::fileio {
namespace {

using WriteQueueTest = testing::ScratchDirTest;

// A job that holds the queue's thread until released.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> open = opened.get_future().share();
    std::promise<void> entered_promise;
    std::future<void> entered = entered_promise.get_future();
    std::function<void()> job() {
        return [this] {
            entered_promise.set_value();
            open.wait();
        };
    }
};

TEST_F(WriteQueueTest, JobsRunInOrderAndWholeContentWritesCoalesce) {
    const fs::path a = dir_ / "a.dat", b = dir_ / "b.dat";
    std::vector<std::string> ran;
    std::mutex m;
    auto note = [&](std::string what) {
        return [&, what] {
            std::lock_guard lock(m);
            ran.push_back(what);
        };
    };
    {
        Gate gate;  // outlives the queue's thread
        WriteQueue queue;
        queue.post(b, gate.job());
        gate.entered.wait();  // the thread is busy: everything below waits in line
        queue.post(a, note("a1"));
        queue.post_content(a, "first");
        queue.post(b, note("b1"));
        queue.post_content(a, "second");  // replaces "first" where it stands
        queue.post(a, note("a2"));
        queue.post_content(b, "only b");
        gate.opened.set_value();
        queue.wait_all();
        EXPECT_EQ(read_file(a), "second");
        EXPECT_EQ(read_file(b), "only b");
        EXPECT_EQ(ran, (std::vector<std::string>{"a1", "b1", "a2"}));
        // A write queued after the others is not lost to the coalescing.
        queue.post_content(a, "third");
        queue.wait(a);
        EXPECT_EQ(read_file(a), "third");
    }
}

TEST_F(WriteQueueTest, WaitCoversOnlyTheFileAsked) {
    const fs::path a = dir_ / "a.dat", b = dir_ / "b.dat";
    Gate gate;
    std::atomic<bool> a_written = false;
    WriteQueue queue;
    queue.post(a, [&] { a_written = true; });
    queue.post(b, gate.job());
    gate.entered.wait();
    queue.wait(a);  // returns although b's job is still running
    EXPECT_TRUE(a_written);
    auto waiting_for_b = std::async(std::launch::async, [&] { queue.wait(b); });
    EXPECT_EQ(waiting_for_b.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    gate.opened.set_value();
    waiting_for_b.get();
}

TEST_F(WriteQueueTest, DestructorFinishesQueuedWritesAndFailuresAreDropped) {
    const fs::path a = dir_ / "a.dat";
    {
        Gate gate;
        WriteQueue queue;
        queue.post(a, gate.job());
        gate.entered.wait();
        queue.post(a, [] { throw Error("書けません"); });
        queue.post_content(dir_ / "missing" / "x.dat", "no directory");
        queue.post_content(a, "last words");
        gate.opened.set_value();
    }
    EXPECT_EQ(read_file(a), "last words");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

// Every job that ran is reported, in order, before wait() returns; a write
// replaced by a newer one is reported once, where it stood; a job that asks
// for failures only is heard when it fails.
TEST_F(WriteQueueTest, ListenerHearsWhatBecameOfEveryJob) {
    const fs::path a = dir_ / "a.dat", missing = dir_ / "missing" / "x.dat";
    std::vector<WriteOutcome> heard;
    std::mutex m;
    Gate gate;
    WriteQueue queue;
    queue.set_listener([&](const WriteOutcome& o) {
        std::lock_guard lock(m);
        heard.push_back(o);
    });
    queue.post(a, gate.job());
    gate.entered.wait();
    queue.post_content(a, "replaced");
    queue.post_content(missing, "no directory");
    queue.post(a, [] { throw Error("退避できません。\n/w/a.dat"); });
    queue.post_content(a, "last");
    queue.post(
        a, [] {}, WriteQueue::Report::failures);
    queue.post(
        a, [] { throw Error("読めません。"); }, WriteQueue::Report::failures);
    gate.opened.set_value();
    queue.wait(a);
    EXPECT_EQ(read_file(a), "last");
    {
        std::lock_guard lock(m);
        ASSERT_EQ(heard.size(), 5u);
        EXPECT_EQ(heard[0], (WriteOutcome{a, std::nullopt}));
        EXPECT_EQ(heard[1], (WriteOutcome{a, std::nullopt}));
        EXPECT_EQ(heard[2], (WriteOutcome{missing, std::generic_category().message(ENOENT)}));
        EXPECT_EQ(heard[3], (WriteOutcome{a, "退避できません"}));
        EXPECT_EQ(heard[4], (WriteOutcome{a, "読めません"}));
    }
    // After the listener is taken away, nothing more is heard.
    queue.set_listener({});
    queue.post_content(missing, "no directory");
    queue.wait_all();
    std::lock_guard lock(m);
    EXPECT_EQ(heard.size(), 5u);
}

}  // namespace
}  // namespace rz::fileio
