/*
 * Tests the workbook editor by opening a package, changing cells or sheets, saving, and reading
 * the result by other means: the fast reader, openpyxl in python, a raw comparison of zip entries
 * and, where installed, LibreOffice. EditorTest gives each test a fresh rich book, an untouched
 * copy outside the folder and a file system that can be told to fail. Unusual packages are put
 * together from strings. SaveSafety adds saves that must be refused and leave the workbook's bytes
 * as they were. Rows count from 1 and columns from 0, so cell(3, 5) is F3.
 */
#include "xlsx/editor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "editor_fixture.h"
#include "fileio/faulty_file_system.h"
#include "fileio/fileio.h"
#include "package_builder.h"
#include "windows/host_python.h"
#include "xlsx/editor_internal.h"
#include "xlsx/editor_xml.h"
#include "xlsx/xlsx.h"

namespace rz::xlsx {
namespace {

namespace fs = std::filesystem;
using testing::diff_raw;
using testing::listing;
using testing::read_bytes;
using testing::run_python;
using testing::TempDir;

const std::string kLog = "回答シート";
// The answer log is the third sheet the fixture adds, hence sheet3.xml. A save that edits the log
// alone must change this entry only, so new text has to go into the sheet itself and not into the
// shared strings part.
const std::string kLogPart = "xl/worksheets/sheet3.xml";

// Prints "sheet!cell=value|type|number_format" for the given cells.
const char* kReadCells = R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
for ref in sys.argv[2:]:
    sheet, cell = ref.split('!')
    c = wb[sheet][cell]
    print('%s=%r|%s|%s' % (ref, c.value, c.data_type, c.number_format))
)";

// Gives one line per reference, in the order asked. The value is printed in python's own notation:
// text in quotes with line breaks escaped, a number without quotes, an empty cell as None. That is
// how a test tells the text 7 from the number 7.
std::string cells(const fs::path& book, const std::vector<std::string>& refs) {
    std::vector<std::string> args{fileio::path_text(book)};
    args.insert(args.end(), refs.begin(), refs.end());
    return run_python(kReadCells, args);
}

// Each test has a folder of its own, so nothing carries over from one to the next. original_ keeps
// the book as first written and is the "before" side of diff_raw. files_ matters only to the tests
// that hand it to open.
class EditorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        book_ = dir_.path() / "book.xlsx";
        testing::write_rich_book(book_);
        // The picture is inside the book by now. It is removed so that the folder holds book.xlsx
        // alone and a temporary left by a save would show in a listing.
        fs::remove(dir_.path() / "pixel.png");
        original_ = dir_.path().parent_path() / (dir_.path().filename().string() + "-orig.xlsx");
        fs::copy_file(book_, original_);
    }
    void TearDown() override { fs::remove(original_); }
    TempDir dir_;
    fileio::testing::FaultyFileSystem files_;  // the system's until told to fail
    fs::path book_;
    fs::path original_;  // outside the folder, so that listings see only the workbook
};

// What the fast reader gives for a sheet: (row, col) -> (kind, text).
std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<CellKind, std::string>> fast_cells(
    const fs::path& book, const std::string& sheet) {
    // The keys are the row number and a column from 0, the same pair that SheetEdit::cell takes.
    // Empty cells are left out, so a missing key means empty. The reader lives only in this
    // function, so it no longer holds the file when a test saves over it.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<CellKind, std::string>> out;
    const Workbook wb = Workbook::open(book);
    wb.for_each_row(sheet, 64, [&](const Row& row) {
        for (std::uint32_t c = 0; c < row.cells.size(); ++c) {
            if (row.kinds[c] != CellKind::empty)
                out[{row.number, c}] = {row.kinds[c], std::string(row.cells[c])};
        }
    });
    return out;
}

// Walks the editor's whole used range and wants the fast reader's kind and text in each cell, or
// empty where the reader has no entry. last_row is itself a row number, while last_column is one
// past the last column, which is why the two loops end differently.
TEST_F(EditorTest, ReadsEveryCellAsTheFastReaderDoes) {
    WorkbookEditor ed = WorkbookEditor::open(book_);
    EXPECT_EQ(ed.sheet_names(), (std::vector<std::string>{"Data", "Other", kLog}));
    for (const std::string& name : ed.sheet_names()) {
        SheetEdit* s = ed.sheet(name);
        ASSERT_NE(s, nullptr);
        const auto expected = fast_cells(book_, name);
        std::size_t seen = 0;
        for (std::uint32_t r = 1; r <= s->last_row(); ++r) {
            for (std::uint32_t c = 0; c < s->last_column(); ++c) {
                const StoredCell cell = s->cell(r, c);
                const auto it = expected.find({r, c});
                if (it == expected.end()) {
                    EXPECT_EQ(cell.kind, CellKind::empty) << name << " " << r << "," << c;
                    continue;
                }
                ++seen;
                EXPECT_EQ(cell.kind, it->second.first) << name << " " << r << "," << c;
                EXPECT_EQ(cell.text, it->second.second) << name << " " << r << "," << c;
            }
        }
        // The walk cannot see cells beyond last_row and last_column; equal counts show that the
        // reader has none there.
        EXPECT_EQ(seen, expected.size()) << name;
    }
    // The fixture's SUM at row 5, column 1 counted from 0 is cell(6, 1) here. raw gives the cached
    // 15 although the cell holds a formula. A date comes as formatted text, a boolean as TRUE, and
    // an unknown sheet name gives a null pointer, not an exception.
    SheetEdit& data = *ed.sheet("Data");
    EXPECT_EQ(data.cell(6, 1).raw, "15");
    EXPECT_TRUE(data.cell(6, 1).has_formula);
    EXPECT_EQ(data.cell(7, 0).kind, CellKind::date);
    EXPECT_EQ(data.cell(7, 0).text, "2025-03-01 10:00:00");
    EXPECT_TRUE(data.cell(7, 0).style.has_value());
    EXPECT_EQ(data.cell(7, 1).text, "TRUE");
    EXPECT_EQ(ed.sheet("nope"), nullptr);
}

// holds_text is the cheap form of "cell() gives kind text with this text and
// no formula": it must agree with cell() on every cell, read or written.
TEST_F(EditorTest, HoldsTextAgreesWithCell) {
    WorkbookEditor ed = WorkbookEditor::open(book_);
    SheetEdit& log = *ed.sheet(kLog);
    // Texts that storage alters or that look like something else: an _x0041_ that would read as A
    // if it were not escaped, outer blanks, a leading equals sign and a line break. holds_text has
    // to compare with the text as given, not with the form it takes in the sheet.
    const std::vector<std::string> written = {"plain", "_x0041_ literal", "  spaced  ",
                                              "=1+1",  "改行\nあり",      "a_b"};
    for (std::size_t i = 0; i < written.size(); ++i) {
        log.set_text(40, static_cast<std::uint32_t>(i), written[i]);
        EXPECT_TRUE(log.holds_text(40, static_cast<std::uint32_t>(i), written[i])) << written[i];
        EXPECT_FALSE(log.holds_text(40, static_cast<std::uint32_t>(i), written[i] + "x"));
    }
    log.set_number(41, 0, 12);
    EXPECT_FALSE(log.holds_text(41, 0, "12"));
    EXPECT_FALSE(log.holds_text(41, 1, ""));
    for (const std::string& name : ed.sheet_names()) {
        SheetEdit* s = ed.sheet(name);
        for (std::uint32_t r = 1; r <= s->last_row(); ++r) {
            for (std::uint32_t c = 0; c < s->last_column(); ++c) {
                const StoredCell cell = s->cell(r, c);
                const bool plain_text = cell.kind == CellKind::text && !cell.has_formula;
                // Asked with the cell's own text, holds_text is true for plain text cells only:
                // numbers, dates, formulas and empty cells give false although the text agrees.
                EXPECT_EQ(s->holds_text(r, c, cell.text), plain_text)
                    << name << " " << r << "," << c;
                EXPECT_FALSE(s->holds_text(r, c, cell.text + "x")) << name << " " << r << "," << c;
            }
        }
    }
}

