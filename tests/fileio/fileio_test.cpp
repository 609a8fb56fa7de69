#include "fileio/fileio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "scratch_dir.h"

namespace rz::fileio {
namespace {

class FileIo : public testing::ScratchDirTest {
  protected:
    void TearDown() override {
        set_write_faults_for_testing(nullptr);
        ScratchDirTest::TearDown();
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }
};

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
        WriteFaults f;
        f.fail_after_bytes = after;
        set_write_faults_for_testing(&f);
        EXPECT_THROW(atomic_write(p, "new content that is longer"), Error) << after;
        set_write_faults_for_testing(nullptr);
        EXPECT_EQ(read_file(p), "old content") << after;
        EXPECT_EQ(entries(), 1u) << after;
    }
    WriteFaults f;
    f.fail_rename = true;
    set_write_faults_for_testing(&f);
    EXPECT_THROW(atomic_write(p, "new"), Error);
    set_write_faults_for_testing(nullptr);
    EXPECT_EQ(read_file(p), "old content");
    EXPECT_EQ(entries(), 1u);
}

// A failed write says why in words a user can act on: what fills or forbids
// the write in the program's own words, anything else as the system says it.
TEST_F(FileIo, FailedWriteSaysWhy) {
    const auto p = dir_ / "rec.dat";
    const std::string full = "ディスクの空き容量が足りません";
    const std::string refused = "書き込みが許可されていません";
    const std::pair<int, std::string> cases[] = {
        {ENOSPC, full},   {EDQUOT, full},   {EACCES, refused},
        {EPERM, refused}, {EROFS, refused}, {EIO, std::generic_category().message(EIO)},
    };
    for (const auto& [error, reason] : cases) {
        SCOPED_TRACE(error);
        EXPECT_EQ(write_failure_reason(error), reason);
        for (bool at_rename : {false, true}) {
            WriteFaults f;
            f.fail_after_bytes = at_rename ? -1 : 0;
            f.fail_rename = at_rename;
            f.error = error;
            set_write_faults_for_testing(&f);
            try {
                atomic_write(p, "x");
                ADD_FAILURE() << "written";
            } catch (const WriteError& e) {
                EXPECT_EQ(e.reason(), reason);
                EXPECT_EQ(failure_reason(e), reason);
            }
            set_write_faults_for_testing(nullptr);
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
        EXPECT_EQ(fs::status(p).permissions(), mode);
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

TEST(AbsoluteNormal, IsLexicalAndAbsolute) {
    EXPECT_EQ(absolute_normal("/a/b/../c/./d.xlsx"), fs::path("/a/c/d.xlsx"));
    EXPECT_EQ(absolute_normal("/a/b/"), fs::path("/a/b"));
    EXPECT_EQ(absolute_normal("x.xlsx"), fs::current_path() / "x.xlsx");
}

TEST(ProgramDir, IsTheExecutablesDirectory) {
    EXPECT_TRUE(fs::exists(program_dir() / "fileio_tests"));
}

}  // namespace
}  // namespace rz::fileio
