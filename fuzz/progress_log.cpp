// Progress-log text: parsing, ordering, rewriting and the viewer text must
// never crash, and a rewrite must hold the new record under its number.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/progress_log.h"
#include "text/text.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace rz::records;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    std::vector<LogLine> lines = parse_progress_log(input);
    for (const LogLine& l : lines) {
        for (const std::string* f : {&l.timestamp, &l.question_no, &l.result, &l.digest})
            check(f->find_first_of("\t\r\n") == std::string::npos);
    }
    (void)sheet_log_map_from_text(input);
    (void)format_progress_log_from_text(input);

    // Sorting is stable, so sorting twice changes nothing.
    std::vector<LogLine> sorted = lines;
    sort_progress_log(sorted);
    std::vector<LogLine> again = sorted;
    sort_progress_log(again);
    check(again == sorted);
    check(sorted.size() == lines.size());

    // The file layer only rewrites valid UTF-8; use the first line's number as
    // the judged one.
    if (!rz::text::is_valid_utf8(input)) return 0;
    std::string no = lines.empty() ? "1" : rz::text::trim(lines.front().question_no);
    if (no.empty()) no = "1";
    const LogLine record{"2025-01-31 08:05:09", no, "OK", "digest"};
    std::string rewritten = upsert_progress_text(input, record);
    bool found = false;
    for (const LogLine& l : parse_progress_log(rewritten)) {
        if (l.question_no != record.question_no) continue;
        check(l == record);
        found = true;
    }
    check(found);
    return 0;
}