// The edits go over existing cells, into new rows and a new column, and clear cells with set_text,
// set_number, set_stored and clear. The editor has a block of its own, so it is gone before the
// other programs read the file.
TEST_F(EditorTest, EditAndSaveChangesOnlyTheSheetAndOthersReadTheValues) {
    {
        WorkbookEditor ed = WorkbookEditor::open(book_);
        SheetEdit& log = *ed.sheet(kLog);
        // F3 is a number that only its style makes a date. set_stored has to carry the style
        // along, or F8 would read back as a plain number.
        const StoredCell miss = log.cell(3, 5);
        ASSERT_EQ(miss.kind, CellKind::date);
        log.set_text(3, 2, "=SUM(A1)");  // text, never a formula
        log.set_text(4, 2, "  前後に空白  ");
        log.set_text(5, 2, "改行\nとタブ\t");
        log.set_number(3, 4, 7);
        log.set_number(4, 4, 2.5);
        log.set_stored(8, 5, miss);  // a date moved to a new row keeps its date style
        log.set_text(8, 9, "新しい列");
        log.set_text(7, 9, "リテラル_x0041_");
        log.clear(6, 3);
        log.clear(1, 6);  // key cell without style: gone
        ed.save();
    }
    // The one changed entry is the log, so the other parts kept their compressed bytes. The styles
    // part is among them, which means that the date in F8 uses a style the book already had.
    const auto d = diff_raw(original_, book_);
    EXPECT_EQ(d.changed, std::vector<std::string>{kLogPart});
    EXPECT_TRUE(d.same_order);
    EXPECT_EQ(listing(dir_.path()), std::vector<std::string>{"book.xlsx"});

    const std::string got = cells(
        book_, {kLog + "!C3", kLog + "!C4", kLog + "!C5", kLog + "!E3", kLog + "!E4", kLog + "!F8",
                kLog + "!J8", kLog + "!D6", kLog + "!G1", kLog + "!B2", "Data!B3", "Data!A7"});
    // =SUM(A1) comes back with type s, so it was stored as text; a formula would have type f. D6
    // and G1 are None after the clear. B2 and the two cells of Data were not edited and must read
    // as the fixture wrote them.
    EXPECT_EQ(got,
              kLog + "!C3='=SUM(A1)'|s|General\n" +                                           //
                  kLog + "!C4='  前後に空白  '|s|General\n" +                                 //
                  kLog + "!C5='改行\\nとタブ\\t'|s|General\n" + kLog + "!E3=7|n|General\n" +  //
                  kLog + "!E4=2.5|n|General\n" + kLog +
                  "!F8=datetime.datetime(2025, 2, 1, 9, 0)|d|yyyy-mm-dd hh:mm:ss\n" + kLog +
                  "!J8='新しい列'|s|General\n" +     //
                  kLog + "!D6=None|n|General\n" +    //
                  kLog + "!G1=None|n|General\n" +    //
                  kLog + "!B2='番号'|s|General\n" +  //
                  "Data!B3=3|n|#,##0.00\n"
                  "Data!A7=datetime.datetime(2025, 3, 1, 10, 0)|d|yyyy-mm-dd hh:mm:ss\n");

    // Formatting of the edited sheet stays: the title row's height and style,
    // column widths, the styled text cell that was overwritten.
    const std::string fmt = run_python(R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb[sys.argv[2]]
print(ws.row_dimensions[2].height, ws.column_dimensions['C'].width, ws['B2'].font.b,
      ws['C3'].font.color.rgb, ws.dimensions, wb.active.title)
d = wb['Data']
print(len(d.merged_cells.ranges), len(d.data_validations.dataValidation),
      len(d.conditional_formatting), d['A10'].hyperlink.target, d['A2'].comment.text)
)",
                                       {fileio::path_text(book_), kLog});
    // The dimension has grown to A1:J8 to take in the new cell in column J and row 8. C3 is still
    // red though its text was replaced. The fixture's column width of 40 is stored with cell
    // padding, as 40.7109375.
    EXPECT_EQ(fmt, "24.0 40.7109375 True FFFF0000 A1:J8 Other\n1 1 1 https://example.com/ メモ\n");
    // The fast reader sees the same values.
    const auto fast = fast_cells(book_, kLog);
    EXPECT_EQ(fast.at({3, 2}).second, "=SUM(A1)");
    EXPECT_EQ(fast.at({5, 2}).second, "改行\nとタブ\t");
    EXPECT_EQ(fast.at({7, 9}).second, "リテラル_x0041_");
    EXPECT_EQ(fast.at({8, 5}), std::make_pair(CellKind::date, std::string("2025-02-01 09:00:00")));
}

// Each round opens the book anew and so reads what the round before wrote; a small loss in each
// save would add up. i % 7 spreads the texts over rows 6 to 12: round 200 gives 200 % 7 = 4 and
// row 10, round 199 gives row 9, the two cells checked below.
TEST_F(EditorTest, TwoHundredSavesKeepEveryOtherEntryAndTheLastValues) {
    for (int i = 1; i <= 200; ++i) {
        WorkbookEditor ed = WorkbookEditor::open(book_);
        SheetEdit& log = *ed.sheet(kLog);
        log.set_number(3, 4, i);
        log.set_text(static_cast<std::uint32_t>(6 + i % 7), 2, "保存" + std::to_string(i));
        ed.save();
    }
    const auto d = diff_raw(original_, book_);
    EXPECT_EQ(d.changed, std::vector<std::string>{kLogPart});
    EXPECT_TRUE(d.same_order);
    EXPECT_EQ(listing(dir_.path()), std::vector<std::string>{"book.xlsx"});
    EXPECT_EQ(cells(book_, {kLog + "!E3", kLog + "!C10", kLog + "!C9"}),
              kLog + "!E3=200|n|General\n" + kLog + "!C10='保存200'|s|General\n" + kLog +
                  "!C9='保存199'|s|General\n");

    // Writing the values the cells hold already changes nothing at all.
    const fs::path copy = dir_.path().parent_path() / (dir_.path().filename().string() + "-c.xlsx");
    // Setting equal values and clearing C30, which does not exist, must not count as changes. The
    // copy is made after the last save, so diff_raw compares just this save, down to the
    // compressed bytes.
    fs::copy_file(book_, copy);
    {
        WorkbookEditor ed = WorkbookEditor::open(book_);
        ed.sheet(kLog)->set_number(3, 4, 200);
        ed.sheet(kLog)->set_text(10, 2, "保存200");
        ed.sheet(kLog)->clear(30, 2);
        ed.save();
    }
    EXPECT_TRUE(diff_raw(copy, book_).changed.empty());
    fs::remove(copy);

    // One editor saving again and again continues on its own output.
    WorkbookEditor ed = WorkbookEditor::open(book_);
    // The editor stays open across its own saves, so the state it compares the file with has to
    // move on each time. Otherwise the second save would be refused as if another program had
    // changed the file.
    for (int i = 0; i < 3; ++i) {
        ed.sheet(kLog)->set_number(3, 4, 1000 + i);
        ed.save();
    }
    EXPECT_EQ(cells(book_, {kLog + "!E3"}), kLog + "!E3=1002|n|General\n");
}

// A new sheet touches the parts that list sheets: content types, the workbook, its relationships
// and the titles in app.xml. sheet4.xml is reported too, because diff_raw also names entries found
// in one file only; same_order looks just at the entries common to both. The sheets already there
// must keep their compressed bytes.
TEST_F(EditorTest, AddingASheetUpdatesTheStructurePartsOnly) {
    {
        WorkbookEditor ed = WorkbookEditor::open(book_);
        SheetEdit& s = ed.add_sheet("新しいシート");
        s.set_text(1, 0, "source_sheet");
        s.set_number(3, 6, 1);
        EXPECT_EQ(ed.sheet_names().back(), "新しいシート");
        ed.save();
    }
    const auto d = diff_raw(original_, book_);
    EXPECT_EQ(d.changed, (std::vector<std::string>{"[Content_Types].xml", "docProps/app.xml",
                                                   "xl/_rels/workbook.xml.rels", "xl/workbook.xml",
                                                   "xl/worksheets/sheet4.xml"}));
    EXPECT_TRUE(d.same_order);
    const std::string got = run_python(R"(
import sys, zipfile, re, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb['新しいシート']
print(wb.sheetnames, ws['A1'].value, ws['G3'].value, wb.active.title)
app = zipfile.ZipFile(sys.argv[1]).read('docProps/app.xml').decode()
print(re.findall(r'<vt:i4>(\d+)</vt:i4>', app), re.findall(r'<vt:lpstr>([^<]*)</vt:lpstr>', app))
)",
                                       {fileio::path_text(book_)});
    // app.xml holds two counts, now 4 sheets and 3 names, and one list with the sheets before the
    // names. The new title therefore has to go in after the third sheet, not at the end of the
    // list.
    EXPECT_EQ(got,
              "['Data', 'Other', '回答シート', '新しいシート'] source_sheet 1 Other\n"
              "['4', '3'] ['Worksheets', 'Named Ranges', 'Data', 'Other', '回答シート', "
              "'新しいシート', 'GlobalRate', 'Other!LocalName', '回答シート!LogLocal']\n");
}

