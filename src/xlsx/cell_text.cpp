/*
 * Turns stored cell values into display text and decides whether a number format means a date or a
 * time. Classification comes first: a built-in format id or a format code yields a DateKind, which
 * the serial and ISO date formatters take to choose the parts to show. Serial numbers pass through
 * day counts since 1970-01-01 to become calendar dates, and both date formatters share the same
 * helpers for printing. Plain numbers take a separate path that limits them to 15 significant
 * digits. Nothing here keeps state between calls; results go into strings and numbers the caller
 * supplies.
 */
#include "xlsx/cell_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace rz::xlsx::detail {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `word` must already be lower case, since only `s` is folded. `at` must not exceed s.size(), or
// the unsigned subtraction wraps.
bool starts_with_ci(std::string_view s, std::size_t at, std::string_view word) {
    if (s.size() - at < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k) {
        if (lower(s[at + k]) != word[k]) return false;
    }
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long long days_from_civil(long long y, unsigned m, unsigned d) {
    // Years are counted from March, which puts the leap day at the end of the year. January 1970
    // thus belongs to year 1969, with 306 days gone since 1 March.
    y -= m <= 2 ? 1 : 0;
    // An era is 400 years or 146097 days. Subtracting 399 first makes the division round down for
    // negative years.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Inverse of days_from_civil: shifts back to eras starting on 1 March, then peels off year, day of
// year and month. Month index 0 is March, so 10 and 11 are January and February and belong to the
// next calendar year.
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2 ? 1 : 0;
}

void append_date(long long y, unsigned m, unsigned d, std::string& out) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u", y, m, d);
    out.append(buf, static_cast<std::size_t>(n));
}

void append_time(long long h, long long mi, long long s, std::string& out) {
    char buf[48];
    const int n = std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", h, mi, s);
    out.append(buf, static_cast<std::size_t>(n));
}

// Reads exactly `count` digits. `at` moves only on success, so a caller may try another reading
// from the same position; `v` may be changed even on failure.
bool read_digits(std::string_view s, std::size_t& at, std::size_t count, unsigned& v) {
    if (s.size() - at < count) return false;
    v = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const char c = s[at + k];
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    at += count;
    return true;
}

}  // namespace

// Classifies by id alone, for formats that need no format code. Id 22 shows date and time
// together, and 46 counts hours past 24; any id outside these groups is none.
DateKind builtin_format_kind(unsigned id) {
    if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 34 && id <= 36) ||
        (id >= 50 && id <= 58)) {
        return DateKind::date;
    }
    if ((id >= 18 && id <= 21) || id == 32 || id == 33 || id == 45 || id == 47)
        return DateKind::time;
    if (id == 22) return DateKind::date_time;
    if (id == 46) return DateKind::elapsed;
    return DateKind::none;
}

// Scans the first section of the code for date and time letters, stepping over quoted and escaped
// text. The letter m is ambiguous and is settled by its neighbours. In "yyyy/m/d h:mm" the first m
// follows y and precedes d, so it is a month; the second follows h, so it is minutes, and the
// result is date_time.
DateKind format_code_kind(std::string_view code) {
    bool date = false;
    bool time = false;
    bool elapsed = false;
    char last = 0;  // last date or time token letter: y d h s, m (month) or n (minute)
    // Looks ahead for the next date or time letter with the same skipping of literals, so that
    // quoted text between m and s does not hide the s. Returns 0 at the end of the section.
    const auto next_token_letter = [&code](std::size_t at) -> char {
        for (; at < code.size(); ++at) {
            const char c = lower(code[at]);
            if (c == '"') {
                const std::size_t q = code.find('"', at + 1);
                if (q == std::string_view::npos) return 0;
                at = q;
            } else if (c == '\\' || c == '_' || c == '*') {
                ++at;
            } else if (c == ';') {
                return 0;
            } else if (c == 'y' || c == 'd' || c == 'h' || c == 's' || c == 'm') {
                return c;
            }
        }
        return 0;
    };
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = lower(code[i]);
        if (c == ';') break;
        if (c == '"') {
            const std::size_t q = code.find('"', i + 1);
            if (q == std::string_view::npos) break;
            i = q;
        } else if (c == '\\' || c == '_' || c == '*') {
            ++i;
        } else if (c == '[') {
            // Brackets holding only h, m or s are durations, as in "[h]:mm". Others, such as
            // "[Red]", are skipped whole so that their letters are not read as date parts.
            const std::size_t q = code.find(']', i + 1);
            if (q == std::string_view::npos) break;
            const std::string_view inner = code.substr(i + 1, q - i - 1);
            bool duration = !inner.empty();
            for (char k : inner) {
                const char l = lower(k);
                if (l != 'h' && l != 'm' && l != 's') duration = false;
            }
            if (duration) {
                elapsed = true;
                time = true;
                // A bracketed m is always minutes, so it is recorded as n.
                last = lower(inner[0]) == 'm' ? 'n' : lower(inner[0]);
            }
            i = q;
        } else if (starts_with_ci(code, i, "general")) {
            // Skips the word, whose g and e would otherwise count as date letters. The loop's own
            // increment covers the seventh character.
            i += 6;
        } else if (c == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
            ++i;  // scientific exponent
        } else if (starts_with_ci(code, i, "am/pm")) {
            // Consumed as a unit, because the m in it would otherwise be taken for a month.
            time = true;
            i += 4;
        } else if (starts_with_ci(code, i, "a/p")) {
            time = true;
            i += 2;
        } else if (c == 'y' || c == 'd' || c == 'e' || c == 'g' || c == 'b') {
            date = true;
            if (c == 'y' || c == 'd') last = c;
        } else if (c == 'h' || c == 's') {
            time = true;
            last = c;
        } else if (c == 'm') {
            // A run of m is judged once as a whole, so the second m of "mm" is not classified
            // separately.
            std::size_t j = i;
            while (j + 1 < code.size() && lower(code[j + 1]) == 'm') ++j;
            // Minutes come right after hours or right before seconds: "h:mm" is settled by `last`,
            // "mm:ss" by looking ahead.
            const bool minute = last == 'h' || next_token_letter(j + 1) == 's';
            if (minute) {
                time = true;
                last = 'n';
            } else {
                date = true;
                last = 'm';
            }
            i = j;
        }
    }
    // A duration combined with date letters falls to date_time, since a duration also sets `time`.
    if (elapsed && !date) return DateKind::elapsed;
    if (date && time) return DateKind::date_time;
    if (date) return DateKind::date;
    if (time) return DateKind::time;
    return DateKind::none;
}

