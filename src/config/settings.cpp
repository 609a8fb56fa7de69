/*
 * Loads the settings file into a Settings, creating it when missing and completing it when it has
 * no [app] section, and rewrites single sections on request. Loading goes from bytes to checked
 * UTF-8 text, to an IniDocument, to typed values, and last resolves the workbook path. Its read
 * and write failures are swallowed, so it goes on with whatever text it holds, while an update
 * lets them reach the caller. Both drop a leading byte-order mark before checking the text.
 */
#include "config/settings.h"

#include <array>
#include <limits>
#include <system_error>

#include "config/ini.h"
#include "diag/diag.h"
#include "fileio/fileio.h"
#include "text/text.h"

namespace rz::config {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Keys that read_settings knows but that are not listed here, such as desired_retention, get their
// default from the Settings struct instead.
constexpr std::array<std::string_view, 10> kDefaultApp = {
    "[app]",
    "app_title=暗記カード",
    "EXCEL_PATH=RodevEzore.xlsx",
    "initial_sheet=sheet0",
    "wrong_sheet=回答シート",
    "data_start_row_default=2",
    "wrong_start_row=3",
    "wrong_only=false",
    "worst_first=false",
    "all_subjects=false",
};

constexpr std::array<std::string_view, 8> kDefaultUi = {
    "[ui]",           "auto_ratio=0.90", "min_width=820",  "min_height=620",
    "max_width=2200", "max_height=1400", "thumb_size=400", "zoom_max=1200",
};

template <std::size_t N>
void append_lines(std::string& out, const std::array<std::string_view, N>& lines) {
    for (auto line : lines) {
        out += line;
        out += kLineEnd;
    }
}

std::string_view without_bom(std::string_view s) {
    if (s.starts_with(kBom)) s.remove_prefix(kBom.size());
    return s;
}

// The file's own text with the default [app] section appended, and the
// default [ui] section after it when the file has none. Appending (rather
// than inserting at the top) cannot change how the existing lines read.
std::string with_default_sections(std::string_view original, bool has_ui) {
    // A blank text has nothing worth keeping. Returning here also keeps out.back() below from
    // being called on an empty string.
    if (text::is_blank(original)) return default_settings_text();
    std::string out(original);
    // The first line end closes an unfinished last line and the second leaves an empty one: a text
    // ending in "min_width=900" gets its line end, an empty line, then "[app]".
    if (out.back() != '\n' && out.back() != '\r') out += kLineEnd;
    out += kLineEnd;
    append_lines(out, kDefaultApp);
    // A second [ui] would be merged into the user's, where the last value of a repeated key wins:
    // their min_width=900 would turn into 820.
    if (!has_ui) {
        out += kLineEnd;
        append_lines(out, kDefaultUi);
    }
    return out;
}

// Writes the settings file; a failure (read-only program directory, full disk)
// only means the file stays as it is.
void try_write(const fs::path& path, std::string_view data, fileio::FileSystem& files) {
    try {
        fileio::atomic_write(path, data, fileio::Durability::atomic, files);
    } catch (const std::exception&) {
        diag::swallowed(diag::Layer::config, "writing the settings file");
    }
}

fs::path directory_form(const fs::path& dir) {
    return fileio::absolute_normal(dir);
}

}  // namespace

std::string default_settings_text() {
    std::string out;
    append_lines(out, kDefaultApp);
    out += kLineEnd;
    append_lines(out, kDefaultUi);
    return out;
}

Settings read_settings(const IniDocument& doc) {
    Settings s;
    // A default-built Settings supplies the fallbacks, so a key missing from the file ends up with
    // the value the struct itself starts with.
    const Settings d;
    s.app_title = doc.get_text("app", "app_title", d.app_title);
    s.EXCEL_PATH = doc.get_text("app", "EXCEL_PATH", d.EXCEL_PATH);
    s.initial_sheet = doc.get_text("app", "initial_sheet", d.initial_sheet);
    s.wrong_sheet = doc.get_text("app", "wrong_sheet", d.wrong_sheet);
    s.data_start_row_default =
        doc.get_int("app", "data_start_row_default", d.data_start_row_default);
    s.wrong_start_row = doc.get_int("app", "wrong_start_row", d.wrong_start_row);
    s.wrong_only = doc.get_bool("app", "wrong_only", d.wrong_only);
    s.worst_first = doc.get_bool("app", "worst_first", d.worst_first);
    s.all_subjects = doc.get_bool("app", "all_subjects", d.all_subjects);
    const double retention = doc.get_float("app", "desired_retention", d.desired_retention);
    // Both ends are excluded: 0.85 is taken, while 0, 1 or 90 leave the default that `s` was built
    // with.
    if (retention > 0 && retention < 1) s.desired_retention = retention;
    // A value out of range gives the fallback, not the nearest bound: day_starts_at_hour=24 reads
    // as the default, not as 23.
    const auto int_within = [&doc](std::string_view key, int fallback, int low, int high) {
        const int v = doc.get_int("app", key, fallback);
        return v >= low && v <= high ? v : fallback;
    };
    s.maximum_interval_days = int_within("maximum_interval_days", d.maximum_interval_days, 1,
                                         std::numeric_limits<int>::max());
    s.day_starts_at_hour = int_within("day_starts_at_hour", d.day_starts_at_hour, 0, 23);
    s.new_cards_per_day =
        int_within("new_cards_per_day", d.new_cards_per_day, 0, std::numeric_limits<int>::max());

    UiSettings& u = s.ui;
    const UiSettings& du = d.ui;
    u.window_width = doc.get_int("ui", "window_width", du.window_width);
    u.window_height = doc.get_int("ui", "window_height", du.window_height);
    u.start_maximized = doc.get_bool("ui", "start_maximized", du.start_maximized);
    u.auto_ratio = doc.get_float("ui", "auto_ratio", du.auto_ratio);
    u.min_width = doc.get_int("ui", "min_width", du.min_width);
    u.min_height = doc.get_int("ui", "min_height", du.min_height);
    u.max_width = doc.get_int("ui", "max_width", du.max_width);
    u.max_height = doc.get_int("ui", "max_height", du.max_height);
    u.thumb_size = doc.get_int("ui", "thumb_size", du.thumb_size);
    u.zoom_max = doc.get_int("ui", "zoom_max", du.zoom_max);
    // The button labels fall back also when present but empty.
    u.reverse_label_normal = doc.get_text("ui", "reverse_label_normal", "");
    if (u.reverse_label_normal.empty()) u.reverse_label_normal = du.reverse_label_normal;
    u.reverse_label_reversed = doc.get_text("ui", "reverse_label_reversed", "");
    if (u.reverse_label_reversed.empty()) u.reverse_label_reversed = du.reverse_label_reversed;
    return s;
}

