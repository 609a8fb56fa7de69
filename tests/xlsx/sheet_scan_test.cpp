// The index of a sheet's rows and cells: the fast row scan must read exactly
// what the general scanner reads, and leave to it every form it does not know.
#include <gtest/gtest.h>

#include <string>

#include "xlsx/sheet_rewrite.h"

namespace rz::xlsx::detail {
namespace {

// Puts the rows between elements that the general scanner has to read on both sides. The prefix x
// stands for the same namespace as the default one, so an x:row in a case is a true row and not a
// foreign element.
std::string sheet(const std::string& data) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:x14ac=\"urn:x14ac\" xmlns:x=\"http://schemas.openxmlformats.org/"
           "spreadsheetml/2006/main\"><dimension ref=\"A1:C3\"/>"
           "<cols><col min=\"2\" max=\"3\" style=\"5\"/></cols>" +
           data + "<mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/></mergeCells></worksheet>";
}

struct Case {
    const char* what;
    std::string data;  // the sheetData element
    // fast means the fast scan read the rows itself, scanner that the sheet is accepted but left
    // to the general scanner, refused that both ways of scanning return false.
    enum { fast, scanner, refused } read;
};

// Rows as a log might hold them, three cells each. The second and third cells never carry a
// reference, so their columns follow from the cell before.
std::string log_rows(int from, int to) {
    std::string out;
    for (int r = from; r <= to; ++r) {
        const std::string no = std::to_string(r);
        // Every fifth row leaves its number and its cells' references implicit.
        out += r % 5 == 0 ? "<row>" : "<row r=\"" + no + "\">";
        // A row such as 5 has neither a number nor a reference in its first cell, so it is row 5
        // only because row 4 came before. Read in stretches, such a row gets the right number only
        // if the stretches are joined in order.
        out += (r % 5 == 0 ? "<c t=\"inlineStr\">" : "<c r=\"A" + no + "\" t=\"inlineStr\">") +
               "<is><t>問題集</t></is></c><c t=\"inlineStr\"><is><t>Q" + no +
               "</t></is></c><c s=\"2\"><v>" + std::to_string(r % 7) + "</v></c></row>\n";
    }
    return out;
}

TEST(SheetScan, TheFastRowScanReadsAsTheScannerOrLeavesItToIt) {
    const std::string row1 =
        "<row r=\"1\" spans=\"1:3\" x14ac:dyDescent=\"0.25\"><c r=\"A1\" t=\"inlineStr\"><is><t>"
        "問題集</t></is></c><c r=\"B1\" s=\"3\" t=\"s\"><v>12</v></c><c "
        "r=\"C1\"><v>2.5</v></c></row>";
    // The long cases put trouble in the middle, where a scan in stretches may begin: a comment
    // containing what looks like row 999, or a row 20 after row 150. The last case has a row
    // element behind sheetData, which must not count as a row of the sheet.
    const Case cases[] = {
        {"the table writer's and a spreadsheet program's forms",
         "<sheetData>" + row1 + "</sheetData>", Case::fast},
        {"empty", "<sheetData></sheetData>", Case::fast},
        {"self-closing", "<sheetData/>", Case::scanner},
        {"references, line ends and runs of text",
         "<sheetData><row r='2'><c r='A2' t='inlineStr'><is><t xml:space='preserve'> a &amp; "
         "b&#x41;\r\nc</t><t/><t>d</t></is></c><c r='B2' t='str'><f>A2&amp;\"x\"</f><v>a&lt;"
         "</v></c></row></sheetData>",
         Case::fast},
        {"blanks, quotes, empty and self-closing forms",
         "<sheetData>\n  <row  r = '1' customFormat=\"1\" s='4' >\n    <c r=\"A1\"/>\n    <c "
         "t=''><v/></c><c t=\"b\"><v>1</v></c><c r='E1' t='inlineStr'><is/></c></row>\n  <row/>"
         "<row><c><v>1</v></c></row></sheetData>",
         Case::fast},
        {"a shared formula and the cells sharing it",
         "<sheetData><row r=\"3\"><c r=\"A3\"><f t=\"shared\" ref=\"A3:B3\" si=\"0\">1+1</f><v>2"
         "</v></c><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>2</v></c><c r='C3' t='e'><v>#N/A</v>"
         "</c></row></sheetData>",
         Case::fast},
        {"a comment",
         "<sheetData><row r=\"1\"><!-- x --><c r=\"A1\"><v>1</v></c></row></sheetData>",
         Case::scanner},
        {"rich text",
         "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><r><t>a</t></r></is>"
         "</c></row></sheetData>",
         Case::scanner},
        {"phonetic text",
         "<sheetData><row><c t=\"inlineStr\"><is><t>漢字</t><rPh sb=\"0\" eb=\"1\">"
         "<t>カンジ</t></rPh></is></c></row></sheetData>",
         Case::scanner},
        {"a prefixed row",
         "<sheetData><x:row r=\"1\"><x:c r=\"A1\"><x:v>1</x:v></x:c></x:row>"
         "</sheetData>",
         Case::scanner},
        {"a namespace declared in a row",
         "<sheetData><row r=\"1\" xmlns:y=\"urn:y\"><c r=\"A1\"><v>1</v></c></row></sheetData>",
         Case::scanner},
        {"an escaped attribute",
         "<sheetData><row r=\"&#49;\"><c r=\"A1\"><v>1</v></c></row>"
         "</sheetData>",
         Case::scanner},
        {"CDATA", "<sheetData><row><c><v><![CDATA[5]]></v></c></row></sheetData>", Case::scanner},
        {"a cell's extension",
         "<sheetData><row><c><v>1</v><extLst><ext uri=\"u\"/></extLst></c>"
         "</row></sheetData>",
         Case::scanner},
        {"a second value", "<sheetData><row><c><v>1</v><v>2</v></c></row></sheetData>",
         Case::scanner},
        {"blanks in an end tag", "<sheetData><row><c><v>1</v></c></row ></sheetData>",
         Case::scanner},
        {"rows out of order", "<sheetData><row r=\"2\"/><row r=\"1\"/></sheetData>", Case::refused},
        {"a row numbered 0", "<sheetData><row r=\"0\"/></sheetData>", Case::refused},
        {"cells out of order", "<sheetData><row><c r=\"B1\"/><c r=\"A1\"/></row></sheetData>",
         Case::refused},
        {"a cut end tag", "<sheetData><row><c><v>1</v></c></row></sheetDat>", Case::refused},
        {"an unclosed value", "<sheetData><row><c><v>1</c></row></sheetData>", Case::refused},
        {"many rows", "<sheetData>\n" + log_rows(1, 300) + "</sheetData>", Case::fast},
        {"many rows, one of them out of order",
         "<sheetData>" + log_rows(1, 150) + "<row r=\"20\"/>" + log_rows(151, 300) + "</sheetData>",
         Case::refused},
        {"many rows, a comment among them",
         "<sheetData>" + log_rows(1, 150) + "<!-- <row r=\"999\"> -->" + log_rows(151, 300) +
             "</sheetData>",
         Case::scanner},
        {"a row element after the rows",
         "<sheetData>" + log_rows(1, 40) + "</sheetData><extLst><ext uri=\"u\"><row r=\"1\"/>" +
             "</ext></extLst>",
         Case::fast},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string xml = sheet(c.data);
        SheetText fast, slow;
        // The second argument allows the fast row scan. With false the general scanner reads
        // everything, and its result is the reference for the others.
        const bool fast_ok = fast.scan(xml, true);
        const bool slow_ok = slow.scan(xml, false);
        EXPECT_EQ(fast_ok, slow_ok);
        // Both scans could agree and still be wrong, so the verdict is also held against the one
        // the case states.
        EXPECT_EQ(fast_ok, c.read != Case::refused);
        // Checks the route as well as the result: a fast scan that gave up on a form it should
        // know would otherwise go unnoticed, since the scanner gives the same index.
        EXPECT_EQ(fast.read_fast(), c.read == Case::fast);
        EXPECT_FALSE(slow.read_fast());
        // A refused sheet has no index worth comparing.
        if (fast_ok && slow_ok) {
            EXPECT_TRUE(fast.same_index(slow));
        }
        // Read in stretches (on threads of their own), the rows join up to
        // the same index, wherever the stretches begin.
        for (const unsigned parts : {2u, 3u, 7u}) {
            SCOPED_TRACE(parts);
            SheetText split;
            // The third argument is the number of stretches. Small cases have fewer rows than
            // seven stretches, and the sheet without rows has none to begin at, yet the answer
            // must be that of one scan.
            EXPECT_EQ(split.scan(xml, true, parts), slow_ok);
            EXPECT_EQ(split.read_fast(), c.read == Case::fast);
            if (slow_ok) {
                // Compared with the general scanner's index and not with the unsplit fast one, so
                // a mistake common to both fast scans still shows.
                EXPECT_TRUE(split.same_index(slow));
            }
        }
    }
}

TEST(SheetScan, WhatFollowsTheRowsIsReadAfterAFastScan) {
    // The scanner takes up after the rows: the dimension before them and the
    // elements after them still count.
    const std::string xml =
        sheet("<sheetData><row r=\"1\"><c r=\"C7\"><v>1</v></c></row></sheetData>");
    SheetText text;
    // The calls below need an index, and one made by the fast scan, so the test stops here if
    // either is missing.
    ASSERT_TRUE(text.scan(xml));
    ASSERT_TRUE(text.read_fast());
    // The dimension names row 3 as the last, but the answer is 1: it comes from the rows that are
    // there.
    EXPECT_EQ(text.last_row(), 1u);
    // Columns count from 1 here, so C is 3, while exists on the next line takes them from 0, where
    // C is 2.
    EXPECT_EQ(text.last_column(), 3u);
    EXPECT_TRUE(text.exists(1, 2));
}

}  // namespace
}  // namespace rz::xlsx::detail
