/*
 * Checks how a question workbook becomes cards and how its sheets are listed and chosen. The
 * list-cell and row tests pass strings straight to the parsing functions. The fixture's tests
 * write a real .xlsx through write_book into a temporary directory and hand its path to
 * load_cards, list_question_sheets or resolve_sheet_name, so writer, file and reader all take
 * part. Two tests chain resolution into loading, because a name that resolution cannot match comes
 * back unchanged and only the load reports it. Most rules sit in tables of cases whose name or
 * input is printed when an expectation fails.
 */
#include "workbook/question_sheets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "book_writer.h"
#include "fileio/fileio.h"
#include "text/text.h"

namespace rz::workbook {
namespace {

namespace fs = std::filesystem;
using rz::testing::Cell;
using rz::testing::SheetRow;
using rz::testing::SheetRows;
using rz::testing::write_book;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Owns one uniquely named directory and deletes it with its contents on destruction. Copying is
// deleted because two owners would remove the same directory, the first while the other still uses
// it.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "rz_workbook_XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it needs the string's writable
        // buffer, and `tmpl` holds the real name only after the call succeeds.
        if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form reports a failed removal through `ec`, which is ignored: a file that
        // cannot be deleted must not raise a filesystem exception out of a destructor.
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// GoogleTest builds a new fixture object for each test, so each test starts with an empty
// directory and the default file name cannot clash between tests.
class WorkbookTest : public ::testing::Test {
  protected:
    // Calling this twice in one test with the default name writes to the same path, so the earlier
    // workbook is lost. Tests that need two workbooks side by side pass a name.
    fs::path book(const std::vector<SheetRows>& sheets, const std::string& name = "book.xlsx") {
        fs::path p = dir_.path() / name;
        write_book(p, sheets);
        return p;
    }
    // A workbook with one sheet "S": a header row and then `rows`.
    fs::path one_sheet(std::vector<SheetRow> rows) {
        // The header goes in front to keep row numbers ascending. The writer places rows by
        // `number`, not by their position in the vector, so callers number their own rows from 2.
        rows.insert(rows.begin(), SheetRow{1, {"番号", "問題", "解答"}});
        return book({{"S", std::move(rows)}});
    }
    TempDir dir_;
};

// Copies the numbers into strings of their own, so the result stays valid when the argument is a
// temporary list, as in numbers_of(load_cards(...)).
std::vector<std::string> numbers_of(const CardList& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards) out.emplace_back(c->question_no);
    return out;
}

std::vector<std::string> questions_of(const CardList& cards) {
    std::vector<std::string> out;
    for (const auto& c : cards) out.emplace_back(c->question);
    return out;
}

// ---------------------------------------------------------------- list cells

TEST(ParseListCell, SeparatorsAndTrimming) {
    struct Case {
        std::string cell;
        std::vector<std::string> want;
    };
    // In the first case four separators give five pieces: the blank before 論点C is trimmed and the
    // two empty pieces at the end are dropped. Blanks inside an item stay, as in "丙 丁".
    const std::vector<Case> cases = {
        {"論点A、論点B, 論点C,,", {"論点A", "論点B", "論点C"}},
        {"", {}},
        {" \t　", {}},
        {"、,、", {}},
        {"　民法　、 刑法 ", {"民法", "刑法"}},
        {"単独", {"単独"}},
        // Only "、" and "," separate.
        {"甲，乙;丙 丁", {"甲，乙;丙 丁"}},
        {"a,,b", {"a", "b"}},
    };
    // Tags and keywords must follow the same rule as the general list cell, so one table serves
    // the three functions.
    for (const auto& c : cases) {
        EXPECT_EQ(parse_list_cell(c.cell), c.want) << "cell: [" << c.cell << "]";
        EXPECT_EQ(parse_tags(c.cell), c.want);
        EXPECT_EQ(parse_keywords(c.cell), c.want);
    }
}

// ------------------------------------------------------------- row to card

TEST(ExtractQuestionRow, MissingColumnsAreEmptyAndBlankNumberTakesOrdinal) {
    // Only columns A and B exist here. The number cell holds an ideographic and an ordinary space,
    // which trim to nothing, so the ordinal 7 passed below becomes the number and the flag records
    // that it was not written in the sheet.
    const std::vector<std::string> cells = {"　 ", " 問題文 "};
    // The named pointer keeps the card alive while `card` refers to it; dereferencing the call's
    // temporary directly could leave the reference dangling.
    const CardPtr held = extract_question_row(cells, 7);
    const Card& card = *held;
    EXPECT_EQ(card.question_no, "7");
    EXPECT_TRUE(card.question_no_is_ordinal);
    EXPECT_EQ(card.question, "問題文");
    EXPECT_EQ(card.answer, "");
    EXPECT_EQ(card.question_image_path, "");
    EXPECT_EQ(card.mnemonic, "");
    EXPECT_THAT(card.tags, IsEmpty());
    EXPECT_THAT(card.keywords, IsEmpty());
    EXPECT_EQ(card.source_sheet, "");
}

TEST(ExtractQuestionRow, EveryColumnToItsField) {
    // Eleven cells for columns A to K: the first ten fill the fields in order and K is ignored.
    // Since A holds a number, the ordinal 1 is not used and the flag stays false.
    const std::vector<std::string> cells = {
        " Q001\t", "問",     "答\u00a0",    "images/q.png",  "images/a.png", "解説",
        "語呂",    "日本史", "古代、 奈良", "大仏,聖武天皇", "列K は無視"};
    const CardPtr held = extract_question_row(cells, 1);
    const Card& card = *held;
    EXPECT_EQ(card.question_no, "Q001");
    EXPECT_FALSE(card.question_no_is_ordinal);
    EXPECT_EQ(card.question, "問");
    EXPECT_EQ(card.answer, "答");
    EXPECT_EQ(card.question_image_path, "images/q.png");
    EXPECT_EQ(card.answer_image_path, "images/a.png");
    EXPECT_EQ(card.explanation, "解説");
    EXPECT_EQ(card.mnemonic, "語呂");
    EXPECT_EQ(card.subject, "日本史");
    EXPECT_THAT(card.tags, ElementsAre("古代", "奈良"));
    EXPECT_THAT(card.keywords, ElementsAre("大仏", "聖武天皇"));
}

TEST(ExtractQuestionRow, TrimsEveryKindOfWhiteSpace) {
    // U+3000 and U+3001 differ only in their last UTF-8 byte (E3 80 80 and E3 80 81). The first is
    // a blank and goes, the second is a comma and stays, so trimming has to compare whole
    // characters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\u3000答\u3000", "答"}, {"\u2003答\u2028", "答"},
        {"\u0085x\u00a0", "x"},   {"\n\r\t答え\v\f", "答え"},
        {"答え", "答え"},         {"😀", "😀"},
        {"\u3000", ""},           {"ア\u3001", "ア\u3001"},
        {" a b ", "a b"},
    };
    for (const auto& [in, want] : cases) {
        const std::vector<std::string> cells = {"1", "q", in};
        EXPECT_EQ(extract_question_row(cells, 1)->answer, want) << "[" << in << "]";
    }
}

