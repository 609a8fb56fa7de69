// Packages other programs write that are odd but readable, text that is not
// well-formed UTF-8, long whole numbers, and tables whose memory must stay
// bounded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fileio/fileio.h"
#include "package_builder.h"
#include "xlsx/utf8_source.h"
#include "xlsx/xlsx.h"

namespace rz::xlsx {
namespace {

using namespace rz::xlsx::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds small packages in memory, as a MiniBook or through its builder so that single parts can
// be renamed or rewritten before zipping, then opens them with Workbook::open_memory and compares
// sheet names, cells or error text. The UTF-8 conversion is also driven directly, through a byte
// source that cuts its input into short pieces. The memory tests read one package twice, first
// under a tight limit and then through this function with the default limits, so a refusal can
// come from nothing but the limit.
Workbook open_mini(const MiniBook& m) {
    return Workbook::open_memory(m.zip(), "test.xlsx");
}

// A1 holds no text of its own but index 0 of the shared strings. Reading 問題 back therefore proves
// that the workbook, its relationships, the sheet and the string table were all found, which is
// what the odd packages below put to the test.
MiniBook one_cell_book() {
    MiniBook m;
    m.sheets = {{"S", R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"}};
    m.shared_strings = {"<t>問題</t>"};
    return m;
}

// Catches rz::Error and nothing else, so another exception escapes and fails the test. When f
// returns normally the placeholder text comes back, which holds none of the expected fragments, so
// the caller's check fails too.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const rz::Error& e) {
        return e.what();
    }
    return "(no error)";
}

// ------------------------------------------------------------ long integers

TEST(LongWholeNumbers, ReadAsExactlyTheirDigits) {
    MiniBook m;
    // A1 and B1 differ in the sixteenth digit: rounded to 15 digits both would become
    // 1234567890123460. C1 has 21 digits after its leading zeros, more than 64 bits can hold, and
    // must keep its sign while losing the zeros.
    m.sheets = {{"S", R"(<row r="1"><c r="A1"><v>1234567890123456</v></c>)"
                      R"(<c r="B1"><v>1234567890123457</v></c>)"
                      R"(<c r="C1"><v>-000123456789012345678901</v></c>)"
                      R"(<c r="D1"><v>12345678901234567.5</v></c>)"
                      R"(<c r="E1"><v>1.2345678901234567E+16</v></c></row>)"}};
    const auto rows = read_rows(open_mini(m), "S");
    // Fractions and exponents still go through the 15-digit form.
    EXPECT_THAT(rows[0].cells,
                ElementsAre("1234567890123456", "1234567890123457", "-123456789012345678901",
                            "12345678901234600", "12345678901234600"));
}

// --------------------------------------------------------- text not UTF-8

// Hands out its bytes `step` at a time, so conversions meet every boundary.
class Trickle final : public detail::ByteSource {
  public:
    Trickle(std::string bytes, std::size_t step) : bytes_(std::move(bytes)), step_(step) {}
    // Returns 0 once the bytes are used up, which the reading loop takes as the end. The step must
    // be at least 1, or the source would look empty from the start.
    std::size_t read(char* dst, std::size_t n) override {
        // pos_ grows by no more than what is left, so the subtraction cannot wrap below zero.
        const std::size_t k = std::min({n, step_, bytes_.size() - pos_});
        std::copy_n(bytes_.data() + pos_, k, dst);
        pos_ += k;
        return k;
    }

  private:
    std::string bytes_;
    std::size_t step_;
    std::size_t pos_ = 0;
};

// The step sets how the input is cut and read_size how the output is asked for, independently of
// each other. With a read_size of 1, one three-byte replacement character has to be spread over
// three reads.
std::string through_utf8(const std::string& in, std::size_t step, std::size_t read_size) {
    detail::Utf8Source src(std::make_unique<Trickle>(in, step));
    std::string out;
    std::vector<char> buf(read_size);
    // A read may fill less than the buffer, so just the bytes it reports are appended.
    for (std::size_t got; (got = src.read(buf.data(), buf.size())) != 0;)
        out.append(buf.data(), got);
    return out;
}

TEST(Utf8Source, ReplacesEachIllFormedSequenceAtAnyChunkBoundary) {
    const std::string fffd = "\xEF\xBF\xBD";
    // Each pair is input and expected output. A lead byte with the valid continuations after it
    // counts as one unit: E6 97 before x gives one replacement and x survives. A byte that cannot
    // follow its lead starts a new unit: A0 is out of range after ED, so ED, A0 and 80 give three.
    // The literals are split after \xFF because a hex escape would otherwise swallow the following
    // b as another digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<a>日本語</a>", "<a>日本語</a>"},
        {"a\xFF"
         "b",
         "a" + fffd + "b"},
        {"\xC0\xAF", fffd + fffd},  // overlong
        {"\xE0\x80\x80\xE1\x80\x80",
         fffd + fffd + fffd + "\xE1\x80\x80"},        // overlong, then the lowest E1
        {"\xED\xA0\x80x", fffd + fffd + fffd + "x"},  // surrogate
        {"\xE6\x97"
         "x",
         fffd + "x"},                                     // cut short: one replacement
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"end\xE6\x97", "end" + fffd},                    // cut by the end of the part
        {std::string(40, 'a') + "\x80" + "語", std::string(40, 'a') + fffd + "語"},
    };
    for (const auto& [in, want] : cases) {
        // The longest input has 44 bytes, so a step of 64 hands it over whole, while steps of 1
        // and 2 cut inside every three-byte character.
        for (std::size_t step : {1u, 2u, 3u, 5u, 64u}) {
            for (std::size_t read_size : {1u, 4u, 17u, 4096u}) {
                EXPECT_EQ(through_utf8(in, step, read_size), want)
                    << "[" << in << "] step " << step << " read " << read_size;
            }
        }
    }
}

