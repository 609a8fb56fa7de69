// How a package is taken as a workbook: under which entry a part stands,
// where the workbook part and its shared strings and styles are, and which
// sheets it lists, with the fallbacks for packages other programs write. The
// reader and the editor both go through here, so that the editor accepts
// every package the reader opens and sees the same sheets in it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/xml_scanner.h"

namespace rz::xlsx::detail {

// The entry a part stands under. Tried in order: the name as written, then
// with backslashes for slashes (some zip tools on Windows write
// "xl\workbook.xml"); each exactly before ignoring ASCII letter case.
// `find(name, ignore_case)` gives the index of an entry of that name, or a
// negative number; so does the result.
template <class Find>
long long locate_entry(std::string_view part, Find&& find) {
    if (part.empty()) return -1;
    std::string name(part);
    for (const bool windows : {false, true}) {
        if (windows) {
            if (name.find('/') == std::string::npos) break;
            for (char& c : name) {
                if (c == '/') c = '\\';
            }
        }
        for (const bool ignore_case : {false, true}) {
            const long long i = find(static_cast<const std::string&>(name), ignore_case);
            if (i >= 0) return i;
        }
    }
    return -1;
}

// The parts of one package, by part name (the lookup above is the source's).
class PartSource {
  public:
    virtual ~PartSource() = default;
    virtual bool has(std::string_view part) const = 0;
    // The part's bytes as stored; null when there is no such part. Failures
    // throw PackageError.
    virtual std::unique_ptr<ByteSource> open(std::string_view part) const = 0;
};

// Runs `body` over the XML of `source` (read through Utf8Source), then reads
// the rest of the part so that its checksum is verified. XML failures throw
// PackageError with `label` in front of the reason; a PackageError thrown by
// the source or the body passes as it is.
void scan_xml(std::unique_ptr<ByteSource> source, std::string_view label,
              const XmlScanner::Limits& limits, const std::function<void(XmlScanner&)>& body);

struct SheetEntry {
    std::string name;    // exactly as written
    std::string rel_id;  // empty when the sheet has none
    std::string part;    // empty when its relationship is missing
    // A worksheet the reader lists: it has a relationship id, and that
    // relationship is a worksheet's or missing (the sheet then fails when
    // read). Chart, dialog and macro sheets, and sheets without an id, are
    // not listed.
    bool listed = false;
};

struct BookStructure {
    std::string workbook_part;
    // Named by the package's relationships; empty when not named (or, for the
    // shared strings and styles, when there is no such part).
    std::string app_part;
    std::string shared_strings_part;
    std::string styles_part;
    // Every <sheet> of the workbook's sheet list that has a name, in order.
    std::vector<SheetEntry> sheets;
    bool date1904 = false;
};

// Reads the package relationships, the workbook part and its relationships.
// An unreadable or missing root relationships part leaves the workbook where
// it usually is (xl/workbook.xml); shared strings and styles without a
// relationship are looked for under their usual names. Throws PackageError
// with a Japanese reason (no file name) when the package is not a workbook.
BookStructure read_book_structure(const PartSource& parts, const XmlScanner::Limits& limits);

}  // namespace rz::xlsx::detail
