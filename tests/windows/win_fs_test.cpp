// The Windows side of the file layer as a user's files meet it: Japanese names
// end to end, a replacement while another program holds the file (refused
// with the cause, the file as it was; done once it lets go), the read-only
// attribute, and image files that are no ordinary file.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fileio/fileio.h"
#include "fileio/scratch_dir.h"

namespace rz::fileio {
namespace {

class WinFs : public testing::ScratchDirTest {
  protected:
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }
};

// Opened as a spreadsheet program opens a workbook: others may read it, not
// write, rename or delete it.
HANDLE hold(const fs::path& p) {
    return CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(WinFs, JapaneseNamesRoundTripThroughUtf8) {
    const fs::path folder = dir_ / path_from_text("学習者");
    fs::create_directories(folder);
    const fs::path file = folder / path_from_text("問題集の進捗.log");
    EXPECT_EQ(file.filename().wstring(), L"問題集の進捗.log");  // UTF-16 at the API
    atomic_write(file, "日本史\tQ001\n");
    EXPECT_EQ(read_file(file), "日本史\tQ001\n");
    EXPECT_EQ(path_text(file.filename()), "問題集の進捗.log");
    EXPECT_EQ(path_from_text(path_text(file)), file);
    // Listed by its UTF-8 name as well.
    EXPECT_EQ(system_file_system().list_dir(folder), std::vector<std::string>{"問題集の進捗.log"});
    const auto aside = set_aside(file);
    ASSERT_TRUE(aside);
    EXPECT_TRUE(path_text(aside->filename()).starts_with("問題集の進捗.log.unreadable-"));
}

TEST_F(WinFs, ProgramDirIsTheExecutablesFolder) {
    EXPECT_TRUE(fs::exists(program_dir() / "win_fs_tests.exe"));
}

TEST_F(WinFs, AFileHeldByAnotherProgramIsLeftAsItIsWithTheCause) {
    const auto p = dir_ / "book.xlsx";
    atomic_write(p, "old");
    const HANDLE h = hold(p);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    try {
        atomic_write(p, "new");
        ADD_FAILURE() << "replaced a held file";
    } catch (const WriteError& e) {
        EXPECT_EQ(e.reason(), "ほかのプログラムがファイルを使用中です");
    }
    CloseHandle(h);
    EXPECT_EQ(read_file(p), "old");
    EXPECT_EQ(entries(), 1u);  // no temporary left
}

TEST_F(WinFs, AFileHeldForAMomentIsReplacedOnceLetGo) {
    const auto p = dir_ / "rec.dat";
    atomic_write(p, "old");
    const HANDLE h = hold(p);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::thread scanner([h] {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        CloseHandle(h);
    });
    EXPECT_NO_THROW(atomic_write(p, "new"));
    scanner.join();
    EXPECT_EQ(read_file(p), "new");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(WinFs, TheReadOnlyAttributeKeepsAFile) {
    const auto p = dir_ / "rec.dat";
    atomic_write(p, "kept");
    ASSERT_TRUE(SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(is_read_only(p));
    EXPECT_THROW(atomic_write(p, "replaced"), WriteError);
    EXPECT_EQ(set_aside(p), std::nullopt);
    EXPECT_EQ(read_file(p), "kept");
    EXPECT_NE(GetFileAttributesW(p.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    // A folder's read-only attribute says nothing about its files.
    ASSERT_TRUE(SetFileAttributesW(dir_.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(is_read_only(dir_));
    SetFileAttributesW(dir_.c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(is_read_only(p));
    atomic_write(p, "replaced");
    EXPECT_EQ(read_file(p), "replaced");
}

TEST_F(WinFs, OnlyOrdinaryDiskFilesOpenAsImages) {
    const auto p = dir_ / "q.png";
    atomic_write(p, "png bytes");
    const int fd = open_regular_file(p);
    EXPECT_GE(fd, 0);
    close_file(fd);
    EXPECT_EQ(open_regular_file(dir_), -1);
    EXPECT_EQ(open_regular_file(L"\\\\.\\NUL"), -1);
    EXPECT_EQ(open_regular_file(L"NUL"), -1);
    EXPECT_EQ(open_regular_file(dir_ / "missing.png"), -1);
}

}  // namespace
}  // namespace rz::fileio
