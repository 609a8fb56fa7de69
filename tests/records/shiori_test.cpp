/*
 * Checks the bookmark file, a CSV with a CURRENT row for the present position and BOOKMARK rows
 * grouped by workbook and sheet. Rows are parsed into ShioriData under keys of the form
 * path||sheet, narrowed to one deck's range by current_bookmark_list and written back by
 * save_shiori_data. A load that fails sets load_failed, and the next save then puts the old file
 * aside before writing the new one.
 */
#include "records/shiori.h"

#include <gtest/gtest.h>

#include "records/deck_key.h"
#include "test_util.h"

namespace rz::records {
namespace {

using testing::read_bytes;
using testing::write_bytes;

class Shiori : public testing::RecordsTest {
  protected:
    fs::path file() const { return shiori_path(dir()); }
    // Fallback position handed to each save; it is written only when the data has no CURRENT
    // record of its own.
    const CurrentRecord present{"/p/now.xlsx", "今", 9};
};

std::vector<int> list_of(const ShioriData& d, std::string_view key) {
    // A key that is absent and an empty list look alike to the caller.
    const std::vector<int>* l = d.bookmarks.find(key);
    return l ? *l : std::vector<int>{};
}

TEST(ShioriParse, RowRules) {
    ShioriData d = parse_shiori(
        "BOOKMARK,/w/a.xlsx,基礎,5\r\n"
        "current,/w/a.xlsx,基礎,1\r\n"               // lower case accepted
        " Bookmark , /w/a.xlsx , 基礎 , 2 \n"        // trimmed
        "BOOKMARK,/w/a.xlsx,基礎,5\r"                // duplicate: one bookmark
        "BOOKMARK,/w/a.xlsx,基礎,x\n"                // not a number: skipped
        "BOOKMARK,/w/a.xlsx,基礎,１２,extra,more\n"  // full-width digits; extra fields ignored
        "BOOKMARK,/w/a.xlsx,基礎\n"                  // short row
        "\n"
        "MARK,/w/a.xlsx,基礎,7\n"                  // unknown type
        "BOOKMARK,/w/b.xlsx,基礎,1_0\n"            // same sheet, other workbook
        "CURRENT,/w/b.xlsx,\"x,y\",4\n"            // a later CURRENT wins
        "BOOKMARK,/w/a.xlsx,基礎,99999999999\n");  // out of range: skipped
    ASSERT_TRUE(d.current);
    EXPECT_EQ(*d.current, (CurrentRecord{"/w/b.xlsx", "x,y", 4}));
    ASSERT_EQ(d.bookmarks.size(), 2u);
    EXPECT_EQ(d.bookmarks.begin()->first, "/w/a.xlsx||基礎");
    // Rows 5, 2, 5 and １２ end up sorted and without the repeat; the x row adds nothing.
    EXPECT_EQ(list_of(d, "/w/a.xlsx||基礎"), (std::vector<int>{2, 5, 12}));
    EXPECT_EQ(list_of(d, "/w/b.xlsx||基礎"), (std::vector<int>{10}));
    EXPECT_FALSE(d.load_failed);
}

TEST(ShioriParse, ByteOrderMarkHidesTheFirstRow) {
    ShioriData d = parse_shiori(
        "\xEF\xBB\xBF"
        "CURRENT,/w/a.xlsx,s,1\r\nBOOKMARK,/w/a.xlsx,s,3\r\n");
    // The mark sticks to the word CURRENT, so the first row has an unknown type and is skipped,
    // while the second is read as usual.
    EXPECT_FALSE(d.current);
    EXPECT_EQ(list_of(d, "/w/a.xlsx||s"), (std::vector<int>{3}));
}

TEST_F(Shiori, SaveWritesCurrentThenGroupsInInsertionOrder) {
    ShioriData d;
    d.current = CurrentRecord{"/w/a.xlsx", "第1章,基礎", 3};
    d.bookmarks["/w/b.xlsx||z"] = {7, 2, 7};
    d.bookmarks["/w/a.xlsx||第1章,基礎"] = {4, 1};
    // A key without || cannot be split into workbook and sheet, and an empty list has no rows, so
    // neither reaches the file.
    d.bookmarks["no separator"] = {1};
    d.bookmarks["/w/c.xlsx||empty"] = {};
    save_shiori_data(file(), d, present);
    EXPECT_EQ(read_bytes(file()),
              "CURRENT,/w/a.xlsx,\"第1章,基礎\",3\r\n"
              "BOOKMARK,/w/b.xlsx,z,2\r\n"
              "BOOKMARK,/w/b.xlsx,z,7\r\n"
              "BOOKMARK,/w/a.xlsx,\"第1章,基礎\",1\r\n"
              "BOOKMARK,/w/a.xlsx,\"第1章,基礎\",4\r\n");
    ShioriData back = load_shiori_data(file());
    EXPECT_EQ(back.current, d.current);
    EXPECT_EQ(list_of(back, "/w/a.xlsx||第1章,基礎"), (std::vector<int>{1, 4}));
    EXPECT_EQ(list_of(back, "/w/b.xlsx||z"), (std::vector<int>{2, 7}));
    // The in-memory content is not altered by saving.
    EXPECT_EQ(*d.bookmarks.find("/w/b.xlsx||z"), (std::vector<int>{7, 2, 7}));
}

TEST_F(Shiori, WithoutCurrentThePresentPositionIsWritten) {
    ShioriData d;
    save_shiori_data(file(), d, present);
    EXPECT_EQ(read_bytes(file()), "CURRENT,/p/now.xlsx,今,9\r\n");
}

TEST_F(Shiori, BookmarksOutsideTheDeckViewAreDroppedAtTheNextSave) {
    const std::string key = deck_key("/w/a.xlsx", "基礎");
    const std::string other = deck_key("/w/b.xlsx", "基礎");
    ShioriData d;
    // With a count of 50 only -1 falls out; with 10, 15 and 40 go too. The third call asks for 50
    // again and still gets only 3, because the list inside d itself was pruned. The other deck
    // keeps its 40, as pruning touches one key.
    d.bookmarks[key] = {40, 3, 15, -1};
    d.bookmarks[other] = {40};
    EXPECT_EQ(current_bookmark_list(d, key, 50), (std::vector<int>{3, 15, 40}));
    EXPECT_EQ(current_bookmark_list(d, key, 10), (std::vector<int>{3}));
    EXPECT_EQ(current_bookmark_list(d, key, 50), (std::vector<int>{3}));
    save_shiori_data(file(), d, present);
    EXPECT_EQ(read_bytes(file()),
              "CURRENT,/p/now.xlsx,今,9\r\n"
              "BOOKMARK," +
                  testing::abs_text("/w/a.xlsx") + ",基礎,3\r\n" + "BOOKMARK," +
                  testing::abs_text("/w/b.xlsx") + ",基礎,40\r\n");
    EXPECT_EQ(current_bookmark_list(d, deck_key("/w/new.xlsx", "s"), 5), std::vector<int>{});
}

TEST_F(Shiori, MissingFileIsEmptyAndNotAFailure) {
    ShioriData d = load_shiori_data(file());
    EXPECT_FALSE(d.current);
    EXPECT_TRUE(d.bookmarks.empty());
    EXPECT_FALSE(d.load_failed);
}

TEST_F(Shiori, UnreadableFileIsSetAsideBeforeTheFirstSave) {
    const std::string old = "CURRENT,/w/a.xlsx,\xff,1\r\nBOOKMARK,/w/a.xlsx,s,2\r\n";
    write_bytes(file(), old);
    ShioriData d = load_shiori_data(file());
    EXPECT_TRUE(d.load_failed);
    EXPECT_FALSE(d.current);
    EXPECT_TRUE(d.bookmarks.empty());

    // One bad byte makes the whole file unreadable, so the save first keeps it under another name
    // and then clears the flag. Without that, the bookmark in its intact second row would be lost.
    save_shiori_data(file(), d, present);
    EXPECT_FALSE(d.load_failed);
    EXPECT_EQ(read_bytes(file()), "CURRENT,/p/now.xlsx,今,9\r\n");
    std::vector<std::string> names = testing::entries(dir());
    // Sorted order puts the plain name first, as it is a prefix of the other. The ASSERT guards
    // the indexing below.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "RodevEzoreShiori.dat");
    EXPECT_TRUE(names[1].starts_with("RodevEzoreShiori.dat.unreadable-")) << names[1];
    EXPECT_EQ(read_bytes(dir() / names[1]), old);

    // Later saves just replace the new file.
    save_shiori_data(file(), d, present);
    EXPECT_EQ(testing::entries(dir()).size(), 2u);
}

}  // namespace
}  // namespace rz::records