// The names are tried on one editor, so a refused add must leave it usable and its sheet list
// unchanged. The limit of 31 counts characters, not bytes: the kana name of 32 characters is
// refused, while the one of 31 further down is taken although it has 93 bytes in UTF-8.
TEST_F(EditorTest, SheetNamesThatCannotBeAdded) {
    WorkbookEditor ed = WorkbookEditor::open(book_);
    const struct {
        std::string name;
        std::string message_part;
    } cases[] = {
        {"", "シート名が空です"},
        {std::string(32, 'a'), "31文字まで"},
        {"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみ", "31文字まで"},
        {"a[b", "使えない文字"},
        {"a]b", "使えない文字"},
        {"a:b", "使えない文字"},
        {"a*b", "使えない文字"},
        {"a?b", "使えない文字"},
        {"a/b", "使えない文字"},
        {"a\\b", "使えない文字"},
        {"'quoted", "アポストロフィ"},
        {"DATA", "大文字・小文字だけが違う同じ名前のシート「Data」"},
        {"other", "大文字・小文字だけが違う"},
        {"Data", "同じ名前のシートが既にあります"},
    };
    // An equal name gets another message than one that differs only in letter case; the latter
    // quotes the sheet in the way, so DATA is answered with Data.
    for (const auto& c : cases) {
        try {
            ed.add_sheet(c.name);
            ADD_FAILURE() << "accepted: " << c.name;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
    EXPECT_EQ(ed.sheet_names().size(), 3u);
    EXPECT_NO_THROW(ed.add_sheet(std::string(31, 'x')));
    EXPECT_NO_THROW(ed.add_sheet("あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほま"));
}

TEST_F(EditorTest, RemovingASheetKeepsNamesAndTabsOnTheSameSheets) {
    // Data is removed: Other (the active tab, index 1) becomes index 0; names local to
    // later sheets move with them.
    {
        WorkbookEditor ed = WorkbookEditor::open(book_);
        // Data is not blank and is removed all the same: remove_sheet does not ask, so a caller
        // that wants to spare content has to check is_blank_sheet first. A second removal finds no
        // such sheet and throws.
        EXPECT_FALSE(ed.sheet("Data")->is_blank_sheet());
        ed.remove_sheet("Data");
        EXPECT_THROW(ed.remove_sheet("Data"), Error);
        ed.save();
    }
    const std::string got = run_python(R"(
import sys, zipfile, re, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(wb.sheetnames, wb.active.title)
for n in wb.defined_names.definedName:
    print(n.name, n.localSheetId, n.attr_text)
z = zipfile.ZipFile(sys.argv[1])
print([n for n in z.namelist() if 'sheet1' in n or 'calcChain' in n])
print('sheet1' in z.read('[Content_Types].xml').decode())
app = z.read('docProps/app.xml').decode()
print(re.findall(r'<vt:i4>(\d+)</vt:i4>', app), re.findall(r'<vt:lpstr>([^<]*)</vt:lpstr>', app))
)",
                                       {fileio::path_text(book_)});
    // localSheetId is a position in the sheet list, not an id: with Data gone, Other moves from 1
    // to 0 and the log from 2 to 1, and the active tab shifts in the same way. GlobalRate pointed
    // into Data and stays as #REF!$B$2; it does not vanish.
    EXPECT_EQ(got,
              "['Other', '回答シート'] Other\n"
              "GlobalRate None #REF!$B$2\n"
              "LocalName 0 Other!$A$1\n"
              "LogLocal 1 '回答シート'!$A$1\n"
              "[]\nFalse\n"
              "['2', '3'] ['Worksheets', 'Named Ranges', 'Other', '回答シート', 'GlobalRate', "
              "'Other!LocalName', '回答シート!LogLocal']\n");

    // Removing the active sheet: its local name goes, the tab falls to a neighbour.
    WorkbookEditor ed = WorkbookEditor::open(book_);
    // LocalName belongs to Other and goes with it, while GlobalRate stays. The refused removal of
    // the log must leave the editor in a state that can still be saved; LogLocal then moves from 1
    // to 0.
    ed.remove_sheet("Other");
    EXPECT_THROW(ed.remove_sheet(kLog), Error);  // the last visible sheet stays
    ed.save();
    EXPECT_EQ(run_python(R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(wb.sheetnames, wb.active.title, [(n.name, n.localSheetId) for n in wb.defined_names.definedName])
)",
                         {fileio::path_text(book_)}),
              "['回答シート'] 回答シート [('GlobalRate', None), ('LogLocal', 0)]\n");
}

// create_new starts with one blank sheet. The log has to be added before that sheet is removed: in
// the other order remove_sheet would be asked to take the last visible sheet, which it refuses. G3
// is set to 0, which must be written as a number and not taken for an empty cell.
TEST(EditorNew, ANewWorkbookWithTheLogSheetAndTheBlankSheetRemoved) {
    TempDir dir;
    const fs::path book = dir.path() / "new.xlsx";
    WorkbookEditor ed = WorkbookEditor::create_new(book);
    EXPECT_EQ(ed.sheet_names(), std::vector<std::string>{"Sheet"});
    EXPECT_TRUE(ed.sheet("Sheet")->is_blank_sheet());
    SheetEdit& log = ed.add_sheet(kLog);
    log.set_text(1, 0, "source_sheet");
    log.set_number(3, 6, 0);
    ed.remove_sheet("Sheet");
    ed.save();
    EXPECT_EQ(run_python(R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
print(wb.sheetnames, ws.title, ws['A1'].value, ws['G3'].value)
)",
                         {fileio::path_text(book)}),
              "['回答シート'] 回答シート source_sheet 0\n");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"new.xlsx"});

    // A file that appeared meanwhile is not overwritten.
    const fs::path other = dir.path() / "other.xlsx";
    // The file appears between create_new and save, so the check has to be made at save time. The
    // ofstream is a temporary and is closed at the end of its statement, before save looks at the
    // file.
    WorkbookEditor late = WorkbookEditor::create_new(other);
    std::ofstream(other) << "someone else's";
    EXPECT_THROW(late.save(), Error);
    EXPECT_EQ(read_bytes(other), "someone else's");
}

// A styled cell A1 without a value and a row height leave a sheet blank. A value, a styled cell
// elsewhere such as B2, merged cells or a drawing do not, so is_blank_sheet has to look beyond
// sheetData.
TEST(EditorBlank, WhatCountsAsABlankSheet) {
    const struct {
        std::string data;
        std::string extra;
        bool blank;
    } cases[] = {
        {"", "", true},
        {R"(<row r="1"><c r="A1" s="1"/></row>)", "", true},
        {R"(<row r="1"><c r="A1"><v>1</v></c></row>)", "", false},
        {R"(<row r="1"><c r="A1" t="inlineStr"><is><t>x</t></is></c></row>)", "", false},
        {R"(<row r="2"><c r="B2" s="1"/></row>)", "", false},
        {R"(<row r="1" ht="30" customHeight="1"/>)", "", true},
        {"", R"(<mergeCells count="1"><mergeCell ref="A1:B2"/></mergeCells>)", false},
        {"", R"(<drawing r:id="rId1"/>)", false},
    };
    for (const auto& c : cases) {
        // The extra markup has to stand after sheetData but inside the worksheet element, so the
        // sheet is wrapped here and marked whole: its xml is the complete part.
        testing::MiniBook mb;
        mb.sheets.push_back({"S", "<sheetData>" + c.data + "</sheetData>" + c.extra, false});
        mb.sheets.back().xml = "<?xml version=\"1.0\"?><worksheet xmlns=\"" +
                               std::string(testing::kMainNs) + "\" xmlns:r=\"" +
                               std::string(testing::kRelNs) + "\">" + mb.sheets.back().xml +
                               "</worksheet>";
        mb.sheets.back().whole = true;
        TempDir dir;
        const fs::path p = dir.path() / "b.xlsx";
        std::ofstream(p, std::ios::binary) << mb.zip();
        WorkbookEditor ed = WorkbookEditor::open(p);
        EXPECT_EQ(ed.sheet("S")->is_blank_sheet(), c.blank) << c.data << c.extra;
    }
}

// Whole numbers beyond 15 digits read as their exact digits, and escaped
// surrogate pairs as one character, exactly as the fast reader gives them.
TEST(EditorCells, LongNumbersAndEscapedPairsReadAsTheFastReaderGivesThem) {
    // The first two numbers have 16 digits and differ in the last one, so 15 significant digits
    // would not tell them apart. The third has a fraction and is compared with the fast reader
    // only. _xD83D_ and _xDE00_ are the halves of a surrogate pair: 0x3D * 0x400 + 0x200 + 0x10000
    // = 0x1F600.
    testing::MiniBook mb;
    mb.sheets.push_back({"S",
                         R"(<row r="1"><c r="A1"><v>1234567890123456</v></c>)"
                         R"(<c r="B1"><v>1234567890123457</v></c>)"
                         R"(<c r="C1"><v>12345678901234567.5</v></c>)"
                         R"(<c r="D1" t="inlineStr"><is><t>a_xD83D__xDE00_b</t></is></c></row>)",
                         false});
    TempDir dir;
    const fs::path p = dir.path() / "n.xlsx";
    std::ofstream(p, std::ios::binary) << mb.zip();
    const auto fast = fast_cells(p, "S");
    WorkbookEditor ed = WorkbookEditor::open(p);
    const SheetEdit& s = *ed.sheet("S");
    for (std::uint32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(s.cell(1, c).text, fast.at({1, c}).second) << c;
        EXPECT_EQ(s.cell(1, c).kind, c < 3 ? CellKind::number : CellKind::text) << c;
    }
    EXPECT_EQ(s.cell(1, 3).text, "a\U0001F600b");
    EXPECT_EQ(s.cell(1, 0).text, "1234567890123456");
    EXPECT_EQ(s.cell(1, 1).text, "1234567890123457");
}