TEST(Utf8Source, ConvertsUtf16WithOrWithoutAByteOrderMark) {
    // Encodes by hand so that both byte orders can be made on any machine. Without the mark, the
    // order can be told just from the text itself: the opening < is 3C 00 in one order and 00 3C
    // in the other.
    const auto utf16 = [](std::u16string_view s, bool big, bool bom) {
        std::string out = bom ? (big ? "\xFE\xFF" : "\xFF\xFE") : "";
        for (char16_t u : s) {
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            // The braces build a string of exactly two chars, so the zero byte of an ASCII
            // character is kept where a C string would end.
            out += big ? std::string{hi, lo} : std::string{lo, hi};
        }
        return out;
    };
    // 😀 takes a surrogate pair and must come out as one character. D800 is a high surrogate with
    // no partner, since x follows it, so it becomes a replacement character and x is kept.
    const std::u16string text = u"<?xml?><a>日本😀\xD800x</a>";
    const std::string want = "<?xml?><a>日本😀\xEF\xBF\xBDx</a>";
    for (bool big : {false, true}) {
        for (bool bom : {false, true}) {
            // The odd step of 3 splits two-byte units, and so surrogate pairs as well, between
            // reads.
            EXPECT_EQ(through_utf8(utf16(text, big, bom), 3, 7), want) << big << bom;
        }
    }
}

TEST(NotUtf8, BadBytesInNamesAndCellsBecomeReplacementCharacters) {
    MiniBook m;
    // C3 announces a two-byte character but the < of the closing tag follows. Just C3 is replaced
    // and the < stays, otherwise the tag would be lost and the sheet would no longer parse.
    m.sheets = {{"名\xFF",
                 "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                 "<c r=\"B1\" t=\"inlineStr\"><is><t>x\xC3</t></is></c></row>"}};
    // 82 and A0 are both continuation bytes without a lead, so each gives a replacement of its
    // own.
    m.shared_strings = {"<t>\x82\xA0問題</t>"};
    const auto book = open_mini(m);
    ASSERT_THAT(book.sheet_names(), ElementsAre("名\xEF\xBF\xBD"));
    // The sheet is looked up by the name the book reports, with the replacement character in it,
    // and not by the raw bytes stored in the package.
    const auto rows = read_rows(book, book.sheet_names()[0]);
    EXPECT_THAT(rows[0].cells, ElementsAre("\xEF\xBF\xBD\xEF\xBF\xBD問題", "x\xEF\xBF\xBD"));
}

// ------------------------------------------------------ bounded table memory

TEST(TableMemory, ManyTinySharedStringsAreRefusedBeyondTheBudget) {
    MiniBook m = one_cell_book();
    // String 0 keeps its text and 199,999 empty ones follow, so the cell's index stays valid for
    // the second read.
    m.shared_strings.resize(200000);  // <si></si>, a few bytes each
    Limits limits;
    // One MiB over 200,000 entries leaves about 5.2 bytes for each, less than a table of strings
    // can keep per entry.
    limits.max_table_bytes = std::size_t{1} << 20;
    const auto book = Workbook::open_memory(m.zip(), "tiny.xlsx", limits);
    // Opening stands outside error_of, so the refusal has to come while the rows are read: an
    // Error from open_memory would escape and fail the test.
    const std::string message = error_of([&] { book.for_each_row("S", 10, [](const Row&) {}); });
    EXPECT_THAT(message, HasSubstr("tiny.xlsx"));
    EXPECT_THAT(message, HasSubstr("共有文字列が多すぎます"));
    // Within the budget the same table reads.
    EXPECT_THAT(read_rows(open_mini(m), "S")[0].cells, ElementsAre("問題"));
}

