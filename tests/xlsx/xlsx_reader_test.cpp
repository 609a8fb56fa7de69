// Cell reading traps, each on a small workbook: one written by libxlsxwriter,
// the rest as XML parts zipped here where the writer cannot express the trap.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include "fileio/fileio.h"
#include "package_builder.h"
#include "xlsx/xlsx.h"

namespace rz::xlsx {
namespace {

using ::testing::ElementsAre;
using namespace rz::xlsx::testing;

// Checks what text, kind and position each cell gets, and how sheets are found in the package. One
// test writes its workbook with libxlsxwriter and opens it from disk. The others write XML: most
// pass their rows to rows_of, which wraps them in a one-sheet book and reads it through this
// function, while the structure tests lay out every part themselves. Shared strings and styles are
// handed over apart from the rows, because cells refer to them by index.
Workbook open_mini(const MiniBook& m) {
    return Workbook::open_memory(m.zip(), "test.xlsx");
}

// The single sheet "S" of a MiniBook with these rows.
std::vector<RowCopy> rows_of(std::string sheet_data, std::vector<std::string> sst = {},
                             std::string styles = {}, std::size_t max_columns = 64) {
    MiniBook m;
    m.sheets = {{"S", std::move(sheet_data)}};
    m.shared_strings = std::move(sst);
    m.styles = std::move(styles);
    return read_rows(open_mini(m), "S", max_columns);
}

// The text lies in the cell itself, so no shared table is needed. The inner part is pasted in as
// raw XML, which lets tests choose their own escapes and elements; an empty ref still writes an r
// attribute, with nothing in it.
std::string inline_cell(std::string_view ref, std::string_view inner) {
    return "<c r=\"" + std::string(ref) + "\" t=\"inlineStr\"><is>" + std::string(inner) +
           "</is></c>";
}

TEST(XlsxWriterWorkbook, ReadsEveryCellTypeAsTheSpreadsheetShowsIt) {
    TempDir dir;
    const auto path = dir.path() / "book.xlsx";
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "基礎");
    // The space at the end belongs to the name and must survive, as the lookups at the end of the
    // test rely on it.
    workbook_add_worksheet(wb, "応用 ");
    workbook_add_worksheet(wb, "＜データ＞マスタ");
    lxw_format* ymd = workbook_add_format(wb);
    format_set_num_format(ymd, "yyyy-mm-dd");
    lxw_format* ymd_hm = workbook_add_format(wb);
    format_set_num_format(ymd_hm, "yyyy/m/d h:mm");
    lxw_format* hms = workbook_add_format(wb);
    format_set_num_format(hms, "hh:mm:ss");
    lxw_format* builtin14 = workbook_add_format(wb);
    // A built-in format is stored as its number alone, without a format code, so the reader has to
    // know by itself that 14 is a date.
    format_set_num_format_index(builtin14, 14);
    lxw_format* money = workbook_add_format(wb);
    // Outside quotes the letters d, y and s stand for date and time fields. Here they are quoted
    // text, so the cell must stay a number.
    format_set_num_format(money, "#,##0.00 \"days\"");
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);

