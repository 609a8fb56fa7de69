/*
 * Builds a feature-rich workbook with libxlsxwriter and gives tests ways to inspect what later
 * happens to such a file. One way is at zip level: raw_entries reads each entry still compressed,
 * and diff_raw compares two archives through it. The other is through separate programs:
 * run_python runs a script in a child process and libreoffice_csv converts a book with soffice,
 * reading the resulting files back with read_bytes. On Windows the soffice calls themselves go
 * through run_python, elsewhere through the shell. Failures of the libraries and child processes
 * checked here surface as std::runtime_error.
 */
#include "editor_fixture.h"

#include <xlsxwriter.h>

#include <zip.h>

#include "fileio/fileio.h"
#include "windows/host_python.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace rz::xlsx::testing {

namespace fs = std::filesystem;

// Walks the archive by index, so the vector keeps the order of the entries in the zip. diff_raw
// depends on that order for its same_order result.
std::vector<RawEntry> raw_entries(const fs::path& file) {
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
    if (z == nullptr) throw std::runtime_error("zip_open " + file.string());
    std::vector<RawEntry> out;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const auto idx = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_index(z, idx, 0, &st);
        RawEntry e;
        e.name = st.name;
        e.crc = st.crc;
        e.method = st.comp_method;
        e.size = st.size;
        // ZIP_FL_COMPRESSED makes libzip hand over the stored bytes without inflating them. The
        // buffer and the expected read length are therefore comp_size, while e.size holds the
        // uncompressed size.
        zip_file_t* f = zip_fopen_index(z, idx, ZIP_FL_COMPRESSED);
        if (f == nullptr) throw std::runtime_error("zip_fopen_index " + e.name);
        e.compressed.resize(st.comp_size);
        if (zip_fread(f, e.compressed.data(), st.comp_size) !=
            static_cast<zip_int64_t>(st.comp_size)) {
            throw std::runtime_error("zip_fread " + e.name);
        }
        zip_fclose(f);
        out.push_back(std::move(e));
    }
    // Closes the archive without writing anything back, which suits a handle opened read-only.
    zip_discard(z);
    return out;
}

// Compares entries by name, CRC, method, size and compressed bytes, so an entry recompressed to
// different bytes counts as changed even when its content is the same. Example: before holds A, B,
// C and after holds A, D, C, with A and C untouched. Then changed is B, D, and both common lists
// are A, C, so same_order is true.
RawDiff diff_raw(const fs::path& before, const fs::path& after) {
    const auto a = raw_entries(before);
    const auto b = raw_entries(after);
    RawDiff d;
    std::vector<std::string> common_a, common_b;
    for (const auto& e : a) {
        const auto it =
            std::find_if(b.begin(), b.end(), [&](const RawEntry& x) { return x.name == e.name; });
        if (it == b.end() || !(*it == e)) d.changed.push_back(e.name);
        if (it != b.end()) common_a.push_back(e.name);
    }
    // The second pass adds just the names missing from the first archive. An entry present in both
    // but different was already reported above and must not be listed twice.
    for (const auto& e : b) {
        const auto it =
            std::find_if(a.begin(), a.end(), [&](const RawEntry& x) { return x.name == e.name; });
        if (it == a.end())
            d.changed.push_back(e.name);
        else
            common_b.push_back(e.name);
    }
    std::sort(d.changed.begin(), d.changed.end());
    d.same_order = common_a == common_b;
    return d;
}

namespace {

const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x04, 0x00, 0x00,
    0x00, 0xb5, 0x1c, 0x0c, 0x02, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78,
    0xda, 0x63, 0x64, 0x60, 0x00, 0x00, 0x00, 0x06, 0x00, 0x02, 0x30, 0x81, 0xd0, 0x2f,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Turns a libxlsxwriter error code into an exception; what names the step that failed.
void check(lxw_error e, const char* what) {
    if (e != LXW_NO_ERROR) throw std::runtime_error(std::string("libxlsxwriter: ") + what);
}

}  // namespace

