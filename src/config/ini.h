// The INI format of the settings file: a lenient reader that keeps sections and
// keys in the order read, typed readers with fallbacks, and the writer of the
// rewritten form (lower-case keys, " = ", an empty line after each section).
//
// Syntax as read:
//   - lines end in LF, CRLF or a lone CR; a leading UTF-8 byte-order mark is skipped;
//   - "[name]" starts a section; the name is kept exactly (case and blanks); a
//     trailing whole-line comment after the closing bracket is allowed;
//   - "key = value" or "key: value": the key ends at the first '=' or ':', both
//     sides are trimmed, keys are compared case-insensitively (stored lower case);
//   - lines whose first non-blank character is '#' or ';' are comments, blank
//     lines are ignored; both may stand between a key and its continuation lines;
//   - a line indented deeper than the key line above continues that value on a
//     new line ('\n' inside the value).
// Nothing is rejected: lines that cannot be placed are skipped and recorded as
// problems, a repeated section is merged into the first one, and a repeated key
// keeps its first position and takes the last value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rz::config {

// The platform's line end, used by everything this layer writes.
#ifdef _WIN32
inline constexpr std::string_view kLineEnd = "\r\n";
#else
inline constexpr std::string_view kLineEnd = "\n";
#endif

struct IniProblem {
    enum class Kind {
        outside_section,    // a key line before the first section header
        malformed_line,     // neither header, key line, comment nor blank
        empty_key,          // "= value"
        duplicate_key,      // an earlier value of the key is overridden
        duplicate_section,  // merged into the first section of that name
    };
    int line = 0;  // 1-based
    Kind kind = Kind::malformed_line;
};

struct IniEntry {
    std::string key;    // lower case
    std::string value;  // trimmed; continuation lines joined with '\n'
    bool operator==(const IniEntry&) const = default;
};

struct IniSection {
    std::string name;
    std::vector<IniEntry> entries;
    bool operator==(const IniSection&) const = default;
};

class IniDocument {
  public:
    IniDocument() = default;
    // Never fails; see problems() for what was skipped.
    static IniDocument parse(std::string_view text);

    const std::vector<IniSection>& sections() const { return sections_; }
    const std::vector<IniProblem>& problems() const { return problems_; }
    // True when write() would drop something the file said beyond comments and
    // key spelling: skipped lines or overridden duplicate values.
    bool rewrite_loses_content() const;

    bool has_section(std::string_view name) const;  // exact, case-sensitive
    // The stored value, or nullopt when the section or key is absent.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;

    // Typed readers: absent section or key, or a value that does not read as
    // the type, gives `fallback`.
    std::string get_text(std::string_view section, std::string_view key,
                         std::string_view fallback) const;  // trimmed
    bool get_bool(std::string_view section, std::string_view key, bool fallback) const;
    int get_int(std::string_view section, std::string_view key, int fallback) const;
    double get_float(std::string_view section, std::string_view key, double fallback) const;

    // Appends an empty section unless one of that name exists.
    void add_section(std::string_view name);
    // Sets a value, replacing it in place when the key exists; otherwise the key
    // goes at the end of the section, and a missing section at the end of the
    // document. '\n' in `value` starts a continuation line.
    void set(std::string_view section, std::string_view key, std::string_view value);

    // The rewritten form: per section "[name]", one "key = value" line per key
    // (further value lines start with a tab), then an empty line; every line
    // ends with kLineEnd.
    std::string write() const;

  private:
    IniSection* find_section(std::string_view name);
    const IniSection* find_section(std::string_view name) const;

    std::vector<IniSection> sections_;
    std::vector<IniProblem> problems_;
};

// Value readers shared by the typed readers (exposed for tests).
// "1", "yes", "true", "on" / "0", "no", "false", "off", in any letter case.
std::optional<bool> parse_bool_text(std::string_view value);
// Trimmed whole-number text that fits in an int.
std::optional<int> parse_int_text(std::string_view value);
// Trimmed decimal number: optional sign, digits with an optional fraction (at
// least one digit in all), optional exponent. Digits follow the whole-number
// rules (any Unicode decimal digit, one underscore between two digits).
// Infinite, not-a-number and out-of-range values give nullopt.
std::optional<double> parse_real_text(std::string_view value);

}  // namespace rz::config