// A package with a shared formula (B1 master of B1:B4), a calculation chain
// and the content types a spreadsheet program writes.
std::string formula_book() {
    // The cached values fit the formulas: B1 is 1*2+1 = 3, B2 is 2*2+1 = 5, and so on up to 9. B2
    // to B4 carry only the group number si, so the text of their formula stands in B1 alone. C1
    // has a formula of its own.
    testing::MiniBook mb;
    mb.sheets.push_back(
        {"F",
         R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1"><f t="shared" ref="B1:B4" si="0">A1*2+$A$1</f><v>3</v></c><c r="C1"><f>A1+1</f><v>2</v></c></row>)"
         R"(<row r="2"><c r="A2"><v>2</v></c><c r="B2"><f t="shared" si="0"/><v>5</v></c></row>)"
         R"(<row r="3"><c r="A3"><v>3</v></c><c r="B3"><f t="shared" si="0"/><v>7</v></c></row>)"
         R"(<row r="4"><c r="A4"><v>4</v></c><c r="B4"><f t="shared" si="0"/><v>9</v></c></row>)",
         false});
    // The chain takes three pieces: the part, a relationship from the workbook and a content type.
    // All three are added here so that the test can see all three go.
    auto b = mb.builder();
    b.put("xl/calcChain.xml", "<?xml version=\"1.0\"?><calcChain xmlns=\"" +
                                  std::string(testing::kMainNs) +
                                  "\"><c r=\"B1\" i=\"1\"/><c r=\"C1\"/></calcChain>");
    std::string& rels = b.part("xl/_rels/workbook.xml.rels");
    rels.insert(rels.find("</Relationships>"), "<Relationship Id=\"rIdC\" Type=\"" +
                                                   std::string(testing::kRelTypes) +
                                                   "calcChain\" Target=\"calcChain.xml\"/>");
    std::string& types = b.part("[Content_Types].xml");
    types.insert(types.find("</Types>"),
                 "<Override PartName=\"/xl/workbook.xml\" "
                 "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet."
                 "main+xml\"/><Override PartName=\"/xl/worksheets/sheet1.xml\" "
                 "ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
                 "<Override PartName=\"/xl/calcChain.xml\" "
                 "ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.spreadsheetml.calcChain+xml\"/>");
    return b.zip();
}

// B2 to B4 lose their formula with B1 unless each gets it written out, moved by its distance: one
// row down A1 becomes A2 and $A$1 stays. Their cached values 5, 7 and 9 must stay as well. The
// chain still lists B1, which has no formula any more, so it goes as a whole, with its
// relationship and content type.
TEST(EditorFormulas, ClearingASharedMasterKeepsTheOtherFormulasAndDropsTheChain) {
    TempDir dir;
    const fs::path p = dir.path() / "f.xlsx";
    std::ofstream(p, std::ios::binary) << formula_book();
    {
        WorkbookEditor ed = WorkbookEditor::open(p);
        SheetEdit& s = *ed.sheet("F");
        EXPECT_TRUE(s.cell(1, 1).has_formula);
        EXPECT_EQ(s.cell(2, 1).text, "5");
        s.clear(1, 1);
        ed.save();
    }
    EXPECT_EQ(run_python(R"(
import sys, zipfile, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb['F']
print([ws.cell(r, 2).value for r in range(1, 5)], ws['C1'].value)
z = zipfile.ZipFile(sys.argv[1])
print('calcChain' in ' '.join(z.namelist()), 'calcChain' in z.read('[Content_Types].xml').decode(),
      'calcChain' in z.read('xl/_rels/workbook.xml.rels').decode())
v = openpyxl.load_workbook(sys.argv[1], data_only=True)['F']
print([v.cell(r, 2).value for r in range(1, 5)])
)",
                         {fileio::path_text(p)}),
              "[None, '=A2*2+$A$1', '=A3*2+$A$1', '=A4*2+$A$1'] =A1+1\nFalse False False\n"
              "[None, 5, 7, 9]\n");
}

// dr and dc are the rows and columns from the master to the follower. Parts marked with $ stay,
// whole columns move by dc and whole rows by dr. Things that only look like cells stay too: the
// function LOG10, the number 1E5, quoted text and table names. A reference pushed off the grid,
// above row 1 or past column XFD, gives nullopt for the whole formula.
TEST(EditorFormulas, ShiftingReferences) {
    const struct {
        std::string master;
        long dr, dc;
        std::optional<std::string> want;
    } cases[] = {
        {"A1*2+$A$1", 1, 0, "A2*2+$A$1"},
        {"SUM(A1:B2)+Sheet2!C3", 2, 1, "SUM(B3:C4)+Sheet2!D5"},
        {"'My Sheet'!A1&\"A1\"", 0, 1, "'My Sheet'!B1&\"A1\""},
        {"LOG10(A1)+1E5", 1, 1, "LOG10(B2)+1E5"},
        {"SUM(A:A)+SUM(1:1)+$B:$B", 1, 1, "SUM(B:B)+SUM(2:2)+$B:$B"},
        {"Table1[Col1]+A$1+$A1", 3, 3, "Table1[Col1]+D$1+$A4"},
        {"A1", -1, 0, std::nullopt},
        {"XFD1", 0, 1, std::nullopt},
        {"TRUE+FALSE", 5, 5, "TRUE+FALSE"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(detail::shift_formula(c.master, c.dr, c.dc), c.want) << c.master;
    }
}

// Names match whatever their letter case, quoted or not, at either end of a range of sheets, and
// inside a string too, since INDIRECT can make a reference of it. [0] is the workbook itself; [1]
// or a file name in brackets is another workbook. A longer name that contains Sheet, or the word
// without an exclamation mark, does not count.
TEST(EditorRefs, FormulasThatNameASheet) {
    const struct {
        const char* formula;
        bool names_sheet;
    } cases[] = {
        {"Sheet!A1+1", true},
        {"SUM(Sheet!A1:B2)*2", true},
        {"sheet!A1+SHEET!$B$2", true},
        {"'Sheet'!A1", true},
        {"Other!A1+'sheet'!A1", true},
        {"SUM(Sheet:Other!A1)", true},
        {"SUM('Other:Sheet'!A1)", true},
        {"[0]Sheet!A1", true},
        {"INDIRECT(\"Sheet!A\"&1)", true},
        {"[1]Sheet!A1", false},
        {"'[2]Sheet'!A1", false},
        {"'C:\\dir\\[book.xlsx]Sheet'!A1", false},
        {"Sheet1!A1+MySheet!A1+Sheet.2!A1", false},
        {"'My Sheet'!A1+'Sheet''s'!A1+'It''s'!A1", false},
        {"'Sheet'''!A1+'''Sheet'!A1", false},
        {"\"Sheet\"&A1", false},
        {"#REF!A1+Sheet", false},
        {"", false},
    };
    const detail::SheetRefFinder finder("Sheet");
    for (const auto& c : cases) EXPECT_EQ(finder.in_formula(c.formula), c.names_sheet) << c.formula;
    EXPECT_TRUE(detail::SheetRefFinder("It's").in_formula("'It''s'!A1"));
}

// Each place of a package that can refer to a sheet, in a workbook with a
// blank "Sheet" and a sheet "Data".
TEST(EditorRefs, WhereAWorkbookRefersToASheet) {
    const std::string chart_ns = "http://schemas.openxmlformats.org/drawingml/2006/chart";
    // "Sheet" comes first, so localSheetId 0 belongs to it and 1 to Data. Text and cached values
    // do not count, which makes the first case false although both hold "Sheet!". &#33; has to be
    // decoded to an exclamation mark before the search. The legacy drawing has an unclosed br, so
    // it is not well-formed XML and must be searched all the same. The sheet names in an external
    // link are those of another workbook.
    const struct {
        const char* what;
        std::string data;  // inside Data's <worksheet>, after <sheetData>
        std::string workbook_extra;
        std::string part, content;  // a further part
        bool referenced;
    } cases[] = {
        {"nothing",
         R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>Sheet!A1</t></is></c>)"
         R"(<c r="B1" t="str"><f>Data!A1</f><v>Sheet!</v></c></row></sheetData>)",
         "", "", "", false},
        {"a shared formula",
         R"(<sheetData><row r="1"><c r="B1"><f t="shared" ref="B1:B3" si="0">sheet!A1*2</f>)"
         R"(<v>0</v></c></row><row r="2"><c r="B2"><f t="shared" si="0"/></c></row></sheetData>)",
         "", "", "", true},
        {"a character reference",
         R"(<sheetData><row r="1"><c r="B1"><f>Sheet&#33;A1</f></c></row></sheetData>)", "", "", "",
         true},
        {"a conditional format",
         R"(<sheetData/><conditionalFormatting sqref="A1"><cfRule type="expression" )"
         R"(priority="1"><formula>'Sheet'!$A$1&gt;0</formula></cfRule></conditionalFormatting>)",
         "", "", "", true},
        {"a hyperlink",
         R"(<sheetData/><hyperlinks><hyperlink ref="A1" location="'Sheet'!A1"/></hyperlinks>)", "",
         "", "", true},
        {"a defined name", "<sheetData/>",
         R"(<definedNames><definedName name="x">Sheet!$A$1</definedName></definedNames>)", "", "",
         true},
        {"a name local to it", "<sheetData/>",
         R"(<definedNames><definedName name="x" localSheetId="0">Data!$A$1</definedName>)"
         R"(</definedNames>)",
         "", "", true},
        {"a name local to another sheet", "<sheetData/>",
         R"(<definedNames><definedName name="x" localSheetId="1">Data!$A$1</definedName>)"
         R"(</definedNames>)",
         "", "", false},
        {"a chart", "<sheetData/>", "", "xl/charts/chart1.xml",
         "<c:chartSpace xmlns:c=\"" + chart_ns +
             "\"><c:chart><c:plotArea><c:barChart><c:ser><c:val><c:numRef><c:f>Sheet!$A$1:$A$3"
             "</c:f></c:numRef></c:val></c:ser></c:barChart></c:plotArea></c:chart>"
             "</c:chartSpace>",
         true},
        {"a pivot table's source", "<sheetData/>", "", "xl/pivotCache/pivotCacheDefinition1.xml",
         "<pivotCacheDefinition xmlns=\"" + std::string(testing::kMainNs) +
             "\"><cacheSource type=\"worksheet\"><worksheetSource ref=\"A1:B3\" sheet=\"Sheet\"/>"
             "</cacheSource></pivotCacheDefinition>",
         true},
        {"a control in legacy drawing markup", "<sheetData/>", "", "xl/drawings/vmlDrawing1.vml",
         "<xml><v:shape><br><x:ClientData ObjectType=\"Checkbox\"><x:FmlaLink>&apos;Sheet&apos;!"
         "$A$1</x:FmlaLink></x:ClientData></v:shape></xml>",
         true},
        {"another workbook's sheet",
         R"(<sheetData><row r="1"><c r="B1"><f>[1]Sheet!A1</f></c></row></sheetData>)", "",
         "xl/externalLinks/externalLink1.xml",
         "<externalLink xmlns=\"" + std::string(testing::kMainNs) +
             "\"><externalBook><sheetNames><sheetName val=\"Sheet\"/></sheetNames><definedNames>"
             "<definedName name=\"y\" refersTo=\"=Sheet!$A$1\"/></definedNames></externalBook>"
             "</externalLink>",
         false},
    };
    for (const auto& c : cases) {
        testing::MiniBook mb;
        mb.sheets.push_back({"Sheet", ""});
        mb.sheets.push_back({"Data",
                             "<?xml version=\"1.0\"?><worksheet xmlns=\"" +
                                 std::string(testing::kMainNs) + "\" xmlns:r=\"" +
                                 std::string(testing::kRelNs) + "\">" + c.data + "</worksheet>",
                             true});
        mb.workbook_extra = c.workbook_extra;
        testing::PackageBuilder b = mb.builder();
        if (!c.part.empty()) b.put(c.part, c.content);
        TempDir dir;
        const fs::path p = dir.path() / "b.xlsx";
        std::ofstream(p, std::ios::binary) << b.zip();
        WorkbookEditor ed = WorkbookEditor::open(p);
        // The sheet is blank in each case, so is_blank_sheet alone would say that it can go; only
        // the references speak against that. A name the workbook does not have gives false, not an
        // exception.
        ASSERT_TRUE(ed.sheet("Sheet")->is_blank_sheet()) << c.what;
        EXPECT_EQ(ed.is_sheet_referenced("Sheet"), c.referenced) << c.what;
        EXPECT_FALSE(ed.is_sheet_referenced("Absent"));
    }
}