// Leaves pixel.png beside the workbook, so a listing of that folder shows both files. The parent
// folder must already exist. Row and column numbers in the calls are zero-based: row 5, column 1
// is cell B6.
void write_rich_book(const fs::path& path) {
    const fs::path png = path.parent_path() / "pixel.png";
    {
        // The enclosing block closes the stream, so the bytes are on disk before
        // worksheet_insert_image opens the file by name.
        std::ofstream out(png, std::ios::binary);
        out.write(reinterpret_cast<const char*>(kPng), sizeof kPng);
    }
    lxw_workbook* wb = workbook_new(path.c_str());
    if (wb == nullptr) throw std::runtime_error("workbook_new");
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    format_set_bg_color(bold, 0xCCFFCC);
    lxw_format* when = workbook_add_format(wb);
    format_set_num_format(when, "yyyy-mm-dd hh:mm:ss");
    lxw_format* money = workbook_add_format(wb);
    format_set_num_format(money, "#,##0.00");
    lxw_format* red = workbook_add_format(wb);
    format_set_font_color(red, LXW_COLOR_RED);

    lxw_worksheet* data = workbook_add_worksheet(wb, "Data");
    lxw_worksheet* other = workbook_add_worksheet(wb, "Other");
    lxw_worksheet* log = workbook_add_worksheet(wb, "回答シート");

    worksheet_set_column(data, 0, 0, 30, nullptr);
    worksheet_set_row(data, 2, 40, nullptr);
    check(worksheet_write_string(data, 0, 0, "見出し", bold), "A1");
    worksheet_write_string(data, 0, 1, "値", bold);
    for (int r = 1; r <= 4; ++r) {
        worksheet_write_string(data, static_cast<lxw_row_t>(r), 0,
                               ("項目" + std::to_string(r)).c_str(), nullptr);
        worksheet_write_number(data, static_cast<lxw_row_t>(r), 1, r * 1.5, money);
    }
    // libxlsxwriter does not calculate formulas, so the cached result is passed by hand: B2 to B5
    // hold 1.5, 3, 4.5 and 6, which add up to 15. Changing the loop above means changing this
    // number too.
    worksheet_write_formula_num(data, 5, 1, "=SUM(B2:B5)", nullptr, 15);
    lxw_datetime dt = {2025, 3, 1, 10, 0, 0};
    // A date is stored as a plain serial number; the format in when is what makes readers show it
    // as a date.
    worksheet_write_datetime(data, 6, 0, &dt, when);
    worksheet_write_boolean(data, 6, 1, 1, nullptr);
    worksheet_merge_range(data, 8, 0, 8, 2, "結合セル", bold);
    worksheet_write_url(data, 9, 0, "https://example.com/", nullptr);
    worksheet_write_comment(data, 1, 0, "メモ");
    lxw_data_validation dv = {};
    dv.validate = LXW_VALIDATION_TYPE_INTEGER;
    dv.criteria = LXW_VALIDATION_CRITERIA_BETWEEN;
    dv.minimum_number = 1;
    dv.maximum_number = 10;
    // The validated cell, B11, gets no value of its own; the rule accepts whole numbers from 1 to
    // 10.
    worksheet_data_validation_cell(data, 10, 1, &dv);
    lxw_conditional_format cf = {};
    cf.type = LXW_CONDITIONAL_TYPE_CELL;
    cf.criteria = LXW_CONDITIONAL_CRITERIA_GREATER_THAN;
    cf.value = 3;
    cf.format = red;
    // Covers B2:B5 with a strict comparison: 4.5 and 6 turn red, 1.5 and 3 do not.
    worksheet_conditional_format_range(data, 1, 1, 4, 1, &cf);
    lxw_chart* chart = workbook_add_chart(wb, LXW_CHART_COLUMN);
    chart_add_series(chart, "=Data!$A$2:$A$5", "=Data!$B$2:$B$5");
    worksheet_insert_chart(data, 1, 4, chart);
    check(worksheet_insert_image(data, 12, 4, png.string().c_str()), "image");

    worksheet_write_string(other, 0, 0, "ほか", nullptr);
    worksheet_write_number(other, 1, 0, 42, nullptr);
    // Without this call the first sheet, Data, would be the active one.
    worksheet_activate(other);

    // An answer log in an older layout: no judge column, titles in row 2.
    const char* keys[] = {"source_sheet", "no",        "question", "answer",
                          "mistakes",     "last_miss", "last_ok"};
    const char* titles[] = {"シート名", "番号",       "問題文",  "正解",
                            "間違い",   "最終不正解", "最終正解"};
    worksheet_set_column(log, 2, 3, 40, nullptr);
    worksheet_set_row(log, 1, 24, bold);
    for (lxw_col_t c = 0; c < 7; ++c) {
        worksheet_write_string(log, 0, c, keys[c], nullptr);
        worksheet_write_string(log, 1, c, titles[c], bold);
    }
    // Fills four answer rows below the keys and titles. The number column runs from 1 to 4 (r -
    // 1), while the question text carries r itself, 2 to 5. The last_ok column has a key and a
    // title but is left empty in these rows.
    for (lxw_row_t r = 2; r < 6; ++r) {
        worksheet_write_string(log, r, 0, "基礎", nullptr);
        worksheet_write_number(log, r, 1, r - 1, nullptr);
        worksheet_write_string(log, r, 2, ("問" + std::to_string(r)).c_str(), red);
        worksheet_write_string(log, r, 3, "答え", nullptr);
        worksheet_write_number(log, r, 4, 2, nullptr);
        lxw_datetime miss = {2025, 2, 1, 9, 0, 0};
        worksheet_write_datetime(log, r, 5, &miss, when);
    }

    check(workbook_define_name(wb, "GlobalRate", "=Data!$B$2"), "global name");
    // A sheet name before the exclamation mark limits the defined name to that sheet; GlobalRate
    // has none and applies to the whole workbook.
    check(workbook_define_name(wb, "Other!LocalName", "=Other!$A$1"), "local name");
    check(workbook_define_name(wb, "回答シート!LogLocal", "='回答シート'!$A$1"), "log local name");
    // The xlsx file is assembled and written here, and wb is freed, so neither wb nor its sheets
    // and formats may be used afterwards.
    check(workbook_close(wb), "close");
}

