// The zip container of an .xlsx file: opening it from a file or from memory,
// finding parts by name, and inflating one part as a capped byte stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "xlsx/xml_scanner.h"

struct zip;

namespace rz::xlsx::detail {

// A failure of the container or of one part; the message is a Japanese reason
// without the file name.
class PackageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Why `part` could not be read, from libzip's error code (ZIP_ER_*).
std::string part_failure(std::string_view part, int zip_code);
// Why libzip could not open the file at `path` as a zip (its ZIP_ER_* code).
std::string open_failure(const std::filesystem::path& path, int zip_code);

// Parts smaller than this (compressed) are read on the calling thread: a
// helper thread would cost more than it saves.
inline constexpr std::uint64_t kWorthAThread = std::uint64_t{1} << 20;

class Package {
  public:
    static Package open_file(const std::filesystem::path& path);
    static Package open_memory(std::shared_ptr<const std::string> bytes);

    Package(Package&&) noexcept;
    Package& operator=(Package&&) noexcept;
    ~Package();

    // A second, independent handle on the same package (for another thread).
    Package reopen() const;

    // Whether a part exists; entries are found as locate_entry
    // (book_structure.h) says.
    bool has(std::string_view part) const;
    // The compressed size the zip directory claims for a part (0 when absent).
    // Only good for choosing a strategy: nothing may rely on it.
    std::uint64_t stored_size(std::string_view part) const;
    // The inflated size the zip directory claims for a part (0 when absent);
    // as untrusted as stored_size, good for a first guess at buffer sizes.
    std::uint64_t claimed_size(std::string_view part) const;

    // Inflates the part in chunks; reading past `cap` inflated bytes throws.
    // Null when the part does not exist.
    std::unique_ptr<ByteSource> open_part(std::string_view part, std::size_t cap) const;

  private:
    Package() = default;
    long long locate(std::string_view part) const;

    zip* archive_ = nullptr;
    std::filesystem::path path_;
    std::shared_ptr<const std::string> bytes_;
};

// Resolves a relationship target against the part that holds the
// relationship: absolute targets ("/xl/...") from the package root, relative
// ones from the source part's folder, "." and ".." applied, %XX decoded.
// Empty when the target leaves the package.
std::string resolve_target(std::string_view source_part, std::string_view target);

// The relationships part of a part: "xl/workbook.xml" -> "xl/_rels/workbook.xml.rels".
std::string rels_part_of(std::string_view part);

}  // namespace rz::xlsx::detail