    // The library counts rows and columns from zero: row 1, column 0 is cell A2.
    worksheet_write_string(ws, 0, 0, "番号", nullptr);
    worksheet_write_string(ws, 1, 0, "Q001", nullptr);
    worksheet_write_string(ws, 1, 1, "日本の首都は？", nullptr);
    worksheet_write_number(ws, 1, 2, 12, nullptr);
    worksheet_write_number(ws, 1, 3, 1e2, nullptr);
    worksheet_write_number(ws, 1, 4, 0.1, nullptr);
    worksheet_write_number(ws, 1, 5, -7.25, money);
    // As a double this sum is 0.30000000000000004, and the cell must read as 0.3.
    worksheet_write_number(ws, 1, 6, 0.1 + 0.2, nullptr);
    lxw_datetime when = {2024, 3, 5, 13, 45, 30};
    worksheet_write_datetime(ws, 2, 0, &when, ymd);
    worksheet_write_datetime(ws, 2, 1, &when, ymd_hm);
    worksheet_write_datetime(ws, 2, 2, &when, hms);
    worksheet_write_datetime(ws, 2, 3, &when, builtin14);
    worksheet_write_boolean(ws, 3, 0, 1, nullptr);
    worksheet_write_boolean(ws, 3, 1, 0, nullptr);
    // The last argument is the stored result. The reader reports that value and does not work out
    // the formula.
    worksheet_write_formula_num(ws, 3, 2, "=1+1", nullptr, 2);
    worksheet_write_formula_str(ws, 3, 3, "=\"結\"&\"果\"", nullptr, "結果");
    lxw_rich_string_tuple r1 = {nullptr, const_cast<char*>("日本")};
    lxw_rich_string_tuple r2 = {bold, const_cast<char*>("語")};
    // The library finds the end of the runs by the null pointer, so it has to stay last.
    lxw_rich_string_tuple* runs[] = {&r1, &r2, nullptr};
    worksheet_write_rich_string(ws, 3, 4, runs, nullptr);
    worksheet_write_blank(ws, 4, 2, bold);
    worksheet_write_string(ws, 5, 0, "007", nullptr);
    worksheet_write_string(ws, 5, 11, " ", nullptr);
    // The file is written out here, so the book cannot be opened before this call has succeeded.
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);

    const auto book = Workbook::open(path);
    EXPECT_THAT(book.sheet_names(), ElementsAre("基礎", "応用 ", "＜データ＞マスタ"));
    const auto rows = read_rows(book, "基礎", 10);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0].number, 1u);
    EXPECT_THAT(rows[1].cells,
                ElementsAre("Q001", "日本の首都は？", "12", "100", "0.1", "-7.25", "0.3"));
    EXPECT_THAT(rows[1].kinds,
                ElementsAre(CellKind::text, CellKind::text, CellKind::number, CellKind::number,
                            CellKind::number, CellKind::number, CellKind::number));
    // All four cells hold the same serial, about 45356.57326. The whole part is 2024-03-05 and the
    // fraction is 49,530 seconds, or 13:45:30; the format alone decides which of the two is shown.
    EXPECT_THAT(rows[2].cells,
                ElementsAre("2024-03-05", "2024-03-05 13:45:30", "13:45:30", "2024-03-05"));
    EXPECT_EQ(rows[2].kinds[0], CellKind::date);
    EXPECT_THAT(rows[3].cells, ElementsAre("TRUE", "FALSE", "2", "結果", "日本語"));
    EXPECT_EQ(rows[3].kinds[0], CellKind::boolean);
    // A formatted blank is a cell without a value.
    EXPECT_EQ(rows[4].number, 5u);
    EXPECT_TRUE(rows[4].cells.empty());
    EXPECT_FALSE(rows[4].has_value);
    // Column L is beyond the kept columns but its blank still counts as a value.
    EXPECT_THAT(rows[5].cells, ElementsAre("007"));
    EXPECT_TRUE(rows[5].has_value);

    // An unknown name gives false and no exception. 基礎 with a space added is unknown, so names are
    // compared exactly and not trimmed.
    EXPECT_FALSE(book.for_each_row("基礎 ", 10, [](const Row&) {}));
    // A sheet that exists but has no rows reads as an empty list.
    EXPECT_TRUE(read_rows(book, "応用 ").empty());
}

TEST(SharedStrings, RichRunsAreJoinedAndPhoneticReadingsLeftOut) {
    const auto rows =
        rows_of(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
                R"(<c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v> 3 </v></c></row>)",
                {
                    R"(<r><t>日本</t></r><r><rPr><b/><sz val="11"/></rPr><t>語</t></r>)"
                    R"(<rPh sb="0" eb="2"><t>ニホンゴ</t></rPh><phoneticPr fontId="1"/>)",
                    R"(<t>漢字</t><rPh sb="0" eb="2"><t>カンジ</t></rPh>)",
                    R"(<t/>)",
                    "<t>a</t>\n  <r><t>b</t></r>",
                });
    ASSERT_EQ(rows.size(), 1u);
    // The first entry joins 日本 and 語 and drops the reading in rPh. The empty third one keeps its
    // place between its neighbours. In the last, the line break between the elements is not text,
    // and its index is found although the cell writes it with spaces around.
    EXPECT_THAT(rows[0].cells, ElementsAre("日本語", "漢字", "", "ab"));
}

