// Large parts are inflated and their shared strings read on threads of their
// own while the sheet is read: the rows, the failures and an early stop must
// come out as they do for small parts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "fileio/fileio.h"
#include "package_builder.h"
#include "xlsx/xlsx.h"

namespace rz::xlsx {
namespace {

using namespace rz::xlsx::testing;

// Text that deflate cannot shrink much (random ideographs), so that the parts
// exceed a megabyte compressed.
std::string random_text(std::mt19937& rng, int chars) {
    std::string s;
    for (int i = 0; i < chars; ++i) {
        // Gives U+4E00 to U+9DFF. These all take three bytes in UTF-8, hold no surrogates and no
        // character that XML would need escaped, so the text can be pasted straight between tags.
        // U+4E00 becomes E4 B8 80.
        const auto cp = static_cast<unsigned>(0x4E00 + rng() % 0x5000);
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

// Keeps the texts next to the package made from them, so that the tests can compare cells with the
// source, or copy the book, damage it and zip it again.
struct Large {
    MiniBook book;
    std::vector<std::string> strings;  // the shared strings, in order
    std::vector<std::string> inline_texts;
    std::string bytes;  // the book zipped
};

// Large enough that both parts exceed 1 MiB zipped, which ReadLikeSmallOnes asserts. A smaller
// count or shorter texts may break that premise.
constexpr int kRows = 12000;

// Built on the first call and shared by all tests in the process, because making it is slow. It is
// const: a test that wants a damaged book has to copy it.
const Large& large() {
    static const Large l = [] {
        Large out;
        // The fixed seed gives the same texts on every run, so a failure can be repeated.
        std::mt19937 rng(7);
        std::string rows;
        for (int i = 0; i < kRows; ++i) {
            out.strings.push_back(random_text(rng, 48));
            out.inline_texts.push_back(random_text(rng, 40));
            // One string in a hundred is written as a rich run, 120 in all, so both shapes of
            // entry occur in the large table.
            out.book.shared_strings.push_back(i % 100 == 0
                                                  ? "<r><t>" + out.strings.back() + "</t></r>"
                                                  : "<t>" + out.strings.back() + "</t>");
            const std::string n = std::to_string(i + 1);
            // Rows refer to strings from the far end of the table first.
            rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\" t=\"s\"><v>" +
                    std::to_string(kRows - 1 - i) + "</v></c><c r=\"B" + n +
                    "\" t=\"inlineStr\"><is><t>" + out.inline_texts.back() +
                    "</t></is></c><c r=\"C" + n + "\"><v>" + n + "</v></c></row>";
        }
        // The large sheet comes first and so becomes sheet1.xml, the part whose size is asserted
        // below. The small one needs just string 5.
        out.book.sheets = {{"大", rows},
                           {"小", R"(<row r="1"><c r="A1" t="s"><v>5</v></c></row>)"}};
        out.bytes = out.book.zip();
        return out;
    }();
    return l;
}

TEST(LargeParts, ReadLikeSmallOnes) {
    const auto& l = large();
    const std::string& bytes = l.bytes;
    // Without these two sizes the test could pass without ever taking the path for large parts.
    ASSERT_GT(entry_data(bytes, "xl/sharedStrings.xml").second, std::size_t{1} << 20);
    ASSERT_GT(entry_data(bytes, "xl/worksheets/sheet1.xml").second, std::size_t{1} << 20);
    const auto book = Workbook::open_memory(bytes, "large.xlsx");
    for (int pass = 0; pass < 2; ++pass) {  // the second pass uses the strings already read
        const auto rows = read_rows(book, "大", 10);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRows));
        for (int i = 0; i < kRows; ++i) {
            const auto& cells = rows[static_cast<std::size_t>(i)].cells;
            ASSERT_EQ(cells.size(), 3u) << i;
            // Row 1 points to string 11999, the last one, and row 12000 to string 0. The very
            // first row therefore has to wait for the whole table.
            EXPECT_EQ(cells[0], l.strings[static_cast<std::size_t>(kRows - 1 - i)]) << i;
            EXPECT_EQ(cells[1], l.inline_texts[static_cast<std::size_t>(i)]) << i;
            EXPECT_EQ(cells[2], std::to_string(i + 1)) << i;
        }
    }
    EXPECT_THAT(read_rows(book, "小")[0].cells, ::testing::ElementsAre(l.strings[5]));
}

TEST(LargeParts, AStopInTheVisitorLeavesTheWorkbookReadable) {
    const auto book = Workbook::open_memory(large().bytes, "large.xlsx");
    // A type of the test's own, so that no exception from the reader can satisfy the check.
    struct Enough {};
    int seen = 0;
    EXPECT_THROW(book.for_each_row("大", 10,
                                   [&](const Row&) {
                                       // Leaves through for_each_row in the third row, while most
                                       // of the sheet is still unread.
                                       if (++seen == 3) throw Enough{};
                                   }),
                 Enough);
    // The same workbook is read again from the start. All 12,000 rows must come, so nothing of the
    // broken-off read may linger.
    EXPECT_EQ(read_rows(book, "大").size(), static_cast<std::size_t>(kRows));
}

TEST(LargeParts, FailuresOfTheSharedStringsReachTheSheetRead) {
    auto damaged = large().book;
    // String 11990 gets a closing tag that does not match, after 11,990 good ones, so the failure
    // comes late in the table.
    damaged.shared_strings[kRows - 10] = "<t>壊れ</x>";
    const auto book = Workbook::open_memory(damaged.zip(), "large.xlsx");
    // The small sheet needs just string 5, which lies before the damage, yet it must fail with the
    // same text. It is read second, so the failure must also be reported again on a workbook that
    // has already met it.
    for (const char* sheet : {"大", "小"}) {
        try {
            read_rows(book, sheet);
            ADD_FAILURE() << sheet;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Excelファイルを読み込めません: large.xlsx（共有文字列 xl/sharedStrings.xml: "
                      "XMLとして読めません。終了タグが対応していません）");
        }
    }

    auto short_table = large().book;
    // Leaves indexes 0 to 11994. Row 1 asks for 11999, so A1 is the cell the message must name.
    short_table.shared_strings.resize(kRows - 5);
    try {
        read_rows(Workbook::open_memory(short_table.zip(), "large.xlsx"), "大");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(
                      "セル A1 が指す共有文字列 11999 番がありません。共有文字列は 11995 件です"),
                  std::string::npos)
            << e.what();
    }

    Limits small;
    // Both the sheet and the shared strings inflate to more than this, and either may be met
    // first, so the check below does not ask which part is named.
    small.max_part_bytes = std::size_t{1} << 20;
    try {
        read_rows(Workbook::open_memory(large().bytes, "large.xlsx", small), "大");
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("が大きすぎます"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace rz::xlsx
