// Writes that run behind the caller: one background thread takes jobs in the
// order they were queued, so a keystroke never waits for the disk (every
// atomic write ends in an fsync, milliseconds each). Whoever reads a file that
// has writes queued calls wait(file) first and so sees every write queued
// before; the destructor finishes every queued job. What became of each job
// goes to the listener, if one is set.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "fileio/fileio.h"

namespace rz::fileio {

// What became of one job of a WriteQueue.
struct WriteOutcome {
    std::filesystem::path file;
    // Absent when the job did its work; otherwise why it failed, in a few
    // words for the user (failure_reason).
    std::optional<std::string> failure;
    bool operator==(const WriteOutcome&) const = default;
};

class WriteQueue {
  public:
    // The whole-content writes go through `files`, which must outlive the queue.
    explicit WriteQueue(FileSystem& files = system_file_system());
    ~WriteQueue();
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    // Which outcomes of a job go to the listener: every one, or only a
    // failure (a read that runs in turn with the writes, whose success says
    // nothing about whether the file can be written).
    enum class Report { every_outcome, failures };

    // Queues `job`, which writes `file`; whatever it throws is its failure.
    void post(const std::filesystem::path& file, std::function<void()> job,
              Report report = Report::every_outcome);

    // Queues an atomic write of the whole new content of `file`. A
    // whole-content write of the same file that has not started yet is
    // dropped: only the newest content matters.
    void post_content(const std::filesystem::path& file, std::string content,
                      Durability durability = Durability::atomic);

    // Returns once no job for `file` is queued or running.
    void wait(const std::filesystem::path& file) const;
    // Returns once every queued job has finished.
    void wait_all() const;

    // Calls `listener` on the queue's thread after every job that ran (a write
    // dropped for a newer one never runs), in order, before wait() counts the
    // job as finished. It must return quickly and not use the queue. Once this
    // returns, the previous listener is not running and is not called again;
    // an empty one stops the reports.
    void set_listener(std::function<void(const WriteOutcome&)> listener);

  private:
    struct Job {
        std::filesystem::path file;
        bool whole_content = false;
        std::function<void()> run;
        Report report = Report::every_outcome;
    };
    void push(Job job);
    void loop();
    bool busy_with(const std::filesystem::path* file) const;  // under mutex_

    FileSystem& files_;
    std::mutex listener_mutex_;  // held while the listener runs
    std::function<void(const WriteOutcome&)> listener_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Job> jobs_;
    std::filesystem::path running_;
    bool running_any_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace rz::fileio
