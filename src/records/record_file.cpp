/*
 * Turns any read failure into a flag on the result, and uses that flag at the next save to move
 * the unreadable file away before new content is written.
 */
#include "records/record_file.h"

#include <system_error>

#include "diag/diag.h"
#include "text/text.h"

namespace rz::records {

RecordText read_record_text(const std::filesystem::path& file) {
    try {
        RecordText out;
        out.content = fileio::read_file(file);
        if (out.content && !text::is_valid_utf8(*out.content))
            return RecordText{std::nullopt, true};
        return out;
    } catch (...) {
        diag::swallowed(diag::Layer::records, "reading a record file");
        return RecordText{std::nullopt, true};
    }
}

void replace_record_file(const std::filesystem::path& file, std::string content, bool& load_failed,
                         std::string_view label, const fileio::ContentWriter& write) {
    if (load_failed) {
        std::error_code ec;
        // A failed set-aside matters only while the file still exists; if it has vanished there is
        // nothing to lose and the save goes on.
        if (!fileio::set_aside(file) && std::filesystem::exists(file, ec))
            throw Error("読み込めなかった" + std::string(label) +
                        "を退避できないため、保存しませんでした。\n" + fileio::path_text(file));
        load_failed = false;
    }
    write(file, std::move(content));
}

}  // namespace rz::records
