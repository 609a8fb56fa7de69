// The answer log in real workbooks: written by libxlsxwriter (with an older
// layout, user titles and formatted cells), saved by the program, read back
// by openpyxl.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "log_sheet_double.h"
#include "openpyxl_reader.h"
#include "text/text.h"
#include "workbook/answer_log.h"
#include "xlsx/package_builder.h"

namespace rz::workbook {
namespace {

namespace fs = std::filesystem;
using rz::testing::openpyxl_rows;
using rz::testing::openpyxl_sheet_names;
using rz::testing::PyRow;
using rz::xlsx::testing::TempDir;

// The same constant goes to libxlsxwriter when a book is built and to the program when it saves,
// so both sides mean the same sheet.
constexpr const char* kLog = "回答シート";

// Binary mode keeps Windows from translating line ends, so two results compare equal exactly when
// the files hold the same bytes.
std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Times count up from a fixed base, one second per step. Expectations therefore don't depend on
// the clock, and saves with different i get different stamps.
std::chrono::system_clock::time_point at_second(int i) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1738310709 + i));
}
// Expected times go through text::timestamp_text instead of being spelled out, so the tests
// compare which save wrote a stamp and not how a time is formatted.
std::string stamp(int i) {
    return text::timestamp_text(at_second(i));
}

// libxlsxwriter opens its file by a narrow name, which Windows reads in the
// ANSI code page, where a Japanese name has no spelling: a book is written
// under an ASCII name beside its own and takes its own name when closed.
fs::path staged(const fs::path& path) {
    // The staged file lies in the same directory as its target, so the later rename stays within
    // one file system. The name is fixed, so only one book per directory can be under construction
    // at a time.
    return path.parent_path() / "lxw-staged.xlsx";
}
// Pair this with close_book and the same path. Until then the workbook doesn't exist under its own
// name.
lxw_workbook* new_book(const fs::path& path) {
    return workbook_new(staged(path).c_str());
}
// workbook_close writes the file and frees the book whether or not it succeeds, so the pointer is
// dead afterwards. The rename replaces a file already standing at path, which lets a test rebuild
// its book in place. After an error nothing is renamed and the target stays as it was.
lxw_error close_book(lxw_workbook* book, const fs::path& path) {
    const lxw_error e = workbook_close(book);
    if (e == LXW_NO_ERROR) fs::rename(staged(path), path);
    return e;
}

// 基礎 (a question sheet), 回答シート in an older layout (`no`, no judge,
// an extra `memo` column) with the user's bold titles, filled, numeric and
// date cells, an emptied row and column widths, and a sheet メモ. Without
// `keys`, row 1 of 回答シート is empty.
void write_older_layout_book(const fs::path& path, bool keys = true) {
    // libxlsxwriter counts rows and columns from 0 while the tests' comments use sheet rows: (2,
    // 5) below is cell F3.
    lxw_workbook* book = new_book(path);
    lxw_format* bold = workbook_add_format(book);
    format_set_bold(bold);
    lxw_format* fill = workbook_add_format(book);
    format_set_bg_color(fill, 0xFFFF00);
    lxw_format* when = workbook_add_format(book);
    format_set_num_format(when, "yyyy-mm-dd hh:mm:ss");
    lxw_format* decimals = workbook_add_format(book);
    format_set_num_format(decimals, "0.00");

    // A save into the log must leave this sheet alone; the first test compares its rows before and
    // after.
    lxw_worksheet* cards = workbook_add_worksheet(book, "基礎");
    worksheet_write_string(cards, 0, 0, "No.", bold);
    worksheet_write_string(cards, 1, 0, "12", nullptr);
    worksheet_write_string(cards, 1, 1, "問A", nullptr);

    lxw_worksheet* log = workbook_add_worksheet(book, kLog);
    worksheet_set_column(log, 0, 0, 20, nullptr);
    worksheet_set_column(log, 3, 3, 40, nullptr);
    // Compared with the current keys, judge, subject and consecutive_ok are missing, `no` stands
    // for question_no, and memo is unknown. Inserting judge at C pushes the question from C to D
    // and the answer from D to E, which is what makes values and formats part ways in the tests.
    const char* key_texts[] = {"source_sheet", "no",        "question", "answer",
                               "mistakes",     "last_miss", "last_ok",  "memo"};
    // These differ from the default titles, so a title kept from the user can be told from one the
    // program filled in.
    const char* titles[] = {"元シート", "番号",   "問題文", "答え",
                            "誤答",     "誤答日", "正答日", "メモ欄"};
    // The bound must match the length of both arrays above.
    for (lxw_col_t c = 0; c < 8; ++c) {
        // Leaving out the keys keeps titles and records in place, which gives the sheet that a
        // save has to refuse.
        if (keys) worksheet_write_string(log, 0, c, key_texts[c], nullptr);
        worksheet_write_string(log, 1, c, titles[c], bold);
    }
    // Row 3: question number typed as a number, a filled question, a count
    // as text, a real date, a date as text.
    worksheet_write_string(log, 2, 0, "基礎", nullptr);
    // A number here must still match the text "12" that a save passes as its question number, and
    // it comes back as text.
    worksheet_write_number(log, 2, 1, 12, nullptr);
    // The fill belongs to C3, not to the question: after the save the question stands in D3 and
    // the verdict in the filled cell.
    worksheet_write_string(log, 2, 2, "問A", fill);
    worksheet_write_string(log, 2, 3, "答A", nullptr);
    // Read as the count 2 and written back as a number.
    worksheet_write_string(log, 2, 4, "2.0", nullptr);
    lxw_datetime miss = {2025, 2, 1, 9, 0, 0};
    // Stored as a number under a date format, unlike the text date in the next cell. A save has to
    // keep the two kinds apart.
    worksheet_write_datetime(log, 2, 5, &miss, when);
    worksheet_write_string(log, 2, 6, "2025-03-01 10:00:00", nullptr);
    worksheet_write_string(log, 2, 7, "memo1", nullptr);
    // Row 4: emptied by the user, formats left.
    worksheet_write_blank(log, 3, 0, fill);
    // Cells with a format and no value. Because records follow in rows 5 and 6, this row still
    // counts as a record: an empty one, which a save gives two zero counts.
    worksheet_write_blank(log, 3, 2, fill);
    // Row 5: a question that is a number, a count that is no number.
    worksheet_write_string(log, 4, 0, "基礎 演習", nullptr);
    worksheet_write_string(log, 4, 1, "3", nullptr);
    // The number must move to D5 as a number and keep its 0.00 format, while the format also stays
    // behind in C5.
    worksheet_write_number(log, 4, 2, 42, decimals);
    worksheet_write_string(log, 4, 3, "答B", nullptr);
    // No number can be read from this, so the count becomes 0 instead of failing the save.
    worksheet_write_string(log, 4, 4, "abc", nullptr);
    // The sole date in this row is a miss, so with no judge column the verdict is inferred as ×.
    worksheet_write_string(log, 4, 5, "2025-02-01 09:00:00", nullptr);
    worksheet_write_string(log, 4, 7, "memo2", nullptr);
    // Row 6: 012 is not question 12.
    worksheet_write_string(log, 5, 0, "BASIC", nullptr);
    worksheet_write_string(log, 5, 1, "012", nullptr);
    worksheet_write_string(log, 5, 2, "問C", nullptr);
    // This row has a count but no dates, so no verdict can be inferred and its judge stays empty.
    worksheet_write_number(log, 5, 4, 1, nullptr);

    lxw_worksheet* memo = workbook_add_worksheet(book, "メモ");
    worksheet_write_string(memo, 0, 0, "覚え書き", nullptr);
    worksheet_write_number(memo, 1, 0, 3.5, nullptr);
    // A failed ASSERT returns from this helper only. The calling test goes on, and its later
    // checks fail as well.
    ASSERT_EQ(close_book(book, path), LXW_NO_ERROR);
}

