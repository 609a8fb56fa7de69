#include "fileio/fileio.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "faulty_file_system.h"
#include "fileio/replace.h"
#include "scratch_dir.h"

namespace rz::fileio {
namespace {

class FileIo : public testing::ScratchDirTest {
  protected:
    void write_with(const testing::Faults& faults, const fs::path& p, std::string_view data) {
        files_.set(faults);
        atomic_write(p, data, Durability::atomic, files_);
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }
    testing::FaultyFileSystem files_;
};

using testing::Faults;

TEST_F(FileIo, AtomicWriteCreatesAndReplaces) {
    auto p = dir_ / "a.txt";
    EXPECT_EQ(read_file(p), std::nullopt);
    atomic_write(p, "first");
    EXPECT_EQ(read_file(p), "first");
    atomic_write(p, "second, longer");
    EXPECT_EQ(read_file(p), "second, longer");
    atomic_write(p, "");
    EXPECT_EQ(read_file(p), "");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(FileIo, ReadFileReadsEveryByteWhateverTheSize) {
    // Sizes around the first guess and the growth steps of the read buffer.
    for (std::size_t size : {std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                             std::size_t{65537}, std::size_t{300001}}) {
        std::string data(size, '\0');
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 % 251);
        const auto p = dir_ / "sized.bin";
        std::ofstream(p, std::ios::binary) << data;
        EXPECT_EQ(read_file(p), data) << size;
    }
    // A file whose size the system does not know in advance.
    const auto status = read_file("/proc/self/status");
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(status->find("Name:"), std::string::npos);
}

TEST_F(FileIo, FailedWriteLeavesOldFileAndNoTemporary) {
    auto p = dir_ / "rec.dat";
    atomic_write(p, "old content");
    for (long long after : {0LL, 3LL, 10LL}) {
        Faults f;
        f.fail_after_bytes = after;
        EXPECT_THROW(write_with(f, p, "new content that is longer"), Error) << after;
        EXPECT_EQ(read_file(p), "old content") << after;
        EXPECT_EQ(entries(), 1u) << after;
    }
    Faults f;
    f.fail_rename = true;
    EXPECT_THROW(write_with(f, p, "new"), Error);
    f = Faults{};
    f.fail_flush = true;
    EXPECT_THROW(write_with(f, p, "new"), Error);
    EXPECT_EQ(read_file(p), "old content");
    EXPECT_EQ(entries(), 1u);
}

// A failed write says why in words a user can act on: what fills or forbids
// the write in the program's own words, anything else as the system says it.
TEST_F(FileIo, FailedWriteSaysWhy) {
    const auto p = dir_ / "rec.dat";
    const std::string full = "ディスクの空き容量が足りません";
    const std::string refused = "書き込みが許可されていません";
    const std::string in_use = "ほかのプログラムがファイルを使用中です";
    const std::pair<int, std::string> cases[] = {
        {ENOSPC, full},
#ifdef EDQUOT
        {EDQUOT, full},
#endif
        {EACCES, refused},
        {EPERM, refused},
        {EROFS, refused},
        {EBUSY, in_use},  // a sharing violation on Windows
        {EIO, std::generic_category().message(EIO)},
    };
    for (const auto& [error, reason] : cases) {
        SCOPED_TRACE(error);
        EXPECT_EQ(write_failure_reason(error), reason);
        for (bool at_rename : {false, true}) {
            Faults f;
            f.fail_after_bytes = at_rename ? -1 : 0;
            f.fail_rename = at_rename;
            f.error = error;
            try {
                write_with(f, p, "x");
                ADD_FAILURE() << "written";
            } catch (const WriteError& e) {
                EXPECT_EQ(e.reason(), reason);
                EXPECT_EQ(failure_reason(e), reason);
            }
        }
    }
    try {
        atomic_write(dir_ / "no" / "such.txt", "x");
        ADD_FAILURE() << "written";
    } catch (const WriteError& e) {
        EXPECT_EQ(e.reason(), std::generic_category().message(ENOENT));
    }
    atomic_write(p, "x");
    fs::permissions(p, fs::perms::owner_read);
    try {
        atomic_write(p, "y");
        ADD_FAILURE() << "written";
    } catch (const WriteError& e) {
        EXPECT_EQ(e.reason(), refused);
    }
    // Other failures: the first line of the program's message, or the text.
    EXPECT_EQ(failure_reason(Error("退避できません。\n/path/to/file")), "退避できません");
    EXPECT_EQ(failure_reason(std::runtime_error("odd")), "odd");
}

TEST_F(FileIo, WriteIntoMissingDirectoryFailsCleanly) {
    EXPECT_THROW(atomic_write(dir_ / "no" / "such.txt", "x"), Error);
}

TEST_F(FileIo, SetAsideKeepsTheBytes) {
    auto p = dir_ / "bad.dat";
    atomic_write(p, "\xff\xfe broken");
    auto aside = set_aside(p);
    ASSERT_TRUE(aside);
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(read_file(*aside), "\xff\xfe broken");
    EXPECT_NE(aside->filename().string().find("bad.dat.unreadable-"), std::string::npos);
    atomic_write(p, "again");
    auto second = set_aside(p);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *aside);  // a second set-aside in the same second gets its own name
    EXPECT_EQ(set_aside(dir_ / "missing"), std::nullopt);
}

// Permission bits are checked as such: the tests run as root in CI, whom the
// system would let replace any file.
TEST_F(FileIo, ReadOnlyTargetIsLeftAsItIs) {
    const auto p = dir_ / "rec.dat";
    atomic_write(p, "kept");
    for (fs::perms mode : {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                           fs::perms::none}) {
        fs::permissions(p, mode);
        EXPECT_TRUE(is_read_only(p));
        EXPECT_THROW(atomic_write(p, "replaced"), Error);
        EXPECT_EQ(set_aside(p), std::nullopt);
#ifdef _WIN32
        // Windows keeps one read-only attribute, shown as read access for all.
        EXPECT_EQ(fs::status(p).permissions(),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#else
        EXPECT_EQ(fs::status(p).permissions(), mode);
#endif
        EXPECT_EQ(entries(), 1u);
    }
    fs::permissions(p, fs::perms::owner_all);
    EXPECT_EQ(read_file(p), "kept");
    EXPECT_FALSE(is_read_only(p));
    EXPECT_FALSE(is_read_only(dir_ / "missing"));
    atomic_write(p, "replaced");
    EXPECT_EQ(read_file(p), "replaced");
}

TEST_F(FileIo, StaleTemporariesOfOwnedFilesAreRemoved) {
    const auto make = [&](const std::string& name, fs::file_time_type when) {
        std::ofstream(dir_ / name) << "x";
        fs::last_write_time(dir_ / name, when);
    };
    const auto now = fs::file_time_type::clock::now();
    const auto old = now - std::chrono::hours(1);
    make("Shiori.dat.tmp-0123456789abcdef", old);  // removed
    make("Shiori.dat.tmp-fedcba9876543210", old);  // removed
    make("Shiori.dat.tmp-0123456789abcdef.bak", old);
    make("Shiori.dat.tmp-0123456789ABCDEF", old);  // not the program's pattern
    make("Shiori.dat.tmp-0123456789abcde", old);   // 15 digits
    make("Other.dat.tmp-0123456789abcdef", old);   // not owned
    make("Shiori.dat.tmp-00000000000000aa", now + std::chrono::seconds(5));  // this run's
    make("Shiori.dat", old);
    fs::create_directory(dir_ / "Shiori.dat.tmp-1111111111111111");
    fs::create_symlink(dir_ / "Shiori.dat", dir_ / "Shiori.dat.tmp-2222222222222222");

    const auto owned = [](std::string_view name) { return name == "Shiori.dat"; };
    EXPECT_EQ(remove_stale_temporaries(dir_, owned, now), 2u);
    EXPECT_FALSE(fs::exists(dir_ / "Shiori.dat.tmp-0123456789abcdef"));
    EXPECT_FALSE(fs::exists(dir_ / "Shiori.dat.tmp-fedcba9876543210"));
    EXPECT_EQ(entries(), 8u);
    EXPECT_TRUE(fs::exists(dir_ / "Shiori.dat"));
    EXPECT_EQ(remove_stale_temporaries(dir_ / "missing", owned, now), 0u);
}

[[maybe_unused]] std::string listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += n + "\n";
    return out;
}

// What replace_file writes: the blocks as given, with the permissions of the
// file it replaces; a new file with the user's defaults (no umask of ours).
TEST_F(FileIo, ReplaceStreamsBlocksKeepsTheModeAndRunsTheCheckOnTheTemporary) {
    const auto p = dir_ / "book.bin";
    atomic_write(p, "old");
#ifndef _WIN32
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif
    std::string seen;
    ReplaceOptions options;
    options.check = [&](const fs::path& tmp) {
        EXPECT_EQ(tmp.parent_path(), dir_);
        EXPECT_TRUE(tmp.filename().string().starts_with(".~rz.book.bin.")) << tmp;
        seen = read_file(tmp).value_or("(none)");
        EXPECT_EQ(read_file(p), "old");
    };
    replace_file(
        files_, p,
        [](const BlockSink& put) {
            put("ab");
            put("");
            put("cd");
        },
        options);
    EXPECT_EQ(seen, "abcd");
    EXPECT_EQ(read_file(p), "abcd");
    bool owned = false;
#ifndef _WIN32
    // (Windows: ReplaceFileW keeps the target's security itself; there are no
    // mode bits or umask.)
    EXPECT_EQ(fs::status(p).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(entries(), 1u);

    // The owner too, where the user may give files away (the superuser).
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(p.c_str(), 4321, 4322), 0);
        replace_file(files_, p, [](const BlockSink& put) { put("owned"); });
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        owned = true;
    }

