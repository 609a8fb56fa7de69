/*
 * Turns the argument list into either a filled set of options or a text to print with an exit
 * code. Tokens are first adjusted for Boost, then parsed against one option table, which also
 * produces the help text. The results are walked twice, once for help and once to fill the
 * options. Each failure Boost reports, and those found afterwards, goes through one helper that
 * leaves the options unset, which is how the caller knows to stop.
 */
#include "app/cli.h"

#include <boost/program_options.hpp>
#include <sstream>

namespace po = boost::program_options;

namespace rz::app {

namespace {

constexpr const char* kProgram = "rodevezore";
constexpr const char* kDescription = "Excelから暗記カードGUIを起動します（安定版）";

// Boost wraps descriptions by bytes; a line this wide keeps every help text on
// one line, so no UTF-8 sequence is ever split.
constexpr unsigned kLineLength = 200;

// "help,h" declares a long and a short name; both arrive later under the long one, so parse_args
// compares long names only.
po::options_description make_options() {
    po::options_description d("オプション", kLineLength, kLineLength / 2);
    // clang-format off
    d.add_options()
        ("help,h", "このヘルプを表示して終了します")
        ("excel", po::value<std::string>()->value_name("EXCEL"),
         "Excelファイルパス（指定時のみiniより優先）")
        ("sheet", po::value<std::string>()->value_name("SHEET"),
         "シート名 or 番号（0始まり）。未指定は先頭シート")
        ("random", "ランダム出題（通常モード）")
        ("wrong-sheet", po::value<std::string>()->value_name("WRONG_SHEET"),
         "回答シート名（指定時のみiniより優先）")
        ("reverse", "設問/解答を逆転して開始");
    // clang-format on
    return d;
}

// A separate value that looks like an option is taken as a forgotten value,
// so "--excel --reverse" is an error rather than a workbook named "--reverse".
// Negative numbers and "-" alone stay values.
bool looks_like_option(const std::string& v) {
    if (v.size() < 2 || v[0] != '-') return false;
    std::size_t i = 1;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
    // A fraction needs at least one digit after the point: "-.5" and "-1.5" are values, while
    // "-5." and "-1a" count as options.
    if (i < v.size() && v[i] == '.') {
        std::size_t frac = ++i;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
        return i != v.size() || i == frac;
    }
    return i != v.size() || i == 1;
}

std::string dashed(const std::string& name) {
    return name.starts_with("-") ? name : "--" + name;
}

// Relies on usage_text ending with a line end, so the error starts on its own line.
ParseOutcome usage_error(const std::string& message) {
    ParseOutcome r;
    r.exit_code = 2;
    r.err = usage_text() + kProgram + ": エラー: " + message + "\n";
    return r;
}

}  // namespace

// argv[0] points into name_, so the buffer lives as long as this object; a copy would point into
// the original's buffer, hence no copying.
ToolkitArgs::ToolkitArgs(const char* program_name) : name_(program_name ? program_name : kProgram) {
    argv[0] = name_.data();
}

std::string usage_text() {
    return std::string("usage: ") + kProgram +
           " [-h] [--excel EXCEL] [--sheet SHEET] [--random] [--wrong-sheet WRONG_SHEET]"
           " [--reverse]\n";
}

std::string help_text() {
    std::ostringstream out;
    out << usage_text() << "\n" << kDescription << "\n\n" << make_options();
    return out.str();
}

ParseOutcome parse_args(const std::vector<std::string>& args) {
    // "--sheet=" means an empty value, as "--sheet ''" does; Boost refuses an
    // empty value after '=', so split it into the two-token form.
    std::vector<std::string> tokens;
    bool options_ended = false;
    for (const auto& a : args) {
        if (a == "--") options_ended = true;
        // Only a first '=' in last place is split: "--sheet=" becomes "--sheet" and "", while
        // "--excel=a=" stays whole. After a bare "--" nothing is split, since the rest are plain
        // arguments.
        if (!options_ended && a.size() > 3 && a.starts_with("--") && a.find('=') == a.size() - 1) {
            tokens.push_back(a.substr(0, a.size() - 1));
            tokens.emplace_back();
        } else {
            tokens.push_back(a);
        }
    }

    const po::options_description desc = make_options();
    // Keeps a pointer to desc, so desc has to outlive it.
    po::parsed_options parsed(&desc);
    try {
        parsed = po::command_line_parser(tokens)
                     .options(desc)
                     .style(po::command_line_style::default_style)
                     .run();
    } catch (const po::ambiguous_option& e) {
        std::string names;
        for (const auto& alt : e.alternatives()) names += (names.empty() ? "" : ", ") + dashed(alt);
        return usage_error("オプション " + e.get_option_name() + " があいまいです（候補: " + names +
                           "）");
    } catch (const po::unknown_option& e) {
        return usage_error("認識できないオプションです: " + e.get_option_name());
    } catch (const po::invalid_command_line_syntax& e) {
        using K = po::invalid_command_line_syntax;
        if (e.kind() == K::missing_parameter)
            return usage_error("オプション " + e.get_option_name() + " には値が必要です");
        if (e.kind() == K::extra_parameter)
            return usage_error("オプション " + e.get_option_name() + " は値を取りません");
        return usage_error(e.what());
    } catch (const po::error& e) {
        return usage_error(e.what());
    }

    // Help wins over stray arguments and forgotten values wherever it stands, but not over errors
    // Boost has already thrown: "extra --help" prints help, "--bogus --help" fails with 2.
    for (const auto& opt : parsed.options) {
        if (opt.string_key == "help") {
            ParseOutcome r;
            r.exit_code = 0;
            r.out = help_text();
            return r;
        }
    }

    Options o;
    // Left to right, a repeated option taking the last value.
    for (const auto& opt : parsed.options) {
        // An empty key marks a positional argument, and none is accepted.
        if (opt.string_key.empty()) {
            const std::string& arg = opt.value.empty() ? std::string() : opt.value.front();
            return usage_error("余分な引数です: " + arg);
        }
        const std::string& key = opt.string_key;
        if (key == "random") {
            o.random = true;
        } else if (key == "reverse") {
            o.reverse = true;
        } else {
            std::string value = opt.value.empty() ? std::string() : opt.value.front();
            // Two original tokens mean the value stood apart from its option. "--excel=--reverse"
            // is one token, so that spelling still allows a value starting with a dash.
            if (opt.original_tokens.size() == 2 && looks_like_option(value))
                return usage_error("オプション --" + key + " には値が必要です");
            if (key == "excel") o.excel = std::move(value);
            if (key == "sheet") o.sheet = std::move(value);
            if (key == "wrong-sheet") o.wrong_sheet = std::move(value);
        }
    }
    ParseOutcome r;
    r.options = std::move(o);
    return r;
}

}  // namespace rz::app
