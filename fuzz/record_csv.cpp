// The comma-separated dialect of the bookmark and last-position files: any
// input parses, written rows read back unchanged, and the two record parsers
// survive a save and reload.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/csv.h"
#include "records/last_position.h"
#include "records/shiori.h"
#include "text/text.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

std::size_t count(std::string_view s, std::string_view part) {
    std::size_t n = 0;
    for (std::size_t at = s.find(part); at != s.npos; at = s.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace rz::records;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::vector<CsvRow> rows = parse_csv(input);
    std::string written;
    for (const CsvRow& row : rows) append_csv_row(written, row);
    check(parse_csv(written) == rows);

    // The files themselves are only parsed when they are valid UTF-8.
    if (!rz::text::is_valid_utf8(input)) return 0;

    ShioriData shiori = parse_shiori(input);
    ShioriData shiori_back = parse_shiori(serialize_shiori(shiori, CurrentRecord{"/p", "s", 0}));
    if (shiori.current) check(shiori_back.current == shiori.current);
    // A key is split at its first "||" on writing, so one whose workbook path
    // holds or ends with "|" is split elsewhere; every other key comes back
    // with its positions.
    for (const auto& [key, positions] : shiori.bookmarks) {
        if (count(key, "||") != 1 || key.find("|||") != key.npos || positions.empty()) continue;
        const std::vector<int>* back = shiori_back.bookmarks.find(key);
        check(back && *back == positions);
    }

    LastPositionData last = parse_last_positions(input);
    check(parse_last_positions(serialize_last_positions(last)).records == last.records);
    return 0;
}
