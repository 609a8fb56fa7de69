// The answer log's table logic without files: reading every accepted layout,
// upserting a verdict, and what a write puts into the sheet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "log_sheet_double.h"
#include "workbook/answer_log.h"

namespace rz::workbook {
namespace {

using testing::date;
using testing::MemorySheet;
using testing::number;
using testing::show;
using testing::style_only;
using testing::styled;
using testing::text;

// A fixed time, so expected stamps can be written out and don't depend on the clock.
constexpr std::string_view kNow = "2025-04-01 12:00:00";

// Reading takes two steps: the raw table is taken from the cells, then verdicts, keys and counts
// are brought to their standard form. The tests check the result of both together.
WrongTable read(const MemorySheet& s, int start = WRONG_START_ROW) {
    return _normalize_wrong_df(read_raw_wrong_table(s, start));
}

// The ten fields of a record as the texts a reader would show.
std::vector<std::string> texts(const WrongRecord& r) {
    // Drops kind and style, so 12 as a number and as a text look the same here. Tests that care
    // about the difference compare cells with show or check the kind.
    return {r.source_sheet,
            r.question_no,
            r.judge,
            r.question.text,
            r.answer.text,
            r.subject.text,
            std::to_string(r.mistakes),
            std::to_string(r.consecutive_ok),
            r.last_miss.text,
            r.last_ok.text};
}
using Texts = std::vector<std::string>;

// Keys in row 1, default titles in row 2 and no records; tests add theirs from row 3 on.
MemorySheet current_layout() {
    MemorySheet s;
    s.keys({WRONG_COLUMNS.begin(), WRONG_COLUMNS.end()});
    std::vector<LogCell> titles;
    for (auto t : WRONG_TITLES_JA) titles.push_back(text(std::string(t)));
    s.row(2, titles);
    return s;
}

// Covers each combination of dates: both, a miss alone, a correct answer alone, two equal ones,
// and none.
TEST(AnswerLogRead, OlderLayoutWithoutJudgeInfersVerdictsFromTheDates) {
    MemorySheet s;
    // judge, subject and consecutive_ok are missing, so verdicts are inferred, subjects are empty
    // and streaks are 0.
    s.keys({"source_sheet", "no", "question", "answer", "mistakes", "last_miss", "last_ok"});
    s.row(2, {text("シート"), text("番号")});  // titles, never a record
    // The correct answer of March is later than the miss of February, which gives ○. The number 12
    // is read as the text "12".
    s.row(3, {text("基礎"), number("12"), text("問"), text("答"), number("2"),
              text("2025-02-01 09:00:00"), text("2025-03-01 10:00:00")});
    s.row(4, {text("基礎"), text("13"), {}, {}, number("1"), text("2025-02-01 09:00:00")});
    s.row(5, {text("基礎"), text("14"), {}, {}, {}, {}, text("2025-02-01 09:00:00")});
    s.row(6, {text("基礎"),
              text("15"),
              {},
              {},
              {},
              text(" 2025-03-01 10:00:00 "),
              text("2025-03-01 10:00:00")});  // equal after trimming: ○
    // Without dates nothing can be inferred and the verdict stays empty.
    s.row(7, {text("基礎"), text("16")});
    const WrongTable t = read(s);
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(texts(t[0]), (Texts{"基礎", "12", "○", "問", "答", "", "2", "0",
                                  "2025-02-01 09:00:00", "2025-03-01 10:00:00"}));
    EXPECT_EQ(t[1].judge, "×");
    EXPECT_EQ(t[2].judge, "○");
    EXPECT_EQ(t[3].judge, "○");
    EXPECT_EQ(t[4].judge, "");
}

// Inference is decided for the whole column, not row by row: a value in one row switches it off
// for the others too.
TEST(AnswerLogRead, JudgeColumnDecidesWhetherToInfer) {
    struct Case {
        const char* what;
        std::vector<LogCell> judges;  // one per row; rows have last_ok only
        std::vector<std::string> expected;
    };
    // Every row has a last_ok date and no last_miss, so an inferred verdict is ○ and an empty one
    // shows that nothing was inferred.
    const Case cases[] = {
        {"empty in every row: inferred", {{}, {}}, {"○", "○"}},
        {"one blank cell counts as a value: no inference", {{}, text("  ")}, {"", ""}},
        {"spellings of ○", {text("〇"), text("o"), text("O"), text(" ○ ")}, {"○", "○", "○", "○"}},
        {"spellings of ×",
         {text("x"), text("X"), text("✕"), text("✖"), text("×")},
         {"×", "×", "×", "×", "×"}},
        {"anything else stays as read", {text("OK"), text("oo"), number("1")}, {"OK", "oo", "1"}},
    };
    for (const Case& c : cases) {
        MemorySheet s = current_layout();
        for (std::size_t i = 0; i < c.judges.size(); ++i) {
            // The position in the list is the column: the verdict goes to C, and the date to J.
            s.row(static_cast<std::uint32_t>(3 + i), {text("基礎"),
                                                      text(std::to_string(i)),
                                                      c.judges[i],
                                                      {},
                                                      {},
                                                      {},
                                                      {},
                                                      {},
                                                      {},
                                                      text("2025-01-01 00:00:00")});
        }
        const WrongTable t = read(s);
        std::vector<std::string> got;
        for (const auto& r : t) got.push_back(r.judge);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(AnswerLogRead, KeysByExactTextLeftmostWinsOthersIgnored) {
    MemorySheet s;
    // Judge and "judge " are no keys; the second source_sheet and the `no`
    // next to a real question_no are ignored; X is an extra column.
    s.keys(
        {"Judge", "source_sheet", "judge ", "question_no", "no", "source_sheet", "X", "mistakes"});
    // B gives the sheet, trimmed to 基礎, D the number 12, and H the count 2. The 99 under `no` and
    // the second sheet name must not win.
    s.row(3, {text("○"), text(" 基礎 "), text("×"), number("12"), text("99"), text("右"),
              text("extra"), text("2.0")});
    const WrongTable t = read(s);
    ASSERT_EQ(t.size(), 1u);
    // The verdict is empty although ○ and × stand in the row, because neither heading is exactly
    // "judge". There are no dates to infer one from.
    EXPECT_EQ(texts(t[0]), (Texts{"基礎", "12", "", "", "", "", "2", "0", "", ""}));
}

// A count never fails to read: whatever isn't a usable number gives 0.
TEST(AnswerLogRead, CountsTruncateNumbersAndTextsElseZero) {
    struct Case {
        LogCell cell;
        std::int64_t expected;
    };
    // Fractions are cut towards zero, so -3.7 gives -3 and not -4. A text must be a number as a
    // whole, so 2回 gives 0. 1E+300 is held at 2^53, the point up to which a double represents each
    // whole number exactly. A date gives 0 and not its serial number.
    const Case cases[] = {
        {{}, 0},
        {text("   "), 0},
        {number("3.7"), 3},
        {number("-3.7"), -3},
        {text("2.0"), 2},
        {text(" 2 "), 2},
        {text("２"), 2},  // full-width digits are whole-number text
        {text("1_0"), 10},
        {text("1e2"), 100},
        {text("abc"), 0},
        {text("2回"), 0},
        {text("inf"), 0},
        {number("1E+300"), std::int64_t{1} << 53},  // kept exact as a cell number
        {date("2025-01-01", "45658"), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(read_count(c.cell), c.expected) << c.cell.text;
}

TEST(AnswerLogRead, RowsFromTheStartRowToTheLastRowHoldingAValue) {
    MemorySheet s = current_layout();
    s.row(3, {text("基礎"), text("1")});
    s.row(4, {text("基礎"), text("2")});
    s.row(5, {text("基礎"), text("3")});
    s.row(6, {style_only(4), style_only(4)});  // emptied by the user, formats left: a record
    // The value lies beyond J, outside the ten fields, but it still makes row 7 the last row with
    // a value, so rows 6 and 7 both become empty records.
    s.row(7, {{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, text("only in L")});
    s.row(8, {style_only(4)});  // trailing formats only: no record
    s.row(9, {style_only(4)});

    // Rows 3 to 7. The formatted rows 8 and 9 lie below the last value and don't count.
    EXPECT_EQ(read(s).size(), 5u);
    // From row 5 on there is one filled record, then the two empty ones.
    const WrongTable from5 = read(s, 5);
    ASSERT_EQ(from5.size(), 3u);
    EXPECT_EQ(from5[0].question_no, "3");
    EXPECT_EQ(texts(from5[1]), (Texts{"", "", "", "", "", "", "0", "0", "", ""}));
    // Below 2 reads from row 2: the title row becomes a record.
    for (int start : {2, 1, 0, -5}) {
        // Start rows below 2 are raised to 2, so row 1 is never read as a record: the title row
        // plus five records makes six.
        const WrongTable t = read(s, start);
        ASSERT_EQ(t.size(), 6u) << start;
        EXPECT_EQ(t[0].source_sheet, "シート名");
    }
    // No records is a normal state, with headings or without.
    EXPECT_TRUE(read(current_layout()).empty());
    EXPECT_TRUE(read(MemorySheet{}).empty());
}

TEST(AnswerLogRead, FieldsLeftAsReadKeepKindAndStyle) {
    MemorySheet s = current_layout();
    // The second argument is the stored serial number; .375 of a day is the 09:00 in the text. The
    // third is the style.
    const LogCell when = date("2025-02-01 09:00:00", "45689.375", 7);
    s.row(3, {text("基礎"),
              text("1"),
              text("○"),
              styled(number("42"), 3),
              text(" 答 "),
              text("=科目"),
              {},
              {},
              when,
              {}});
    const WrongTable t = read(s);
    ASSERT_EQ(t.size(), 1u);
    // show includes kind and style, so this fails if 42 became a text or lost its format.
    EXPECT_EQ(show(t[0].question), show(styled(number("42"), 3)));
    EXPECT_EQ(t[0].answer.text, " 答 ");  // not trimmed
    // Text starting with "=" is kept as text.
    EXPECT_EQ(t[0].subject.text, "=科目");
    EXPECT_EQ(show(t[0].last_miss), show(when));
}

// Follows one record through correct, wrong and correct again, checking the counts and dates after
// each step.
TEST(AnswerLogUpsert, VerdictSequenceOfOneCard) {
    WrongTable t;
    // The keys are trimmed before they are stored, which is why the later calls with plain keys
    // find this record. The result is the record's index.
    EXPECT_EQ(upsert_record(t, " 基礎 ", " 12 ", "問", "答", "科目", true, "2025-01-01 10:00:00"),
              0u);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(texts(t[0]),
              (Texts{"基礎", "12", "○", "問", "答", "科目", "0", "1", "", "2025-01-01 10:00:00"}));
    // The miss sets mistakes to 1 and the streak to 0, and last_ok keeps the earlier date. The
    // empty subject replaces 科目 instead of leaving it.
    upsert_record(t, "基礎", "12", "問2", "答2", "", false, "2025-01-02 10:00:00");
    EXPECT_EQ(texts(t[0]), (Texts{"基礎", "12", "×", "問2", "答2", "", "1", "0",
                                  "2025-01-02 10:00:00", "2025-01-01 10:00:00"}));
    // An empty argument is stored as an empty cell, not as a text of no characters.
    EXPECT_EQ(t[0].subject.kind, xlsx::CellKind::empty);
    // The streak starts again at 1, while the mistake and its date stay.
    upsert_record(t, "基礎", "12", "問2", "答2", "", true, "2025-01-03 10:00:00");
    EXPECT_EQ(texts(t[0]), (Texts{"基礎", "12", "○", "問2", "答2", "", "1", "1",
                                  "2025-01-02 10:00:00", "2025-01-03 10:00:00"}));

    // A record whose first verdict is wrong: one mistake, no streak and no last_ok.
    WrongTable w;
    upsert_record(w, "基礎", "1", "問", "答", "", false, kNow);
    EXPECT_EQ(texts(w[0]),
              (Texts{"基礎", "1", "×", "問", "答", "", "1", "0", std::string(kNow), ""}));
}

// Sheet names match without regard to blanks and letter case, but question numbers must be the
// same text.
TEST(AnswerLogUpsert, FindsBySheetKeyAndExactNumber) {
    WrongTable t(4);
    t[0].source_sheet = "基礎 演習";
    t[0].question_no = "1";
    t[1].source_sheet = "BASIC";
    t[1].question_no = "1";
    t[2].source_sheet = "基礎";
    t[2].question_no = "012";
    t[3].source_sheet = "基礎";
    t[3].question_no = "12";
    t[3].mistakes = 4;
    t[3].consecutive_ok = 2;

    // Finds "基礎 演習" although the stored name has a blank in it.
    EXPECT_EQ(upsert_record(t, "基礎演習", "1", "", "", "", true, kNow), 0u);
    EXPECT_EQ(t[0].source_sheet, "基礎演習");  // rewritten as the sheet's own name
    EXPECT_EQ(upsert_record(t, "Basic", "1", "", "", "", true, kNow), 1u);
    EXPECT_EQ(t[1].source_sheet, "Basic");
    // Index 2 holds 012 under the same sheet and is passed over, so the search goes on to 12 at
    // index 3.
    EXPECT_EQ(upsert_record(t, "基礎", "12", "", "", "", true, kNow), 3u);  // not 012
    // Adds to the stored streak, 2 to 3, and leaves the mistakes alone.
    EXPECT_EQ(t[3].consecutive_ok, 3);
    EXPECT_EQ(t[3].mistakes, 4);
    // No record has this number, so one is added and its index is the old size, 4.
    EXPECT_EQ(upsert_record(t, "基礎", "2", "", "", "", true, kNow), 4u);  // appended
    EXPECT_EQ(t.size(), 5u);
}

TEST(AnswerLogUpsert, EmptyKeysFailAndLeaveTheTable) {
    WrongTable t;
    try {
        // A half-width and an ideographic space: blank after trimming, so there is no usable key.
        upsert_record(t, " 　", "1", "", "", "", true, kNow);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "source_sheet が空です（保存できません）");
    }
    try {
        // A tab counts as blank too.
        upsert_record(t, "基礎", "\t", "", "", "", true, kNow);
        FAIL();
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "question_no が空です（保存できません）");
    }
    // The keys are checked before a record is added, so a failure leaves no half-filled row.
    EXPECT_TRUE(t.empty());
}

// Reads the older layout and writes the table back into the same sheet, so new columns land on
// cells that held other fields.
TEST(AnswerLogWrite, OlderLayoutBecomesTheCurrentOne) {
    MemorySheet s;
    s.keys(
        {"source_sheet", "no", "question", "answer", "mistakes", "last_miss", "last_ok", "memo"});
    // Old titles; C2 stands where judge goes, H2 over the old `memo` column.
    s.row(2, {text("元シート"), text("番号"), text("問題文"), text("答え"), text("誤答"),
              text("誤答日"), text("正答日"), text("メモ欄")});
    // The x under memo has style 9 and stands in H3, where the streak goes next.
    s.row(3, {text("基礎"), number("12"), text("問"), text("答"), text("2"),
              text("2025-02-01 09:00:00"), text("2025-03-01 10:00:00"), styled(text("x"), 9)});
    // Row 4 is left out, so the table gets an empty record between two filled ones.
    s.row(5, {text("基礎"), text("13"), {}, {}, {}, text("2025-02-01 09:00:00")});

    const WrongTable t = read(s);
    // Rows 3, 4 and 5, the gap included.
    ASSERT_EQ(t.size(), 3u);
    write_wrong_table(s, t, WRONG_TITLE_ROW, WRONG_START_ROW);

    for (std::uint32_t c = 0; c < 10; ++c) EXPECT_EQ(s.at(1, c), WRONG_COLUMNS[c]);
    EXPECT_EQ(s.at(1, 10), "");  // nothing beyond J is added
    // Titles follow their keys; a key the old row lacked takes the old title
    // at its new position (judge: C2), else the default.
    EXPECT_EQ((Texts{s.at(2, 0), s.at(2, 1), s.at(2, 2), s.at(2, 3), s.at(2, 4), s.at(2, 5),
                     s.at(2, 6), s.at(2, 7), s.at(2, 8), s.at(2, 9)}),
              (Texts{"元シート", "番号", "問題文", "問題文", "答え", "誤答日", "誤答", "メモ欄",
                     "誤答日", "正答日"}));
    // ○ is inferred from the two dates and stored. The missing subject is empty, and the streak
    // starts at 0.
    const Texts row3{s.at(3, 0), s.at(3, 1), s.at(3, 2), s.at(3, 3), s.at(3, 4),
                     s.at(3, 5), s.at(3, 6), s.at(3, 7), s.at(3, 8), s.at(3, 9)};
    EXPECT_EQ(row3, (Texts{"基礎", "12", "○", "問", "答", "", "2", "0", "2025-02-01 09:00:00",
                           "2025-03-01 10:00:00"}));
    // Question numbers are always written as text, also where the sheet held a number.
    EXPECT_EQ(s.cell(3, 1).kind, xlsx::CellKind::text);    // 12 written back as text
    EXPECT_EQ(s.cell(3, 6).kind, xlsx::CellKind::number);  // counts as numbers
    EXPECT_EQ(s.cell(3, 7).kind, xlsx::CellKind::number);
    // The emptied row stays a record: empty but for the two counts.
    EXPECT_EQ(s.at(4, 0), "");
    // The two zero counts are the one trace the write leaves in the gap.
    EXPECT_EQ(s.at(4, 6), "0");
    EXPECT_EQ(s.at(4, 7), "0");
    // This row has a miss date alone.
    EXPECT_EQ(s.at(5, 2), "×");
    // A value in the old extra column (now H, then I...) is gone, its format stays.
    EXPECT_EQ(show(s.cell(3, 7)), show(styled(number("0"), 9)));
    // Column K, beyond the ten fields, gets no cell.
    EXPECT_FALSE(s.cells.count({3, 10}));
    EXPECT_EQ(s.cell(2, 7).text, "メモ欄");
}

// The table handed over is shorter than the sheet, so the write must also empty the rows left over
// and the cells beyond J.
TEST(AnswerLogWrite, ClearsValuesNotFormatsBeyondTheRecords) {
    MemorySheet s = current_layout();
    // The last value is in M3, outside the ten fields, and has style 5.
    s.row(3, {text("基礎"),
              text("1"),
              text("○"),
              {},
              {},
              {},
              number("0"),
              number("1"),
              {},
              text(std::string(kNow)),
              {},
              {},
              styled(text("user"), 5)});
    // A4 has a format and B4 has none, to show the difference in what clearing leaves.
    s.row(4, {styled(text("stale"), 6), text("2")});
    LogCell formula = number("3");
    formula.has_formula = true;
    s.row(5, {{}, formula, style_only(8)});
    WrongTable t = read(s);
    t.resize(1);  // as write_wrong_sheet may be handed a shorter table
    write_wrong_table(s, t, WRONG_TITLE_ROW, WRONG_START_ROW);
    // The value is gone and the format stays. A cell without a format is removed altogether, as
    // the checks on B4 and B5 show.
    EXPECT_EQ(show(s.cell(3, 12)), show(style_only(5)));
    EXPECT_EQ(show(s.cell(4, 0)), show(style_only(6)));
    EXPECT_FALSE(s.cells.count({4, 1}));
    EXPECT_FALSE(s.cells.count({5, 1}));  // the formula is gone with its value
    EXPECT_EQ(show(s.cell(5, 2)), show(style_only(8)));
}

// Titles, numbers and dates of the user pass through three rounds of reading and writing, while
// another record is changed each time.
TEST(AnswerLogWrite, UserTitlesAndValuesAsReadSurviveRepeatedSaves) {
    MemorySheet s = current_layout();
    s.row(2, {{}, {}, {}, styled(text("問題文"), 2), text("  ")});  // E2 blank: default title
    const LogCell typed_number = styled(number("42"), 3);
    const LogCell typed_date = date("2025-02-01 09:00:00", "45689.375", 7);
    s.row(3, {text("基礎"),
              text("1"),
              text("×"),
              typed_number,
              {},
              {},
              number("1"),
              number("0"),
              typed_date,
              {}});
    // The verdicts are correct, wrong, correct. The first round adds the record in row 4 and the
    // next two find it again, so it ends with one mistake and a streak of 1.
    for (int i = 0; i < 3; ++i) {
        WrongTable t = read(s);
        upsert_record(t, "基礎", "2", "=1+1", "答", "", i % 2 == 0, kNow);
        write_wrong_table(s, t, WRONG_TITLE_ROW, WRONG_START_ROW);
    }
    EXPECT_EQ(show(s.cell(2, 3)), show(styled(text("問題文"), 2)));
    // The title cell held just blanks, so it was filled with the default.
    EXPECT_EQ(s.at(2, 4), "正解");
    EXPECT_EQ(show(s.cell(3, 3)), show(typed_number));
    EXPECT_EQ(show(s.cell(3, 8)), show(typed_date));
    EXPECT_EQ(show(s.cell(4, 3)), show(text("=1+1")));  // a text, never a formula
    EXPECT_EQ(s.at(4, 2), "○");                         // correct, wrong, correct
    EXPECT_EQ(s.at(4, 6), "1");
    EXPECT_EQ(s.at(4, 7), "1");

    // Writing what was just read touches nothing.
    s.writes = 0;
    write_wrong_table(s, read(s), WRONG_TITLE_ROW, WRONG_START_ROW);
    // The write compares before it sets a cell, so an unchanged table costs no writes.
    EXPECT_EQ(s.writes, 0);
}

// A write is refused only where rows it would replace stand under a row 1
// that names none of the log's keys.
TEST(AnswerLogWrite, RowsUnderAKeyRowTheLogDoesNotKnowAreRefused) {
    // Has a formula but neither text nor kind. It still counts as something a save would destroy.
    LogCell formula;
    formula.has_formula = true;
    // One known key anywhere in row 1 is enough to accept the sheet, also the older `no`. Keys are
    // compared exactly, so " source_sheet" and "Judge" don't count. Rows above the start row
    // aren't replaced and so never cause a refusal.
    const struct {
        const char* what;
        std::vector<std::string> keys;
        std::uint32_t row;  // 0: no row below the title row
        LogCell value;
        int start;
        bool refused;
    } cases[] = {
        {"empty sheet", {}, 0, {}, WRONG_START_ROW, false},
        {"title row only", {}, 2, text("問題文"), WRONG_START_ROW, false},
        {"emptied key row", {}, 3, text("基礎"), WRONG_START_ROW, true},
        {"a formula without a value", {}, 7, formula, WRONG_START_ROW, true},
        {"formatting only", {}, 3, style_only(4), WRONG_START_ROW, false},
        {"keys with blanks or another case", {" source_sheet", "Judge"}, 3, text("x"), 3, true},
        {"older key no", {"", "no"}, 3, text("12"), WRONG_START_ROW, false},
        {"one key of ten", {"", "", "", "", "", "", "", "", "", "last_ok"}, 3, text("x"), 3, false},
        {"rows above the records", {}, 4, text("note"), 5, false},
        {"records from row 2", {}, 2, text("基礎"), 2, true},
    };
    for (const auto& c : cases) {
        MemorySheet s;
        s.keys(c.keys);
        // One value in column B stands for all records of the case.
        if (c.row != 0) s.cells[{c.row, 1}] = c.value;
        const auto before = s.cells;
        bool refused = false;
        try {
            // Called directly, without a write, so the outcome rests on this check alone.
            check_key_row(s, "ログ", c.start);
        } catch (const Error& e) {
            refused = true;
            // The message must name the sheet, so the user knows where to restore the keys.
            EXPECT_TRUE(std::string(e.what()).starts_with("回答シート「ログ」の1行目に項目名"))
                << e.what();
        }
        EXPECT_EQ(refused, c.refused) << c.what;
        // The check may only look: neither a refusal nor an approval changes the sheet.
        EXPECT_EQ(s.writes, 0) << c.what;
        EXPECT_EQ(s.cells.size(), before.size()) << c.what;
    }
}

// A start row below 2 is treated as 2, so records can take the place of the titles but not of the
// keys.
TEST(AnswerLogWrite, StartRowsBelowThreeNeverTouchRowOneWithRecords) {
    for (int start : {2, 1, 0, -3}) {
        MemorySheet s = current_layout();
        WrongTable t;
        upsert_record(t, "基礎", "1", "問", "答", "", true, kNow);
        write_wrong_table(s, t, WRONG_TITLE_ROW, start);
        EXPECT_EQ(s.at(1, 0), "source_sheet") << start;
        EXPECT_EQ(s.at(2, 0), "基礎") << start;  // no title row: the first record takes row 2
        // One record was written, so nothing stands below row 2.
        EXPECT_EQ(s.at(3, 0), "") << start;
        // Reading with the same start row finds the record again. Writer and reader must adjust
        // the row alike.
        ASSERT_EQ(read(s, start).size(), 1u);
    }
    // With the records from row 5, rows 3 and 4 are neither read nor written.
    MemorySheet s = current_layout();
    s.row(3, {text("user note")});
    WrongTable t;
    upsert_record(t, "基礎", "1", "問", "答", "", true, kNow);
    write_wrong_table(s, t, WRONG_TITLE_ROW, 5);
    // The note lies between the titles and the start row, an area that belongs to the user.
    EXPECT_EQ(s.at(3, 0), "user note");
    EXPECT_EQ(s.at(5, 0), "基礎");
    EXPECT_EQ(read(s, 5).size(), 1u);
}

// Every cell of the sheet in one text, for comparing two sheets whole.
std::string dump(const MemorySheet& s) {
    // Cells holding nothing but a format are listed as well, so a lost or added format makes two
    // sheets differ.
    std::string out;
    for (const auto& [rc, v] : s.cells) {
        out += std::to_string(rc.first) + "," + std::to_string(rc.second) + "=" + show(v) + "\n";
    }
    return out;
}

// The in-place upsert gives exactly what the whole-table path gives, and it
// declines every sheet where the whole path would change more than the
// record's own row.
TEST(AnswerLogUpsert, InPlaceGivesWhatTheWholeTableGivesOrDeclines) {
    // The answer has a style and the last miss is a true date, so an upsert that lost a format or
    // a kind would show in the comparison.
    const auto record = [](std::string src, std::string no, std::string judge, LogCell mistakes,
                           LogCell ok) -> std::vector<LogCell> {
        return {text(std::move(src)),
                text(std::move(no)),
                judge.empty() ? LogCell{} : text(std::move(judge)),
                text("問題" + no),
                styled(text("解答"), 4),
                {},
                std::move(mistakes),
                std::move(ok),
                date("2025/2/1", "45689"),
                {}};
    };
    // The third record has no verdict. That is fine while other rows have one, since verdicts are
    // inferred just when the whole column is empty.
    const auto book = [&] {
        MemorySheet s = current_layout();
        s.row(3, record("問題集", "1", "×", number("1"), number("0")));
        s.row(4, record("問題集", "2", "○", number("0"), number("2")));
        s.row(5, record("別表", "1", "", number("0"), number("0")));
        return s;
    };
    // Each case changes its own copy, so no change leaks into the next.
    const auto with = [&](auto change) {
        MemorySheet s = book();
        change(s);
        return s;
    };
    LogCell formula = text("式の値");
    formula.has_formula = true;
    LogCell empty_formula;
    empty_formula.has_formula = true;
    struct Case {
        const char* name;
        MemorySheet sheet;
        std::string source, no;
        bool in_place;
    };
    // The declined cases have one thing in common: a whole-table save would also alter cells
    // outside the target row, or the key is empty. The formatted row 9 doesn't matter, as it holds
    // no value to clear.
    const std::vector<Case> cases = {
        {"an existing record", book(), "問題集", "2", true},
        {"a new record", book(), "問題集", "9", true},
        {"the key spelled with spaces", book(), " 問題集 ", " 1 ", true},
        {"the first of two equal keys", with([&](MemorySheet& s) {
             // Rows 4 and 6 now have the same key, and row 4 is the one to be updated on both
             // paths.
             s.row(6, record("問題集", "2", "×", number("5"), number("0")));
         }),
         "問題集", "2", true},
        {"records only, no title row", with([](MemorySheet& s) {
             // Takes away the title in D2, which both paths then have to treat alike.
             s.cells.erase({2, 3});
         }),
         "問題集", "1", true},
        {"keys only", current_layout(), "問題集", "1", true},
        {"rows of formatting below the records",
         with([](MemorySheet& s) { s.row(9, {style_only(3)}); }), "問題集", "1", true},
        {"a key stored with spaces", with([](MemorySheet& s) { s.row(4, {text("問題集 ")}); }),
         "問題集", "1", false},
        {"a number as a key", with([](MemorySheet& s) {
             // A whole-table save would write this number back as text.
             s.row(4, {{}, number("2")});
         }),
         "問題集", "1", false},
        {"a count stored as text", with([](MemorySheet& s) {
             s.row(4, {{}, {}, {}, {}, {}, {}, text("3")});
         }),
         "問題集", "1", false},
        {"a count with a fraction", with([](MemorySheet& s) {
             // A whole-table save would cut this to 2.
             s.row(4, {{}, {}, {}, {}, {}, {}, number("2.5")});
         }),
         "問題集", "1", false},
        {"a verdict in another spelling", with([](MemorySheet& s) {
             s.row(4, {{}, {}, text("o")});
         }),
         "問題集", "1", false},
        {"no verdict in any row", with([](MemorySheet& s) {
             // Row 5 has no verdict to begin with, so now the whole column is empty. Reading would
             // infer verdicts from the dates and a save would store them in other rows.
             s.cells.erase({3, 2});
             s.cells.erase({4, 2});
         }),
         "問題集", "1", false},
        {"a formula in a field left as read", with([&](MemorySheet& s) {
             s.row(4, {{}, {}, {}, {}, {}, formula});
         }),
         "問題集", "1", false},
        {"an empty row among the records", with([&](MemorySheet& s) {
             // Row 6 is left empty between records, and a whole-table save would write two zero
             // counts into it.
             s.row(7, record("問題集", "7", "○", number("0"), number("1")));
         }),
         "問題集", "1", false},
        {"a value beyond J", with([](MemorySheet& s) {
             // Column K lies beyond the fields, where a whole-table save clears values.
             s.row(4, {{}, {}, {}, {}, {}, {}, {}, {}, {}, {}, text("memo")});
         }),
         "問題集", "1", false},
        {"a formula without a value below the records", with([&](MemorySheet& s) {
             // Without a value it doesn't count as a record, but a whole-table save would still
             // clear it.
             s.cells[{8, 1}] = empty_formula;
         }),
         "問題集", "1", false},
        {"an older layout", with([](MemorySheet& s) {
             // The older key would have to be rewritten as question_no in row 1.
             s.row(1, {{}, text("no")});
         }),
         "問題集", "1", false},
        {"an empty key", book(), "問題集", " ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both verdicts, since they change different counts and dates.
        for (const bool ok : {true, false}) {
            MemorySheet whole = c.sheet;
            MemorySheet fast = c.sheet;
            const bool done = upsert_in_place(fast, c.source, c.no, "新しい問題", "新しい解答",
                                              "民法", ok, kNow, WRONG_TITLE_ROW, WRONG_START_ROW);
            EXPECT_EQ(done, c.in_place);
            if (!done) {
                // The decision must come before the first write. A caller can then fall back to
                // the whole-table path on an untouched sheet.
                EXPECT_EQ(fast.writes, 0);
                continue;
            }
            WrongTable t = read(whole);
            upsert_record(t, c.source, c.no, "新しい問題", "新しい解答", "民法", ok, kNow);
            write_wrong_table(whole, t, WRONG_TITLE_ROW, WRONG_START_ROW);
            // Whole sheets are compared, not just the record's row, so a stray change anywhere is
            // caught.
            EXPECT_EQ(dump(fast), dump(whole));
        }
    }
}

}  // namespace
}  // namespace rz::workbook
