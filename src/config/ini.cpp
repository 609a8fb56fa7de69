/*
 * Turns settings text into an ordered list of sections and entries, and turns that list back into
 * text. Parsing makes one pass over the lines, remembering the current section and the last key so
 * that a deeper line can extend its value; lines it cannot place go into the problem list, which
 * later tells whether a rewrite loses content. Lookups and changes search linearly by section
 * name, then by lower-case key. The typed readers fetch the stored text and hand it to the free
 * value parsers, where nullopt selects the caller's fallback.
 */
#include "config/ini.h"

#include <charconv>
#include <cmath>
#include <cstddef>

#include "text/text.h"

namespace rz::config {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Calls f(line) for every line of `text`; LF, CRLF and a lone CR all end a line.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
    // Text that ends in a line end yields no extra empty line after it, and empty text yields no
    // call at all; write() has to allow for the latter. In "a\r\nb" the CR at index 1 ends the
    // first line and the LF at index 2 is stepped over, so the next line starts at 3.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            f(text.substr(start));
            return;
        }
        f(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
}

// Number of leading white-space code points.
std::size_t indent_of(std::string_view line) {
    // Counting code points rather than UTF-8 bytes makes a blank of several bytes weigh as much as
    // a plain space.
    std::u32string u = text::to_u32(line);
    std::size_t n = 0;
    while (n < u.size() && text::is_white_space(u[n])) ++n;
    return n;
}

bool is_comment(std::string_view trimmed) {
    return !trimmed.empty() && (trimmed.front() == '#' || trimmed.front() == ';');
}

// The section name of a header line ("[name]", optionally followed by a
// comment), or nullopt when the line is not a header.
std::optional<std::string_view> header_name(std::string_view trimmed) {
    if (trimmed.size() < 3 || trimmed.front() != '[') return std::nullopt;
    // The last bracket closes the name, so "[a]b]" names the section "a]b". A name needs at least
    // one character: "[]" is refused by its length, "[]x" because close is 1.
    std::size_t close = trimmed.rfind(']');
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    std::string rest = text::trim(trimmed.substr(close + 1));
    if (!rest.empty() && !is_comment(rest)) return std::nullopt;
    return trimmed.substr(1, close - 1);
}

// Decimal value of a code point that is a Unicode decimal digit.
std::optional<char> digit_value(char32_t c) {
    // Signs and underscores are turned away before the whole-number parser sees them, since
    // read_digits and its caller deal with them.
    if (c == U'+' || c == U'-' || c == U'_') return std::nullopt;
    auto w = text::parse_whole_number(text::to_utf8(c));
    if (!w) return std::nullopt;
    return w->digits.front();
}

// Reads digits (with single underscores between two digits) at u[i], appending
// their ASCII form to `out`. Returns false on a misplaced underscore.
bool read_digits(const std::u32string& u, std::size_t& i, std::string& out) {
    bool prev_digit = false;
    while (i < u.size()) {
        if (u[i] == U'_') {
            // An underscore must follow a digit and precede one: "1_000" gives "1000", while "_1",
            // "1_" and "1__0" fail.
            if (!prev_digit || i + 1 >= u.size() || !digit_value(u[i + 1])) return false;
            prev_digit = false;
            ++i;
            continue;
        }
        auto d = digit_value(u[i]);
        if (!d) break;
        out.push_back(*d);
        prev_digit = true;
        ++i;
    }
    return true;
}

}  // namespace