// Texts of openpyxl_rows carry a prefix for the kind of value: s: for text, n: for number, d: for
// date, f: for formula. An empty string is an empty cell, and empty cells at the end of a row are
// left off, so rows differ in length.
const PyRow kKeys{"s:source_sheet", "s:question_no", "s:judge",    "s:question",
                  "s:answer",       "s:subject",     "s:mistakes", "s:consecutive_ok",
                  "s:last_miss",    "s:last_ok"};
// Titles follow their keys; a key the old row lacked takes the old title at
// its new position (judge: C2, subject: F2, consecutive_ok: H2).
const PyRow kTitles{"s:元シート", "s:番号", "s:問題文", "s:問題文", "s:答え",
                    "s:誤答日",   "s:誤答", "s:メモ欄", "s:誤答日", "s:正答日"};

// Directory order is unspecified, hence the sort. Tests use the list to show that a save leaves no
// temporary file beside the workbook.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(fileio::path_text(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest builds a new fixture for each test, so each one starts in its own empty directory and
// must write its book first.
class AnswerLogFileTest : public ::testing::Test {
  protected:
    // A u8 literal is taken as UTF-8 whatever the Windows code page, so the name reaches the file
    // system intact.
    fs::path book() const { return tmp_.path() / u8"問題集.xlsx"; }
    TempDir tmp_;
};