TEST(ExtractQuestionRow, AgreesWithTheTrimRuleOnOddText) {
    // Control characters, malformed and overlong UTF-8 (C0 A0 is no blank),
    // truncated sequences and lone continuation bytes.
    const std::vector<std::string> inputs = {
        "\x1f答\x1c",       "\x7f",         "\xC0\xA0x\xC0\xA0", "x\xE3\x80", "\x80\x80",
        "\xE3\x80\x80\xE3", "\xED\xA0\x80", "\xF4\x90\x80\x80 ", " \xFF",     "a\xE3\x80\x80",
    };
    for (const auto& in : inputs) {
        const std::vector<std::string> cells = {"1", "q", in};
        // The expected value is computed by text::trim instead of being spelled out, so this pins
        // the agreement of the two and not which odd bytes are kept.
        EXPECT_EQ(extract_question_row(cells, 1)->answer, rz::text::trim(in));
    }
}

// ------------------------------------------------------------- load_cards

TEST_F(WorkbookTest, OrdinalsAndDataStartRow) {
    struct Case {
        const char* name;
        std::vector<SheetRow> rows;
        int data_start_row;
        std::vector<std::string> want_numbers;
    };
    // The ordinal counts rows from the start row that hold some value, whether or not they become
    // cards or carry their own number. With start row 4, Q3 in row 4 uses up ordinal 1, so the
    // unnumbered row 5 becomes "2". With filled rows 2, 10, 11 and 30 the numbers are 1, 2, Q3 and
    // 4: the gaps count for nothing, but Q3 takes the third place.
    const std::vector<Case> cases = {
        {"rows 2 and 3 empty, row 4 unnumbered", {{4, {{}, "問"}}}, 2, {"1"}},
        {"row holding only a blank in F uses an ordinal",
         {{2, {{}, {}, {}, {}, {}, " "}}, {3, {{}, "問"}}},
         2,
         {"2"}},
        {"number and answer without a question use an ordinal",
         {{2, {"Q9", {}, "答"}}, {3, {{}, "問"}}},
         2,
         {"2"}},
        {"a value after column J keeps the row",
         {{2, {{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, "メモ"}}, {3, {{}, "問"}}},
         2,
         {"2"}},
        {"formatted cells without a value use no ordinal",
         {{2,
           {rz::testing::Blank{},
            rz::testing::Blank{},
            {},
            {},
            {},
            {},
            {},
            {},
            {},
            {},
            {},
            rz::testing::Blank{}}},
          {3, {{}, "問"}}},
         2,
         {"1"}},
        {"blank question text is no card", {{2, {"Q1", "　 "}}, {3, {{}, "問"}}}, 2, {"2"}},
        {"data_start_row 4 skips filled rows 2 and 3",
         {{2, {"Q1", "一"}}, {3, {"Q2", "二"}}, {4, {"Q3", "三"}}, {5, {{}, "四"}}},
         4,
         {"Q3", "2"}},
        {"data_start_row 0 acts as 2", {{2, {{}, "一"}}, {3, {"Q2", "二"}}}, 0, {"1", "Q2"}},
        {"data_start_row 1 acts as 2", {{2, {{}, "一"}}, {3, {"Q2", "二"}}}, 1, {"1", "Q2"}},
        {"negative data_start_row acts as 2", {{2, {{}, "一"}}}, -5, {"1"}},
        {"data_start_row beyond the data", {{2, {"Q1", "一"}}}, 100, {}},
        {"empty rows between cards use no ordinal",
         {{2, {{}, "一"}}, {10, {{}, "二"}}, {11, {"Q3", "三"}}, {30, {{}, "四"}}},
         2,
         {"1", "2", "Q3", "4"}},
        {"header only", {}, 2, {}},
    };
    for (const auto& c : cases) {
        const fs::path p = one_sheet(c.rows);
        EXPECT_EQ(numbers_of(load_cards(p, "S", c.data_start_row)), c.want_numbers) << c.name;
    }
}

TEST_F(WorkbookTest, HeaderRowIsNeverACard) {
    // Built with book() because one_sheet() would add a row 1 of its own. The header is filled
    // like a valid question, so only its position can keep it from becoming a card.
    const fs::path p = book({{"S", {{1, {"Q0", "見出しの問題", "答"}}, {2, {"Q1", "問"}}}}});
    for (int start : {0, 1, 2}) {
        EXPECT_THAT(questions_of(load_cards(p, "S", start)), ElementsAre("問")) << start;
    }
}

TEST_F(WorkbookTest, CellTextByType) {
    // Number cells come out without a decimal part, 12.0 as "12", while text cells keep their
    // leading zeros and lose only outer blanks: " 0012 " gives "0012", not "12".
    const fs::path p = one_sheet({
        {2, {12.0, "問一", 12.0}},
        {3, {"007", "問二", "007"}},
        {4, {" 0012 ", 3.0, -40.0}},
    });
    const CardList cards = load_cards(p, "S");
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0]->question_no, "12");
    EXPECT_EQ(cards[0]->answer, "12");
    EXPECT_EQ(cards[1]->question_no, "007");
    EXPECT_EQ(cards[1]->answer, "007");
    EXPECT_EQ(cards[2]->question_no, "0012");
    EXPECT_EQ(cards[2]->question, "3");
    EXPECT_EQ(cards[2]->answer, "-40");
}