TEST_F(EditorTest, StoredValuesWriteBackAsTheyWereRead) {
    // Every cell of Data copied by value into a new sheet reads back the same,
    // kinds included; a new cell in a row with its own format takes that format.
    {
        // data is taken before add_sheet and used after it, so a reference to a sheet has to stay
        // valid when a sheet is added.
        WorkbookEditor ed = WorkbookEditor::open(book_);
        SheetEdit& data = *ed.sheet("Data");
        SheetEdit& copy = ed.add_sheet("Copy");
        for (std::uint32_t r = 1; r <= data.last_row(); ++r) {
            for (std::uint32_t c = 0; c < data.last_column(); ++c) {
                copy.set_stored(r, c, data.cell(r, c));
            }
        }
        // I2 is a new cell in the title row, to which the fixture gave the bold format as a whole,
        // so it must come out bold.
        ed.sheet(kLog)->set_text(2, 8, "題");
        ed.save();
    }
    auto data = fast_cells(book_, "Data");
    // B6 is checked apart and taken out of both maps, as the copy holds the number 15 without the
    // formula. What is left must agree in kind and text, dates and booleans included.
    data.erase({6, 1});  // a formula: its value is copied, the formula not
    auto copy = fast_cells(book_, "Copy");
    EXPECT_EQ(copy.at({6, 1}), std::make_pair(CellKind::number, std::string("15")));
    copy.erase({6, 1});
    EXPECT_EQ(copy, data);
    EXPECT_EQ(run_python(R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(wb[sys.argv[2]]['I2'].font.b, wb['Copy']['A7'].number_format, wb['Copy']['B3'].number_format)
)",
                         {fileio::path_text(book_), kLog}),
              "True yyyy-mm-dd hh:mm:ss #,##0.00\n");
}

TEST(EditorPackages, PrefixedElementsStoredEntriesAndCellsWithoutReferences) {
    // A sheet written with a namespace prefix and rows/cells without r, in a
    // package whose entries are stored uncompressed.
    testing::MiniBook mb;
    // Without r, a row follows the one before it and a cell its left neighbour, so the first two
    // cells are A1 and B1. The next row says r="3", which leaves a gap where the edit has to
    // insert row 2.
    mb.sheets.push_back(
        {"P",
         "<?xml version=\"1.0\"?><x:worksheet xmlns:x=\"" + std::string(testing::kMainNs) +
             "\"><x:dimension ref=\"A1\"/><x:sheetData><x:row><x:c><x:v>1</x:v></x:c><x:c "
             "t=\"inlineStr\"><x:is><x:t>b</x:t></x:is></x:c></x:row><x:row r=\"3\" spans=\"1:2\">"
             "<x:c r=\"B3\"><x:v>2</x:v></x:c></x:row></x:sheetData></x:worksheet>",
         true});
    TempDir dir;
    const fs::path p = dir.path() / "p.xlsx";
    std::ofstream(p, std::ios::binary) << mb.builder().zip(true);
    const fs::path before = dir.path().parent_path() / (dir.path().filename().string() + "-b.xlsx");
    fs::copy_file(p, before);
    {
        WorkbookEditor ed = WorkbookEditor::open(p);
        SheetEdit& s = *ed.sheet("P");
        EXPECT_EQ(s.cell(1, 1).text, "b");
        s.set_text(2, 0, "new");
        s.set_number(3, 3, 4);
        s.set_text(1, 0, "a");
        ed.save();
    }
    const auto d = diff_raw(before, p);
    fs::remove(before);
    EXPECT_EQ(d.changed, std::vector<std::string>{"xl/worksheets/sheet1.xml"});
    const auto cells_now = fast_cells(p, "P");
    EXPECT_EQ(cells_now.at({1, 0}).second, "a");
    EXPECT_EQ(cells_now.at({1, 1}).second, "b");
    EXPECT_EQ(cells_now.at({2, 0}).second, "new");
    EXPECT_EQ(cells_now.at({3, 1}).second, "2");
    EXPECT_EQ(cells_now.at({3, 3}).second, "4");
    const std::string xml = run_python(R"(
import sys, zipfile
print(zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml').decode())
)",
                                       {fileio::path_text(p)});
    // New elements must take the x prefix, or they would be outside the spreadsheet namespace. D3
    // widens the dimension from A1 to A1:D3 and the spans of row 3 from 1:2 to 1:4; the new row 2
    // gets no spans.
    EXPECT_NE(xml.find("<x:dimension ref=\"A1:D3\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<x:row r=\"2\"><x:c r=\"A2\" t=\"inlineStr\"><x:is><x:t>new</x:t>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("spans=\"1:4\""), std::string::npos) << xml;
}

// Rewrites a package with python's zipfile: "stream" as to a pipe (data
// descriptors after each entry's data), every entry with an extra field, a
// comment and file attributes, and the archive with a comment; "zip64" with
// zip64 records throughout.
const char* kRezip = R"(
import sys, zipfile
src, dst, mode = sys.argv[1:4]
if mode == 'zip64':
    zipfile.ZIP64_LIMIT = 8
    zipfile.ZIP_FILECOUNT_LIMIT = 2
class Pipe:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with zipfile.ZipFile(src) as s, open(dst, 'wb') as f:
    with zipfile.ZipFile(Pipe(f) if mode == 'stream' else f, 'w', zipfile.ZIP_DEFLATED) as d:
        d.comment = b'archive comment'
        for i in s.infolist():
            z = zipfile.ZipInfo(i.filename, date_time=(2024, 5, 6, 7, 8, 10))
            z.compress_type = zipfile.ZIP_DEFLATED
            z.extra = b'\x55\x54\x05\x00\x01\x10\x20\x30\x40'
            z.comment = b'entry comment'
            z.external_attr = 0o100640 << 16
            d.writestr(z, s.read(i.filename))
)";

