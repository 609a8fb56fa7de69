// Test packages: XML parts zipped with libzip in memory, a minimal valid
// workbook around given sheet XML, and byte-level damage to zip headers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xlsx/xlsx.h"

namespace rz::xlsx::testing {

inline constexpr std::string_view kMainNs =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kRelTypes =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Parts by name, zipped in name order (deflate unless stored is asked for).
class PackageBuilder {
  public:
    PackageBuilder& put(std::string name, std::string content) {
        repeated_.erase(name);
        parts_[std::move(name)] = std::move(content);
        return *this;
    }
    PackageBuilder& remove(const std::string& name) {
        parts_.erase(name);
        repeated_.erase(name);
        return *this;
    }
    // A part of `head`, `count` copies of `unit`, and `tail`, streamed into
    // the zip: large parts without holding them in memory.
    PackageBuilder& put_repeated(std::string name, std::string head, std::string unit,
                                 std::size_t count, std::string tail) {
        parts_.erase(name);
        repeated_[std::move(name)] = {std::move(head), std::move(unit), count, std::move(tail)};
        return *this;
    }
    std::string& part(const std::string& name) { return parts_.at(name); }
    std::string zip(bool stored = false) const;

    struct Repeated {
        std::string head, unit;
        std::size_t count = 0;
        std::string tail;
    };

  private:
    std::map<std::string, std::string> parts_;
    std::map<std::string, Repeated> repeated_;
};

// A workbook whose sheets are given as the inside of <sheetData> (or, with
// `whole`, as the entire worksheet XML), plus optional shared strings and
// styles. Parts are xl/worksheets/sheet{i}.xml.
struct MiniBook {
    struct Sheet {
        std::string name;
        std::string xml;
        bool whole = false;
    };
    std::vector<Sheet> sheets;
    std::vector<std::string> shared_strings;  // each the inside of one <si>
    std::string styles;                       // whole styles.xml; empty = none
    std::string workbook_extra;               // inserted before <sheets>

    PackageBuilder builder() const;
    std::string zip() const { return builder().zip(); }
};

std::string worksheet_xml(std::string_view sheet_data);

// Damage applied to zip bytes: the local and central headers of `entry`.
enum class ZipField { crc, compressed_size, uncompressed_size };
void patch_entry(std::string& zip, std::string_view entry, ZipField field, std::uint32_t value);
// Renames `entry` in both its headers to `to`, a name of the same length
// (a zip writer refuses to write two entries of one name; this makes them).
void rename_entry(std::string& zip, std::string_view entry, std::string_view to);
// Offset of the compressed data of `entry` and its size.
std::pair<std::size_t, std::size_t> entry_data(const std::string& zip, std::string_view entry);

// A row as read, its cell texts copied.
struct RowCopy {
    std::uint32_t number = 0;
    std::vector<std::string> cells;
    bool has_value = false;
    std::vector<CellKind> kinds;
};

// All rows of a sheet, copied.
std::vector<RowCopy> read_rows(const Workbook& book, std::string_view sheet,
                               std::size_t max_columns = 64);

// A fresh empty directory under the system temp dir, removed at destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace rz::xlsx::testing
