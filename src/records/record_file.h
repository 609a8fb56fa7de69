// Reading and replacing a record file beside the program, the rules every
// record file shares: it is UTF-8 text, a file that cannot be read is never
// silently replaced.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "fileio/fileio.h"

namespace rz::records {

struct RecordText {
    std::optional<std::string> content;  // the whole file; nullopt when missing or failed
    bool failed = false;                 // it exists but cannot be read or is not valid UTF-8
};

// Never throws.
RecordText read_record_text(const std::filesystem::path& file);

// The parsed content of a record file (`parse(text)` -> Data); a missing file
// gives empty Data, one that failed gives empty Data with load_failed set.
template <class Data, class Parse>
Data load_record_file(const std::filesystem::path& file, Parse parse) {
    RecordText text = read_record_text(file);
    Data data = text.content ? parse(*text.content) : Data{};
    data.load_failed = text.failed;
    return data;
}

// Hands `content` to `write`. When the file had failed to load (`load_failed`)
// it is set aside first and `load_failed` cleared; when that is not possible
// nothing is written and rz::Error says so, naming the file by `label`
// ("しおりファイル", ...).
void replace_record_file(const std::filesystem::path& file, std::string content, bool& load_failed,
                         std::string_view label, const fileio::ContentWriter& write);

}  // namespace rz::records