// One save does two jobs here: it rewrites the whole sheet into the current layout and records a
// verdict for 基礎 / 12. The checks cover values, formats, column widths and the neighbouring
// sheets.
TEST_F(AnswerLogFileTest, FirstSaveIntoAnOlderLayout) {
    write_older_layout_book(book());
    const auto cards_before = openpyxl_rows(book(), "基礎");

    // The record is found by sheet and number alone. The question passed, 問A2, differs from the
    // stored 問A and replaces it.
    upsert_answer_log(book(), kLog, "基礎", "12", "問A2", "答A2", "科目", true, WRONG_START_ROW,
                      at_second(0));

    EXPECT_EQ(openpyxl_sheet_names(book()), (std::vector<std::string>{"基礎", kLog, "メモ"}));
    const auto rows = openpyxl_rows(book(), kLog);
    // Two heading rows plus four records: the save matched row 3 and appended nothing. ASSERT,
    // because the lines below index into these rows.
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[0], kKeys);
    EXPECT_EQ(rows[1], kTitles);
    // A correct answer leaves mistakes at 2 and the miss date as a true date, raises the streak
    // from 0 to 1, and puts a text stamp into last_ok.
    EXPECT_EQ(rows[2], (PyRow{"s:基礎", "s:12", "s:○", "s:問A2", "s:答A2", "s:科目", "n:2", "n:1",
                              "d:2025-02-01 09:00:00", "s:" + stamp(0)}));
    EXPECT_EQ(rows[3], (PyRow{"", "", "", "", "", "", "n:0", "n:0"}));
    // This record wasn't the target, yet the layout change rewrites it too: the verdict is now
    // stored, "abc" has become 0, and the text date stays a text.
    EXPECT_EQ(rows[4], (PyRow{"s:基礎 演習", "s:3", "s:×", "n:42", "s:答B", "", "n:0", "n:0",
                              "s:2025-02-01 09:00:00"}));
    EXPECT_EQ(rows[5], (PyRow{"s:BASIC", "s:012", "", "s:問C", "", "", "n:1", "n:0"}));

    // Formats stay where the values were and travel with a moved date.
    const auto styles = openpyxl_rows(book(), kLog, "styles");
    EXPECT_EQ(styles[1][0], "General|True|");           // bold title kept
    // Each style text holds number format, bold and fill colour, split by bars.
    EXPECT_EQ(styles[2][2], "General|False|FFFFFF00");  // judge now in the filled cell C3
    // Compares just the 19 characters of the number format. The date moved from F3 to I3 and took
    // its format along.
    EXPECT_EQ(styles[2][8].substr(0, 19), "yyyy-mm-dd hh:mm:ss");
    EXPECT_EQ(styles[4][2], "0.00|False|");  // C5's format stays under the judge
    EXPECT_EQ(styles[4][3], "0.00|False|");  // and the number moved to D5 brought its own
    EXPECT_EQ(styles[3][0], "General|False|FFFFFF00");
    // The first four characters are the width of column A, which must survive the rewrite.
    EXPECT_EQ(rz::testing::run_openpyxl(book(), "widths", kLog).substr(0, 4), "A=20");
    EXPECT_EQ(openpyxl_rows(book(), "基礎"), cards_before);

    // The program reads back what openpyxl sees.
    const WrongTable t = read_wrong_all(book(), kLog);
    // The emptied row 4 is counted, so t[1] is empty and the 基礎 演習 record is t[2].
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].question_no, "12");
    // The date must still be a date after the round trip, not its text.
    EXPECT_EQ(t[0].last_miss.kind, xlsx::CellKind::date);
    EXPECT_EQ(t[2].judge, "×");
    EXPECT_EQ(t[2].question.kind, xlsx::CellKind::number);
}

// The expected record of the 200-save run, as openpyxl shows it.
struct Model {
    // Cells in the form openpyxl_rows gives them. The counts are also held as numbers below,
    // because each step has to add to them before turning them into text again.
    PyRow row;
    long mistakes = 0, ok = 0;
};