// Passes the script through a temporary file with a random number in its name, which keeps
// separate runs apart. The generator is static, so it is seeded once per process and each call
// draws the next number.
std::string run_python(const std::string& script, const std::vector<std::string>& args) {
    static std::mt19937 rng(std::random_device{}());
    const fs::path file =
        fs::temp_directory_path() / ("rz-editor-py-" + std::to_string(rng()) + ".py");
    {
        std::ofstream out(file, std::ios::binary);
        out << script;
    }
#ifdef _WIN32
    // The destructor deletes the script after run_host_python has finished, whether it returns or
    // throws.
    struct Remove {
        fs::path f;
        ~Remove() { fs::remove(f); }
    } remove{file};
    return rz::testing::run_host_python(file, args);
#endif
    // The system's python3, where Debian's openpyxl is installed.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::string cmd = python + " '" + file.string() + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    // Reads until end of output before pclose waits for the child. Appending by count keeps zero
    // bytes in the output.
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    const int status = ::pclose(p);
    // Removed before the status check, so a failing script does not leave its file behind. The
    // exception text carries what the script printed to standard output; its standard error is not
    // captured.
    fs::remove(file);
    if (status != 0) throw std::runtime_error("python3 failed: " + out);
    return out;
}

#ifdef _WIN32
namespace {

// LibreOffice is a program of the build machine: under wine it is run by the
// host's python3 (see run_host_python), which is told the Linux paths.
constexpr const char* kSoffice = R"PY(
import os, pathlib, shutil, subprocess, sys
soffice = shutil.which('soffice', path=os.environ.get('PATH', '') + ':/usr/bin:/usr/local/bin')
if sys.argv[1] == 'which':
    sys.stdout.write('yes' if soffice else 'no')
    sys.exit(0)
book, out, profile, filter_options = sys.argv[2:6]
done = subprocess.run([soffice, '--headless', '--norestore',
                       '-env:UserInstallation=' + pathlib.Path(profile).as_uri(),
                       '--convert-to', filter_options, '--outdir', out, book],
                      stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL)
sys.exit(done.returncode)
)PY";

}  // namespace
#endif

bool have_soffice() {
#ifdef _WIN32
    // In this mode the script exits with 0 whether or not soffice is found and prints the answer
    // without a newline, so an exact comparison works.
    return run_python(kSoffice, {"which"}) == "yes";
#else
    return std::system("command -v soffice >/dev/null 2>&1") == 0;
#endif
}

std::map<std::string, std::string> libreoffice_csv(const fs::path& book, const fs::path& work,
                                                   const std::vector<std::string>& sheets) {
    const fs::path out = work / "csv";
    fs::create_directories(out);
    // Filter options: comma, double quote, UTF-8, from row 1; the last -1 writes every sheet
    // to a file of its own named <book>-<sheet>.csv.
    const std::string filter =
        "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1";
#ifdef _WIN32
    fs::create_directories(work / "profile");
    try {
        run_python(kSoffice, {"convert", fileio::path_text(book), fileio::path_text(out),
                              fileio::path_text(work / "profile"), filter});
    } catch (const std::exception& e) {
        // Rethrown so that a failed conversion starts with the same words on both platforms.
        throw std::runtime_error(std::string("soffice failed: ") + e.what());
    }
#else
    // In the C locale soffice mangles the non-ASCII names of the files it writes.
    const std::string cmd =
        "LC_ALL=C.UTF-8 soffice --headless --norestore -env:UserInstallation=file://" +
        (work / "profile").string() + " --convert-to '" + filter + "' --outdir '" + out.string() +
        "' '" + book.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("soffice failed");
#endif
    std::map<std::string, std::string> csv;
    for (const auto& s : sheets) {
        const fs::path f =
            out / fileio::path_from_text(fileio::path_text(book.stem()) + "-" + s + ".csv");
        // For a book named a.xlsx and sheet Data the file is a-Data.csv. A sheet without such a
        // file is simply absent from the map, so callers should look keys up rather than assume
        // them.
        if (fs::exists(f)) csv[s] = read_bytes(f);
    }
    return csv;
}

// Binary mode keeps line endings as they are. A file that cannot be opened yields an empty string,
// not an error, which is why libreoffice_csv tests for existence first.
std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Looks at one level and includes subfolder names. Directory iteration has no specified order, so
// sorting makes the result comparable with a fixed list.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(fileio::path_text(e.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace rz::xlsx::testing