    const mode_t mask = ::umask(027);
    ::umask(mask);
    const auto fresh = dir_ / "fresh.bin";
    replace_file(files_, fresh, [](const BlockSink& put) { put("x"); });
    EXPECT_EQ(static_cast<mode_t>(fs::status(fresh).permissions()), 0666 & ~mask);
#endif

    // What the content or the check throws stops the replacement.
    const auto stop = [] { throw std::runtime_error("stop"); };
    options.check = [&](const fs::path&) { stop(); };
    EXPECT_THROW(replace_file(
                     files_, p, [](const BlockSink& put) { put("new"); }, options),
                 std::runtime_error);
    options.check = {};
    EXPECT_THROW(replace_file(
                     files_, p,
                     [&](const BlockSink& put) {
                         put("half");
                         stop();
                     },
                     options),
                 std::runtime_error);
    EXPECT_EQ(read_file(p), owned ? "owned" : "abcd");
#ifdef _WIN32
    EXPECT_EQ(entries(), 1u);
#else
    EXPECT_EQ(entries(), 2u);
#endif
}

// A target that another program changed, removed or created since it was read
// is left as that program left it.
TEST_F(FileIo, ReplaceRefusesATargetThatChangedSinceItWasRead) {
    const auto p = dir_ / "book.bin";
    using Cause = ReplaceError::Cause;
    struct Case {
        const char* name;
        bool exists_before;
        bool must_be_new;
        std::function<void()> meanwhile;
        std::optional<Cause> refused;  // absent: replaced
        std::optional<std::string> left;
    };
    const Case cases[] = {
        {"unchanged", true, false, [] {}, std::nullopt, "new"},
        {"appended to", true, false, [&] { std::ofstream(p, std::ios::app) << "+"; },
         Cause::changed, "old+"},
        {"replaced by another file", true, false,
         [&] {
             std::ofstream(dir_ / "other") << "old";
             fs::rename(dir_ / "other", p);
         },
         Cause::changed, "old"},
        {"removed", true, false, [&] { fs::remove(p); }, Cause::missing, std::nullopt},
        {"new, and still absent", false, true, [] {}, std::nullopt, "new"},
        {"new, and made meanwhile", false, true, [&] { std::ofstream(p) << "theirs"; },
         Cause::exists, "theirs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(p);
        ReplaceOptions options;
        if (c.exists_before) {
            std::ofstream(p) << "old";
            options.unchanged_from = system_file_system().status(p)->identity;
        }
        options.must_be_new = c.must_be_new;
        options.check = [&](const fs::path&) { c.meanwhile(); };
        try {
            replace_file(
                files_, p, [](const BlockSink& put) { put("new"); }, options);
            EXPECT_FALSE(c.refused) << "replaced";
        } catch (const ReplaceError& e) {
            ASSERT_TRUE(c.refused) << e.what();
            EXPECT_EQ(e.cause(), *c.refused);
        }
        EXPECT_EQ(read_file(p), c.left);
        EXPECT_EQ(entries(), c.left ? 1u : 0u);
    }
}

// A temporary is removed by a later sweep only when no one writes it any
// more: one a killed process left goes, one being written stays, whichever
// process (this one included) writes it.
#ifndef _WIN32
// (POSIX: the writer in another process is a forked child. On Windows the
// sweep's "in use" is the sharing mode, tested in tests/windows.)
TEST_F(FileIo, SweepRemovesTheTemporariesOfKilledWritersOnly) {
    const auto p = dir_ / "rec.dat";
    atomic_write(p, "old");
    const auto owned = [](std::string_view name) { return name == "rec.dat"; };
    const auto sweep = [&] {
        return remove_stale_temporaries(dir_, owned, fs::file_time_type::min());
    };

    testing::Faults killed;
    killed.fail_rename = true;
    killed.leave_temporary = true;
    EXPECT_THROW(write_with(killed, p, "new"), Error);
    files_.clear();
    EXPECT_EQ(entries(), 2u);
    std::ofstream(dir_ / temporary_name("other.dat", 1)) << "x";  // not owned
    fs::create_directory(dir_ / temporary_name("rec.dat", 2));

    // A write in progress in another process, which ends when this one does.
    int ready[2], hold[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const fs::path theirs = dir_ / temporary_name("rec.dat", 3);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(hold[1]);
        FileHandle h = -1;
        const char ok = system_file_system().create_new(theirs, h) == 0 ? 'y' : 'n';
        char none = 0;
        if (::write(ready[1], &ok, 1) == 1) (void)!::read(hold[0], &none, 1);
        _exit(0);
    }
    struct Reaper {
        explicit Reaper(pid_t p) : pid(p) {}
        Reaper(const Reaper&) = delete;
        Reaper& operator=(const Reaper&) = delete;
        pid_t pid;
        ~Reaper() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    };
    std::optional<Reaper> reaper;
    reaper.emplace(child);
    ::close(hold[0]);
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 'y');

    // This process's own write, swept while it runs.
    std::size_t removed_meanwhile = 99;
    ReplaceOptions options;
    options.check = [&](const fs::path&) { removed_meanwhile = sweep(); };
    replace_file(
        files_, p, [](const BlockSink& put) { put("newer"); }, options);
    EXPECT_EQ(removed_meanwhile, 1u);  // the killed run's only
    EXPECT_EQ(read_file(p), "newer");
    EXPECT_EQ(listing(dir_), temporary_name("other.dat", 1) + "\n" + temporary_name("rec.dat", 2) +
                                 "\n" + temporary_name("rec.dat", 3) + "\nrec.dat\n");

    reaper.reset();  // killed
    ::close(hold[1]);
    EXPECT_EQ(sweep(), 1u);
    EXPECT_FALSE(fs::exists(theirs));
    EXPECT_EQ(entries(), 3u);
}
#endif

TEST(AbsoluteNormal, IsLexicalAndAbsolute) {
#ifdef _WIN32
    EXPECT_EQ(absolute_normal("C:/a/b/../c/./d.xlsx"), fs::path("C:\\a\\c\\d.xlsx"));
    EXPECT_EQ(absolute_normal("C:/a/b/"), fs::path("C:\\a\\b"));
#else
    EXPECT_EQ(absolute_normal("/a/b/../c/./d.xlsx"), fs::path("/a/c/d.xlsx"));
    EXPECT_EQ(absolute_normal("/a/b/"), fs::path("/a/b"));
#endif
    EXPECT_EQ(absolute_normal("x.xlsx"), fs::current_path() / "x.xlsx");
}

TEST(ProgramDir, IsTheExecutablesDirectory) {
#ifdef _WIN32
    EXPECT_TRUE(fs::exists(program_dir() / "fileio_tests.exe"));
#else
    EXPECT_TRUE(fs::exists(program_dir() / "fileio_tests"));
#endif
}

}  // namespace
}  // namespace rz::fileio