// A model is updated beside each save by the simple rules of an upsert and compared once at the
// end, so an error in one of the 200 saves shows if it lasts. Each save reopens the file the one
// before it wrote.
TEST_F(AnswerLogFileTest, TwoHundredSavesKeepEveryRecordExact) {
    write_older_layout_book(book());
    const auto memo_before = openpyxl_rows(book(), "メモ");
    struct Key {
        const char* sheet;
        const char* no;
    };
    // The first two keys find old records, 基礎演習 despite the blank in the stored 基礎 演習. Basic / 12
    // doesn't match BASIC / 012, and =99 is new, so two records are appended and the sheet ends
    // with six.
    const Key keys[] = {{"基礎", "12"}, {"基礎演習", "3"}, {"Basic", "12"}, {"基礎", "=99"}};
    // The rows of the older layout as the first save writes them back.
    std::vector<Model> model(4);
    // The last correct answer is later than the last miss, so the inferred verdict is ○. The
    // streak has no old column and starts at 0.
    model[0] = {{"s:基礎", "s:12", "s:○", "s:問A", "s:答A", "", "n:2", "n:0",
                 "d:2025-02-01 09:00:00", "s:2025-03-01 10:00:00"},
                2,
                0};
    // Holds the place of the emptied row so that indexes match sheet rows. Its expected cells are
    // filled in when comparing.
    model[1] = {{}, 0, 0};
    model[2] = {
        {"s:基礎 演習", "s:3", "s:×", "n:42", "s:答B", "", "n:0", "n:0", "s:2025-02-01 09:00:00"},
        0,
        0};
    model[3] = {{"s:BASIC", "s:012", "", "s:問C", "", "", "n:1", "n:0"}, 1, 0};
    // Maps an index in keys to an index in model. Key 1 belongs to model 2 because the emptied row
    // lies between them.
    std::map<int, std::size_t> index_of_key{{0, 0}, {1, 2}};

    for (int i = 0; i < 200; ++i) {
        // Every key gets 50 saves. A key fails in its rounds 1, 4, 7 up to 49, which makes 17
        // misses. 基礎 / 12 started with 2 mistakes and so ends at 19, and its streak ends at 0
        // because round 49 is a miss.
        const int k = i % 4;
        const bool ok = (i / 4) % 3 != 1;
        const std::string q = "問" + std::to_string(k), a = "答" + std::to_string(i);
        upsert_answer_log(book(), kLog, keys[k].sheet, keys[k].no, q, a, "", ok, WRONG_START_ROW,
                          at_second(i));
        auto it = index_of_key.find(k);
        if (it == index_of_key.end()) {
            // A new record goes below the existing ones. Key 2 appears first at i = 2 and takes
            // model index 4, then key 3 takes index 5.
            model.push_back({{"", "", "", "", "", "", "n:0", "n:0", "", ""}, 0, 0});
            it = index_of_key.emplace(k, model.size() - 1).first;
        }
        Model& m = model[it->second];
        // Rows starting out shorter, like the nine cells of model 2, need a slot for last_ok
        // before it is assigned.
        m.row.resize(10);
        // A save stores the sheet name as passed, so 基礎 演習 turns into 基礎演習 on its first save.
        m.row[0] = std::string("s:") + keys[k].sheet;
        m.row[1] = std::string("s:") + keys[k].no;
        m.row[3] = "s:" + q;
        m.row[4] = "s:" + a;
        m.row[5] = "";
        // A correct answer adds to the streak and moves last_ok. A wrong one adds a mistake,
        // resets the streak and moves last_miss. The other date keeps its old value either way.
        if (ok) {
            m.row[2] = "s:○";
            ++m.ok;
            m.row[9] = "s:" + stamp(i);
        } else {
            m.row[2] = "s:×";
            ++m.mistakes;
            m.ok = 0;
            m.row[8] = "s:" + stamp(i);
        }
        m.row[6] = "n:" + std::to_string(m.mistakes);
        m.row[7] = "n:" + std::to_string(m.ok);
    }

    const auto rows = openpyxl_rows(book(), kLog);
    ASSERT_EQ(rows.size(), 2 + model.size());
    EXPECT_EQ(rows[0], kKeys);
    EXPECT_EQ(rows[1], kTitles);
    for (std::size_t i = 0; i < model.size(); ++i) {
        PyRow want = model[i].row;
        // Past the first save this row has nothing but its two counts, and 200 saves must neither
        // fill nor drop it.
        if (i == 1) want = {"", "", "", "", "", "", "n:0", "n:0"};  // the emptied row
        while (!want.empty() && want.back().empty()) want.pop_back();
        // Index 2 + i skips the key and title rows; the message gives the sheet's own row number,
        // counted from 1.
        EXPECT_EQ(rows[2 + i], want) << "row " << 3 + i;
    }
    // Index 7 is sheet row 8, the record appended last.
    EXPECT_EQ(rows[7][1], "s:=99");  // a text, never a formula
    const auto styles = openpyxl_rows(book(), kLog, "styles");
    EXPECT_EQ(styles[1][0], "General|True|");
    // By now a text stamp has replaced the date in I3, but the cell still has the date format the
    // user gave it.
    EXPECT_EQ(styles[2][8].substr(0, 19), "yyyy-mm-dd hh:mm:ss");
    EXPECT_EQ(styles[4][2], "0.00|False|");
    EXPECT_EQ(openpyxl_rows(book(), "メモ"), memo_before);
    // The saves replaced the workbook without leaving anything beside it.
    EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"問題集.xlsx"}));
}

// Covers three ways the log sheet comes to exist: added to a book with a blank "Sheet", added
// beside a "Sheet" in use, and written into a new file.
TEST_F(AnswerLogFileTest, MissingSheetIsAddedLastAndABlankSheetNamedSheetGoes) {
    {
        lxw_workbook* b = new_book(book());
        workbook_add_worksheet(b, "Sheet");
        lxw_worksheet* s = workbook_add_worksheet(b, "基礎");
        worksheet_write_string(s, 0, 0, "x", nullptr);
        workbook_add_worksheet(b, "メモ");
        ASSERT_EQ(close_book(b, book()), LXW_NO_ERROR);
    }
    upsert_answer_log(book(), kLog, "基礎", "1", "問", "答", "", false, WRONG_START_ROW,
                      at_second(0));
    EXPECT_EQ(openpyxl_sheet_names(book()), (std::vector<std::string>{"基礎", "メモ", kLog}));
    const auto rows = openpyxl_rows(book(), kLog);
    ASSERT_EQ(rows.size(), 3u);
    // A sheet the program adds gets the default titles, as there are no user titles to keep.
    EXPECT_EQ(rows[1][0], "s:シート名");
    EXPECT_EQ(rows[1][9], "s:最終正解日");
    // A first wrong answer gives one mistake and a zero streak. last_ok is empty and therefore
    // missing from the end of the row.
    EXPECT_EQ(rows[2],
              (PyRow{"s:基礎", "s:1", "s:×", "s:問", "s:答", "", "n:1", "n:0", "s:" + stamp(0)}));

    // A sheet "Sheet" that holds a value stays.
    const fs::path other = tmp_.path() / "other.xlsx";
    {
        lxw_workbook* b = new_book(other);
        lxw_worksheet* s = workbook_add_worksheet(b, "Sheet");
        // A single value in E5, away from A1, is enough to keep the sheet.
        worksheet_write_string(s, 4, 4, "keep", nullptr);
        ASSERT_EQ(close_book(b, other), LXW_NO_ERROR);
    }
    upsert_answer_log(other, kLog, "基礎", "1", "問", "答", "", true);
    EXPECT_EQ(openpyxl_sheet_names(other), (std::vector<std::string>{"Sheet", kLog}));

    // A workbook that does not exist yet: written by write_wrong_sheet alone.
    const fs::path fresh = tmp_.path() / "new.xlsx";
    // write_wrong_sheet creates a workbook that is missing, whereas upsert_answer_log reports it
    // as an error.
    WrongTable t;
    upsert_record(t, "基礎", "7", "問", "答", "", true, stamp(0));
    write_wrong_sheet(fresh, kLog, t);
    EXPECT_EQ(openpyxl_sheet_names(fresh), (std::vector<std::string>{kLog}));
    EXPECT_EQ(openpyxl_rows(fresh, kLog)[2][1], "s:7");
}