TEST_F(WorkbookTest, FullCardAndSourceSheet) {
    const fs::path p = book({
        {"日本史",
         {{1,
           {"番号", "問題", "解答", "問題画像", "解答画像", "解説", "語呂", "科目", "タグ",
            "キーワード"}},
          {2,
           {"Q001", " 鎌倉幕府を開いたのは誰か ", "源頼朝", "images/q.png", "images/a.png",
            "1192年説と1185年説がある", "いい国つくろう", "日本史", "中世、 鎌倉,幕府,,",
            "征夷大将軍"}}}},
    });
    const CardList cards = load_cards(p, "日本史");
    ASSERT_EQ(cards.size(), 1u);
    const Card& c = *cards[0];
    EXPECT_EQ(c.question_no, "Q001");
    EXPECT_EQ(c.question, "鎌倉幕府を開いたのは誰か");
    EXPECT_EQ(c.answer, "源頼朝");
    EXPECT_EQ(c.question_image_path, "images/q.png");
    EXPECT_EQ(c.answer_image_path, "images/a.png");
    EXPECT_EQ(c.explanation, "1192年説と1185年説がある");
    EXPECT_EQ(c.mnemonic, "いい国つくろう");
    EXPECT_EQ(c.subject, "日本史");
    EXPECT_THAT(c.tags, ElementsAre("中世", "鎌倉", "幕府"));
    EXPECT_THAT(c.keywords, ElementsAre("征夷大将軍"));
    // The loader fills in the sheet name; extract_question_row alone leaves it empty.
    EXPECT_EQ(c.source_sheet, "日本史");
}