// An absolute path comes back as its own text, whether or not the file exists. A relative one is
// joined to each base in turn and the first existing candidate wins, so the order of `bases`
// decides when several directories hold a file of that name.
std::string resolve_workbook_path(std::string_view excel_path, const fs::path& ini_dir,
                                  const fs::path& program_dir,
                                  const std::optional<fs::path>& working_dir) {
    fs::path rel = fileio::path_from_text(excel_path);
    if (rel.is_absolute()) return std::string(excel_path);

    std::vector<fs::path> bases = {ini_dir, program_dir, program_dir.parent_path()};
    std::error_code ec;
    if (working_dir) {
        // A working directory given by the caller replaces the process's own. If the process's
        // cannot be determined, it is left out and the other three bases still count.
        bases.push_back(*working_dir);
    } else if (fs::path cwd = fs::current_path(ec); !ec) {
        bases.push_back(cwd);
    }
    for (const auto& base : bases) {
        fs::path candidate = base / rel;
        // The error_code form does not throw, so a candidate that cannot be examined is passed
        // over like a missing one.
        if (fs::exists(candidate, ec)) return fileio::path_text(candidate);
    }
    // With no match the result still is a full path, beside the settings file, though nothing was
    // found there. The missing workbook is not reported here.
    return fileio::path_text(bases.front() / rel);
}

Settings load_settings(const fs::path& program_dir, const profile::Profile& profile,
                       const std::optional<fs::path>& working_dir, fileio::FileSystem& files) {
    // Made absolute first, so that the ini_path stored below does not depend on the working
    // directory at the time it is used.
    const fs::path dir = directory_form(program_dir);
    const fs::path ini = dir / fileio::path_from_text(profile::ini_file_name(profile));

    std::string text;
    try {
        if (auto content = fileio::read_file(ini)) {
            text = std::string(without_bom(*content));
            if (!text::is_valid_utf8(text)) {
                // Not ours to repair: keep the user's bytes under another name,
                // and only then put the default text in its place.
                text = default_settings_text();
                // When the file cannot be set aside it stays untouched, and this run goes by the
                // default text in memory.
                if (fileio::set_aside(ini)) try_write(ini, text, files);
            }
        } else {
            text = default_settings_text();
            try_write(ini, text, files);
        }
    } catch (const std::exception&) {
        diag::swallowed(diag::Layer::config, "reading the settings file");
        // Unreadable (permissions, a directory in the way): leave it alone.
        text = default_settings_text();
    }

    IniDocument doc = IniDocument::parse(text);
    // The default text has an [app] section, so after an unreadable or non-UTF-8 file this branch
    // is not taken and cannot write over it. Section names are compared exactly: a file with only
    // "[App]" gets an "[app]" section appended.
    if (!doc.has_section("app")) {
        text = with_default_sections(text, doc.has_section("ui"));
        try_write(ini, text, files);
        // Parsed again, because `doc` still describes the text without the appended sections. This
        // holds even if the write failed.
        doc = IniDocument::parse(text);
    }

    Settings s = read_settings(doc);
    s.ini_path = fileio::path_text(ini);
    // From here on EXCEL_PATH is the resolved path, no longer the text written in the file.
    s.EXCEL_PATH = resolve_workbook_path(s.EXCEL_PATH, ini.parent_path(), dir, working_dir);
    return s;
}

// Reads the file afresh, changes the given keys of one section and writes the whole document back.
// Other sections keep their values, but comments are lost and keys become lower case. Both
// refusals come before the write, so a throw from them leaves the new values unwritten.
void update_settings_file(const fs::path& ini_path, std::string_view section,
                          const std::vector<std::pair<std::string, std::string>>& values,
                          fileio::FileSystem& files) {
    auto content = fileio::read_file(ini_path);
    // The view points into `content`, which must outlive it. A missing file counts as empty text,
    // so the update creates it with just this section.
    std::string_view text = content ? without_bom(*content) : std::string_view();
    if (!text::is_valid_utf8(text))
        throw Error("設定ファイルが UTF-8 ではないため書き換えません: " +
                    fileio::path_text(ini_path));
    IniDocument doc = IniDocument::parse(text);
    // Setting aside is tried only when skipped lines or overridden duplicates would vanish in the
    // rewrite; lost comments alone do not call for it.
    if (content && doc.rewrite_loses_content() && !fileio::set_aside(ini_path))
        throw Error("設定ファイルを退避できないため書き換えません: " + fileio::path_text(ini_path));
    // Adding the section first means it gets written even when `values` is empty.
    doc.add_section(section);
    for (const auto& [key, value] : values) doc.set(section, key, value);
    fileio::atomic_write(ini_path, doc.write(), fileio::Durability::atomic, files);
}

}  // namespace rz::config