// A blank "Sheet" that the workbook refers to by name stays: removing it
// would leave #NAME? or #REF! where its references were.
TEST_F(AnswerLogFileTest, ABlankSheetNamedSheetThatIsReferredToStays) {
    // A null field leaves that kind of reference out of the book. Sheet names match without regard
    // to case, so 'sheet' refers to Sheet. [1]Sheet lies in another workbook, and "Sheet" in
    // double quotes is a string in the formula, so neither keeps the sheet.
    const struct {
        const char* what;
        const char* formula;  // in 基礎!B1
        const char* name;     // a defined name's formula
        const char* series;   // a chart's values on 基礎
        bool stays;
    } cases[] = {
        {"a formula", "=Sheet!A1+1", nullptr, nullptr, true},
        {"a quoted name in another case", "=SUM('sheet'!A1:A3)", nullptr, nullptr, true},
        {"a defined name", nullptr, "=Sheet!$A$1", nullptr, true},
        {"a chart", nullptr, nullptr, "=Sheet!$A$1:$A$3", true},
        {"another workbook's sheet", "=[1]Sheet!A1", nullptr, nullptr, false},
        {"other sheets only", "=基礎!A1&\"Sheet\"", "=基礎!$A$1", "=基礎!$A$1:$A$3", false},
    };
    for (const auto& c : cases) {
        {
            lxw_workbook* b = new_book(book());
            workbook_add_worksheet(b, "Sheet");
            lxw_worksheet* s = workbook_add_worksheet(b, "基礎");
            // Gives A1 the value 2, which the check below expects as n:2.
            worksheet_write_number(s, 0, 0, 2, nullptr);
            if (c.formula != nullptr) worksheet_write_formula(s, 0, 1, c.formula, nullptr);
            if (c.name != nullptr) workbook_define_name(b, "ref", c.name);
            if (c.series != nullptr) {
                lxw_chart* chart = workbook_add_chart(b, LXW_CHART_COLUMN);
                // The null argument is the categories range; just the values refer to a sheet.
                chart_add_series(chart, nullptr, c.series);
                worksheet_insert_chart(s, 4, 4, chart);
            }
            ASSERT_EQ(close_book(b, book()), LXW_NO_ERROR);
        }
        upsert_answer_log(book(), kLog, "基礎", "1", "問", "答", "", true, WRONG_START_ROW,
                          at_second(0));
        EXPECT_EQ(openpyxl_sheet_names(book()),
                  c.stays ? (std::vector<std::string>{"Sheet", "基礎", kLog})
                          : (std::vector<std::string>{"基礎", kLog}))
            << c.what;
        // The formula must come back exactly as written, whether or not the blank sheet was
        // removed.
        PyRow row1{"n:2"};
        if (c.formula != nullptr) row1.push_back(std::string("f:") + c.formula);
        EXPECT_EQ(openpyxl_rows(book(), "基礎"), std::vector<PyRow>{row1}) << c.what;
        if (c.name != nullptr) {
            // c.name + 1 skips the leading "=", so "=Sheet!$A$1" is expected as "ref=Sheet!$A$1".
            EXPECT_EQ(rz::testing::run_openpyxl(book(), "defined"),
                      std::string("ref=") + (c.name + 1) + "\n")
                << c.what;
        }
        fs::remove(book());
    }
}

TEST_F(AnswerLogFileTest, StartRowsKeepRowOneAndTheRowsAboveTheRecords) {
    write_older_layout_book(book());
    // From row 5: rows 3 and 4 are neither read nor written.
    upsert_answer_log(book(), kLog, "基礎", "1", "問", "答", "", true, 5, at_second(0));
    auto rows = openpyxl_rows(book(), kLog);
    // With records from row 5, the two old records stay in rows 5 and 6 and the new one takes row
    // 7.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[2][0], "s:基礎");
    EXPECT_EQ(rows[2][7], "s:memo1");  // row 3 untouched, old layout and all
    EXPECT_EQ(rows[4][0], "s:基礎 演習");
    EXPECT_EQ(rows[6], (PyRow{"s:基礎", "s:1", "s:○", "s:問", "s:答", "", "n:0", "n:1", "",
                              "s:" + stamp(0)}));

    // Below 2: records from row 2, never over the keys.
    const fs::path other = tmp_.path() / "other.xlsx";
    write_older_layout_book(other);
    upsert_answer_log(other, kLog, "基礎", "1", "問", "答", "", true, 0, at_second(0));
    rows = openpyxl_rows(other, kLog);
    // The keys are converted to the current layout and stay in row 1 even though the start row
    // asked for is 0.
    EXPECT_EQ(rows[0], kKeys);
    EXPECT_EQ(rows[1][0], "s:元シート");  // the title row read as a record
    // The new record follows everything read from row 2 on, so it is the last row.
    EXPECT_EQ(rows.back()[1], "s:1");
}

