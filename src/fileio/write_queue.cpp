/*
 * Runs file writes on one background thread. Posted jobs go through push into jobs_; loop takes
 * them from the front, runs each with no lock held, turns an exception into the outcome's failure
 * and offers the outcome to the listener. mutex_ guards the queue and the running and stopping
 * state, while listener_mutex_ guards the listener alone. The one condition variable, changed_,
 * wakes both the thread waiting for work and the callers waiting for a file, so every notification
 * goes to all.
 */
#include "fileio/write_queue.h"

#include <exception>
#include <utility>

#include "diag/diag.h"
#include "fileio/fileio.h"

namespace rz::fileio {

namespace {

// Called from the handler of the write's exception.
void log_write_failure(const std::filesystem::path& file) noexcept {
    // Building the message allocates and so can throw in its turn; the fallback text needs no
    // path.
    try {
        diag::swallowed(diag::Layer::fileio, "writing " + path_text(file));
    } catch (...) {
        diag::swallowed(diag::Layer::fileio, "writing a record file");
    }
}

}  // namespace

// thread_ is the last member declared, so the mutexes, the queue and the flags exist before loop()
// first touches them.
WriteQueue::WriteQueue(FileSystem& files) : files_(files), thread_([this] { loop(); }) {}

WriteQueue::~WriteQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void WriteQueue::post(const std::filesystem::path& file, std::function<void()> job, Report report) {
    push(Job{file, false, std::move(job), report});
}

void WriteQueue::post_content(const std::filesystem::path& file, std::string content,
                              Durability durability) {
    push(Job{file, true, [this, file, content = std::move(content), durability] {
                 atomic_write(file, content, durability, files_);
             }});
}

void WriteQueue::push(Job job) {
    {
        std::lock_guard lock(mutex_);
        bool replaced = false;
        if (job.whole_content) {
            // A job that has started is no longer in jobs_, so its content is never swapped while
            // it is being written.
            for (Job& queued : jobs_) {
                if (queued.whole_content && queued.file == job.file) {
                    queued.run = std::move(job.run);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
}

bool WriteQueue::busy_with(const std::filesystem::path* file) const {
    if (!file) return running_any_ || !jobs_.empty();
    if (running_any_ && running_ == *file) return true;
    for (const Job& job : jobs_)
        if (job.file == *file) return true;
    return false;
}

void WriteQueue::wait(const std::filesystem::path& file) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_with(&file); });
}

void WriteQueue::wait_all() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !busy_with(nullptr); });
}

void WriteQueue::set_listener(std::function<void(const WriteOutcome&)> listener) {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
}

void WriteQueue::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Stopping alone does not end the loop: with two jobs queued at destruction, both run
        // before the return below.
        changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and nothing left to write
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        // Set under the same lock as the pop, so a waiter never finds the job neither queued nor
        // running.
        running_ = job.file;
        running_any_ = true;
        lock.unlock();
        // The path may be moved out of the job because running_ holds its own copy for busy_with.
        WriteOutcome outcome{std::move(job.file), std::nullopt};
        try {
            job.run();
        } catch (const std::exception& e) {
            outcome.failure = failure_reason(e);
            log_write_failure(outcome.file);
        } catch (...) {
            outcome.failure = "不明なエラーです";
            log_write_failure(outcome.file);
        }
        {
            // Held through the call, so set_listener blocks until a report under way has ended;
            // mutex_ is free meanwhile, and posting goes on.
            std::lock_guard report(listener_mutex_);
            if (listener_ && (outcome.failure || job.report == Report::every_outcome)) {
                try {
                    listener_(outcome);
                } catch (...) {
                    // A report that cannot be made changes nothing on disk.
                    diag::swallowed(diag::Layer::fileio, "reporting a record write");
                }
            }
        }
        lock.lock();
        running_any_ = false;
        running_.clear();
        changed_.notify_all();
    }
}

}  // namespace rz::fileio