TEST(TextCells, EscapesReferencesAndWhiteSpaceReadAsWritten) {
    // The cells bring together three layers of escaping: XML references, CDATA sections, and the
    // _xHHHH_ form that spreadsheets put inside the text. The last is undone after the XML has
    // been read, in inline strings and in formula results alike.
    const auto rows = rows_of(
        "<row r=\"1\">" + inline_cell("A1", "<t>&#x65E5;&#26412;&amp;&lt;&gt;&quot;&apos;</t>") +
            inline_cell("B1", "<t>改_x000D_行_x000A_</t>") +
            inline_cell("C1", "<t>_x005F_x0041_ and _x41 _xZZZZ_</t>") +
            inline_cell("D1", "<t>_xD83D__xDE00_</t>") +
            inline_cell("E1", R"(<t xml:space="preserve">  前後  </t>)") +
            inline_cell("F1", R"(<t xml:space="preserve"> </t>)") +
            inline_cell("G1", "<t><![CDATA[<&>]]>x</t>") + inline_cell("H1", "<t>a\r\nb</t>") +
            R"(<c r="I1" t="str"><f/><v>_x0031_</v></c></row>)",
        {}, {}, 64);
    ASSERT_EQ(rows.size(), 1u);
    // In C1, _x005F_ gives an underscore and the x0041_ after it must stay, so the text is decoded
    // once and not again; _x41 and _xZZZZ_ lack four hex digits and stay as well. In D1, D83D and
    // DE00 join into U+1F600. H1 shows XML turning CR LF into a line feed, whereas the escaped CR
    // in B1 survives.
    EXPECT_THAT(rows[0].cells, ElementsAre("日本&<>\"'", "改\r行\n", "_x0041_ and _x41 _xZZZZ_",
                                           "😀", "  前後  ", " ", "<&>x", "a\nb", "1"));
}

TEST(TextCells, WhiteSpaceOnlyCellIsAValue) {
    const auto rows = rows_of("<row r=\"2\">" +
                              inline_cell("F2", R"(<t xml:space="preserve">　</t>)") + "</row>");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].has_value);
    // F is the sixth column, so five empty cells stand before the value. The blank is an
    // ideographic space, which counts as a value like any other text.
    EXPECT_EQ(rows[0].cells.size(), 6u);
    EXPECT_EQ(rows[0].cells[5], "　");
}

TEST(ValueCells, FormulasBooleansAndErrors) {
    const auto rows = rows_of(
        R"(<row r="1"><c r="A1" t="str"><f>A2&amp;"x"</f><v>結果</v></c><c r="B1"><f>1+1</f><v>2</v></c>)"
        R"(<c r="C1"><f>NOW()</f></c><c r="D1" t="b"><v>1</v></c><c r="E1" t="b"><v>0</v></c>)"
        R"(<c r="F1" t="e"><v>#N/A</v></c><c r="G1" t="e"><f>1/0</f><v>#DIV/0!</v></c>)"
        R"(<c r="H1" t="str"><f>""</f><v></v></c><c r="I1"><v>abc</v></c></row>)");
    ASSERT_EQ(rows.size(), 1u);
    // C1 has a formula without a stored result and reads as empty. I1 claims to be a number by
    // having no type, but abc is not one, so it is kept as text instead of failing.
    EXPECT_THAT(rows[0].cells,
                ElementsAre("結果", "2", "", "TRUE", "FALSE", "#N/A", "#DIV/0!", "", "abc"));
    // An empty result, as in H1, has the kind empty although its type says text. Errors keep their
    // own kind, so a caller can tell #N/A from the same letters typed in.
    EXPECT_THAT(rows[0].kinds, ElementsAre(CellKind::text, CellKind::number, CellKind::empty,
                                           CellKind::boolean, CellKind::boolean, CellKind::error,
                                           CellKind::error, CellKind::empty, CellKind::text));
}