// Per entry of a package, as python's zipfile finds it: the bytes of its
// local header, data and data descriptor (hashed), and its directory record's
// extra field, comment, attributes and flags; first the archive's comment and
// the first entry whose CRC fails (None).
const char* kEntryBytes = R"(
import sys, zipfile, hashlib, struct
data = open(sys.argv[1], 'rb').read()
z = zipfile.ZipFile(sys.argv[1])
print('archive', z.comment.hex(), z.testzip())
for i in z.infolist():
    h = i.header_offset
    n, m = struct.unpack('<HH', data[h + 26:h + 30])
    end = h + 30 + n + m + i.compress_size
    if i.flag_bits & 8:
        end += 16 if data[end:end + 4] == b'PK\x07\x08' else 12
    print(i.filename, hashlib.sha256(data[h:end]).hexdigest(), i.extra.hex(), i.comment.hex(),
          i.external_attr, i.flag_bits)
)";

// Splits each line at its first space into the entry's name and the rest, so entry names must not
// hold spaces. The key "archive" stands for the whole file: its comment and the result of the CRC
// test.
std::map<std::string, std::string> entry_bytes(const fs::path& p) {
    std::map<std::string, std::string> out;
    std::istringstream in(run_python(kEntryBytes, {fileio::path_text(p)}));
    for (std::string line; std::getline(in, line);) {
        const std::size_t space = line.find(' ');
        out[line.substr(0, space)] = line.substr(space + 1);
    }
    return out;
}

