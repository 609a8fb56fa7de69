#include "records/csv.h"

#include <gtest/gtest.h>

namespace rz::records {
namespace {

using Rows = std::vector<CsvRow>;

TEST(CsvParse, Table) {
    struct Case {
        std::string input;
        Rows rows;
    };
    const Case cases[] = {
        {"", {}},
        {"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
        {"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
        {"a,b\rc,d\r", {{"a", "b"}, {"c", "d"}}},
        // An empty line is a row without fields; a line of commas has empty fields.
        {"a\r\n\r\n\n,,\n", {{"a"}, {}, {}, {"", "", ""}}},
        {"a,", {{"a", ""}}},
        {"\"x,y\",z", {{"x,y", "z"}}},
        {"\"say \"\"hi\"\"\",2", {{"say \"hi\"", "2"}}},
        // Line ends inside quotes belong to the field, as they are.
        {"\"l1\r\nl2\rl3\nl4\",x\r\nnext", {{"l1\r\nl2\rl3\nl4", "x"}, {"next"}}},
        {"\"\"", {{""}}},
        // A quote inside a bare field is ordinary; text after a closing quote is kept.
        {"ab\"c,d", {{"ab\"c", "d"}}},
        {"\"ab\"cd,e", {{"abcd", "e"}}},
        {" \"a\" ,b", {{" \"a\" ", "b"}}},
        // Unterminated quote: the rest of the input.
        {"\"open,\r\nrest", {{"open,\r\nrest"}}},
        // A byte-order mark is data.
        {"\xEF\xBB\xBF"
         "CURRENT,p",
         {{"\xEF\xBB\xBF"
           "CURRENT",
           "p"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_csv(c.input), c.rows) << c.input;
}

TEST(CsvWrite, QuotesOnlyWhereNeeded) {
    std::string out;
    append_csv_row(out, {"plain", "", " blank ends ", "a,b", "q\"q", "cr\rx", "lf\nx"});
    EXPECT_EQ(out, "plain,, blank ends ,\"a,b\",\"q\"\"q\",\"cr\rx\",\"lf\nx\"\r\n");
}

TEST(CsvWrite, RoundTripsAwkwardRows) {
    const Rows rows = {
        {"第1章,基礎", "\"", "a\r\nb", "", "  ",
         "\xEF\xBB\xBF"
         "x"},
        {""},  // one empty field must not come back as an empty row
        {},
        {"", ""},
        {"last"},
    };
    std::string out;
    for (const CsvRow& row : rows) append_csv_row(out, row);
    EXPECT_EQ(parse_csv(out), rows);
}

}  // namespace
}  // namespace rz::records