IniDocument IniDocument::parse(std::string_view text) {
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    IniDocument doc;
    // Points into doc.sections_, whose push_back may move the elements, so it is fetched again
    // after each append.
    IniSection* section = nullptr;
    std::size_t entry = 0;  // index of the key that continuation lines extend
    bool have_entry = false;
    std::size_t entry_indent = 0;
    int line_no = 0;

    for_each_line(text, [&](std::string_view line) {
        ++line_no;
        std::string trimmed = text::trim(line);
        if (trimmed.empty() || is_comment(trimmed)) return;
        std::size_t indent = indent_of(line);

        // Tested before headers and keys, so under "a = 1" an indented "b = 2" or "[x]" becomes
        // value text. The comparison is with the key line, not with the previous continuation
        // line. have_entry implies that section is set.
        if (have_entry && indent > entry_indent) {
            std::string& value = section->entries[entry].value;
            value += '\n';
            value += trimmed;
            return;
        }

        if (auto name = header_name(trimmed)) {
            section = doc.find_section(*name);
            if (section) {
                doc.problems_.push_back({line_no, IniProblem::Kind::duplicate_section});
            } else {
                doc.sections_.push_back({std::string(*name), {}});
                section = &doc.sections_.back();
            }
            // Without this, an indented key right under the header would be taken for a
            // continuation, using an entry index that belongs to the previous section.
            have_entry = false;
            return;
        }

        // In "a:b=c" the colon comes first, so the key is "a" and the value "b=c".
        std::size_t delim = trimmed.find_first_of("=:");
        if (delim == std::string::npos) {
            doc.problems_.push_back({line_no, IniProblem::Kind::malformed_line});
            return;
        }
        if (!section) {
            doc.problems_.push_back({line_no, IniProblem::Kind::outside_section});
            return;
        }
        std::string key = text::to_lower(text::trim(std::string_view(trimmed).substr(0, delim)));
        if (key.empty()) {
            doc.problems_.push_back({line_no, IniProblem::Kind::empty_key});
            return;
        }
        std::string value = text::trim(std::string_view(trimmed).substr(delim + 1));
        auto& entries = section->entries;
        std::size_t i = 0;
        while (i < entries.size() && entries[i].key != key) ++i;
        if (i < entries.size()) {
            doc.problems_.push_back({line_no, IniProblem::Kind::duplicate_key});
            entries[i].value = std::move(value);
        } else {
            entries.push_back({std::move(key), std::move(value)});
        }
        // i is either the slot of the repeated key or the old size, which is where push_back has
        // just put the new entry; continuation lines extend that one.
        entry = i;
        have_entry = true;
        entry_indent = indent;
    });
    return doc;
}

bool IniDocument::rewrite_loses_content() const {
    // A merged section keeps its entries, so a repeated header alone loses nothing; a key repeated
    // within it has its own duplicate_key record.
    for (const auto& p : problems_)
        if (p.kind != IniProblem::Kind::duplicate_section) return true;
    return false;
}