TEST(Positions, RowsAndCellsWithoutReferencesFollowFromOrder) {
    // A row or cell without a usable reference takes the place after the one before it: b and c
    // land in A2 and B2, e follows C5 into D5, and the row after row 5 is row 6.
    const auto rows = rows_of(
        "<row>" + inline_cell("", "<t>a</t>") + "</row>" +  // no r on the cell either
        R"(<row><c t="inlineStr"><is><t>b</t></is></c><c t="inlineStr"><is><t>c</t></is></c></row>)"
        R"(<row r="5"><c r="C5" t="inlineStr"><is><t>d</t></is></c>)"
        R"(<c t="inlineStr"><is><t>e</t></is></c></row>)"
        R"(<row><c t="inlineStr"><is><t>f</t></is></c></row>)");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].number, 1u);
    EXPECT_EQ(rows[1].number, 2u);
    EXPECT_THAT(rows[1].cells, ElementsAre("b", "c"));
    EXPECT_EQ(rows[2].number, 5u);
    // A5 and B5 do not occur in the XML and are filled in, so that an index into the cells is the
    // column number.
    EXPECT_THAT(rows[2].cells, ElementsAre("", "", "d", "e"));
    EXPECT_EQ(rows[3].number, 6u);
    EXPECT_THAT(rows[3].cells, ElementsAre("f"));
}

TEST(Positions, LyingDimensionIsIgnored) {
    MiniBook m;
    // Swaps the 11 characters of the opening sheetData tag for a dimension element, the same tag
    // and two rows. The position is taken from a second, equal string, so it fits the first. The
    // dimension promises A1:B2 while a cell stands in F40.
    m.sheets = {{"S",
                 worksheet_xml("").replace(
                     worksheet_xml("").find("<sheetData>"), 11,
                     R"(<dimension ref="A1:B2"/><sheetData>)" +
                         ("<row r=\"1\">" + inline_cell("A1", "<t>x</t>") + "</row>") +
                         ("<row r=\"40\">" + inline_cell("F40", "<t>far</t>") + "</row>")),
                 true}};
    const auto rows = read_rows(open_mini(m), "S");
    // Rows 2 to 39 are not made up: two rows come out, and the number tells where the second one
    // stands.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].number, 40u);
    EXPECT_THAT(rows[1].cells, ElementsAre("", "", "", "", "", "far"));
}

TEST(Positions, ColumnsBeyondTheLimitOnlyDecideWhetherTheRowHasAValue) {
    const auto rows =
        rows_of(R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="L1" t="s"><v>0</v></c></row>)"
                R"(<row r="2"><c r="L2" t="s"><v>1</v></c></row>)"
                R"(<row r="3"><c r="L3"><v>5</v></c></row>)",
                {"<t>遠い</t>", "<t/>"}, {}, 10);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].cells.empty());  // A1 is an empty string
    EXPECT_TRUE(rows[0].has_value);
    EXPECT_FALSE(rows[1].has_value);
    EXPECT_TRUE(rows[2].has_value);
    EXPECT_TRUE(rows[2].cells.empty());
}