TEST_F(AnswerLogFileTest, RefusedSavesLeaveTheFileByteIdentical) {
    write_older_layout_book(book());
    const std::string before = bytes_of(book());
    // An empty message_part is found in any message, so for those cases the check that the message
    // isn't empty does the work.
    struct Case {
        std::string sheet;
        std::string source_sheet;
        std::string question_no;
        std::string message_part;
    };
    // An ideographic space counts as blank. The last three cases are sheet names Excel doesn't
    // allow: empty, with a colon, and 32 characters long where 31 is the limit.
    const Case cases[] = {
        {kLog, "　", "1", "source_sheet が空です（保存できません）"},
        {kLog, "基礎", "", "question_no が空です（保存できません）"},
        {"", "基礎", "1", ""},
        {"回答:シート", "基礎", "1", ""},
        {std::string(32, 'a'), "基礎", "1", ""},
    };
    for (const Case& c : cases) {
        try {
            upsert_answer_log(book(), c.sheet, c.source_sheet, c.question_no, "問", "答", "", true);
            ADD_FAILURE() << "saved into " << c.sheet;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
            EXPECT_FALSE(std::string(e.what()).empty());
        }
        // Compared after each case, so a refusal that had already written is pinned to the input
        // that caused it.
        EXPECT_EQ(bytes_of(book()), before) << c.sheet;
    }
    // A name that differs from an existing sheet only in letter case.
    const fs::path latin = tmp_.path() / "latin.xlsx";
    {
        lxw_workbook* b = new_book(latin);
        workbook_add_worksheet(b, "Log");
        ASSERT_EQ(close_book(b, latin), LXW_NO_ERROR);
    }
    const std::string latin_before = bytes_of(latin);
    // Excel treats Log and LOG as the same name, so a second sheet can't be added. Reading looks
    // for the exact name, finds no such sheet and gives an empty table.
    EXPECT_THROW(upsert_answer_log(latin, "LOG", "基礎", "1", "問", "答", "", true), Error);
    EXPECT_EQ(bytes_of(latin), latin_before);
    EXPECT_TRUE(read_wrong_all(latin, "LOG").empty());
    // No temporary file may be left after a refusal either.
    EXPECT_EQ(names_in(tmp_.path()), (std::vector<std::string>{"latin.xlsx", "問題集.xlsx"}));
}

// Row 1 emptied by the user while records stand below: a save would take
// every record for an empty one and write the table over them.
TEST_F(AnswerLogFileTest, RecordsUnderAMissingKeyRowAreNeverReplaced) {
    write_older_layout_book(book(), false);
    const auto rows_before = openpyxl_rows(book(), kLog);
    // The empty key row is still reported, as an empty PyRow, so the count matches that of a book
    // with keys.
    ASSERT_EQ(rows_before.size(), 6u);
    ASSERT_EQ(rows_before[0], PyRow{});
    const std::string before = bytes_of(book());
    try {
        upsert_answer_log(book(), kLog, "基礎", "1", "問", "答", "", true, WRONG_START_ROW,
                          at_second(0));
        ADD_FAILURE() << "saved over records without keys";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(),
                     "回答シート「回答シート」の1行目に項目名（source_sheet、question_no "
                     "など）が見つからないため、記録を失わないよう保存を中止しました。ブックは変"
                     "更されていません。1行目に項目名を戻してから保存してください");
    }
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole zip files.
    EXPECT_TRUE(bytes_of(book()) == before);
    EXPECT_EQ(openpyxl_rows(book(), kLog), rows_before);
    // The whole-table write has to refuse as well, not just the upsert: the table read here was
    // taken without any known key.
    EXPECT_THROW(write_wrong_sheet(book(), kLog, read_wrong_all(book(), kLog)), Error);
    EXPECT_TRUE(bytes_of(book()) == before);

    // Without records below it, a sheet with no keys is simply written: one
    // holding only its title row, and one that is empty.
    {
        // Builds a different book over the refused one; close_book's rename replaces it.
        lxw_workbook* b = new_book(book());
        workbook_add_worksheet(b, "基礎");
        lxw_worksheet* log = workbook_add_worksheet(b, kLog);
        worksheet_write_string(log, 1, 3, "問題文", nullptr);
        workbook_add_worksheet(b, "空");
        ASSERT_EQ(close_book(b, book()), LXW_NO_ERROR);
    }
    // Both saves go into the same file, the second into a book that already holds the first log.
    for (const char* sheet : {kLog, "空"}) {
        upsert_answer_log(book(), sheet, "基礎", "1", "問", "答", "", true, WRONG_START_ROW,
                          at_second(0));
        const auto rows = openpyxl_rows(book(), sheet);
        ASSERT_EQ(rows.size(), 3u) << sheet;
        EXPECT_EQ(rows[0], kKeys);
        // The user's title 問題文 stands in D2, where the question column belongs, and is kept. The
        // empty sheet gets the default 問題.
        EXPECT_EQ(rows[1][3], std::string(sheet) == kLog ? "s:問題文" : "s:問題");
        EXPECT_EQ(rows[2][1], "s:1");
    }
}