IniSection* IniDocument::find_section(std::string_view name) {
    for (auto& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

const IniSection* IniDocument::find_section(std::string_view name) const {
    for (const auto& s : sections_)
        if (s.name == name) return &s;
    return nullptr;
}

bool IniDocument::has_section(std::string_view name) const {
    return find_section(name) != nullptr;
}

std::optional<std::string> IniDocument::get(std::string_view section, std::string_view key) const {
    const IniSection* s = find_section(section);
    if (!s) return std::nullopt;
    // The same folding as in parse and set, which lets "EXCEL_PATH" find the stored "excel_path".
    std::string k = text::to_lower(text::trim(key));
    for (const auto& e : s->entries)
        if (e.key == k) return e.value;
    return std::nullopt;
}

std::string IniDocument::get_text(std::string_view section, std::string_view key,
                                  std::string_view fallback) const {
    auto v = get(section, key);
    // A key that is present but empty gives an empty string, not the fallback.
    return v ? text::trim(*v) : std::string(fallback);
}

bool IniDocument::get_bool(std::string_view section, std::string_view key, bool fallback) const {
    auto v = get(section, key);
    if (!v) return fallback;
    return parse_bool_text(*v).value_or(fallback);
}

int IniDocument::get_int(std::string_view section, std::string_view key, int fallback) const {
    auto v = get(section, key);
    if (!v) return fallback;
    return parse_int_text(*v).value_or(fallback);
}

double IniDocument::get_float(std::string_view section, std::string_view key,
                              double fallback) const {
    auto v = get(section, key);
    if (!v) return fallback;
    return parse_real_text(*v).value_or(fallback);
}

void IniDocument::add_section(std::string_view name) {
    if (!find_section(name)) sections_.push_back({std::string(name), {}});
}

void IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    // Guarantees that the lookup on the next line finds a section, so s needs no null test.
    add_section(section);
    IniSection* s = find_section(section);
    std::string k = text::to_lower(text::trim(key));
    for (auto& e : s->entries) {
        if (e.key == k) {
            e.value = std::string(value);
            return;
        }
    }
    s->entries.push_back({std::move(k), std::string(value)});
}

std::string IniDocument::write() const {
    std::string out;
    for (const auto& s : sections_) {
        out += '[';
        out += s.name;
        out += ']';
        out += kLineEnd;
        for (const auto& e : s.entries) {
            out += e.key;
            out += " = ";
            // A value "a\nb" becomes "key = a" and then a tab and "b". The tab makes parse read
            // the second line as a continuation, since keys are written without indent.
            for_each_line(e.value, [&, first = true](std::string_view line) mutable {
                if (!first) out += '\t';
                first = false;
                out += line;
                out += kLineEnd;
            });
            // for_each_line makes no call for an empty value, so the key line still needs its end.
            if (e.value.empty()) out += kLineEnd;
        }
        out += kLineEnd;
    }
    return out;
}

std::optional<bool> parse_bool_text(std::string_view value) {
    std::string v = text::to_lower(text::trim(value));
    if (v == "1" || v == "yes" || v == "true" || v == "on") return true;
    if (v == "0" || v == "no" || v == "false" || v == "off") return false;
    return std::nullopt;
}

std::optional<int> parse_int_text(std::string_view value) {
    std::string v = text::trim(value);
    if (v.empty()) return std::nullopt;
    return text::parse_int(v);
}

// Copies the number into plain ASCII, checking the grammar on the way, and lets std::from_chars
// convert the copy. "-1_2.5" is collected as "012.5", converts to 12.5 and is negated at the end.
std::optional<double> parse_real_text(std::string_view value) {
    std::u32string u = text::to_u32(text::trim(value));
    std::size_t i = 0;
    bool negative = false;
    if (i < u.size() && (u[i] == U'+' || u[i] == U'-')) negative = u[i++] == U'-';

    // The leading zero turns ".5" into "0.5"; before leaves it out of the digit count, so "."
    // alone still fails.
    std::string ascii = "0";
    std::size_t before = ascii.size();
    if (!read_digits(u, i, ascii)) return std::nullopt;
    std::size_t mantissa_digits = ascii.size() - before;
    if (i < u.size() && u[i] == U'.') {
        ++i;
        ascii += '.';
        if (i < u.size() && u[i] == U'_') return std::nullopt;
        before = ascii.size();
        if (!read_digits(u, i, ascii)) return std::nullopt;
        mantissa_digits += ascii.size() - before;
    }
    if (mantissa_digits == 0) return std::nullopt;
    if (i < u.size() && (u[i] == U'e' || u[i] == U'E')) {
        ++i;
        ascii += 'e';
        if (i < u.size() && (u[i] == U'+' || u[i] == U'-')) ascii += static_cast<char>(u[i++]);
        if (i < u.size() && u[i] == U'_') return std::nullopt;
        before = ascii.size();
        if (!read_digits(u, i, ascii)) return std::nullopt;
        if (ascii.size() == before) return std::nullopt;
    }
    // Text left over after the number, as in "0.9x", fails the whole value.
    if (i != u.size()) return std::nullopt;

    double d = 0;
    auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), d);
    // "1e999" passes the grammar above, but from_chars reports it as out of range.
    if (ec != std::errc() || end != ascii.data() + ascii.size() || !std::isfinite(d))
        return std::nullopt;
    return negative ? -d : d;
}

}  // namespace rz::config
