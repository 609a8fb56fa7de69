// The text form of an edited sheet: a save rewrites only the rows it edits and
// copies every other byte of the part as it was.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "editor_fixture.h"
#include "package_builder.h"
#include "xlsx/cell_ref.h"
#include "xlsx/editor.h"
#include "xlsx/sheet_rewrite.h"
#include "xlsx/xlsx.h"

namespace rz::xlsx {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// Makes a fresh directory for one test and deletes it with everything in it when the object goes.
// The tests declare it ahead of the editors they open on a book inside it, so the editor is
// destroyed first and the files go last.
class TempDir {
  public:
    TempDir() {
        // mkdtemp writes the chosen name over the six X's in place, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/rz-rewrite-XXXXXX";
        path_ = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// An entry's bytes as the package holds them, inflated by libzip.
std::string entry_text(const fs::path& book, const char* name) {
    int err = 0;
    zip_t* z = zip_open(book.c_str(), ZIP_RDONLY, &err);
    // A book that does not open gives a marker text rather than an empty string, so a failed
    // comparison tells it apart from an entry that is missing or empty, both of which give "".
    if (z == nullptr) return "(no zip)";
    zip_file_t* f = zip_fopen(z, name, 0);
    std::string out;
    if (f != nullptr) {
        char buf[4096];
        // zip_fread gives 0 at the end and a negative number on an error. Either one ends the
        // loop, and the signed type of n is what lets the test see the negative case.
        for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;) {
            out.append(buf, static_cast<std::size_t>(n));
        }
        zip_fclose(f);
    }
    // Closes the archive without writing anything back, as it was only read.
    zip_discard(z);
    return out;
}

// The single quotes and the CRLF after the declaration matter: writing the head anew in another
// style would change these bytes, and the comparison of the whole part would show it.
const std::string kHead = "<?xml version='1.0' encoding='UTF-8'?>\r\n<worksheet xmlns='" +
                          std::string(testing::kMainNs) + "' xmlns:x14ac='urn:x14ac'>";
// Columns are numbered from 1 here, so min 4 is column D, index 3 in the editor's calls. Its style
// 7 is what the new cell D9 must take over.
const std::string kCols = "<cols><col min='4' max='4' width='9' style='7'/></cols>";
// Rows in shapes a DOM would not give back as they are: single quotes, a
// comment, character references, a cell's extension, unknown attributes.
const std::string kRow1 =
    "<row r='1' spans='1:2' x14ac:dyDescent='0.25'><c r='A1' t='inlineStr'><is><t>k&#x41;"
    "</t></is></c><!-- kept --><c r='B1' s='0'   t='inlineStr'><is><t>b</t></is></c></row>";
// A3 is replaced as text. B3 turns from a number into text and has an extension that must outlive
// the change. The row's own height attributes belong to its start tag, which an edit of its cells
// leaves alone.
const std::string kRow3 =
    "<row r='3' ht='30' customHeight='1'><c r='A3' t='inlineStr'><is><t>old</t></is></c>"
    "<c r='B3'><v>7</v><extLst><ext uri='u'/></extLst></c></row>";
// A5 holds index 0 into the shared strings, so its text comes from another part. The row is read
// but never edited.
const std::string kRow5 = "<row r='5'><c r='A5' t='s'><v>0</v></c></row>";
// Starts with the end tag of sheetData, which closes the element that sheet_xml opens. The merged
// cells and the extension after it are there to be copied unread.
const std::string kTail =
    "</sheetData><mergeCells count='1'><mergeCell ref='C1:C2'/></mergeCells>"
    "<extLst><ext uri='x'><x14ac:any/></ext></extLst></worksheet>";

// Adds a CRLF of its own after the sheetData start tag. An expected text built by hand has to
// repeat that line end or the comparison of bytes fails.
std::string sheet_xml(const std::string& dimension, const std::string& rows) {
    return kHead + "<dimension ref='" + dimension + "'/>" + kCols + "<sheetData>\r\n" + rows +
           kTail;
}

TEST(SheetRewrite, AnEditRewritesItsRowsAndCopiesEveryOtherByte) {
    testing::MiniBook mb;
    // The flag says that the string is a whole worksheet part. The test of the large sheet passes
    // false and gives rows alone.
    mb.sheets.push_back(
        {"S", sheet_xml("A1:B5", kRow1 + "\r\n" + kRow3 + "\r\n" + kRow5 + "\r\n"), true});
    mb.shared_strings = {"<t>共有</t>"};
    TempDir dir;
    const fs::path p = dir.path() / "b.xlsx";
    // The stream is a temporary, closed at the end of this statement, so the whole package is on
    // disk before the editor opens it.
    std::ofstream(p, std::ios::binary) << mb.zip();
    {
        // The editor lives in a block of its own, so it is gone before the saved file is read
        // back.
        WorkbookEditor ed = WorkbookEditor::open(p);
        SheetEdit& s = *ed.sheet("S");
        // Rows count from 1 and columns from 0: (1, 0) is A1 and (9, 3) is D9. The read decodes
        // the character reference &#x41; to A, while the stored bytes must keep the reference.
        EXPECT_EQ(s.cell(1, 0).text, "kA");
        EXPECT_EQ(s.cell(5, 0).text, "共有");
        s.set_text(3, 0, "new");
        s.set_text(3, 1, "7");   // a number cell becomes text; its extension stays
        s.set_text(1, 0, "kA");  // the value it holds: row 1 stays as it is
        s.set_number(9, 3, 2);   // a new row, the column's style
        // Reads before the save must already answer with the edits, for a replaced cell as well as
        // for a row that did not exist.
        EXPECT_EQ(s.cell(3, 0).text, "new");
        EXPECT_EQ(s.cell(9, 3).text, "2");
        EXPECT_EQ(s.last_row(), 9u);
        ed.save();
    }
    // The row's start tag keeps its single quotes, since it is copied. The two cells are written
    // anew with double quotes, and so is the extension inside B3, while C-side bytes such as the
    // row's end tag stay as they were.
    const std::string row3 =
        "<row r='3' ht='30' customHeight='1'><c r=\"A3\" t=\"inlineStr\"><is><t>new</t></is></c>"
        "<c r=\"B3\" t=\"inlineStr\"><is><t>7</t></is><extLst><ext uri=\"u\"/></extLst></c></row>";
    // The cell gets s="7" though set_number was given no style: column D declares it in the cols
    // element.
    const std::string row9 = "<row r=\"9\"><c r=\"D9\" s=\"7\"><v>2</v></c></row>";
    // The dimension grows from A1:B5 to A1:D9 to take in the new cell. Row 9 goes directly behind
    // the end tag of row 5, so the CRLF that followed row 5 now follows row 9.
    EXPECT_EQ(entry_text(p, "xl/worksheets/sheet1.xml"),
              kHead + "<dimension ref=\"A1:D9\"/>" + kCols + "<sheetData>\r\n" + kRow1 + "\r\n" +
                  row3 + "\r\n" + kRow5 + row9 + "\r\n" + kTail);
    const Workbook wb = Workbook::open(p);
    std::vector<std::string> seen;
    wb.for_each_row("S", 64, [&](const Row& row) {
        for (const auto& c : row.cells) seen.emplace_back(c);
    });
    // The reader opens the saved file afresh. The three empty strings before the 2 are A9 to C9,
    // which the sheet does not hold but which come before D9 in its row.
    EXPECT_EQ(seen, (std::vector<std::string>{"kA", "b", "new", "7", "共有", "", "", "", "2"}));
}

TEST(SheetRewrite, RowsAndCellsAddedRemovedAndOutOfTheWay) {
    struct Case {
        const char* what;
        std::string rows;
        std::function<void(SheetEdit&)> edit;
        // The rows expected after the save. Single quotes in it mark bytes that must be copied,
        // double quotes mark what the editor wrote.
        std::string want_rows;
    };
    const Case cases[] = {
        {"an empty sheetData gets its first row", "", [](SheetEdit& s) { s.set_text(2, 1, "x"); },
         "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>x</t></is></c></row>"},
        {"a row between two rows, a cell before the first of a row",
         "<row r='1'><c r='C1'><v>1</v></c></row><row r='4'/>",
         [](SheetEdit& s) {
             // A1 must go in front of C1, because cells stand in column order. Row 2 likewise goes
             // between rows 1 and 4, and the self-closing row 4 has to be opened into a start and
             // an end tag to hold B4.
             s.set_number(1, 0, 5);
             s.set_number(2, 0, 6);
             s.set_number(4, 1, 7);
         },
         "<row r='1'><c r=\"A1\"><v>5</v></c><c r='C1'><v>1</v></c></row>"
         "<row r=\"2\"><c r=\"A2\"><v>6</v></c></row><row r='4'><c r=\"B4\"><v>7</v></c></row>"},
        {"a cleared cell without style goes, with nothing left of it",
         "<row r='1'><c r='A1'><v>1</v></c> <c r='B1' s='3'><v>2</v></c> <c r='C1'><v>3</v></c>"
         "</row>",
         [](SheetEdit& s) {
             // A1 has no style, so its whole element goes and only the blank behind it stays. B1
             // has style 3, so clearing it leaves an empty cell that still carries the style. C1
             // is copied.
             s.clear(1, 0);
             s.clear(1, 1);
         },
         "<row r='1'> <c r=\"B1\" s=\"3\"/> <c r='C1'><v>3</v></c></row>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::MiniBook mb;
        mb.sheets.push_back({"S", testing::worksheet_xml(c.rows), true});
        TempDir dir;
        const fs::path p = dir.path() / "b.xlsx";
        std::ofstream(p, std::ios::binary) << mb.zip();
        {
            WorkbookEditor ed = WorkbookEditor::open(p);
            c.edit(*ed.sheet("S"));
            ed.save();
        }
        const std::string xml = entry_text(p, "xl/worksheets/sheet1.xml");
        const std::string want = testing::worksheet_xml(c.want_rows);
        // The dimension is the editor's; everything from the rows on is compared.
        const auto from = [](const std::string& s) { return s.substr(s.find("<sheetData")); };
        // Both strings are cut at the sheetData tag. Without that tag, find gives npos and substr
        // throws, so a part that lost its rows fails the test rather than passing on two empty
        // strings.
        EXPECT_EQ(from(xml), from(want));
    }
}

// A save of a large sheet re-deflates only the segments around its edit: the
// stored stream before and after it is the previous save's, byte for byte.
TEST(SheetRewrite, ASecondSaveKeepsTheCompressedBytesOfWhatItDidNotTouch) {
    std::string rows;
    // The number in the text jumps from row to row and repeats only after 10007 rows, so the sheet
    // does not shrink to almost nothing when deflated. Row 10000 gets 10000 * 7919 % 10007 = 4609.
    for (int r = 1; r <= 20000; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                "\" t=\"inlineStr\"><is><t>記録" + std::to_string(r * 7919 % 10007) +
                "</t></is></c><c r=\"B" + std::to_string(r) + "\"><v>" + std::to_string(r) +
                "</v></c></row>";
    }
    testing::MiniBook mb;
    mb.sheets.push_back({"S", rows, false});
    TempDir dir;
    const fs::path p = dir.path() / "b.xlsx";
    std::ofstream(p, std::ios::binary) << mb.zip();
    // Gives the entry's deflated bytes as they lie in the file, not the inflated text. A missing
    // entry gives an empty string, and the strict comparisons below then fail with 0 > 0.
    const auto stored = [&] {
        for (const auto& e : testing::raw_entries(p)) {
            if (e.name == "xl/worksheets/sheet1.xml") return e.compressed;
        }
        return std::string();
    };
    // Opens the book anew for each save, so the second save can learn what to keep only from the
    // file and not from an editor still in memory.
    const auto save = [&](std::uint32_t row, const char* text) {
        WorkbookEditor ed = WorkbookEditor::open(p);
        ed.sheet("S")->set_text(row, 0, text);
        ed.save();
    };
    save(10000, "一");  // written in segments for the first time
    const std::string first = stored();
    save(10000, "二二二");  // longer: a whole re-deflate would shift every later segment
    const std::string second = stored();
    // Counts the bytes the two streams share from the front, and the loop after it those they
    // share from the back. The streams may differ in length, so the second loop lines them up at
    // their ends.
    std::size_t head = 0;
    while (head < first.size() && head < second.size() && first[head] == second[head]) ++head;
    std::size_t tail = 0;
    while (tail < first.size() && tail < second.size() &&
           first[first.size() - 1 - tail] == second[second.size() - 1 - tail])
        ++tail;
    // The edited row is the middle one of 20000, so nearly half the stream lies on each side of
    // it. Two fifths on each side leaves about a fifth for the segments around the edit: of 100000
    // bytes, more than 40000 must match at each end.
    EXPECT_GT(head, first.size() * 2 / 5);
    EXPECT_GT(tail, first.size() * 2 / 5);
    // Equal bytes do not prove a stream that inflates. These two reads check the edited row and a
    // row near the end, behind the segments written anew.
    EXPECT_EQ(WorkbookEditor::open(p).sheet("S")->cell(10000, 0).text, "二二二");
    EXPECT_EQ(WorkbookEditor::open(p).sheet("S")->cell(19999, 0).text,
              "記録" + std::to_string(19999 * 7919 % 10007));
}

// A value replaced whole is written without a node of its own; over sheets of
// many shapes and every kind of edit it gives exactly the bytes, reads and
// marks of the edit through nodes, and takes the cells it can write.
TEST(SheetRewrite, AFreshCellGivesTheBytesOfTheEditThroughItsNode) {
    const std::string ns = " xmlns='" + std::string(testing::kMainNs) + "'";
    // Three cell formats, so styles 0 to 2 exist. Style 1 has the built-in date format 14, which
    // the date edits below use.
    const std::string styles =
        "<styleSheet" + ns +
        "><cellXfs count='3'><xf numFmtId='0'/><xf numFmtId='14'/><xf numFmtId='2'/></cellXfs>"
        "</styleSheet>";
    struct Shape {
        const char* what;
        std::string rows;
        bool plain;  // set_text takes a fresh cell for some of its cells
        // Holds the colon too, as in "x:", because it is pasted straight in front of the element
        // names. The default values let most shapes leave out this field and the next.
        std::string prefix = "";
        // A complete cols element or nothing. It has no prefix, so it fits only shapes that use
        // the default namespace.
        std::string cols = "";
    };
    const std::vector<Shape> shapes = {
        {"plain cells",
         "<row r='1'><c r='A1' t='inlineStr'><is><t>a</t></is></c><c r='B1' s='2'><v>3</v></c>"
         "</row><row r='2'><c r='A2' t='s'><v>0</v></c><c r='C2' s='1'/></row>",
         true},
        {"quotes, blanks, cells without r",
         "<row r=\"1\"><c  t=\"b\"  s='2' ><v>1</v></c><c><v>2</v></c><c s=\"1\"></c></row>"
         "<row r='2'><c r='B2'>\r\n <v>4</v>\n</c></row>",
         true},
        {"formulas, cm and vm",
         "<row r='1'><c r='A1' cm='1' t='str'><f>1+1</f><v>2</v></c><c r='B1' vm='1'><v>1</v>"
         "</c><c r='C1' t='e'><f t='shared' si='3'/><v>#REF!</v></c></row>",
         true},
        {"a shared formula's master (the DOM takes the sheet there)",
         "<row r='1'><c r='A1'><v>1</v></c><c r='C1'><f t='shared' si='0' ref='C1:C2'>A1</f>"
         "<v>1</v></c></row><row r='2'><c r='C2'><f t='shared' si='0'/><v>1</v></c></row>",
         false},
        {"what a fresh cell does not write",
         "<row r='1'><c r='A1'><v>1</v><extLst><ext uri='u'/></extLst></c><c r='B1'> </c>"
         "<c r='C1'><!-- c --><v>1</v></c><c r='D1' t='inlineStr'><is><t>a&amp;b</t></is></c>"
         "</row><row r='2'><c r='A2' x='&lt;'><v>1</v></c><c r='B2' t='inlineStr'><is><t>"
         "a\rb</t></is></c></row>",
         false},
        {"the value held already",
         "<row r='1'><c r='A1' t='inlineStr'><is><t>t</t></is></c><c r='B1'><v>1.5</v></c>"
         "<c r='C1' t='inlineStr'><is><t xml:space='preserve'> _x005F_x0041_ &lt;&amp;&gt;"
         "_x000D__x0001_</t></is></c></row>",
         true},
        {"default styles of rows and columns, spans",
         "<row r='1' spans='1:2' s='2' customFormat='1'><c r='A1'><v>1</v></c></row>"
         "<row r='2' spans='2:2'><c r='B2'><v>1</v></c></row>",
         true, "", "<cols><col min='3' max='4' style='1'/></cols>"},
        {"a prefixed sheet",
         "<x:row r='1'><x:c r='A1' t='inlineStr'><x:is><x:t>a</x:t></x:is></x:c>"
         "<x:c r='B1'><x:v>2</x:v></x:c></x:row>",
         true, "x:"},
        {"no rows", "", true},
    };
    // Each edit over A1:D3 and a new row; the cells' values in turn.
    const auto each = [](const std::function<void(SheetEdit&, std::uint32_t, std::uint32_t)>& f) {
        // f is captured by copy: the returned function is kept in the edits list and runs long
        // after the parameter, a reference, is gone.
        return [f](SheetEdit& s) {
            for (std::uint32_t r = 1; r <= 3; ++r) {
                for (std::uint32_t c = 0; c < 4; ++c) f(s, r, c);
            }
            // C9 lies in a row that no shape has, so every edit also meets a missing row. In the
            // shape with column styles, column C is covered by min 3 and has style 1.
            f(s, 9, 2);
        };
    };
    // Builds a cell whose raw value and text are the same string, which is enough for setting it.
    // The style is always given, never left unset.
    const auto stored = [](CellKind kind, const char* raw, std::uint32_t style) {
        StoredCell v;
        v.kind = kind;
        v.raw = raw;
        v.text = raw;
        v.style = style;
        return v;
    };
    const std::vector<std::pair<const char*, std::function<void(SheetEdit&)>>> edits = {
        {"set_text",
         each([](SheetEdit& s, std::uint32_t r, std::uint32_t c) { s.set_text(r, c, "t"); })},
        {"set_text escaped", each([](SheetEdit& s, std::uint32_t r, std::uint32_t c) {
             // Each part needs care in writing: the blank in front, a literal _x0041_ that would
             // read back as an escape, markup characters, a carriage return and a control
             // character. C1 of the shape "the value held already" stores this very text, so there
             // the edit changes nothing.
             s.set_text(r, c, " _x0041_ <&>\r\x01");
         })},
        {"set_number",
         each([](SheetEdit& s, std::uint32_t r, std::uint32_t c) { s.set_number(r, c, 1.5); })},
        {"set_stored date", each([&](SheetEdit& s, std::uint32_t r, std::uint32_t c) {
             s.set_stored(r, c, stored(CellKind::date, "45000", 1));
         })},
        {"set_stored ISO date", each([&](SheetEdit& s, std::uint32_t r, std::uint32_t c) {
             s.set_stored(r, c, stored(CellKind::date, "2024-01-02", 1));
         })},
        {"set_stored boolean, error", each([&](SheetEdit& s, std::uint32_t r, std::uint32_t c) {
             // Columns B and D get a boolean, A and C an error. The error's text carries markup
             // and a control character, so escaping is tried outside inline strings too.
             s.set_stored(r, c,
                          stored(c % 2 ? CellKind::boolean : CellKind::error,
                                 c % 2 ? "1" : "#N/A<&>\x02", 2));
         })},
        {"set_stored text", each([&](SheetEdit& s, std::uint32_t r, std::uint32_t c) {
             s.set_stored(r, c, stored(CellKind::text, "x", 2));
         })},
        {"clear", each([](SheetEdit& s, std::uint32_t r, std::uint32_t c) { s.clear(r, c); })},
        {"edited twice", each([](SheetEdit& s, std::uint32_t r, std::uint32_t c) {
             // The later edit must win over the earlier one of the same cell. In column B the
             // clear comes last, so the two values set before it must leave nothing behind.
             s.set_number(r, c, 2);
             s.set_text(r, c, "u");
             if (c == 1) s.clear(r, c);
         })},
    };
    for (const Shape& shape : shapes) {
        const std::string p = shape.prefix;
        // For the prefix "x:" this gives an x:worksheet that declares only xmlns:x. Without a
        // prefix the main namespace is the default one.
        const std::string xml =
            "<" + p + "worksheet" +
            (p.empty() ? ns : " xmlns:x='" + std::string(testing::kMainNs) + "'") + "><" + p +
            "dimension ref='A1'/>" + shape.cols + "<" + p + "sheetData>" + shape.rows + "</" + p +
            "sheetData></" + p + "worksheet>";
        for (const auto& [name, edit] : edits) {
            SCOPED_TRACE(std::string(shape.what) + " / " + name);
            const auto both = detail::SheetText::edit_both_ways(xml, styles, edit);
            // Two empty results would compare equal, so an empty one ends the test here before the
            // comparison can mean anything.
            ASSERT_FALSE(both.nodes.empty());
            EXPECT_EQ(both.fresh, both.nodes);
            EXPECT_TRUE(both.same_reads);
            EXPECT_TRUE(both.same_marks);
            // Equal bytes would also come out if no fresh cell were ever used. The count proves
            // that the path under test ran, asked only for shapes marked plain and for edits whose
            // names start with set_.
            if (shape.plain && std::string_view(name).starts_with("set_")) {
                EXPECT_GT(both.fresh_cells, 0u);
            }
        }
    }
    // The cells it does not write all go through their nodes.
    const auto some = detail::SheetText::edit_both_ways(
        "<worksheet" + ns + "><sheetData>" + shapes[3].rows + "</sheetData></worksheet>", styles,
        [](SheetEdit& s) {
            for (std::uint32_t r = 1; r <= 2; ++r) {
                for (std::uint32_t c = 0; c < (r == 1 ? 4u : 2u); ++c) s.set_text(r, c, "t");
            }
        });
    EXPECT_EQ(some.fresh_cells, 0u);
    EXPECT_EQ(some.fresh, some.nodes);
}

// A table rewritten whole (more rows than the text form edits through nodes)
// stays in the text form with fresh cells and writes, for a sheet in the
// DOM's own form, the very bytes the DOM wrote.
TEST(SheetRewrite, ATableRewrittenWholeGivesTheBytesOfTheDom) {
    const std::string styles =
        "<styleSheet xmlns=\"" + std::string(testing::kMainNs) +
        "\"><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
    std::string rows;
    // Five columns are edited in each of these rows, 7500 cells in all, enough to send the way
    // through nodes into the DOM, as nodes_in_dom checks below.
    const std::uint32_t n = 1500;
    for (std::uint32_t r = 1; r <= n; ++r) {
        const std::string k = std::to_string(r);
        rows += "<row r=\"" + k + "\"><c r=\"A" + k +
                "\" t=\"inlineStr\"><is><t>問題集</t></is></c>" + "<c r=\"B" + k + "\"><v>" + k +
                "</v></c><c r=\"C" + k + "\" t=\"inlineStr\"><is><t>q&amp;" + k +
                "</t></is></c><c r=\"D" + k + "\" s=\"1\"><v>45000</v></c></row>";
    }
    // Written with double quotes and no blanks between elements. Otherwise the DOM would give back
    // unedited bytes in another form and the two results could not be equal.
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
        "<worksheet xmlns=\"" +
        std::string(testing::kMainNs) + "\"><dimension ref=\"A1:D" + std::to_string(n) +
        "\"/><sheetData>" + rows + "</sheetData></worksheet>";
    const auto both = detail::SheetText::edit_both_ways(xml, styles, [&](SheetEdit& s) {
        StoredCell date;
        date.kind = CellKind::date;
        date.raw = "45001";
        date.style = 1;
        for (std::uint32_t r = 1; r <= n; ++r) {
            // Odd rows set the text they already hold, even rows get another, so kept and replaced
            // cells alternate down column A.
            s.set_text(r, 0, r % 2 ? "問題集" : "別の問題集");  // kept, or replaced
            s.set_text(r, 1, std::to_string(r));                // a number becomes text
            s.set_number(r, 2, r);
            s.set_stored(r, 3, date);
            s.set_text(r, 4, "○");  // a new cell
            // Clears the text set in B a few lines above, in 500 of the 1500 rows.
            if (r % 3 == 0) s.clear(r, 1);
        }
    });
    // The bound is 6000. Of the 7500 edited cells, 750 in column A keep their value and 500 in
    // column B end up cleared, which leaves 6250 written with a new value.
    EXPECT_GT(both.fresh_cells, 4 * std::size_t{n});
    // Shows that the other way really ended in the DOM, so the bytes compared below are those the
    // DOM writes.
    EXPECT_TRUE(both.nodes_in_dom);
    // Where they part, not the megabyte.
    const auto at =
        std::mismatch(both.fresh.begin(), both.fresh.end(), both.nodes.begin(), both.nodes.end());
    // The offset of the first difference, or the full length if there is none. It is never beyond
    // the shorter string, so both substr calls below start within their strings.
    const auto from = static_cast<std::size_t>(at.first - both.fresh.begin());
    EXPECT_EQ(both.fresh.size(), both.nodes.size());
    // Compares 160 bytes from 80 before the difference: for an offset of 500, bytes 420 to 579. A
    // result that merely ends early may look equal here, and the comparison of sizes catches that.
    EXPECT_EQ(both.fresh.substr(from > 80 ? from - 80 : 0, 160),
              both.nodes.substr(from > 80 ? from - 80 : 0, 160));
    EXPECT_TRUE(both.same_reads);
    EXPECT_TRUE(both.same_marks);
}

// A cell in one line, for comparing reads.
std::string shown(const StoredCell& c) {
    // A cell without a style shows "-", so it differs from one with style 0. A trailing "|f" marks
    // a formula.
    return std::to_string(static_cast<int>(c.kind)) + "|" + c.text + "|" + c.raw + "|" +
           (c.style ? std::to_string(*c.style) : "-") + (c.has_formula ? "|f" : "");
}

// A row's cells read through RowCells answer as the sheet's reads of each
// cell: in the text form, in a row edited there and in the DOM. What
// plain_text and plain_number give holds of the cell read, and they give it
// for the common forms.
TEST(SheetRewrite, RowCellsReadAsTheSheetDoes) {
    // Row 5: columns A to J and AE to AN, numbers (a cell is searched among many).
    const auto wide_row = [] {
        std::string out = "<row r='5'>";
        for (std::uint32_t c = 0; c < 40; ++c) {
            // Leaves out columns K to AD, so a search in this row meets cells that are missing in
            // the middle as well as past its end.
            if (c >= 10 && c < 30) continue;
            out += "<c r='" + detail::cell_ref(c, 5) + "'><v>" + std::to_string(c) + "</v></c>";
        }
        return out + "</row>";
    };
    const std::string rows =
        "<row r='1'><c r='A1' t='inlineStr'><is><t>plain</t></is></c>"
        "<c r='B1' t='inlineStr'><is><t xml:space='preserve'> spaced </t></is></c>"
        "<c r='C1' t='inlineStr'><is><t>a_x0041_</t></is></c>"
        "<c r='D1' t='s'><v>0</v></c><c r='E1' t='inlineStr'><is><t></t></is></c>"
        "<c r='F1' t='inlineStr'><is><r><t>ri</t></r><r><t>ch</t></r></is></c>"
        "<c r='G1' t='str'><f>A1</f><v>plain</v></c>"
        "<c r='H1' t='inlineStr'><f>A1</f><is><t>plain</t></is></c><c r='I1' s='1'/></row>"
        "<row r='2'><c r='A2'><v>12</v></c><c r='B2'><v>0012</v></c><c r='C2'><v>-0</v></c>"
        "<c r='D2'><v> 7 </v></c><c r='E2' t='n'><v>2.50</v></c><c r='F2' s='1'><v>45678</v></c>"
        "<c r='G2'><f>1+1</f><v>2</v></c><c r='H2'><v>x</v></c><c r='I2' t='b'><v>1</v></c>"
        "<c r='J2' t='e'><v>#N/A</v></c><c r='K2'><v></v></c><c r='L2' t='d'><v>2025-01-02</v></c>"
        "</row><row r='4'><c r='B4' t='inlineStr'><is><t>x</t></is></c></row>" +
        wide_row();
    // The cells are plain ASCII, so the same bytes mean the same in both encodings and the two
    // sheets differ only in the declaration.
    const auto sheet = [&](const char* encoding) {
        return std::string("<?xml version='1.0' encoding='") + encoding + "'?><worksheet xmlns='" +
               std::string(testing::kMainNs) + "'><sheetData>" + rows + "</sheetData></worksheet>";
    };
    testing::MiniBook mb;
    // The same cells in the text form and, declared in another encoding, in the DOM.
    mb.sheets = {{"T", sheet("UTF-8"), true}, {"D", sheet("ISO-8859-1"), true}};
    mb.shared_strings = {"<t>共有</t>"};
    mb.styles = "<styleSheet xmlns='" + std::string(testing::kMainNs) +
                "'><cellXfs count='2'><xf numFmtId='0'/><xf numFmtId='14'/></cellXfs>"
                "</styleSheet>";
    TempDir dir;
    const fs::path p = dir.path() / "b.xlsx";
    std::ofstream(p, std::ios::binary) << mb.zip();
    auto book = WorkbookEditor::open(p);

    const auto check = [](const SheetEdit& s, const std::string& form) {
        for (std::uint32_t r = 1; r <= 6; ++r) {
            const SheetEdit::RowCells row = s.row_cells(r);
            // Gathers whether any cell of the row has a formula, to compare with any_formula at
            // the end. The loop runs to column index 41, past the last cell at 39, so no cell is
            // missed.
            bool formula = false;
            for (std::uint32_t c = 0; c < 42; ++c) {
                SCOPED_TRACE(form + " " + std::to_string(r) + "," + std::to_string(c));
                const StoredCell cell = s.cell(r, c);
                formula = formula || cell.has_formula;
                EXPECT_EQ(shown(row.cell(c)), shown(cell));
                EXPECT_EQ(row.has_formula(c), s.has_formula(r, c));
                // Asks for the cell's own text, which it should hold, and for two fixed texts that
                // some cells hold and others do not, so both answers come up.
                for (const std::string_view t : {std::string_view(cell.text), "plain"sv, "x"sv}) {
                    EXPECT_EQ(row.holds_text(c, t), s.holds_text(r, c, t)) << t;
                }
                // No value is a permitted answer here. Only a text that is given must be right,
                // and an empty one must belong to an empty cell. Which cells have to give one is
                // checked further down.
                if (const auto t = row.plain_text(c)) {
                    EXPECT_FALSE(cell.has_formula);
                    EXPECT_EQ(cell.kind, t->empty() ? CellKind::empty : CellKind::text);
                    EXPECT_EQ(cell.text, *t);
                }
                // The text kind is allowed for a cell like H2, whose v element holds "x" and not a
                // number. The raw string is then also its text.
                if (const auto n = row.plain_number(c)) {
                    EXPECT_FALSE(cell.has_formula);
                    EXPECT_EQ(cell.raw, *n);
                    EXPECT_TRUE(cell.kind == CellKind::number || cell.kind == CellKind::empty ||
                                (cell.kind == CellKind::text && cell.text == *n));
                }
            }
            EXPECT_EQ(row.any_formula(), formula) << form << " row " << r;
        }
    };
    SheetEdit& text = *book.sheet("T");
    check(text, "text form");
    // Unedited rows of the text form answer in place: an inline string
    // without escapes or formula, and a number in a style without dates.
    const SheetEdit::RowCells row1 = text.row_cells(1), row2 = text.row_cells(2);
    // In order A1 to H1: the escape in C1, the shared string in D1 and the formulas in G1 and H1
    // give nothing. E1 gives an empty text, and the two runs of F1 are joined to "rich".
    const std::vector<std::optional<std::string_view>> texts = {
        "plain", " spaced ", std::nullopt, std::nullopt, "", "rich", std::nullopt, std::nullopt};
    for (std::uint32_t c = 0; c < texts.size(); ++c) EXPECT_EQ(row1.plain_text(c), texts[c]) << c;
    // In order A2 to L2. The digits come as written, so 0012 and 2.50 keep their zeros, but the
    // blanks around 7 are dropped. The date style of F2, the formula in G2 and the types b, e and
    // d give nothing.
    const std::vector<std::optional<std::string_view>> numbers = {
        "12",         "0012", "-0",         "7",          "2.50", std::nullopt,
        std::nullopt, "x",    std::nullopt, std::nullopt, "",     std::nullopt};
    for (std::uint32_t c = 0; c < numbers.size(); ++c) {
        EXPECT_EQ(row2.plain_number(c), numbers[c]) << c;
    }
    check(*book.sheet("D"), "DOM");
    // Edited rows are read through the sheet.
    text.set_text(1, 20, "z");
    // Column index 20 is U, beyond the cells these rows had. Row 3 did not exist, so the next
    // check also covers a row made by an edit, and row 6 stays missing throughout.
    text.set_number(2, 20, 1);
    text.set_text(3, 1, "new");
    check(text, "edited");
}

}  // namespace
}  // namespace rz::xlsx
