/*
 * Two independent text transforms. One rewrites a UTF-8 string so that characters XML cannot carry
 * become _xHHHH_ escapes, decoding one sequence at a time and choosing to copy, escape or replace
 * it. The other moves the relative references in a formula by a row and column offset, scanning
 * left to right and copying whatever it does not recognise as a reference. Neither keeps state
 * between calls.
 */
#include "xlsx/editor_xml.h"

#include <cstdio>

namespace rz::xlsx::detail {

namespace {

bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_alpha(char c) {
    return is_upper(c) || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// "_xHHHH_" at s[i]?
bool escape_at(std::string_view s, std::size_t i) {
    // The length test comes first so that the reads up to s[i + 6] stay in bounds.
    if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return false;
    for (std::size_t k = 2; k < 6; ++k) {
        if (!is_hex(s[i + k])) return false;
    }
    return true;
}

// Decodes one UTF-8 sequence at s[i]; false (and length 1) when malformed.
bool next_utf8(std::string_view s, std::size_t i, char32_t& c, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b < 0x80) {
        c = b;
        return true;
    }
    std::size_t n = 0;
    // Smallest value that needs this sequence length. It rejects overlong forms: C0 80 decodes to
    // 0, which is below 0x80.
    char32_t min = 0;
    if ((b & 0xE0) == 0xC0) {
        n = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, c = b & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return false;
        c = (c << 6) | (cb & 0x3F);
    }
    // Surrogates are refused as well, so each value above 0xFFFF that gets through is a real code
    // point. c may already be overwritten when this fails, so callers must test the result before
    // using it.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    len = n;
    return true;
}

bool xml_char(char32_t c) {
    if (c == 0x9 || c == 0xA) return true;
    // A carriage return is legal in XML, but parsers normalise a literal one to a line feed, so it
    // is treated as needing an escape.
    if (c < 0x20 || c == 0xD) return false;
    return c != 0xFFFE && c != 0xFFFF;
}

}  // namespace

// Markup characters such as & and < pass through unchanged.
std::string encode_escapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        char32_t c = 0;
        std::size_t len = 1;
        if (!next_utf8(s, i, c, len)) {
            out.append("\xEF\xBF\xBD");
            // Advancing by a single byte resynchronises on the next one, so a broken sequence can
            // yield several replacement characters.
            i += 1;
            continue;
        }
        // Literal text that looks like an escape gets its underscore escaped, so it is not decoded
        // later: _x0041_ becomes _x005F_x0041_. Only the underscore is consumed, so a closing
        // underscore that opens another escape is tested in its turn.
        if (c == '_' && escape_at(s, i)) {
            out.append("_x005F_");
        } else if (!xml_char(c)) {
            // Exactly seven characters plus the terminator. The values refused by xml_char are at
            // most 0xFFFF, so four hex digits are enough.
            char buf[8];
            std::snprintf(buf, sizeof buf, "_x%04X_", static_cast<unsigned>(c));
            out.append(buf);
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return out;
}

// Returns nullopt for the whole formula as soon as one relative reference would leave the grid,
// for example A1 with dr = -1. Parts marked with $ keep their value.
std::optional<std::string> shift_formula(std::string_view f, long dr, long dc) {
    std::string out;
    out.reserve(f.size() + 8);
    // Dots, backslashes and non-ASCII bytes count as part of a token so that a name containing
    // them is not split into a piece that resembles a cell.
    const auto ident = [](char c) {
        return is_alpha(c) || is_digit(c) || c == '_' || c == '$' || c == '.' || c == '\\' ||
               static_cast<unsigned char>(c) >= 0x80;
    };
    std::size_t i = 0;
    while (i < f.size()) {
        const char ch = f[i];
        if (ch == '"' ||
            ch == '\'') {  // string literal or quoted sheet name, doubled quotes inside
            std::size_t j = i + 1;
            while (j < f.size()) {
                if (f[j] == ch) {
                    if (j + 1 < f.size() && f[j + 1] == ch) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // Steps past the closing quote; the clamp covers a literal that never closes.
            j = std::min(j + 1, f.size());
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (ch == '[') {  // structured reference or external book index: copied as is
            std::size_t j = i;
            int depth = 0;
            for (; j < f.size(); ++j) {
                if (f[j] == '[') ++depth;
                // The depth falls only on a closing bracket, so nested brackets are copied as one
                // block.
                if (f[j] == ']' && --depth == 0) break;
            }
            j = std::min(j + 1, f.size());
            out.append(f.substr(i, j - i));
            i = j;
            continue;
        }
        if (!ident(ch)) {
            out.push_back(ch);
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < f.size() && ident(f[j])) ++j;
        const std::string_view tok = f.substr(i, j - i);
        const char after = j < f.size() ? f[j] : '\0';
        const char before = out.empty() ? '\0' : out.back();
        i = j;
        // Function, sheet and table names can look like cells, as LOG10 does in LOG10(A1), so the
        // following character decides.
        if (after == '(' || after == '!' || after == '[') {
            out.append(tok);
            continue;
        }
        // [$]letters[$]digits, [$]letters (column range) or [$]digits (row range).
        std::size_t k = 0;
        const bool col_abs = k < tok.size() && tok[k] == '$';
        if (col_abs) ++k;
        const std::size_t letters_begin = k;
        while (k < tok.size() && is_alpha(tok[k])) ++k;
        const std::string_view letters = tok.substr(letters_begin, k - letters_begin);
        const bool row_abs = k < tok.size() && tok[k] == '$';
        if (row_abs) ++k;
        const std::size_t digits_begin = k;
        while (k < tok.size() && is_digit(tok[k])) ++k;
        const std::string_view digits = tok.substr(digits_begin, k - digits_begin);
        // Bare letters or digits count as a column or row only beside a colon; otherwise TAX or 5
        // would be shifted as a reference.
        const bool ranged = after == ':' || before == ':';
        const bool whole = k == tok.size();
        const bool cell = whole && !letters.empty() && !digits.empty() && letters.size() <= 3;
        const bool column = whole && !letters.empty() && digits.empty() && !row_abs &&
                            letters.size() <= 3 && ranged;
        // In $5:$7 the dollar is taken as col_abs, so this is false and the token is copied
        // unchanged, which suits an absolute row.
        const bool row = whole && letters.empty() && !digits.empty() && !col_abs && ranged;
        long c = 0;
        long r = 0;
        if (!letters.empty() && letters.size() <= 3) {
            // Bijective base 26 with case folded by clearing bit 0x20: AB gives 1 * 26 + 2 = 28.
            for (char l : letters) c = c * 26 + ((l & ~0x20) - 'A' + 1);
        }
        // Eight digits fit a 32-bit long. A longer run leaves r at 0, fails r_ok and is copied as
        // plain text.
        if (!digits.empty() && digits.size() <= 8) {
            for (char d : digits) r = r * 10 + (d - '0');
        }
        const bool c_ok = c >= 1 && c <= static_cast<long>(kMaxColumns);
        const bool r_ok = r >= 1 && r <= static_cast<long>(kMaxRows);
        if (cell && c_ok && r_ok) {
            if (!col_abs) c += dc;
            if (!row_abs) r += dr;
            if (c < 1 || c > static_cast<long>(kMaxColumns) || r < 1 ||
                r > static_cast<long>(kMaxRows)) {
                return std::nullopt;
            }
            if (col_abs) out.push_back('$');
            // c is 1-based here, while column_letters is given a 0-based index.
            out.append(column_letters(static_cast<std::uint32_t>(c - 1)));
            if (row_abs) out.push_back('$');
            out.append(std::to_string(r));
        } else if (column && c_ok) {
            if (!col_abs) c += dc;
            if (c < 1 || c > static_cast<long>(kMaxColumns)) return std::nullopt;
            if (col_abs) out.push_back('$');
            out.append(column_letters(static_cast<std::uint32_t>(c - 1)));
        } else if (row && r_ok) {
            if (!row_abs) r += dr;
            if (r < 1 || r > static_cast<long>(kMaxRows)) return std::nullopt;
            out.append(std::to_string(r));
        } else {
            out.append(tok);
        }
    }
    return out;
}

}  // namespace rz::xlsx::detail