TEST(TableMemory, TooManyCellFormatsAreRefused) {
    MiniBook m;
    m.sheets = {{"S", R"(<row r="1"><c r="A1" s="1"><v>45000</v></c></row>)"}};
    std::string xfs;
    // Fifty formats against a limit of 20. They name no number format, so with the default limits
    // 45000 reads as a plain number and not as a date.
    for (int i = 0; i < 50; ++i) xfs += "<xf/>";
    m.styles = "<styleSheet xmlns=\"" + std::string(kMainNs) + "\"><cellXfs>" + xfs +
               "</cellXfs></styleSheet>";
    Limits limits;
    limits.max_styles = 20;
    const auto book = Workbook::open_memory(m.zip(), "styles.xlsx", limits);
    EXPECT_THAT(error_of([&] { book.for_each_row("S", 10, [](const Row&) {}); }),
                HasSubstr("書式が多すぎます"));
    EXPECT_THAT(read_rows(open_mini(m), "S")[0].cells, ElementsAre("45000"));
}

// ------------------------------------------------- packages other tools make

TEST(OddPackages, EntryNamesWithBackslashes) {
    auto b = one_cell_book().builder();
    for (const std::string name : {"_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                   "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml"}) {
        // The content is copied out before the entry is removed, because part() gives access to
        // the string inside the builder.
        std::string content = b.part(name);
        b.remove(name);
        std::string windows = name;
        // Turns xl/_rels/workbook.xml.rels into xl\_rels\workbook.xml.rels. The entries with
        // slashes are gone by then, so a lookup has to match the two spellings.
        std::replace(windows.begin(), windows.end(), '/', '\\');
        b.put(windows, std::move(content));
    }
    const auto book = Workbook::open_memory(b.zip(), "win.xlsx");
    ASSERT_THAT(book.sheet_names(), ElementsAre("S"));
    EXPECT_THAT(read_rows(book, "S")[0].cells, ElementsAre("問題"));
}

TEST(OddPackages, UnreadableRootRelationshipsFallBackToTheUsualWorkbook) {
    auto b = one_cell_book().builder();
    // The tag is never finished, so this part cannot be parsed. The workbook's own relationships
    // stay intact, and just the step from the package root to xl/workbook.xml needs the fallback.
    b.put("_rels/.rels", "<Relationships><これは壊れています");
    const auto book = Workbook::open_memory(b.zip(), "rels.xlsx");
    EXPECT_THAT(read_rows(book, "S")[0].cells, ElementsAre("問題"));
}

TEST(OddPackages, SheetsWithoutARelationshipIdAreNotListed) {
    MiniBook m = one_cell_book();
    m.workbook_extra = "";
    auto b = m.builder();
    // A reference into the builder, so the insertion changes the part that is zipped afterwards.
    // One added sheet has an empty id and the other none at all, and neither can be tied to a
    // part.
    std::string& wb = b.part("xl/workbook.xml");
    const std::string sheets_end = "</sheets>";
    wb.insert(wb.find(sheets_end),
              R"(<sheet name="空" sheetId="7" r:id=""/><sheet name="無" sheetId="8"/>)");
    const auto book = Workbook::open_memory(b.zip(), "ids.xlsx");
    EXPECT_THAT(book.sheet_names(), ElementsAre("S"));
}

TEST(OddPackages, PartsInUtf16AreRead) {
    const auto to_utf16le = [](const std::string& utf8) {
        std::string out = "\xFF\xFE";
        // The parts here are ASCII apart from the text checked below.
        std::u16string u;
        for (std::size_t i = 0; i < utf8.size();) {
            // Made unsigned before the comparisons: where char is signed, bytes from 0x80 up would
            // be negative and pass as ASCII.
            const auto c = static_cast<unsigned char>(utf8[i]);
            char32_t cp;
            std::size_t len;
            if (c < 0x80) {
                cp = c, len = 1;
            } else if (c < 0xE0) {
                cp = c & 0x1F, len = 2;
            } else if (c < 0xF0) {
                cp = c & 0x0F, len = 3;
            } else {
                cp = c & 0x07, len = 4;
            }
            // Each continuation byte adds six bits. For 問, E5 95 8F, the lead gives 5, then 0x155,
            // then 0x554F. The input must be well-formed, as nothing here checks it.
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
            i += len;
            // One unit for each character, which holds for code points up to U+FFFF, and the two
            // parts converted here stay below that.
            u.push_back(static_cast<char16_t>(cp));
        }
        for (char16_t ch : u) {
            out.push_back(static_cast<char>(ch & 0xFF));
            out.push_back(static_cast<char>(ch >> 8));
        }
        return out;
    };
    auto b = one_cell_book().builder();
    // The sheet and the relationships stay as the builder wrote them, so the encoding has to be
    // settled for each part and not once for the package.
    for (const std::string name : {"xl/workbook.xml", "xl/sharedStrings.xml"}) {
        std::string& part = b.part(name);
        part = to_utf16le(part);
    }
    const auto book = Workbook::open_memory(b.zip(), "utf16.xlsx");
    ASSERT_THAT(book.sheet_names(), ElementsAre("S"));
    EXPECT_THAT(read_rows(book, "S")[0].cells, ElementsAre("問題"));
}

}  // namespace
}  // namespace rz::xlsx
