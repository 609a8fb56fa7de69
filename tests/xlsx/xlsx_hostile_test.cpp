// Damaged and hostile packages, each built valid and then broken in code: every
// one must end in an rz::Error that names the file and says what is wrong.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "fileio/fileio.h"
#include "package_builder.h"
#include "xlsx/xlsx.h"

namespace rz::xlsx {
namespace {

using namespace rz::xlsx::testing;

// Starts from a book that reads well, breaks one thing in it and checks the resulting error. The
// helpers swap the sheet rows, the shared strings or a whole part, while the zip cases cut the
// bytes or patch header fields of the finished package. A table pairs each way of breaking with a
// fragment of the expected message, and one loop builds, opens and reads every entry. Further
// tests cover false sizes that must still read, a huge table of empty strings, and files opened
// from disk.
MiniBook valid_book() {
    MiniBook m;
    m.sheets = {{"S", R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>1</v></c></row>)"}};
    m.shared_strings = {"<t>問題</t>"};
    return m;
}

// The rows go in as they stand, well-formed or not. The default table has one string, so 0 is the
// sole valid index and 5 is out of range; an empty list leaves the book with no strings.
std::string with_sheet(std::string sheet_data, std::vector<std::string> sst = {"<t>問題</t>"}) {
    MiniBook m;
    m.sheets = {{"S", std::move(sheet_data)}};
    m.shared_strings = std::move(sst);
    return m.zip();
}

// Everything but the named part comes from the valid book, so the error can have no other cause.
std::string with_part(const std::string& part, std::string content) {
    auto b = valid_book().builder();
    b.put(part, std::move(content));
    return b.zip();
}

// The tags are opened and not closed. The reader has to stop at its depth limit, since reading on
// would end in the message for XML cut short instead.
std::string nested(std::string_view open, int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    return s;
}

// Opens the package and reads every sheet.
void read_everything(const std::string& bytes, const Limits& limits) {
    const auto book = Workbook::open_memory(bytes, "bad.xlsx", limits);
    for (const auto& name : book.sheet_names()) {
        // Some damage shows when the package is opened, but what lies in the rows and shared
        // strings comes to light just when the rows are read, so both steps are needed.
        book.for_each_row(name, 64, [](const Row&) {});
    }
}

struct Case {
    const char* name;
    // A function, so that the bytes are built when the case runs. Some of the lambdas capture the
    // valid zip and the sheet's part name by reference, and both outlive the table.
    std::function<std::string()> bytes;
    const char* reason;  // expected inside the parentheses of the message
    // Cases that say nothing run with the default limits.
    Limits limits = {};
};

TEST(HostileInput, EveryDamageGivesAMessageNamingTheFile) {
    const std::string good = valid_book().zip();
    const std::string sheet = "xl/worksheets/sheet1.xml";
    const Case cases[] = {
        {"not a zip", [] { return std::string("これはExcelファイルではありません"); },
         "xlsx形式のファイルではありません"},
        {"empty file", [] { return std::string(); }, "ファイルが空です"},
        {"legacy or encrypted",
         [] { return std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") + std::string(600, '\0'); },
         "古い .xls 形式"},
        {"cut in half", [&] { return good.substr(0, good.size() / 2); }, "ZIPの構造が壊れています"},
        {"last bytes cut", [&] { return good.substr(0, good.size() - 10); },
         "ZIPの構造が壊れています"},
        {"no workbook",
         [] {
             // A proper zip with neither root relationships nor the usual workbook part, so the
             // fallback finds nothing either.
             return PackageBuilder().put("[Content_Types].xml", "<Types/>").put("a.txt", "x").zip();
         },
         "ブックの本体 xl/workbook.xml がありません"},
        {"a word document",
         [] {
             // Well-formed XML at the right place, but with a root element from another namespace,
             // so the root is what must be checked.
             return with_part(
                 "xl/workbook.xml",
                 R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"/>)");
         },
         "Excelのブックではありません"},
        {"workbook not xml", [] { return with_part("xl/workbook.xml", "PK\x03\x04 binary"); },
         "xl/workbook.xml: XMLとして読めません"},
        {"sheet not xml",
         [&] { return with_part(sheet, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)); },
         "シート「S」: XMLとして読めません"},
        {"sheet xml cut short",
         [&] {
             // The XML is cut before it is zipped. The archive and its CRC are therefore in order,
             // and the message has to come from the XML reader.
             std::string xml = worksheet_xml(R"(<row r="1"><c r="A1"><v>1</v></c></row>)");
             return with_part(sheet, xml.substr(0, xml.size() - 40));
         },
         "シート「S」: XMLが途中で終わっています"},
        {"sheet tags crossed",
         [] { return with_sheet(R"(<row r="1"><c r="A1"><v>1</c></v></row>)"); },
         "終了タグが対応していません"},
        {"deeply nested sheet", [] { return with_sheet("<row r=\"1\">" + nested("<x>", 200000)); },
         "シート「S」: XMLの入れ子が深すぎます"},
        {"deeply nested shared strings",
         [] {
             // The sheet itself is in order. Its cell asks for string 0, which makes the reader go
             // to the table, and the message has to name that part and not the sheet.
             return with_sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)",
                               {nested("<r>", 100000)});
         },
         "共有文字列 xl/sharedStrings.xml: XMLの入れ子が深すぎます"},
        {"deeply nested workbook",
         [] {
             // The root carries the right namespace so that it is accepted as a workbook and the
             // nesting below it is what stops the reading.
             return with_part("xl/workbook.xml", std::string("<workbook xmlns=\"") +
                                                     std::string(kMainNs) + "\">" +
                                                     nested("<sheets>", 100000));
         },
         "xl/workbook.xml: XMLの入れ子が深すぎます"},
        {"entity expansion",
         [&] {
             // Fully expanded, &b; would be just forty characters, so size cannot be the ground
             // for refusal: the declaration itself is.
             return with_part(
                 sheet,
                 R"(<!DOCTYPE w [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>)" +
                     worksheet_xml(
                         R"(<row r="1"><c r="A1" t="inlineStr"><is><t>&b;</t></is></c></row>)"));
         },
         "宣言"},
        {"shared string index out of range",
         [] { return with_sheet(R"(<row r="3"><c r="B3" t="s"><v>5</v></c></row>)"); },
         "シート「S」: セル B3 が指す共有文字列 5 番がありません。共有文字列は 1 件です"},
        {"huge shared string index",
         [] {
             // Too large for a 64-bit integer. The message must quote the digits as written, not a
             // number that has wrapped round.
             return with_sheet(
                 R"(<row r="1"><c r="A1" t="s"><v>99999999999999999999999</v></c></row>)");
         },
         "共有文字列の番号「99999999999999999999999」が正しくありません"},
        {"negative shared string index",
         [] { return with_sheet(R"(<row r="1"><c r="A1" t="s"><v>-1</v></c></row>)"); },
         "共有文字列の番号「-1」が正しくありません"},
        {"shared string without the part",
         [] { return with_sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)", {}); },
         "共有文字列 0 番がありません。共有文字列は 0 件です"},
        {"column beyond XFD",
         [] { return with_sheet(R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)"); },
         "シート「S」: セル参照「XFE1」がシートの範囲 XFD1048576 を超えています"},
        {"row beyond 1048576",
         [] { return with_sheet(R"(<row r="1"><c r="A1048577"><v>1</v></c></row>)"); },
         "セル参照「A1048577」がシートの範囲 XFD1048576 を超えています"},
        {"very long reference",
         [] {
             // Column letters count in base 26: XFD is 24*676 + 6*26 + 4 = 16384. This many
             // letters would overflow an integer, so the range has to be checked before the sum
             // can wrap round to a valid column.
             return with_sheet(
                 R"(<row r="1"><c r="AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1"><v>1</v></c></row>)");
         },
         "がシートの範囲 XFD1048576 を超えています"},
        {"row number beyond 1048576",
         [] { return with_sheet(R"(<row r="1048577"><c><v>1</v></c></row>)"); },
         "行番号 1048577 がシートの上限 1048576 行を超えています"},
        {"row number not a number",
         [] { return with_sheet(R"(<row r="x1"><c><v>1</v></c></row>)"); },
         "行番号「x1」が正しくありません"},
        {"malformed reference",
         [] { return with_sheet(R"(<row r="1"><c r="1A"><v>1</v></c></row>)"); },
         "セル参照「1A」が正しくありません"},
        {"cells counted past XFD",
         [] { return with_sheet(R"(<row r="1"><c r="XFD1"><v>1</v></c><c><v>2</v></c></row>)"); },
         "1行目の列数がシートの上限 XFD 列を超えています"},
        {"part beyond the inflation cap (zip bomb)",
         [] {
             std::string rows;
             // Each row is 26 bytes, so 60,000 of them make 1,560,000 bytes, above the cap of
             // 1,048,576. The row count stays far below the sheet's own limit, which leaves size
             // as the one reason, and the repetition keeps the zipped part small.
             for (int i = 1; i <= 60000; ++i) rows += "<row><c><v>1</v></c></row>";
             return with_sheet(rows);
         },
         "xl/worksheets/sheet1.xml が大きすぎます。展開後の大きさが上限の 1 MiB を超えます",
         Limits{1 << 20, 256}},
        {"shared strings beyond the cap",
         [] {
             // Three MiB of text against a cap of two. The sheet is tiny, so the message must name
             // the shared strings.
             return with_sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)",
                               {"<t>" + std::string(3 << 20, 'x') + "</t>"});
         },
         "xl/sharedStrings.xml が大きすぎます", Limits{2 << 20, 256}},
        {"wrong CRC",
         [&] {
             std::string z = good;
             // The data stays whole and inflates without trouble, so nothing but the checksum can
             // tell that something is wrong.
             patch_entry(z, sheet, ZipField::crc, 0x12345678);
             return z;
         },
         "xl/worksheets/sheet1.xml のデータが壊れています。CRCが一致しません"},
        {"stored entry claiming a different size",
         [&] {
             // Stored instead of deflated. Such data carries no end mark of its own, so the header
             // sizes have to agree, while a wrong inflated size on deflated data is accepted in
             // the next test.
             std::string z = valid_book().builder().zip(true);
             patch_entry(z, sheet, ZipField::uncompressed_size, 10);
             return z;
         },
         "xl/worksheets/sheet1.xml を読み込めません"},
        {"stored entry longer than claimed",
         [&] {
             std::string z = valid_book().builder().zip(true);
             // Points almost 2 GiB ahead, far past the end of the file. The expected fragment is
             // just the part name, so the wording of the reason is left open.
             patch_entry(z, sheet, ZipField::compressed_size, 0x7FFFFFF0u);
             return z;
         },
         "xl/worksheets/sheet1.xml"},
        {"deflate data cut short",
         [&] {
             std::string z = good;
             // A claim that is too large does no harm to a deflate stream, which ends by itself,
             // but one that is too small takes away input the stream still needs.
             patch_entry(z, sheet, ZipField::compressed_size, 12);
             return z;
         },
         "xl/worksheets/sheet1.xml"},
        {"damaged deflate data",
         [&] {
             std::string z = good;
             const auto [at, size] = entry_data(z, sheet);
             // Leaves the first and last two bytes alone and changes every byte between them,
             // since a XOR with a non-zero mask cannot give the same byte back.
             for (std::size_t i = at + 2; i < at + size - 2; ++i)
                 z[i] = static_cast<char>(z[i] ^ 0x5A);
             return z;
         },
         "xl/worksheets/sheet1.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built outside the try block, so an Error thrown while building cannot pass for the
        // expected one.
        const std::string bytes = c.bytes();
        try {
            read_everything(bytes, c.limits);
            // Records the failure without leaving the function, so the remaining cases still run.
            ADD_FAILURE() << "read without error";
        } catch (const Error& e) {
            const std::string msg = e.what();
            // The file name here is the one read_everything passes in. Prefix, reason and closing
            // bracket are checked apart, so a failure tells which of them is missing.
            EXPECT_TRUE(msg.starts_with("Excelファイルを読み込めません: bad.xlsx（")) << msg;
            EXPECT_TRUE(msg.ends_with("）")) << msg;
            EXPECT_NE(msg.find(c.reason), std::string::npos) << msg;
        }
    }
}

// Sizes in the zip headers are never trusted: the data is inflated until its
// stream ends, so a header that lies about it changes nothing.
TEST(HostileInput, SizesClaimedByTheHeadersAreNotTrusted) {
    const std::string sheet = "xl/worksheets/sheet1.xml";
    // Every row uses deflate, whose stream marks its own end. The first two lie about the inflated
    // size in opposite directions, as a reader might reserve too much for one or stop too early
    // for the other.
    const struct {
        const char* name;
        bool stored;
        ZipField field;
        std::uint32_t value;
    } cases[] = {
        {"inflated size smaller than claimed", false, ZipField::uncompressed_size, 0xFFFFFFF0u},
        {"inflated size larger than claimed", false, ZipField::uncompressed_size, 10},
        {"compressed size beyond the file", false, ZipField::compressed_size, 0x7FFFFFF0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string z = valid_book().builder().zip(c.stored);
        patch_entry(z, sheet, c.field, c.value);
        const auto book = Workbook::open_memory(z, "bad.xlsx");
        const auto rows = read_rows(book, "S");
        ASSERT_EQ(rows.size(), 1u);
        // The cells are compared as well, because a part cut off at ten bytes might otherwise pass
        // unnoticed.
        EXPECT_THAT(rows[0].cells, ::testing::ElementsAre("問題", "1"));
    }
}

// Empty shared strings cost five bytes of XML and next to nothing zipped, but
// a table entry each: tens of millions of them must be refused by the default
// budget long before the process takes a few hundred megabytes.
TEST(HostileInput, MillionsOfEmptySharedStringsAreRefusedWithinTheDefaultBudget) {
    auto b = valid_book().builder();
    // At five bytes each, 28,000,000 entries inflate to 140,000,000 bytes of XML. The cell in A1
    // is a shared string, which is why the table gets read.
    b.put_repeated("xl/sharedStrings.xml", "<sst xmlns=\"" + std::string(kMainNs) + "\">", "<si/>",
                   28'000'000, "</sst>");
    const std::string bytes = b.zip();
    // Checks the premise that so large a table fits in less than 1 MiB zipped, so the size of the
    // file gives no warning.
    ASSERT_LT(bytes.size(), std::size_t{1} << 20);
    try {
        read_everything(bytes, Limits{});
        ADD_FAILURE() << "read without error";
    } catch (const Error& e) {
        // The refusal has to name the number of strings. A message about the size of the part
        // would mean that the table budget was not what stopped it.
        EXPECT_THAT(e.what(), ::testing::HasSubstr("共有文字列が多すぎます")) << e.what();
    }
}

TEST(HostileInput, FilesOnDiskAreNamedByTheirPath) {
    TempDir dir;
    const auto missing = dir.path() / "ない.xlsx";
    try {
        Workbook::open(missing);
        // FAIL returns from the test and throws nothing, so the handler below it sees just what
        // open throws.
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Excelファイルを読み込めません: " + fileio::path_text(missing) +
                      "（ファイルが見つかりません）");
    }
    try {
        // A folder exists but cannot be read as a file, and it has to get a message of its own
        // instead of the one for a missing file.
        Workbook::open(dir.path());
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("フォルダ"), std::string::npos);
    }
    const auto text = dir.path() / "メモ.xlsx";
    // The name ends in .xlsx but the content is plain text, so the decision must rest on the
    // content.
    fileio::atomic_write(text, "ただのテキスト");
    EXPECT_THROW(Workbook::open(text), Error);
}

}  // namespace
}  // namespace rz::xlsx
