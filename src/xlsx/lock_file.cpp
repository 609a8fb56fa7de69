#include "xlsx/lock_file.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "fileio/fileio.h"
#include "text/text.h"

namespace rz::xlsx {

namespace fs = std::filesystem;

namespace {

// Who holds a lock file: LibreOffice writes "name,user,host,time,profile;"
// (the name as set in its user data, else the login); the other program
// writes a length byte and the name in its 8-bit code page, padded, then the
// length and the name again in UTF-16.
std::string lock_owner(const fs::path& lock, bool libreoffice) {
    std::ifstream in(lock, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    data.resize(std::min<std::size_t>(data.size(), 4096));
    if (libreoffice) {
        std::vector<std::string> fields(1);
        for (std::size_t i = 0; i < data.size(); ++i) {
            const char c = data[i];
            if (c == '\\' && i + 1 < data.size()) {
                fields.back().push_back(data[++i]);
            } else if (c == ',') {
                fields.emplace_back();
            } else if (c == ';') {
                break;
            } else {
                fields.back().push_back(c);
            }
        }
        for (std::size_t i = 0; i < std::min<std::size_t>(fields.size(), 2); ++i) {
            const std::string name = text::trim(fields[i]);
            if (!name.empty() && text::is_valid_utf8(name)) return name;
        }
        return {};
    }
    // The UTF-16 copy: its length at byte 55 (then the text from 57) in the
    // other program's sheet files, at byte 54 (text from 56) in its documents.
    for (const std::size_t at : {std::size_t{55}, std::size_t{54}}) {
        if (data.size() < at + 2) continue;
        const std::size_t len = static_cast<unsigned char>(data[at]);
        if (len == 0 || len > 52 || data[at + 1] != 0) continue;
        std::u32string name;
        for (std::size_t i = 0; i < len && at + 3 + 2 * i < data.size(); ++i) {
            const char32_t u = static_cast<unsigned char>(data[at + 2 + 2 * i]) |
                               (static_cast<unsigned char>(data[at + 3 + 2 * i]) << 8);
            if (u < 0x20 || (u >= 0xD800 && u <= 0xDFFF)) break;
            name.push_back(u);
        }
        if (name.size() == len) return text::trim(text::to_utf8(name));
    }
    if (!data.empty()) {
        const std::size_t len = static_cast<unsigned char>(data[0]);
        if (len > 0 && len < data.size()) {
            const std::string name = data.substr(1, len);
            if (text::is_valid_utf8(name)) return text::trim(name);
        }
    }
    return {};
}

}  // namespace

std::optional<LockFile> find_lock_file(const fs::path& workbook) {
    // Through UTF-8: a narrow path is the ANSI code page on Windows.
    const std::string name = fileio::path_text(workbook.filename());
    for (const auto& [lock, libreoffice] :
         {std::pair{workbook.parent_path() / fileio::path_from_text(".~lock." + name + "#"), true},
          std::pair{workbook.parent_path() / fileio::path_from_text("~$" + name), false}}) {
        std::error_code ec;
        if (!fs::exists(lock, ec)) continue;
        return LockFile{lock, lock_owner(lock, libreoffice)};
    }
    return std::nullopt;
}

}  // namespace rz::xlsx
