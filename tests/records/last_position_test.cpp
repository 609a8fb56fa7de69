/*
 * Checks how the last question visited in each workbook and sheet is keyed, stored, reloaded and
 * found again in a deck. Records live in a map keyed by path and sheet joined with "||", and
 * saving updates both that map and the CSV file. Parsing keeps paths as the file spells them,
 * while saving writes them absolute, so a reload finds the same keys.
 */
#include "records/last_position.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "records/deck_key.h"
#include "test_util.h"

namespace rz::records {
namespace {

using testing::at;
using testing::read_bytes;
using testing::write_bytes;

class LastPositionFile : public testing::RecordsTest {
  protected:
    fs::path file() const { return last_position_path(dir()); }
};

TEST(DeckKey, AbsoluteNormalisedPathAndTrimmedSheet) {
    const fs::path cwd = fs::current_path();
    const std::string w_a = testing::abs_text("/w/a.xlsx");
    EXPECT_EQ(deck_key("/w/x/../a.xlsx", "基礎"), w_a + "||基礎");
    EXPECT_EQ(deck_key("./d/./a.xlsx", "s"), fileio::path_text(cwd / "d" / "a.xlsx") + "||s");
    // The sheet ends in a full-width space, so trimming must cover more than ASCII blanks.
    EXPECT_EQ(deck_key("/w/a.xlsx", " 基礎　"), w_a + "||基礎");
    EXPECT_NE(deck_key("/w/a.xlsx", "基礎"), deck_key("/v/a.xlsx", "基礎"));
}

TEST(LastPositionParse, RowRules) {
    LastPositionData d = parse_last_positions(
        "\xEF\xBB\xBF/w/a.xlsx,基礎,Q001,2025-01-01 00:00:00\r\n"  // BOM joins the path
        " /w/a.xlsx , 基礎 , Q015 , 2025-01-02 00:00:00 ,extra\n"
        "/w/a.xlsx,基礎,  ,2025-01-03 00:00:00\r"  // empty number: ignored
        "/w/a.xlsx,基礎,Q016\n"                    // short row
        ",基礎,1,t\n"
        "/w/b.xlsx,基礎,7,\n"                                 // other workbook, no timestamp
        "/w/c.xlsx,\"x,y\",1,t1\n/w/c.xlsx,\"x,y\",2,t2\n");  // later row wins
    // Of the eight rows, three lack a path or number and are dropped, and the two for "x,y" share
    // a key, which leaves four records.
    std::map<std::string, LastPosition> expected = {
        {"\xEF\xBB\xBF/w/a.xlsx||基礎",
         {"\xEF\xBB\xBF/w/a.xlsx", "基礎", "Q001", "2025-01-01 00:00:00"}},
        {"/w/a.xlsx||基礎", {"/w/a.xlsx", "基礎", "Q015", "2025-01-02 00:00:00"}},
        {"/w/b.xlsx||基礎", {"/w/b.xlsx", "基礎", "7", ""}},
        {"/w/c.xlsx||x,y", {"/w/c.xlsx", "x,y", "2", "t2"}},
    };
    EXPECT_EQ(d.records, expected);
}

TEST_F(LastPositionFile, SaveRecordsAndWritesSortedByKey) {
    LastPositionData d;
    ASSERT_TRUE(
        save_last_position(file(), d, "/w/b.xlsx", "基礎", " Q015 ", at(2025, 1, 31, 8, 5, 9)));
    ASSERT_TRUE(save_last_position(file(), d, "/w/a.xlsx", "基礎", "3", at(2025, 2, 1, 10, 0, 0)));
    ASSERT_TRUE(
        save_last_position(file(), d, "/w/a.xlsx", "A,1", "x\"y", at(2025, 2, 1, 10, 0, 1)));
    // A blank number is refused and changes nothing: the row for this sheet keeps 3 and its
    // February 1 time below.
    EXPECT_FALSE(save_last_position(file(), d, "/w/a.xlsx", "基礎", "  ", at(2025, 2, 2, 0, 0, 0)));
    const std::string a = testing::abs_text("/w/a.xlsx"), b = testing::abs_text("/w/b.xlsx");
    // Rows follow key order, not saving order: b was saved first but comes last, and "A,1"
    // precedes 基礎 because its first byte is smaller.
    EXPECT_EQ(read_bytes(file()), a + ",\"A,1\",\"x\"\"y\",2025-02-01 10:00:01\r\n" + a +
                                      ",基礎,3,2025-02-01 10:00:00\r\n" + b +
                                      ",基礎,Q015,2025-01-31 08:05:09\r\n");
    LastPositionData back = load_last_position_data(file());
    EXPECT_EQ(back.records, d.records);
    EXPECT_EQ(back.records.at(deck_key("/w/b.xlsx", "基礎")).question_no, "Q015");
}

TEST_F(LastPositionFile, SheetWithBlankAtItsEndFindsItsRecordAgain) {
    LastPositionData d;
    ASSERT_TRUE(save_last_position(file(), d, "/w/a.xlsx", "基礎 ", "5", at(2025, 1, 1, 0, 0, 0)));
    LastPositionData back = load_last_position_data(file());
    // Parsing trims the sheet field, so a key that kept the trailing blank would miss the reloaded
    // record.
    EXPECT_TRUE(back.records.contains(deck_key("/w/a.xlsx", "基礎 ")));
}

TEST(FindIndexByQuestionNo, Table) {
    const std::vector<std::string> deck = {"Q001", "Q015", "15", "A-1", ""};
    auto no = [](const std::string& s) { return s; };
    // Case, width, outer blanks, a leading Q and leading zeros don't count, and the first match
    // wins: "15" gives 1 for Q015, not 2 for the exact "15". An empty number finds nothing,
    // although the deck holds an empty entry, and the last case uses a different hyphen character
    // from the deck's A-1.
    const std::pair<std::string, int> cases[] = {
        {"15", 1},    {"Q015", 1}, {"ｑ０１５", 1}, {" a-1 ", 3}, {"1", 0},
        {"Q999", -1}, {"", -1},    {"  ", -1},      {"A‐1", -1},
    };
    for (const auto& [wanted, index] : cases)
        EXPECT_EQ(find_index_by_question_no(wanted, deck, no), index) << wanted;
    const std::vector<std::string> reordered = {"15", "Q001", "Q015"};
    EXPECT_EQ(find_index_by_question_no("Q015", reordered, no), 0);
}

TEST_F(LastPositionFile, UnreadableFileIsSetAsideBeforeTheFirstSave) {
    // The bytes e5 9f begin a three-byte UTF-8 sequence that the comma cuts short, so the whole
    // file counts as unreadable.
    const std::string old = "/w/a.xlsx,\xe5\x9f,1,t\r\n";
    write_bytes(file(), old);
    LastPositionData d = load_last_position_data(file());
    EXPECT_TRUE(d.load_failed);
    EXPECT_TRUE(d.records.empty());
    // The save must move the old bytes aside first, since writing the nearly empty map over them
    // would lose every earlier record.
    ASSERT_TRUE(save_last_position(file(), d, "/w/a.xlsx", "s", "1", at(2025, 1, 1, 0, 0, 0)));
    std::vector<std::string> names = testing::entries(dir());
    ASSERT_EQ(names.size(), 2u);
    // The set-aside name extends the original one, so it comes second in name order.
    EXPECT_TRUE(names[1].starts_with("RodevEzoreLastPosition.dat.unreadable-")) << names[1];
    EXPECT_EQ(read_bytes(dir() / names[1]), old);
    EXPECT_EQ(read_bytes(file()), testing::abs_text("/w/a.xlsx") + ",s,1,2025-01-01 00:00:00\r\n");
    // A file that does not exist is no failure, only an empty start.
    EXPECT_FALSE(load_last_position_data(dir() / "missing.dat").load_failed);
}

}  // namespace
}  // namespace rz::records