// Accepts the number only if the whole trimmed text is consumed and the value is finite. `v` means
// something only when the result is true.
bool parse_number(std::string_view s, double& v) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
        s.remove_suffix(1);
    // std::from_chars does not accept a leading plus sign, so it is removed first.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const char c0 = s.front() == '-' && s.size() > 1 ? s[1] : s.front();
    if (!((c0 >= '0' && c0 <= '9') || c0 == '.')) return false;  // no inf, nan
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

void format_number(double v, std::string& out) {
    out.clear();
    // Also catches negative zero, which would otherwise gain a minus sign.
    if (v == 0) {
        out.push_back('0');
        return;
    }
    // Whole numbers below 1e15 fit a long long exactly and need no rounding.
    if (std::fabs(v) < 1e15 && v == std::trunc(v)) {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(v));
        out.assign(buf, r.ptr);
        return;
    }
    // Significant digits and decimal exponent: v = 0.d1d2... * 10^(exp + 1).
    char buf[64];
    // Without a precision, to_chars writes the shortest digits that read back as the same double.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string digits;
    const auto parse = [&digits](std::string_view s, int& e) {
        digits.clear();
        const std::size_t epos = s.find('e');
        for (char ch : s.substr(0, epos)) {
            if (ch >= '0' && ch <= '9') digits.push_back(ch);
        }
        e = std::atoi(std::string(s.substr(epos + 1)).c_str());
    };
    int exp = 0;
    if (v < 0) sci.remove_prefix(1);
    parse(sci, exp);
    // Rounds to 15 significant digits, one before the point and 14 after. 0.1 + 0.2 has 17 digits
    // and comes out as 0.3. The exponent is parsed again because rounding can carry:
    // 999999999999999.9 becomes 1 with exponent 15.
    if (digits.size() > 15) {
        r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 14);
        parse(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), exp);
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    if (v < 0) out.push_back('-');
    // Very large and very small values use exponent form: 1.5e-10 gives "1.5E-10", while 1e-9 is
    // still written out as "0.000000001".
    if (exp >= 21 || exp < -9) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.append(exp < 0 ? "E-" : "E+");
        const int a = exp < 0 ? -exp : exp;
        if (a < 10) out.push_back('0');
        out.append(std::to_string(a));
    } else if (exp >= 0) {
        // The number of digits before the point. 1234.5 has digits 12345 and exponent 3, so four
        // go in front; when there are fewer digits than that, zeros fill up.
        const auto int_len = static_cast<std::size_t>(exp) + 1;
        if (digits.size() <= int_len) {
            out.append(digits);
            out.append(int_len - digits.size(), '0');
        } else {
            out.append(digits, 0, int_len);
            out.push_back('.');
            out.append(digits, int_len);
        }
    } else {
        out.append("0.");
        out.append(static_cast<std::size_t>(-exp - 1), '0');
        out.append(digits);
    }
}