// Sheets found through the relationships: a workbook part outside xl/, sheet
// parts with other names, absolute and relative targets, a chart sheet.
TEST(Structure, SheetsFollowTheRelationshipsNotThePartNames) {
    PackageBuilder b;
    // The workbook is not the first relationship listed, so it must be picked by its type. Its
    // target starts with a slash and so counts from the package root.
    b.put(
        "_rels/.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="r9" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>)"
        R"(<Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="/book/main.xml"/>)"
        R"(</Relationships>)");
    // The names must come in the order written here, not in that of sheetId. The chart sheet is
    // left out, while the sheet with the unknown id is still listed and fails when it is read.
    b.put(
        "book/main.xml",
        std::string(R"(<workbook xmlns=")") + std::string(kMainNs) + R"(" xmlns:r=")" +
            std::string(kRelNs) +
            R"("><sheets><sheet name="二番目" sheetId="2" r:id="b"/>)"
            R"(<sheet name="グラフ" sheetId="3" r:id="c"/><sheet name="一番目" sheetId="1" r:id="a"/>)"
            R"(<sheet name="壊れ" sheetId="4" r:id="missing"/></sheets></workbook>)");
    // Relative targets start from the folder of the workbook part: ./sheets/../sheets/two.xml is
    // book/sheets/two.xml, and ../strings/sst.xml is strings/sst.xml. The percent codes E4 B8 80
    // are the UTF-8 bytes of 一, so the target has to be decoded before the part can be found.
    b.put(
        "book/_rels/main.xml.rels",
        std::string(
            R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)") +
            R"(<Relationship Id="a" Type=")" + std::string(kRelTypes) +
            R"(worksheet" Target="/data/%E4%B8%80.xml"/>)"
            R"(<Relationship Id="b" Type=")" +
            std::string(kRelTypes) + R"(worksheet" Target="./sheets/../sheets/two.xml"/>)" +
            R"(<Relationship Id="c" Type=")" + std::string(kRelTypes) +
            R"(chartsheet" Target="charts/c.xml"/>)"
            R"(<Relationship Id="s" Type=")" +
            std::string(kRelTypes) +
            R"(sharedStrings" Target="../strings/sst.xml"/></Relationships>)");
    b.put("data/一.xml", worksheet_xml(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"));
    // Uses string 1 where the other sheet uses string 0, so mixing up the two parts would show in
    // the cells.
    b.put("book/sheets/two.xml", worksheet_xml(R"(<row r="1"><c r="A1" t="s"><v>1</v></c></row>)"));
    b.put("strings/sst.xml", std::string(R"(<sst xmlns=")") + std::string(kMainNs) +
                                 R"("><si><t>いち</t></si><si><t>に</t></si></sst>)");
    const auto book = Workbook::open_memory(b.zip(), "test.xlsx");
    EXPECT_THAT(book.sheet_names(), ElementsAre("二番目", "一番目", "壊れ"));
    EXPECT_THAT(read_rows(book, "一番目")[0].cells, ElementsAre("いち"));
    EXPECT_THAT(read_rows(book, "二番目")[0].cells, ElementsAre("に"));
    try {
        read_rows(book, "壊れ");
        FAIL() << "a sheet without its part must not read";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Excelファイルを読み込めません: test.xlsx（シート「壊れ」のデータがありません）");
    }
}

// Strict-OOXML namespaces, prefixed element names, and look-alike elements in
// other namespaces that must be ignored.
TEST(Structure, NamespacesAreMatchedByUriNotByPrefix) {
    const std::string strict_main = "http://purl.oclc.org/ooxml/spreadsheetml/main";
    const std::string strict_rel = "http://purl.oclc.org/ooxml/officeDocument/relationships";
    PackageBuilder b;
    b.put(
        "_rels/.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="r1" Type="http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument" Target="xl/workbook.xml"/>)"
        R"(</Relationships>)");
    // The prefix r, commonly used for relationship ids, is bound to a foreign namespace here.
    // Matching by prefix would pick the id wrong; the real one is rel:id.
    b.put("xl/workbook.xml",
          "<x:workbook xmlns:x=\"" + strict_main + "\" xmlns:rel=\"" + strict_rel +
              "\" xmlns:r=\"urn:decoy\"><x:sheets><x:sheet name=\"厳格\" sheetId=\"1\" "
              "r:id=\"wrong\" rel:id=\"rId1\"/></x:sheets></x:workbook>");
    // The decoy relationship points to a part that is not in the package, so following it cannot
    // yield the expected cells.
    b.put(
        "xl/_rels/workbook.xml.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
        R"(<Relationship Id="wrong" Type="http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet" Target="worksheets/decoy.xml"/>)"
        R"(</Relationships>)");
    // The default namespace is foreign, so elements without a prefix do not count, and neither
    // does a proper cell inside the foreign row 4. Attributes are different: without a prefix they
    // belong to no namespace, so r="3" is the row number and s:r="1" is ignored.
    b.put("xl/worksheets/sheet1.xml",
          "<s:worksheet xmlns:s=\"" + strict_main +
              "\" xmlns=\"urn:other\"><s:sheetData>"
              "<s:row s:r=\"1\" r=\"3\"><s:c r=\"B3\" "
              "t=\"inlineStr\"><s:is><s:t>本物</s:t><t>偽</t></s:is></s:c>"
              "<c r=\"A3\" t=\"inlineStr\"><is><t>偽</t></is></c></s:row>"
              "<row r=\"4\"><s:c r=\"A4\"><s:v>1</s:v></s:c></row>"
              "</s:sheetData></s:worksheet>");
    const auto book = Workbook::open_memory(b.zip(), "strict.xlsx");
    EXPECT_THAT(book.sheet_names(), ElementsAre("厳格"));
    const auto rows = read_rows(book, "厳格");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].number, 3u);
    EXPECT_THAT(rows[0].cells, ElementsAre("", "本物"));
}