TEST(EditorPackages, EntriesKeptAreCopiedAsTheirVeryBytesAndZip64IsSavedToo) {
    testing::MiniBook mb;
    mb.sheets = {{"Q", R"(<row r="1"><c r="A1" t="inlineStr"><is><t>問題</t></is></c></row>)"},
                 {"Log", R"(<row r="1"><c r="A1"><v>1</v></c></row>)"}};
    const std::string log_part = "xl/worksheets/sheet2.xml";
    // One archive is written as to a pipe, with CRC and sizes after the data, the other with zip64
    // records. In both, an edit of Log must leave the order and the compressed bytes of the other
    // entries alone.
    for (const std::string mode : {"stream", "zip64"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const fs::path plain = dir.path() / "plain.xlsx";
        const fs::path p = dir.path() / "p.xlsx";
        std::ofstream(plain, std::ios::binary) << mb.zip();
        run_python(kRezip, {fileio::path_text(plain), fileio::path_text(p), mode});
        const auto before = entry_bytes(p);
        const fs::path copy = dir.path().parent_path() / (dir.path().filename().string() + "-b");
        fs::copy_file(p, copy);
        {
            WorkbookEditor ed = WorkbookEditor::open(p);
            ed.sheet("Log")->set_text(2, 1, "記録");
            ed.save();
        }
        const auto d = diff_raw(copy, p);
        fs::remove(copy);
        EXPECT_EQ(d.changed, std::vector<std::string>{log_part});
        EXPECT_TRUE(d.same_order);
        EXPECT_EQ(fast_cells(p, "Log").at({2, 1}).second, "記録");
        EXPECT_EQ(fast_cells(p, "Q").at({1, 0}).second, "問題");
        const auto after = entry_bytes(p);
        // The hex digits spell "archive comment", which the save has to keep; None means that
        // testzip found no entry with a wrong CRC.
        EXPECT_EQ(after.at("archive"), "6172636869766520636f6d6d656e74 None");
        if (mode == "stream") {
            // Every entry but the sheet is the same bytes, header to descriptor,
            // with the same record; the sheet keeps its record's comment and
            // attributes.
            ASSERT_EQ(after.size(), before.size());
            for (const auto& [name, bytes] : before) {
                if (name == log_part || name == "archive") continue;
                EXPECT_EQ(after.at(name), bytes) << name;
            }
            // The sheet has new content, so its hash must differ. The hex digits spell "entry
            // comment", and 2174746624 is 0o100640 << 16, the attributes that kRezip set.
            EXPECT_NE(after.at(log_part), before.at(log_part));
            EXPECT_NE(after.at(log_part).find(" 656e74727920636f6d6d656e74 2174746624 "),
                      std::string::npos)
                << after.at(log_part);
        }
    }
}

TEST(EditorPackages, SheetsThatCannotBeEditedSafelyAreRefused) {
    const struct {
        std::string data;
        std::string message_part;
    } cases[] = {
        {R"(<row r="2"/><row r="1"/>)", "行 1 の順序"},
        {R"(<row r="1"><c r="B1"/><c r="A1"/></row>)", "セル A1 の順序"},
        {R"(<row r="0"/>)", "行番号「0」"},
        {R"(<row r="1"><c r="XFE1"/></row>)", "セル参照「XFE1」"},
        {R"(<row r="1"><c r="A1" t="s"><v>5</v></c></row>)", "共有文字列"},
    };
    // open stands outside the try, so it must succeed; the refusal comes when the sheet is asked
    // for or first read. The cases break what the editor relies on: rows and cells in rising
    // order, row numbers from 1, columns up to XFD, and a shared string for each index used.
    for (const auto& c : cases) {
        testing::MiniBook mb;
        mb.sheets.push_back({"S", c.data, false});
        TempDir dir;
        const fs::path p = dir.path() / "b.xlsx";
        std::ofstream(p, std::ios::binary) << mb.zip();
        WorkbookEditor ed = WorkbookEditor::open(p);
        try {
            SheetEdit* s = ed.sheet("S");
            (void)s->cell(1, 0);
            ADD_FAILURE() << "accepted: " << c.data;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
    TempDir dir;
    std::ofstream(dir.path() / "x.xlsx") << "not a zip";
    try {  // the reason the reader gives
        WorkbookEditor::open(dir.path() / "x.xlsx");
        ADD_FAILURE() << "opened";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("（xlsx形式のファイルではありません）"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_THROW(WorkbookEditor::open(dir.path() / "missing.xlsx"), Error);
}

// Packages other programs write, in shapes the reader opens: the editor must
// read, edit and save each of them (sheet list, names and fallbacks as the
// reader has them), and the reader must find the edit in the result.
TEST(EditorPackages, EveryPackageTheReaderOpensCanBeEditedAndSaved) {
    // The sheets use shared strings and a date style, so a case passes only if those parts are
    // found as well. Style 1 has number format 14, a built-in date format, and 45000 is the day
    // 2023-03-15.
    testing::MiniBook mb;
    mb.sheets = {
        {"Q", R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"},
        {"Log",
         R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" s="1"><v>45000</v></c></row>)"}};
    mb.shared_strings = {"<t>問題</t>", "<t>記録</t>"};
    mb.styles = "<styleSheet xmlns=\"" + std::string(testing::kMainNs) +
                "\"><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>"
                "</styleSheet>";
    using Change = std::function<void(testing::PackageBuilder&)>;
    // Gives a change that replaces the first occurrence of `from` in one part. The inner lambda
    // copies its strings because it can run later, in the loop below. When `from` is missing,
    // ASSERT_NE marks the test failed but leaves only this lambda.
    const auto edit_part = [](const std::string& part, std::string from, std::string to) {
        return [=](testing::PackageBuilder& b) {
            std::string& xml = b.part(part);
            const auto at = xml.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            xml.replace(at, from.size(), to);
        };
    };
    const std::string rels = "xl/_rels/workbook.xml.rels";
    const struct {
        const char* name;
        Change change;
        std::function<void(std::string&)> damage = nullptr;  // to the zipped bytes
    } cases[] = {
        {"entry names with backslashes, one in other letter case",
         [](testing::PackageBuilder& b) {
             for (const std::string name :
                  {"_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                   "xl/worksheets/sheet1.xml", "xl/worksheets/sheet2.xml", "xl/sharedStrings.xml",
                   "xl/styles.xml"}) {
                 // Copied before remove, since part() gives a reference to what the builder holds.
                 // Sheet 2 gets another letter case too, so its relationship leads to it only if
                 // case and the kind of slash are disregarded.
                 std::string content = b.part(name);
                 b.remove(name);
                 std::string windows = name == "xl/worksheets/sheet2.xml"
                                           ? std::string("XL/Worksheets/Sheet2.XML")
                                           : name;
                 std::replace(windows.begin(), windows.end(), '/', '\\');
                 b.put(windows, std::move(content));
             }
         }},
        {"unreadable root relationships",
         [](testing::PackageBuilder& b) { b.put("_rels/.rels", "<Relationships><壊れています"); }},
        {"root relationships whose checksum fails", [](testing::PackageBuilder&) {},
         [](std::string& zip) {
             testing::patch_entry(zip, "_rels/.rels", testing::ZipField::crc, 0x12345678);
         }},
        {"no content types part",
         [](testing::PackageBuilder& b) { b.remove("[Content_Types].xml"); }},
        {"shared strings and styles without relationships",
         [&](testing::PackageBuilder& b) {
             // Renaming the elements hides both relationships while the parts stay in the package.
             // They then have to be found without them, or 記録 and the date would not be read
             // below.
             edit_part(rels, "<Relationship Id=\"rIdS\"", "<Other Id=\"rIdS\"")(b);
             edit_part(rels, "<Relationship Id=\"rIdT\"", "<Other Id=\"rIdT\"")(b);
         }},
        {"a sheet name that is not well-formed UTF-8",
         edit_part("xl/workbook.xml", "<sheet name=\"Q\"", "<sheet name=\"Q\xFF\"")},
        {"a sheet without a relationship id",
         edit_part("xl/workbook.xml", "<sheets>",
                   "<sheets><sheet name=\"番号なし\" sheetId=\"9\"/>")},
        {"a sheet related by another vocabulary's type",
         [&](testing::PackageBuilder& b) {
             edit_part("xl/workbook.xml", "</sheets>",
                       "<sheet name=\"他\" sheetId=\"8\" r:id=\"rIdX\"/></sheets>")(b);
             edit_part(rels, "</Relationships>",
                       "<Relationship Id=\"rIdX\" Type=\"http://example.com/relationships/"
                       "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>")(b);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = mb.builder();
        c.change(b);
        std::string bytes = b.zip();
        if (c.damage) c.damage(bytes);
        TempDir dir;
        const fs::path p = dir.path() / "b.xlsx";
        std::ofstream(p, std::ios::binary) << bytes;
        // Read and closed before the save: Windows replaces no file a reader holds open.
        const std::vector<std::string> names = Workbook::open(p).sheet_names();
        // Sheets without a usable relationship are skipped by the reader, so each case has two.
        // The first name is taken from the reader and not written out here, as one case puts a
        // broken byte into it.
        ASSERT_EQ(names.size(), 2u);
        ASSERT_EQ(names[1], "Log");
        try {
            WorkbookEditor ed = WorkbookEditor::open(p);
            EXPECT_EQ(ed.sheet_names(), names);
            SheetEdit& log = *ed.sheet("Log");
            EXPECT_EQ(log.cell(1, 0).text, "記録");
            EXPECT_EQ(log.cell(1, 1).kind, CellKind::date);
            log.set_text(2, 1, "保存");
            // The added sheet makes the save change the sheet list and the relationships too, and
            // not just a sheet part; those are the places where several of these packages are
            // unusual.
            ed.add_sheet("New").set_text(1, 0, "新");
            ed.save();
        } catch (const Error& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        const Workbook after = Workbook::open(p);
        EXPECT_EQ(after.sheet_names(), (std::vector<std::string>{names[0], "Log", "New"}));
        EXPECT_EQ(testing::read_rows(after, names[0])[0].cells, std::vector<std::string>{"問題"});
        const auto log_rows = testing::read_rows(after, "Log");
        ASSERT_EQ(log_rows.size(), 2u);
        EXPECT_EQ(log_rows[0].cells, (std::vector<std::string>{"記録", "2023-03-15"}));
        EXPECT_EQ(log_rows[1].cells, (std::vector<std::string>{"", "保存"}));
        EXPECT_EQ(testing::read_rows(after, "New")[0].cells, std::vector<std::string>{"新"});
    }
}

// A sheet list the reader takes but the editor cannot edit in place (split in
// two) is refused when opened, saying why.
TEST(EditorPackages, ASheetListSplitInTwoIsRefusedWithTheReason) {
    testing::MiniBook mb;
    mb.sheets = {{"A", R"(<row r="1"><c r="A1"><v>1</v></c></row>)"},
                 {"B", R"(<row r="1"><c r="A1"><v>2</v></c></row>)"}};
    auto b = mb.builder();
    std::string& wb = b.part("xl/workbook.xml");
    const std::string second = "<sheet name=\"B\"";
    // Closing and reopening the list before B gives two sheets elements with one sheet each. The
    // reader joins them, so the refusal is the editor's own, and it comes at open, before there is
    // any edit to lose.
    wb.insert(wb.find(second), "</sheets><sheets>");
    TempDir dir;
    const fs::path p = dir.path() / "b.xlsx";
    std::ofstream(p, std::ios::binary) << b.zip();
    ASSERT_EQ(Workbook::open(p).sheet_names(), (std::vector<std::string>{"A", "B"}));
    try {
        WorkbookEditor::open(p);
        ADD_FAILURE() << "opened";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Excelファイルを読み込めません: " + fileio::path_text(p) +
                      "（xl/workbook.xml のシートの一覧が通常と異なる形で書かれているため、"
                      "ブックを編集できません）");
    }
}

// A package that names one entry twice cannot be written again: the save is
// refused with what is wrong, and the workbook stays as it was.
TEST(EditorPackages, AnEntryNamedTwiceRefusesTheSaveAndSaysSo) {
    testing::MiniBook mb;
    mb.sheets = {{"Q", R"(<row r="1"><c r="A1"><v>1</v></c></row>)"}};
    auto b = mb.builder();
    // The twin goes in under a name of the same length and gets its final name in the zipped
    // bytes, so the offsets in the archive stay right.
    b.put("docProps/core.xml", "<a/>").put("docProps/core.xmX", "<b/>");
    std::string bytes = b.zip();
    testing::rename_entry(bytes, "docProps/core.xmX", "docProps/core.xml");
    TempDir dir;
    const fs::path p = dir.path() / "b.xlsx";
    std::ofstream(p, std::ios::binary) << bytes;
    ASSERT_EQ(Workbook::open(p).sheet_names(), std::vector<std::string>{"Q"});
    WorkbookEditor ed = WorkbookEditor::open(p);
    // The duplicate hinders neither open nor the edit; it comes to light in save, before the
    // workbook is replaced.
    ed.sheet("Q")->set_text(2, 0, "x");
    try {
        ed.save();
        ADD_FAILURE() << "saved";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ブックの中に同じ名前の部品「docProps/core.xml」が2つあり、ブックが壊れているため"
                  "保存できません。元のファイルは変更されていません: " +
                      fileio::path_text(p));
    }
    EXPECT_EQ(read_bytes(p), bytes);
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"b.xlsx"});
}

// ---- saving safely ----

class SaveSafety : public EditorTest {
  protected:
    // An edit, then a save expected to fail with `message_part`: the
    // workbook stays byte-identical and nothing is left beside it.
    void expect_refused(const std::function<void()>& arrange, const std::string& message_part,
                        const std::vector<std::string>& left = {"book.xlsx"}) {
        // Opens and edits first and calls arrange only then, so that faults, locks and rights meet
        // the save and not the open. `left` is the sorted listing to expect when arrange itself
        // puts a file in the folder. As the book stays the same, a test can call this several
        // times in a row.
        const std::string before = read_bytes(book_);
        WorkbookEditor ed = WorkbookEditor::open(book_, files_);
        ed.sheet(kLog)->set_text(3, 2, "変更");
        arrange();
        try {
            ed.save();
            ADD_FAILURE() << "saved";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(message_part), std::string::npos) << e.what();
        }
        files_.clear();
        EXPECT_EQ(read_bytes(book_), before);
        EXPECT_EQ(listing(dir_.path()), left);
    }
};

TEST_F(SaveSafety, AWriteThatFailsAfterNBytesAtEveryBlockBoundary) {
    {  // A log of some size, so that the save writes several blocks.
        WorkbookEditor ed = WorkbookEditor::open(book_);
        SheetEdit& log = *ed.sheet(kLog);
        // The numbers jump from row to row so that the sheet does not compress to less than a
        // block; the assertion on size below makes sure of it.
        for (std::uint32_t r = 10; r < 8000; ++r) {
            log.set_text(r, 2, "問題" + std::to_string(r * 7919u % 100003u));
            log.set_number(r, 4, r * 31 % 97);
        }
        ed.save();
    }
    // Size of the package this save writes, from a save to a copy.
    const fs::path probe_dir = dir_.path() / "probe";
    // The probe makes the same edit as expect_refused, so its file has the size the failing saves
    // would write. Its folder is removed again because the listings expect book.xlsx alone.
    fs::create_directory(probe_dir);
    fs::copy_file(book_, probe_dir / "book.xlsx");
    {
        WorkbookEditor ed = WorkbookEditor::open(probe_dir / "book.xlsx");
        ed.sheet(kLog)->set_text(3, 2, "変更");
        ed.save();
    }
    const auto size = static_cast<long long>(fs::file_size(probe_dir / "book.xlsx"));
    fs::remove_all(probe_dir);
    // Fails at the first bytes, one byte before the end, and one byte before, at and after each
    // block boundary. With blocks of B bytes that is 0, 1, size - 1, then B - 1, B, B + 1, 2B - 1
    // and so on. Each refused save leaves the book as it was, so the size stays right for the next
    // point.
    std::vector<long long> points{0, 1, size - 1};
    for (long long b = static_cast<long long>(kSaveBlock); b < size;
         b += static_cast<long long>(kSaveBlock)) {
        points.insert(points.end(), {b - 1, b, b + 1});
    }
    ASSERT_GT(size, static_cast<long long>(kSaveBlock));  // the test covers more than one block
    for (const long long n : points) {
        fileio::testing::Faults f;
        f.fail_after_bytes = n;
        expect_refused([&] { files_.set(f); }, "元のファイルは変更されていません");
    }
    fileio::testing::Faults full;
    full.fail_after_bytes = size / 2;
    full.error = ENOSPC;
    expect_refused([&] { files_.set(full); }, "ディスクの空き容量が足りません");
}

TEST_F(SaveSafety, FailedFlushAndFailedRename) {
    // Here the bytes are written and a later step fails: first the flush, then the rename that
    // puts the new file in the workbook's place. Either must be reported, and the temporary must
    // be gone, as the listing in expect_refused checks.
    fileio::testing::Faults sync;
    sync.fail_flush = true;
    expect_refused([&] { files_.set(sync); }, "元のファイルは変更されていません");
    fileio::testing::Faults rename;
    rename.fail_rename = true;
    expect_refused([&] { files_.set(rename); }, "元のファイルは変更されていません");
}

TEST_F(SaveSafety, LockFilesNameWhoHoldsTheWorkbook) {
    // LibreOffice's lock file is a line of fields parted by commas. The first is the full name;
    // when it is empty, the second, the user name, is shown instead. The lock belongs to another
    // program, so the refused save has to leave it in the folder.
    const fs::path lo = dir_.path() / ".~lock.book.xlsx#";
    expect_refused(
        [&] {
            std::ofstream(lo)
                << "山田 太郎,taro,host1,16.12.2026 09:00,file:///home/taro/.config/libreoffice/4;";
        },
        "ブックが他のプログラム（山田 太郎）で開かれています。閉じてから保存してください: ",
        {".~lock.book.xlsx#", "book.xlsx"});
    expect_refused([&] { std::ofstream(lo) << ",taro,host1,16.12.2026 09:00,file:///x;"; },
                   "他のプログラム（taro）で開かれています", {".~lock.book.xlsx#", "book.xlsx"});
    fs::remove(lo);
    // The other program's owner file: a length byte and the name in its code
    // page, blanks up to byte 55, the length again in two bytes and the name
    // in UTF-16, blanks to 165 bytes.
    const fs::path owner = dir_.path() / "~$book.xlsx";
    // The name stands twice: hana in single bytes from byte 1, and 花子さん in UTF-16 from byte 57,
    // low byte first, so unit i takes bytes 57 + 2i and 58 + 2i and the last one ends at byte 64.
    // Bytes 0 and 55 give the length, 4 each time. The message must show the UTF-16 name, which
    // does not depend on a code page.
    std::string bytes(165, ' ');
    bytes[0] = 4;
    bytes.replace(1, 4, "hana");
    bytes[55] = 4;
    bytes[56] = 0;
    const std::u16string name = u"花子さん";
    for (std::size_t i = 0; i < name.size(); ++i) {
        bytes[57 + 2 * i] = static_cast<char>(name[i] & 0xFF);
        bytes[57 + 2 * i + 1] = static_cast<char>(name[i] >> 8);
    }
    expect_refused([&] { std::ofstream(owner, std::ios::binary) << bytes; },
                   "他のプログラム（花子さん）で開かれています", {"book.xlsx", "~$book.xlsx"});
}

TEST_F(SaveSafety, AReadOnlyFolder) {
#ifdef _WIN32
    if (rz::testing::under_wine()) {
        GTEST_SKIP() << "Wine keeps no read-only attribute on a folder";
    }
    // Windows has no read-only folders: the attribute of that name says nothing
    // about the files in a folder (Explorer marks customised folders with it),
    // so the save goes ahead.
    ASSERT_TRUE(SetFileAttributesW(dir_.path().c_str(), FILE_ATTRIBUTE_READONLY));
    {
        WorkbookEditor ed = WorkbookEditor::open(book_);
        ed.sheet(kLog)->set_text(3, 2, "変更");
        ed.save();
    }
    SetFileAttributesW(dir_.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(cells(book_, {kLog + "!C3"}), kLog + "!C3='変更'|s|General\n");
    EXPECT_EQ(listing(dir_.path()), std::vector<std::string>{"book.xlsx"});
#else
    // With read and search rights alone the workbook can still be read, but no file can be made
    // beside it, which the save needs for its temporary. The rights are given back afterwards so
    // that the folder can be cleaned up.
    expect_refused(
        [&] { fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec); },
        "フォルダーが読み取り専用");
    fs::permissions(dir_.path(), fs::perms::owner_all);
#endif
}

TEST_F(SaveSafety, ReadOnlyFileAndAFileChangedSinceOpen) {
    // On Linux a rename over the workbook needs rights on the folder only, so a read-only book
    // would be replaced without complaint. The save therefore has to look at the rights of the
    // file itself.
    expect_refused([&] { fs::permissions(book_, fs::perms::owner_read | fs::perms::group_read); },
                   "ブックが読み取り専用のため保存できません");
    fs::permissions(book_, fs::perms::owner_read | fs::perms::owner_write);

    const std::string before = read_bytes(book_);
    WorkbookEditor ed = WorkbookEditor::open(book_);
    ed.sheet(kLog)->set_text(3, 2, "変更");
    {
        // The added byte changes the size as well as the time, so the change shows even where file
        // times are coarse. The save must then leave the other program's bytes, not put back what
        // was read at open.
        std::ofstream out(book_, std::ios::binary | std::ios::app);
        out << ' ';  // another program wrote the file meanwhile
    }
    const std::string newer = read_bytes(book_);
    try {
        ed.save();
        ADD_FAILURE() << "saved over a newer file";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("読み込んだ後に他のプログラムで変更されています"),
                  std::string::npos);
    }
    EXPECT_EQ(read_bytes(book_), newer);
    EXPECT_EQ(listing(dir_.path()), std::vector<std::string>{"book.xlsx"});
}

TEST_F(SaveSafety, ATemporaryLeftByAKilledRunIsRemovedByTheNextSave) {
    // Killed before its rename: the temporary stays, and no one writes it.
    fileio::testing::Faults crash;
    // The faulty file system refuses the rename and leaves the temporary in place, so the folder
    // looks as it does after a kill. The book and that one file make the two names in the listing
    // below.
    crash.fail_rename = true;
    crash.leave_temporary = true;
    {
        WorkbookEditor ed = WorkbookEditor::open(book_, files_);
        ed.sheet(kLog)->set_text(3, 2, "途中");
        files_.set(crash);
        EXPECT_THROW(ed.save(), Error);
        files_.clear();
    }
    EXPECT_EQ(listing(dir_.path()).size(), 2u);
    // One of a run of an older version that is long gone, too.
    const fs::path dead = dir_.path() / ".~rz-save.book.xlsx.999999999.tmp";
    // The names of such files hold a prefix, the workbook's file name and a number. The file for
    // other.xlsx has the same form, but a run that saves that workbook might still need it, so it
    // has to stay.
    std::ofstream(dead) << "x";
    // Not ours: another workbook's, and a name that merely looks alike.
    std::ofstream(dir_.path() / ".~rz-save.other.xlsx.999999999.tmp") << "x";
    WorkbookEditor ed = WorkbookEditor::open(book_);
    ed.sheet(kLog)->set_text(3, 2, "完了");
    ed.save();
    EXPECT_EQ(listing(dir_.path()),
              (std::vector<std::string>{".~rz-save.other.xlsx.999999999.tmp", "book.xlsx"}));
    EXPECT_EQ(cells(book_, {kLog + "!C3"}), kLog + "!C3='完了'|s|General\n");
}

TEST_F(EditorTest, LibreOfficeOpensTheSavedWorkbookAndReadsTheSameValues) {
    if (!testing::have_soffice()) GTEST_SKIP() << "soffice is not installed";
    {
        WorkbookEditor ed = WorkbookEditor::open(book_);
        SheetEdit& log = *ed.sheet(kLog);
        log.set_text(3, 2, "=SUM(A1)");
        log.set_text(4, 2, "日本語, カンマ _x0041_");
        log.set_number(3, 4, 7);
        log.set_stored(8, 5, log.cell(3, 5));
        log.clear(5, 3);
        SheetEdit& added = ed.add_sheet("追加");
        added.set_text(1, 0, "新");
        ed.save();
    }
    for (int i = 2; i <= 200; ++i) {  // 200 saves in all, the last one writes 7 again
        WorkbookEditor ed = WorkbookEditor::open(book_);
        ed.sheet(kLog)->set_number(3, 4, i == 200 ? 7 : i);
        ed.save();
    }
    const auto csv = testing::libreoffice_csv(book_, dir_.path() / "lo", {kLog, "Data", "追加"});
    // libreoffice_csv leaves out a sheet for which no file appeared, so the count shows that all
    // three were converted.
    ASSERT_EQ(csv.size(), 3u);
    const std::string& log = csv.at(kLog);
    // Row 3 has =SUM(A1) as text and the 7 of the last save. The text in row 4 is quoted because
    // it holds a comma. Row 5 has nothing between 問4 and 2, since D5 was cleared. Row 8 has five
    // empty columns before the date in F8.
    EXPECT_NE(log.find("基礎,1,=SUM(A1),答え,7,2025-02-01 09:00:00,"), std::string::npos) << log;
    EXPECT_NE(log.find("基礎,2,\"日本語, カンマ _x0041_\",答え,2,"), std::string::npos) << log;
    EXPECT_NE(log.find("基礎,3,問4,,2,"), std::string::npos) << log;
    EXPECT_NE(log.find(",,,,,2025-02-01 09:00:00,"), std::string::npos) << log;
    EXPECT_NE(csv.at("Data").find("見出し,値"), std::string::npos);
    EXPECT_EQ(csv.at("追加"), "新\n");
}

}  // namespace
}  // namespace rz::xlsx