TEST_F(AnswerLogFileTest, AnUnreadableAnswerLogIsNeverReplaced) {
    xlsx::testing::MiniBook mb;
    mb.sheets.push_back(
        {"基礎", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>x</t></is></c></row>"});
    // The sheet's XML breaks off inside its first cell, so it can't be parsed.
    mb.sheets.push_back({kLog, "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"", true});
    {
        std::ofstream out(book(), std::ios::binary);
        out << mb.zip();
    }
    const std::string before = bytes_of(book());
    // Reading alone gives an empty table and no error. A save can't rely on that result, or it
    // would take a damaged log for an empty one and overwrite it.
    EXPECT_TRUE(read_wrong_all(book(), kLog).empty());  // reading alone: empty
    try {
        upsert_answer_log(book(), kLog, "基礎", "1", "問", "答", "", true);
        ADD_FAILURE() << "saved over an unreadable answer log";
    } catch (const Error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("回答シート「回答シート」を読み込めないため"))
            << e.what();
    }
    EXPECT_EQ(bytes_of(book()), before);
}

TEST_F(AnswerLogFileTest, AMissingWorkbookIsReportedWithItsAbsolutePath) {
    const fs::path cwd = fs::current_path();
    // The current directory belongs to the whole process. It is set back below, since Windows
    // can't delete a directory that is still current and later tests share it.
    fs::current_path(tmp_.path());
    const std::string want = "Excelファイルが見つかりません: " +
                             fileio::path_text((tmp_.path() / u8"無い.xlsx").lexically_normal());
    try {
        // The name given is relative, but the message must show the full path.
        read_wrong_all(fs::path(u8"無い.xlsx"), kLog);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), want);
    }
    try {
        upsert_answer_log(fs::path(u8"無い.xlsx"), kLog, "基礎", "1", "問", "答", "", true);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.what(), want);
    }
    fs::current_path(cwd);
    // Neither call may create the missing workbook or leave another file.
    EXPECT_TRUE(fs::is_empty(tmp_.path()));
}

// Every cell's kind, text and formula flag, for comparing what two sheets read.
std::string reads_of(const LogSheet& s) {
    std::string out;
    // Rows count from 1, while columns are the sheet's own indexes, counted from 0.
    for (std::uint32_t r = 1; r <= s.last_row(); ++r) {
        for (const std::uint32_t c : s.columns_in_row(r)) {
            const LogCell v = s.cell(r, c);
            // Formats aren't part of the text, so two sheets differing only in style compare equal
            // here.
            out += std::to_string(r) + "," + std::to_string(c) + "=" +
                   std::to_string(static_cast<int>(v.kind)) + "|" + v.text +
                   (v.has_formula ? "|f" : "") + "\n";
        }
    }
    return out;
}

// The same cells held in memory, read one by one.
rz::testing::MemorySheet copy_of(const LogSheet& s) {
    rz::testing::MemorySheet m;
    for (std::uint32_t r = 1; r <= s.last_row(); ++r) {
        for (const std::uint32_t c : s.columns_in_row(r)) m.cells[{r, c}] = s.cell(r, c);
    }
    return m;
}