// A cell's s attribute is the position in the xfs list, counted from zero, and not a format id.
// Tests therefore put a plain format first and count on from there.
std::string styles_xml(std::string_view num_fmts, std::string_view xfs) {
    return "<styleSheet xmlns=\"" + std::string(kMainNs) + "\"><numFmts>" + std::string(num_fmts) +
           "</numFmts><cellXfs>" + std::string(xfs) + "</cellXfs></styleSheet>";
}

TEST(ValueCells, NumbersReadByTheirStyle) {
    // By position, 1 is format 14, 2 is 22, 3 to 7 are the custom codes 164 to 168, 8 is 31 and 9
    // is 20. The custom codes cover quoted text, elapsed hours in brackets and a leading locale
    // tag, none of which may be taken for plain date letters.
    const std::string styles = styles_xml(
        R"(<numFmt numFmtId="164" formatCode="yyyy&quot;年&quot;m&quot;月&quot;d&quot;日&quot;"/>)"
        R"(<numFmt numFmtId="165" formatCode="[h]:mm:ss"/><numFmt numFmtId="166" formatCode="0.0 &quot;days&quot;"/>)"
        R"(<numFmt numFmtId="167" formatCode="[$-411]ge.m.d"/><numFmt numFmtId="168" formatCode="mm:ss"/>)",
        R"(<xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="22"/><xf numFmtId="164"/><xf numFmtId="165"/>)"
        R"(<xf numFmtId="166"/><xf numFmtId="167"/><xf numFmtId="168"/><xf numFmtId="31"/><xf numFmtId="20"/>)");
    const auto rows = rows_of(
        R"(<row r="1"><c r="A1" s="1"><v>45356</v></c><c r="B1" s="2"><v>45356.573263888889</v></c>)"
        R"(<c r="C1" s="3"><v>60</v></c><c r="D1" s="4"><v>1.5</v></c><c r="E1" s="5"><v>2.5</v></c>)"
        R"(<c r="F1" s="6"><v>1</v></c><c r="G1" s="7"><v>0.0006944444444444445</v></c>)"
        R"(<c r="H1" s="8"><v>45356</v></c><c r="I1" s="9"><v>0.75</v></c>)"
        R"(<c r="J1" s="99"><v>45356</v></c><c r="K1" s="1"><v>-1</v></c>)"
        R"(<c r="L1" s="1"><v>1E+300</v></c><c r="M1" s="1" t="d"><v>2024-03-05T13:45:30Z</v></c></row>)",
        {}, styles);
    ASSERT_EQ(rows.size(), 1u);
    // Serial 60 is 1900-02-29, a day that exists just in the spreadsheet's calendar. Under [h],
    // 1.5 days are 36 hours; 0.000694 of a day is one minute; 0.75 is 18:00. Style 99 does not
    // exist, so J1 stays a plain number. M1 holds an ISO date, of which the date style shows the
    // day and drops the time.
    EXPECT_THAT(rows[0].cells,
                ElementsAre("2024-03-05", "2024-03-05 13:45:30", "1900-02-29", "36:00:00", "2.5",
                            "1900-01-01", "00:01:00", "2024-03-05", "18:00:00", "45356", "-1",
                            "1E+300", "2024-03-05"));
    EXPECT_EQ(rows[0].kinds[0], CellKind::date);
    EXPECT_EQ(rows[0].kinds[4], CellKind::number);
    // K1 has a date style, but a serial below zero has no date, so both its text and its kind stay
    // those of a number.
    EXPECT_EQ(rows[0].kinds[10], CellKind::number);
}

TEST(ValueCells, The1904DateSystem) {
    MiniBook m;
    // Moves the start of the count: serial 0 becomes 1904-01-01. The two systems lie 1462 days
    // apart, so 43890 here is the same day as 45352 in the other, 2024-03-01.
    m.workbook_extra = R"(<workbookPr date1904="1"/>)";
    m.sheets = {
        {"S", R"(<row r="1"><c r="A1" s="1"><v>0</v></c><c r="B1" s="1"><v>43890</v></c></row>)"}};
    m.styles = styles_xml("", R"(<xf numFmtId="0"/><xf numFmtId="14"/>)");
    EXPECT_THAT(read_rows(open_mini(m), "S")[0].cells, ElementsAre("1904-01-01", "2024-03-01"));
}

}  // namespace
}  // namespace rz::xlsx
