// Where the entries of a zip file lie, and the records a save writes for
// them, so that a save can copy every entry it keeps as the very bytes it
// was stored as (local header, data and data descriptor), straight from the
// original file into the new one.
//
// Only the plain layout is taken: one disk, no zip64, no encryption, every
// local header where its record says it is, entries one after another
// without overlapping, the central directory right before its end record.
// Anything else is left to libzip, which writes the package as before.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rz::xlsx::detail {

struct StoredEntry {
    std::string raw_name;              // as the central directory spells it
    std::uint64_t begin = 0, end = 0;  // the local header through the data's end
    std::string central;               // its record in the central directory
    std::uint32_t crc = 0;
    std::uint64_t comp_size = 0, size = 0;
    std::uint16_t method = 0;
};

struct ZipLayout {
    std::vector<StoredEntry> entries;  // in the central directory's order
    std::string comment;               // the archive's
};

// Reads exactly `len` bytes at `offset` into `out`; false when it cannot.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t len, char* out)>;

// The layout of the zip file of `file_size` bytes that `read` reads; nullopt
// when it is not the plain layout (or cannot be read).
std::optional<ZipLayout> read_zip_layout(std::uint64_t file_size, const ReadAt& read);

// An entry written anew: deflated or stored, its sizes and CRC known. `was`,
// when the entry replaces a stored one, lends its record's creator, file
// attributes and comment.
struct NewEntry {
    std::string_view name;  // UTF-8
    std::uint16_t method = 8;
    std::uint32_t crc = 0;
    std::uint64_t comp_size = 0, size = 0;
    std::time_t mtime = 0;
    const StoredEntry* was = nullptr;
};

// Whether a package of these sizes fits the plain layout (no zip64 needed).
bool fits_plain_layout(std::uint64_t bytes, std::size_t entries);

std::string local_header(const NewEntry& e);
std::string central_record(const NewEntry& e, std::uint64_t offset);
// A stored entry's own record, with its local header now at `offset`.
std::string moved_record(const StoredEntry& e, std::uint64_t offset);
std::string end_of_directory(std::size_t entries, std::uint64_t directory_size,
                             std::uint64_t directory_offset, std::string_view comment);

}  // namespace rz::xlsx::detail