// The in-place upsert over a workbook's sheet, which decides from the cells
// as stored where it can, decides as over the same cells read one by one,
// for the forms a record's cells take in a file, and writes the same.
TEST_F(AnswerLogFileTest, InPlaceUpsertDecidesFromStoredCellsAsFromTheirReads) {
    // Without xml:space='preserve' the blanks around a text such as " 2" could be lost, and the
    // cases about spaces would test nothing.
    const auto inline_cell = [](const std::string& ref, const std::string& t) {
        return "<c r='" + ref + "' t='inlineStr'><is><t xml:space='preserve'>" + t +
               "</t></is></c>";
    };
    const auto number_cell = [](const std::string& ref, const std::string& v,
                                const std::string& attrs = "") {
        return "<c r='" + ref + "'" + attrs + "><v>" + v + "</v></c>";
    };
    // The map is ordered by column letter, so cells come out from left to right as a row in the
    // file format requires, even when a case replaces one of them.
    const auto row_xml = [](int r, const std::map<char, std::string>& cells) {
        std::string out = "<row r='" + std::to_string(r) + "'>";
        for (const auto& [col, xml] : cells) out += xml;
        return out + "</row>";
    };
    // A record as written: 問題集 / `no` / ○, a question, an answer, counts 0 and 1, a date.
    const auto record = [&](int r, const std::string& no) {
        const std::string n = std::to_string(r);
        return std::map<char, std::string>{{'A', inline_cell("A" + n, "問題集")},
                                           {'B', inline_cell("B" + n, no)},
                                           {'C', inline_cell("C" + n, "○")},
                                           {'D', inline_cell("D" + n, "問" + no)},
                                           {'E', inline_cell("E" + n, "答")},
                                           {'G', number_cell("G" + n, "0")},
                                           {'H', number_cell("H" + n, "1")},
                                           {'J', inline_cell("J" + n, "2025-01-01 00:00:00")}};
    };
    std::map<char, std::string> head, titles;
    for (std::size_t f = 0; f < WRONG_COLUMNS.size(); ++f) {
        const char col = static_cast<char>('A' + f);
        head[col] = inline_cell(std::string(1, col) + "1", std::string(WRONG_COLUMNS[f]));
        titles[col] = inline_cell(std::string(1, col) + "2", std::string(WRONG_TITLES_JA[f]));
    }
    // Completes a cell whose opening tag is still unfinished, such as "<c r='E4'". The formula
    // carries its stored result, 3.
    const std::string formula = " t='str'><f>1+2</f><v>3</v></c>";
    struct Case {
        const char* name;
        std::map<char, std::string> row4;  // cells of row 4 replacing the record's
        bool in_place;
    };
    // A case is done in place when a whole-table save would leave row 4 as it reads. A count of
    // 007 already reads as 7, but 2.5 would be cut to 2, and a number stored as a number would be
    // rewritten as text, so those decline.
    const std::vector<Case> cases = {
        {"a record as written", {}, true},
        {"a key with spaces", {{'A', inline_cell("A4", " 問題集 ")}}, false},
        {"a key with an escape", {{'A', inline_cell("A4", "問題_x96C6_")}}, true},
        {"a key as a shared string", {{'A', "<c r='A4' t='s'><v>1</v></c>"}}, true},
        {"a number as a shared string", {{'B', "<c r='B4' t='s'><v>0</v></c>"}}, true},
        {"a number stored as a number", {{'B', number_cell("B4", "2")}}, false},
        {"a number with a space", {{'B', inline_cell("B4", " 2")}}, false},
        {"no number", {{'B', ""}}, true},
        {"a count with leading zeros", {{'G', number_cell("G4", "007")}}, true},
        {"a count of minus zero", {{'G', number_cell("G4", "-0")}}, true},
        {"a count with blanks around", {{'G', number_cell("G4", " 3 ")}}, true},
        {"a negative count", {{'H', number_cell("H4", "-4")}}, true},
        {"a count with a fraction", {{'G', number_cell("G4", "2.5")}}, false},
        {"a count of 16 digits", {{'G', number_cell("G4", "1234567890123456")}}, true},
        {"a count of 17 digits", {{'H', number_cell("H4", "12345678901234567")}}, false},
        {"a count in a date style", {{'G', number_cell("G4", "3", " s='1'")}}, false},
        {"a count as text", {{'G', inline_cell("G4", "3")}}, false},
        {"a count from a formula", {{'H', "<c r='H4'><f>1</f><v>1</v></c>"}}, false},
        {"a verdict in another spelling", {{'C', inline_cell("C4", "o")}}, false},
        {"a verdict with an escape", {{'C', inline_cell("C4", "_x25CB_")}}, true},
        {"a verdict from a formula", {{'C', "<c r='C4' t='str'><f>\"○\"</f><v>○</v></c>"}}, false},
        {"a formula in a field left as read", {{'E', "<c r='E4'" + formula}}, false},
        {"a formula in the last field", {{'J', "<c r='J4'" + formula}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a normal record and replaces just the cells the case names. An empty string
        // removes the cell.
        auto row4 = record(4, "2");
        for (const auto& [col, xml] : c.row4) row4[col] = xml;
        xlsx::testing::MiniBook mb;
        // Rows 3 and 5 are ordinary records, so row 4 alone decides the outcome.
        mb.sheets = {{kLog, row_xml(1, head) + row_xml(2, titles) + row_xml(3, record(3, "1")) +
                                row_xml(4, row4) + row_xml(5, record(5, "3"))}};
        // The cases refer to these by position: 0 is the number 2, 1 is 問題集.
        mb.shared_strings = {"<t>2</t>", "<t>問題集</t>"};
        // Style 1 uses the built-in date format 14, which turns the count with s='1' into a date.
        mb.styles = "<styleSheet xmlns='" + std::string(xlsx::testing::kMainNs) +
                    "'><cellXfs count='2'><xf numFmtId='0'/><xf numFmtId='14'/></cellXfs>"
                    "</styleSheet>";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before it is opened below.
        std::ofstream(book(), std::ios::binary | std::ios::trunc) << mb.zip();
        // "2" aims at row 4 itself and "9" at a new record. A row that needs rewriting must stop
        // both, since a whole-table save would change it whichever record was meant.
        for (const char* no : {"2", "9"}) {
            SCOPED_TRACE(no);
            // Opened again for each number and never saved, so the second run starts from the same
            // file as the first.
            auto editor = xlsx::WorkbookEditor::open(book());
            EditedLogSheet sheet(*editor.sheet(kLog));
            // Copied before the upsert, so both sheets start from the same cells.
            rz::testing::MemorySheet cells = copy_of(sheet);
            const bool done =
                upsert_in_place(sheet, "問題集", no, "新しい問題", "新しい解答", "民法", true,
                                "2026-01-01 00:00:00", WRONG_TITLE_ROW, WRONG_START_ROW);
            EXPECT_EQ(done, c.in_place);
            EXPECT_EQ(upsert_in_place(cells, "問題集", no, "新しい問題", "新しい解答", "民法", true,
                                      "2026-01-01 00:00:00", WRONG_TITLE_ROW, WRONG_START_ROW),
                      done);
            // Also compared after a declined upsert, where both sheets must still read alike.
            EXPECT_EQ(reads_of(sheet), reads_of(cells));
        }
    }
}

}  // namespace
}  // namespace rz::workbook