TEST_F(WorkbookTest, EachLoadMakesNewRecords) {
    const fs::path p = one_sheet({{2, {"Q1", "問"}}});
    const CardList a = load_cards(p, "S");
    const CardList b = load_cards(p, "S");
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // Both lists are still alive here, so different addresses mean different objects and not
    // memory used again.
    EXPECT_NE(a[0].get(), b[0].get());
}

// A card holds its deck's text: shared strings, number cells, ordinals and
// list items stay readable after the list and the workbook file are gone.
TEST_F(WorkbookTest, ACardOutlivesItsListAndTheFile) {
    const fs::path p = book({{"S",
                              {{1, {"番号", "問題", "解答"}},
                               {2, {12.0, " 問一 ", "答", {}, {}, {}, {}, {}, "甲、乙"}},
                               {3, {{}, "問二", 3.5, {}, {}, {}, {}, {}, {}, "鍵, 錠"}}}}});
    CardPtr first;
    CardPtr second;
    {
        // The inner scope destroys the list before the file is removed, leaving `first` and
        // `second` as the test's only hold on the cards.
        CardList cards = load_cards(p, "S");
        ASSERT_EQ(cards.size(), 2u);
        first = cards[0];
        second = cards[1];
    }
    fs::remove(p);
    EXPECT_EQ(first->question_no, "12");
    EXPECT_EQ(first->question, "問一");
    EXPECT_THAT(first->tags, ElementsAre("甲", "乙"));
    EXPECT_EQ(second->question_no, "2");
    EXPECT_EQ(second->answer, "3.5");
    EXPECT_THAT(second->keywords, ElementsAre("鍵", "錠"));
    EXPECT_EQ(second->source_sheet, "S");
}

TEST_F(WorkbookTest, LoadFailures) {
    const fs::path p = book({{"Sheet1", {{2, {"Q1", "問"}}}}, {"基礎", {}}});
    // Returning a marker when nothing is thrown makes an unexpected success show up as a message
    // mismatch. Only rz::Error is caught; another exception type fails the test on its own.
    const auto message_of = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const rz::Error& e) {
            return e.what();
        }
        return "(no error)";
    };
    // Sheet names are exact: case, blanks and the sheet key play no part.
    for (const std::string name : {"sheet1", " Sheet1", "Sheet1 ", "2", "", "基礎 "}) {
        EXPECT_EQ(message_of([&] { load_cards(p, name); }),
                  "Worksheet named '" + name + "' not found");
    }
    EXPECT_EQ(load_cards(p, "Sheet1").size(), 1u);
    // A sheet that exists but has no rows, not even a header, gives an empty list and no error.
    EXPECT_THAT(load_cards(p, "基礎"), IsEmpty());

    // A missing workbook is named by its absolute path, also when given relative.
    const fs::path missing = dir_.path() / "sub" / ".." / "missing.xlsx";
    // "sub" is never created, yet the expected message has no "sub/..": the path is normalised
    // before it is shown.
    EXPECT_EQ(message_of([&] { load_cards(missing, "Sheet1"); }),
              "Excelファイルが見つかりません: " + fileio::path_text(dir_.path() / "missing.xlsx"));
    const fs::path relative = fs::path("no_such_dir_rz") / fileio::path_from_text("欠落.xlsx");
    EXPECT_EQ(message_of([&] { load_cards(relative, "Sheet1"); }),
              "Excelファイルが見つかりません: " + fileio::path_text(fs::current_path() / relative));
}

