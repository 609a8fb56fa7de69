/*
 * Turns paths into UTF-8 text and back, replaces files whole, moves unreadable ones aside and
 * words failures for the user. Both writers end in atomic_write, which refuses a read-only target
 * and leaves the actual replacement to replace_file. Its refusal is a WriteError, whose short
 * reason failure_reason later hands back without the path. set_aside reports failure by returning
 * nullopt and works on the system's file system, whereas atomic_write takes the one it is given.
 */
#include "fileio/fileio.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "fileio/replace.h"

namespace rz::fileio {

namespace {

std::string errno_text(int err) {
    return std::generic_category().message(err);
}

}  // namespace

// Never the narrow forms: on Windows they are the ANSI code page.
std::string path_text(const fs::path& p) {
    const std::u8string text = p.u8string();
    return std::string(text.begin(), text.end());
}

fs::path path_from_text(std::string_view utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

fs::path absolute_normal(const fs::path& p) {
    std::error_code ec;
    // If the working directory cannot be read, current_path(ec) is empty and a relative path stays
    // relative instead of throwing.
    fs::path abs = p.is_absolute() ? p : fs::current_path(ec) / p;
    // Purely textual: "/d/a/../b" becomes "/d/b" even when "a" is a symlink.
    fs::path n = abs.lexically_normal();
    // "a/b/" normalises to "a/b/"; drop the trailing separator so keys agree.
    if (n.has_relative_path() && !n.has_filename()) n = n.parent_path();
    return n;
}

void write_now(const fs::path& file, std::string content) {
    atomic_write(file, content);
}

ContentWriter writer_on(FileSystem& files) {
    return [&files](const fs::path& file, std::string content) {
        atomic_write(file, content, Durability::atomic, files);
    };
}

bool is_read_only(const fs::path& p) {
    return system_file_system().is_read_only(p);
}

std::string write_failure_reason(int error) {
    switch (error) {
        case ENOSPC:
#ifdef EDQUOT
        // An exhausted quota reads as a full disk; the guard is for platforms without this code.
        case EDQUOT:
#endif
            return "ディスクの空き容量が足りません";
        case EBUSY:
            // Windows: another program has the file open and does not share it.
            return "ほかのプログラムがファイルを使用中です";
        case EACCES:
        case EPERM:
        case EROFS:
            return "書き込みが許可されていません";
        default:
            return errno_text(error);
    }
}

std::string failure_reason(const std::exception& e) {
    // WriteError derives from Error, so it has to be tested first, or its full message with the
    // path would be returned.
    if (const auto* w = dynamic_cast<const WriteError*>(&e)) return w->reason();
    std::string_view what = e.what();
    if (dynamic_cast<const Error*>(&e)) {
        // It stands in parentheses after what could not be done.
        what = what.substr(0, what.find('\n'));
        // Removed by its length in bytes, as it takes three in UTF-8: "失敗。\n詳細" gives "失敗".
        if (what.ends_with("。")) what.remove_suffix(std::string_view("。").size());
    }
    return std::string(what);
}

void atomic_write(const fs::path& target, std::string_view data, Durability durability,
                  FileSystem& files) {
    // The rename would replace a file the user made read-only.
    if (files.is_read_only(target))
        throw WriteError("ファイルを書き込めません: " + path_text(target) + "（読み取り専用です）",
                         write_failure_reason(EACCES));
    ReplaceOptions options;
    options.durability = durability;
    replace_file(
        files, target, [&](const BlockSink& put) { put(data); }, options);
}

std::optional<fs::path> set_aside(const fs::path& p) {
    std::error_code ec;
    if (!fs::exists(p, ec) || is_read_only(p)) return std::nullopt;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &now);
#else
    localtime_r(&now, &tm);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    // The first try has no counter, later ones end in "-1" to "-999"; after that the file stays
    // where it is.
    for (int i = 0; i < 1000; ++i) {
        std::string suffix = ".unreadable-";
        suffix += stamp;
        if (i > 0) suffix.append("-").append(std::to_string(i));
        fs::path aside = p;
        aside += suffix;
        if (fs::exists(aside, ec)) continue;
        FileSystem& files = system_file_system();
        // With replace false, a file that appeared after the check above is kept and the next
        // counter is tried.
        const int err = files.rename(p, aside, false);
        if (err == EEXIST) continue;  // taken since it was looked at
        if (err != 0) return std::nullopt;
        files.sync_dir(p.parent_path());
        return aside;
    }
    return std::nullopt;
}

}  // namespace rz::fileio