bool format_serial(double serial, DateKind kind, bool date1904, std::string& out) {
    out.clear();
    const double max_serial = date1904 ? 2957003.0 : 2958465.0;  // 9999-12-31
    // Written as a negated comparison so that NaN is refused along with negative serials.
    if (!(serial >= 0) || serial >= max_serial + 1) return false;
    if (kind == DateKind::elapsed) {
        // The whole serial becomes seconds, so days turn into hours: 1.5 gives "36:00:00".
        const long long total = std::llround(serial * 86400.0);
        append_time(total / 3600, total / 60 % 60, total % 60, out);
        return true;
    }
    auto day = static_cast<long long>(std::floor(serial));
    long long secs = std::llround((serial - static_cast<double>(day)) * 86400.0);
    // Rounding to whole seconds can reach a full day: 1.999999 becomes day 2 at 00:00:00 instead
    // of showing 24:00:00.
    if (secs >= 86400) {
        ++day;
        secs -= 86400;
    }
    if (kind == DateKind::time) {
        append_time(secs / 3600, secs / 60 % 60, secs % 60, out);
        return true;
    }
    // Checked again because the carry above can step past the last permitted day.
    if (day > static_cast<long long>(max_serial)) return false;
    if (date1904) {
        long long y;
        unsigned m, d;
        civil_from_days(days_from_civil(1904, 1, 1) + day, y, m, d);
        append_date(y, m, d, out);
    } else if (day == 0) {
        // Serials 0 and 60 stand for days that do not exist in the real calendar, so their text is
        // fixed here and not computed.
        out.append("1900-01-00");
    } else if (day == 60) {
        out.append("1900-02-29");
    } else {
        long long y;
        unsigned m, d;
        // The fictitious 29 February shifts the base by one day: serial 59 counts from 1899-12-31
        // and gives 1900-02-28, and 61 counts from 1899-12-30 and gives 1900-03-01.
        const long long base =
            day < 60 ? days_from_civil(1899, 12, 31) : days_from_civil(1899, 12, 30);
        civil_from_days(base + day, y, m, d);
        append_date(y, m, d, out);
    }
    if (kind == DateKind::date_time) {
        out.push_back(' ');
        append_time(secs / 3600, secs / 60 % 60, secs % 60, out);
    }
    return true;
}

// Accepts a date, a time, or a date directly followed by a time, with or without the T. `kind`
// then selects which parts present are shown. `iso` must not point into `out`, which is cleared
// first.
bool format_iso_date(std::string_view iso, DateKind kind, std::string& out) {
    out.clear();
    std::size_t at = 0;
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    bool has_date = false;
    bool has_time = false;
    // Text such as "12:30" fails here at the colon and is then read as a time from the start.
    if (read_digits(iso, at, 4, y)) {
        if (at >= iso.size() || iso[at] != '-') return false;
        ++at;
        if (!read_digits(iso, at, 2, mo) || at >= iso.size() || iso[at] != '-') return false;
        ++at;
        if (!read_digits(iso, at, 2, d) || mo < 1 || mo > 12 || d < 1 || d > 31) return false;
        has_date = true;
        if (at < iso.size() && iso[at] == 'T') ++at;
    } else {
        at = 0;
    }
    if (at < iso.size()) {
        std::size_t t = at;
        if (!read_digits(iso, t, 2, h) || t >= iso.size() || iso[t] != ':') return false;
        ++t;
        if (!read_digits(iso, t, 2, mi)) return false;
        if (t < iso.size() && iso[t] == ':') {
            ++t;
            if (!read_digits(iso, t, 2, s)) return false;
        }
        // Hour 24 and second 60 are let through for the end of a day and leap seconds, and are
        // printed as given.
        if (h > 24 || mi > 59 || s > 60) return false;
        has_time = true;  // fractions and zone designators after this are not shown
    }
    if (!has_date && !has_time) return false;
    const bool show_date = has_date && kind != DateKind::time && kind != DateKind::elapsed;
    // A time without a date is shown even under a date format, since there is nothing else to
    // show.
    const bool show_time = has_time && (kind != DateKind::date || !has_date);
    if (show_date) append_date(y, mo, d, out);
    if (show_time) {
        if (show_date) out.push_back(' ');
        append_time(h, mi, s, out);
    }
    // Reached when a value with only a date has a time or elapsed format; showing the date avoids
    // an empty cell.
    if (out.empty()) append_date(y, mo, d, out);
    return true;
}

// Works on the text without going through a double, so long digit strings keep every digit.
// Leading zeros go and "-0" becomes "0"; "-007" gives "-7". On false, `out` is left as it was. `v`
// must not point into `out`, which is cleared before the digits are copied.
bool plain_integer(std::string_view v, std::string& out) {
    const bool neg = !v.empty() && v.front() == '-';
    std::string_view d = neg ? v.substr(1) : v;
    if (d.empty()) return false;
    for (char c : d) {
        if (c < '0' || c > '9') return false;
    }
    while (d.size() > 1 && d.front() == '0') d.remove_prefix(1);
    out.clear();
    if (neg && d != "0") out.push_back('-');
    out.append(d);
    return true;
}

}  // namespace rz::xlsx::detail