TEST_F(WorkbookTest, ReaderErrorsPassThrough) {
    const fs::path bad = dir_.path() / "broken.xlsx";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is read.
    std::ofstream(bad) << "this is not a zip archive";
    try {
        load_cards(bad, "Sheet1");
        FAIL() << "no error";
    } catch (const rz::Error& e) {
        const std::string msg = e.what();
        EXPECT_FALSE(msg.empty());
        // The file exists, so the error has to come from the reader. These two searches make sure
        // it is not reported as a missing sheet or a missing workbook.
        EXPECT_EQ(msg.find("Worksheet named"), std::string::npos) << msg;
        EXPECT_EQ(msg.find("見つかりません: "), std::string::npos) << msg;
    }
    // The listing and the resolution degrade instead of failing.
    EXPECT_THAT(list_question_sheets(bad), IsEmpty());
    EXPECT_EQ(resolve_sheet_name(bad, std::nullopt), "sheet0");
    EXPECT_EQ(resolve_sheet_name(bad, " 基礎 "), " 基礎 ");
    // Start-up says it could not read the list, rather than that it is empty.
    const StartSheets start = resolve_start_sheets(bad, std::nullopt);
    EXPECT_EQ(start.sheet, "sheet0");
    // nullopt means the list could not be read; an empty vector would mean a workbook without
    // question sheets.
    EXPECT_EQ(start.question_sheets, std::nullopt);
}

// ---------------------------------------------------------- sheet listing

TEST_F(WorkbookTest, ListQuestionSheets) {
    struct Case {
        const char* name;
        std::vector<std::string> sheets;
        std::optional<std::string> log_sheet;  // absent: the parameter's fallback
        std::vector<std::string> want;
    };
    // A configured log sheet replaces the fallback, so with "ログ" given 回答シート is listed as an
    // ordinary sheet. Log sheets are matched by key, ignoring case and blanks, whereas data sheets
    // are known by the full-width ＜データ＞: a plain "データ" or half-width brackets stay in the list.
    const std::vector<Case> cases = {
        {"data and answer-log sheets left out",
         {"＜データ＞マスタ", "基礎", "回答シート"},
         std::nullopt,
         {"基礎"}},
        {"configured log sheet left out instead",
         {"＜データ＞マスタ", "基礎", "回答シート", "ログ"},
         "ログ",
         {"基礎", "回答シート"}},
        {"log sheet matched by key",
         {"基礎", "回答 シート", "応用"},
         std::nullopt,
         {"基礎", "応用"}},
        {"key ignores case and ideographic space",
         {"Sheet1", "Log Book"},
         "log\u3000BOOK",
         {"Sheet1"}},
        {"names come back trimmed, in workbook order",
         {"応用", " 基礎 ", "＜データ＞", "データ"},
         std::nullopt,
         {"応用", "基礎", "データ"}},
        {"half-width brackets are no data sheet", {"<データ>表"}, std::nullopt, {"<データ>表"}},
    };
    int i = 0;
    for (const auto& c : cases) {
        std::vector<SheetRows> specs;
        for (const auto& s : c.sheets) specs.push_back({s, {}});
        const fs::path p = book(specs, "list" + std::to_string(i++) + ".xlsx");
        // The one-argument call is needed to exercise the default log sheet name, which passing a
        // value would bypass.
        const auto got =
            c.log_sheet ? list_question_sheets(p, *c.log_sheet) : list_question_sheets(p);
        EXPECT_EQ(got, c.want) << c.name;
    }
    EXPECT_THAT(list_question_sheets(dir_.path() / "missing.xlsx"), IsEmpty());
}

// ------------------------------------------------------- sheet resolution

