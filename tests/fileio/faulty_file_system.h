// A file system that does what the system's does until told to fail: a write
// that breaks off after some bytes, a flush or a rename that fails, each with
// a chosen errno, or a run killed before it could remove its temporary. Safe
// to change from the test while a writer thread uses it.
#pragma once

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "fileio/file_system.h"

namespace rz::fileio::testing {

struct Faults {
    long long fail_after_bytes = -1;  // >= 0: a file's writes fail once it holds this many bytes
    bool fail_flush = false;
    bool fail_rename = false;
    bool leave_temporary = false;  // removals do nothing, as when the process is killed
    int error = EIO;               // errno of the failures (ENOSPC for a full disk)
};

class FaultyFileSystem final : public FileSystem {
  public:
    void set(const Faults& faults) {
        std::lock_guard lock(mutex_);
        faults_ = faults;
    }
    void clear() { set(Faults{}); }

    int create_new(const std::filesystem::path& path, FileHandle& out) override {
        const int err = real().create_new(path, out);
        std::lock_guard lock(mutex_);
        if (err == 0) written_[out] = 0;
        return err;
    }
    int write(FileHandle file, std::string_view data) override {
        std::unique_lock lock(mutex_);
        const Faults f = faults_;
        long long& done = written_[file];
        if (f.fail_after_bytes < 0) {
            done += static_cast<long long>(data.size());
            lock.unlock();
            return real().write(file, data);
        }
        const long long room = std::max(0LL, f.fail_after_bytes - done);
        if (room >= static_cast<long long>(data.size())) {
            done += static_cast<long long>(data.size());
            lock.unlock();
            return real().write(file, data);
        }
        done += room;
        lock.unlock();
        if (const int err = real().write(file, data.substr(0, static_cast<std::size_t>(room))))
            return err;
        return f.error;
    }
    int flush(FileHandle file) override {
        if (const Faults f = faults(); f.fail_flush) return f.error;
        return real().flush(file);
    }
    void start_flush(FileHandle file) override { real().start_flush(file); }
    int close(FileHandle file) override {
        {
            std::lock_guard lock(mutex_);
            written_.erase(file);
        }
        return real().close(file);
    }
    void copy_access(FileHandle file, const std::filesystem::path& like) override {
        real().copy_access(file, like);
    }
    std::optional<FileStatus> status(const std::filesystem::path& path,
                                     bool follow_links) override {
        return real().status(path, follow_links);
    }
    bool is_read_only(const std::filesystem::path& path) override {
        return real().is_read_only(path);
    }
    int rename(const std::filesystem::path& from, const std::filesystem::path& to,
               bool replace) override {
        if (const Faults f = faults(); f.fail_rename) return f.error;
        return real().rename(from, to, replace);
    }
    int remove(const std::filesystem::path& path) override {
        if (faults().leave_temporary) return 0;
        return real().remove(path);
    }
    bool remove_if_unused(const std::filesystem::path& path) override {
        return real().remove_if_unused(path);
    }
    void sync_dir(const std::filesystem::path& dir) override { real().sync_dir(dir); }
    std::vector<std::string> list_dir(const std::filesystem::path& dir) override {
        return real().list_dir(dir);
    }
    bool other_process_may_run(long pid) override { return real().other_process_may_run(pid); }

  private:
    static FileSystem& real() { return system_file_system(); }
    Faults faults() {
        std::lock_guard lock(mutex_);
        return faults_;
    }

    std::mutex mutex_;
    Faults faults_;
    std::map<FileHandle, long long> written_;
};

}  // namespace rz::fileio::testing