TEST_F(WorkbookTest, ResolveSheetName) {
    struct Case {
        std::vector<std::string> sheets;
        std::optional<std::string> arg;
        std::string want;
    };
    const std::vector<std::string> ab = {"甲", "乙"};
    // An absent or blank argument and "sheet0" in either case mean the first sheet, and digits are
    // a position counted from 0. Position wins over name: with sheets "1" and "2", the argument
    // "1" gives "2". An argument that matches nothing comes back untouched, blanks included, as
    // with "丙 ". Data and answer-log sheets count as positions here although the listing leaves
    // them out.
    const std::vector<Case> cases = {
        {ab, std::nullopt, "甲"},
        {ab, "", "甲"},
        {ab, " \u3000", "甲"},
        {ab, "sheet0", "甲"},
        {ab, "SHEET0", "甲"},
        {ab, " Sheet0 ", "甲"},
        {ab, "0", "甲"},
        {ab, "1", "乙"},
        {ab, " 1 ", "乙"},
        {ab, "１", "乙"},  // full-width digits are digits
        {ab, "5", "5"},
        {ab, "-1", "-1"},
        {ab, "+1", "+1"},
        {ab, "99999999999999999999999", "99999999999999999999999"},
        {ab, "乙", "乙"},
        {ab, " 乙 ", "乙"},
        {ab, "丙 ", "丙 "},
        {{"Sheet1", "Sheet2"}, "sheet2", "sheet2"},  // names are case-sensitive
        {{"1", "2"}, "1", "2"},
        {{"1", "2"}, "2", "2"},
        {{"基礎", "応用"}, "2", "2"},
        {{"＜データ＞マスタ", "基礎"}, std::nullopt, "＜データ＞マスタ"},
        {{"＜データ＞マスタ", "基礎"}, "sheet0", "＜データ＞マスタ"},
        {{"基礎", "回答シート"}, "1", "回答シート"},
    };
    int i = 0;
    for (const auto& c : cases) {
        std::vector<SheetRows> specs;
        for (const auto& s : c.sheets) specs.push_back({s, {}});
        const fs::path p = book(specs, "resolve" + std::to_string(i++) + ".xlsx");
        const auto got =
            c.arg ? resolve_sheet_name(p, *c.arg) : resolve_sheet_name(p, std::nullopt);
        // The brackets tell an empty argument from an absent one in the failure text.
        EXPECT_EQ(got, c.want) << "arg: " << (c.arg ? "[" + *c.arg + "]" : "(absent)");
    }
}

TEST_F(WorkbookTest, ResolveThenLoadDigitSheets) {
    // "2" is beyond the last position, so it comes back and loads by name.
    const fs::path digits =
        book({{"1", {{2, {"Q1", "一の問"}}}}, {"2", {{2, {"Q1", "二の問"}}}}}, "digits.xlsx");
    const std::string sheet = resolve_sheet_name(digits, "2");
    EXPECT_THAT(questions_of(load_cards(digits, sheet)), ElementsAre("二の問"));

    // The same argument without a sheet of that name: resolution still returns "2" without
    // complaint, and the error appears only when the sheet is loaded.
    const fs::path named = book({{"基礎", {{2, {"Q1", "問"}}}}, {"応用", {}}}, "named.xlsx");
    const std::string unresolved = resolve_sheet_name(named, "2");
    try {
        load_cards(named, unresolved);
        FAIL() << "no error";
    } catch (const rz::Error& e) {
        EXPECT_STREQ(e.what(), "Worksheet named '2' not found");
    }
}

TEST_F(WorkbookTest, ResolveCountsHiddenSheets) {
    // The hidden sheet holds position 0, so it is also the default, and the first visible sheet is
    // reached with "1".
    const fs::path p = book({{"隠し", {}, true}, {"表", {}}});
    EXPECT_EQ(resolve_sheet_name(p, std::nullopt), "隠し");
    EXPECT_EQ(resolve_sheet_name(p, "1"), "表");
}

TEST_F(WorkbookTest, ResolveWithoutWorkbook) {
    const fs::path missing = dir_.path() / "missing.xlsx";
    EXPECT_EQ(resolve_sheet_name(missing, std::nullopt), "sheet0");
    EXPECT_EQ(resolve_sheet_name(missing, " 基礎 "), " 基礎 ");
    // Without a workbook only an absent argument becomes "sheet0". An empty one comes back empty,
    // although with a workbook both mean the first sheet.
    EXPECT_EQ(resolve_sheet_name(missing, ""), "");
}

TEST(SheetKey, DelegatesToTheTextRule) {
    EXPECT_EQ(sheet_key(std::nullopt), "");
    EXPECT_EQ(sheet_key("回答 シート"), sheet_key("回答シート"));
    EXPECT_EQ(sheet_key(" Sheet\u30001 "), "sheet1");
}

}  // namespace
}  // namespace rz::workbook
