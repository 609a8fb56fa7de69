/*
 * Reads a zip archive's directory into entries with known byte spans, and builds the headers and
 * records for writing an archive. Reading runs back to front: end record, directory, then each
 * local header against its record; one failed read or disagreement gives up the whole layout with
 * nullopt. The directory bytes saved for an entry are what moved_record and central_record later
 * draw on, relying on the lengths checked while reading. The writing functions only return bytes,
 * so the caller must place them and pass the matching offsets.
 */
#include "xlsx/zip_layout.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace rz::xlsx::detail {

namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kDescriptorSig = 0x08074b50;
constexpr std::size_t kLocalFixed = 30, kCentralFixed = 46, kEndFixed = 22;
constexpr std::uint16_t kUtf8Name = 0x0800;
constexpr std::uint16_t kVersion = 20;  // 2.0: deflate, folders

// Built byte by byte as little-endian, so host order and alignment do not matter. The unsigned
// casts keep bytes from 0x80 up from sign-extending into the high half.
std::uint16_t u16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) |
                                      static_cast<unsigned char>(p[1]) << 8);
}

std::uint32_t u32(const char* p) {
    return static_cast<std::uint32_t>(u16(p)) | static_cast<std::uint32_t>(u16(p + 2)) << 16;
}

// Keeps the low 16 bits and drops the rest silently, so the range must be settled before the call.
void put16(std::string& out, std::uint64_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::uint64_t v) {
    put16(out, v & 0xFFFF);
    put16(out, (v >> 16) & 0xFFFF);
}

void set32(std::string& out, std::size_t at, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The DOS time and date of `t` in local time, as zip keeps them (1980 at
// the earliest).
std::pair<std::uint16_t, std::uint16_t> dos_time(std::time_t t) {
    std::tm tm{};
#ifdef _WIN32
    // The Windows call takes its arguments the other way round and returns an error number. A
    // failed conversion leaves year 0, which the check below turns into 1 January 1980.
    if (localtime_s(&tm, &t) != 0) tm = {};
#else
    if (localtime_r(&t, &tm) == nullptr) tm = {};
#endif
    if (tm.tm_year < 80) {
        tm = {};
        tm.tm_year = 80;
        tm.tm_mday = 1;
    }
    // Seconds are kept in steps of two: 13:45:31 becomes 13<<11 | 45<<5 | 15 = 0x6DAF. Capping at
    // 59 keeps a leap second from giving 30, one step too many.
    const auto time =
        static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | std::min(tm.tm_sec, 59) / 2);
    const auto date =
        static_cast<std::uint16_t>((tm.tm_year - 80) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    return {time, date};
}

std::uint16_t name_flags(std::string_view name) {
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; })
               ? kUtf8Name
               : 0;
}

// Fields that tell of zip64 (their largest values) are not the plain layout.
bool plain32(std::uint32_t v) {
    return v != 0xFFFFFFFF;
}

// Whether an extra field area is a run of whole fields, none of zip64
// (whose sizes libzip would take over the record's).
bool plain_extra(const char* p, std::size_t len) {
    while (len >= 4) {
        const std::size_t field = 4 + std::size_t{u16(p + 2)};
        // Comparing with what is left before subtracting keeps len from wrapping. An area of 9
        // bytes holding one field with 5 data bytes passes; 2 stray bytes after it would fail the
        // final test.
        if (u16(p) == 0x0001 || field > len) return false;
        p += field;
        len -= field;
    }
    return len == 0;
}

}  // namespace

std::optional<ZipLayout> read_zip_layout(std::uint64_t file_size, const ReadAt& read) {
    // The lower bound also keeps the subtraction that sets the search start from wrapping.
    if (file_size < kEndFixed || file_size >= 0xFFFFFFFF) return std::nullopt;
    // A comment's length has 16 bits, so the end record must begin within the last 22 + 65535
    // bytes.
    const std::size_t tail_len =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndFixed + 0xFFFF));
    const std::uint64_t tail_at = file_size - tail_len;
    std::string tail(tail_len, '\0');
    if (!read(tail_at, tail_len, tail.data())) return std::nullopt;
    // The end record is the last one whose comment reaches the file's end.
    std::size_t pos = tail_len - kEndFixed;
    for (;; --pos) {
        // The signature alone may also occur inside a comment, hence the length test. In a
        // 1000-byte file with a 10-byte comment the search starts at 978 and stops at 968, as 968
        // + 22 + 10 = 1000.
        if (u32(tail.data() + pos) == kEndSig &&
            pos + kEndFixed + u16(tail.data() + pos + 20) == tail_len)
            break;
        if (pos == 0) return std::nullopt;
    }
    const char* end = tail.data() + pos;
    const std::uint16_t count = u16(end + 10);
    const std::uint32_t dir_size = u32(end + 12), dir_at = u32(end + 16);
    if (u16(end + 4) != 0 || u16(end + 6) != 0 || u16(end + 8) != count || count == 0xFFFF ||
        !plain32(dir_size) || !plain32(dir_at))
        return std::nullopt;
    const std::uint64_t end_at = tail_at + pos;
    // The directory must touch the end record. This also bounds dir_size by the file's size before
    // the buffer for it is allocated; the sum is taken in 64 bits so it cannot wrap.
    if (static_cast<std::uint64_t>(dir_at) + dir_size != end_at) return std::nullopt;
    // A zip64 locator is 20 bytes long and stands directly before the end record.
    if (end_at >= 20) {
        char sig[4];
        if (!read(end_at - 20, 4, sig)) return std::nullopt;
        if (u32(sig) == kZip64LocatorSig) return std::nullopt;
    }
    ZipLayout layout;
    layout.comment = tail.substr(pos + kEndFixed);

    std::string dir(dir_size, '\0');
    if (!read(dir_at, dir_size, dir.data())) return std::nullopt;
    std::size_t at = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (dir_size - at < kCentralFixed) return std::nullopt;
        const char* r = dir.data() + at;
        const std::size_t name_len = u16(r + 28), extra_len = u16(r + 30),
                          comment_len = u16(r + 32);
        const std::size_t len = kCentralFixed + name_len + extra_len + comment_len;
        const std::uint16_t flags = u16(r + 8);
        // The length test must come before the name, extra field and comment are touched below.
        // Flag bits 0 and 6 mark encrypted entries.
        if (u32(r) != kCentralSig || dir_size - at < len || (flags & 0x0041) != 0 ||
            u16(r + 34) != 0 || !plain32(u32(r + 20)) || !plain32(u32(r + 24)) ||
            !plain32(u32(r + 42)))
            return std::nullopt;
        if (!plain_extra(r + kCentralFixed + name_len, extra_len)) return std::nullopt;
        StoredEntry& e = layout.entries.emplace_back();
        e.raw_name.assign(r + kCentralFixed, name_len);
        // A name libzip's C strings cannot hold whole.
        if (e.raw_name.find('\0') != std::string::npos) return std::nullopt;
        e.central.assign(r, len);
        e.method = u16(r + 10);
        e.crc = u32(r + 16);
        e.comp_size = u32(r + 20);
        e.size = u32(r + 24);
        e.begin = u32(r + 42);
        at += len;
    }
    if (at != dir_size) return std::nullopt;

    for (StoredEntry& e : layout.entries) {
        // The local header: where the record says, of the same name.
        if (e.begin + kLocalFixed > dir_at) return std::nullopt;
        char local[kLocalFixed];
        if (!read(e.begin, kLocalFixed, local) || u32(local) != kLocalSig) return std::nullopt;
        const std::size_t name_len = u16(local + 26), extra_len = u16(local + 28);
        if (name_len != e.raw_name.size()) return std::nullopt;
        std::string name(name_len + extra_len, '\0');
        if (!read(e.begin + kLocalFixed, name.size(), name.data()) ||
            std::string_view(name).substr(0, name_len) != e.raw_name ||
            !plain_extra(name.data() + name_len, extra_len))
            return std::nullopt;
        // As libzip's consistency check asks: the local header agrees with
        // the record (its sizes and CRC may be left 0 for a data descriptor).
        const char* r = e.central.data();
        const bool descriptor = (u16(local + 6) & 0x0008) != 0;
        const bool sizes_agree =
            u32(local + 14) == e.crc && u32(local + 18) == e.comp_size && u32(local + 22) == e.size;
        const bool sizes_left =
            u32(local + 14) == 0 && u32(local + 18) == 0 && u32(local + 22) == 0;
        // The version needed may be lower in the local header than in the record, but not higher.
        if (u16(local + 8) != e.method || u16(local + 10) != u16(r + 12) ||
            u16(local + 12) != u16(r + 14) || u16(local + 4) > u16(r + 6) ||
            !(sizes_agree || (descriptor && sizes_left)))
            return std::nullopt;
        std::uint64_t stop = e.begin + kLocalFixed + name_len + extra_len + e.comp_size;
        if (descriptor) {
            // A data descriptor after the data, with or without its signature,
            // must say what the record says.
            if (stop + 12 > dir_at) return std::nullopt;
            char d[16] = {};
            // Stops at the directory, so 12 to 16 bytes are read. With stop at 500 and the
            // directory at 514, have is 14 and only the form without a signature can match.
            const auto have = static_cast<std::size_t>(std::min<std::uint64_t>(16, dir_at - stop));
            if (!read(stop, have, d)) return std::nullopt;
            const auto says = [&](const char* p) {
                return u32(p) == e.crc && u32(p + 4) == e.comp_size && u32(p + 8) == e.size;
            };
            // The signature alone does not decide, since a CRC may have the same value; such a
            // descriptor fails says(d + 4) and is tried again without a signature.
            if (have == 16 && u32(d) == kDescriptorSig && says(d + 4)) {
                stop += 16;
            } else if (says(d)) {
                stop += 12;
            } else {
                return std::nullopt;
            }
        }
        if (stop > dir_at) return std::nullopt;
        e.end = stop;
    }
    // Entries apart: none inside another.
    std::vector<const StoredEntry*> by_place;
    // Pointers are taken only now that entries no longer grows. Directory order need not be file
    // order, hence the sort.
    for (const StoredEntry& e : layout.entries) by_place.push_back(&e);
    std::sort(by_place.begin(), by_place.end(),
              [](const StoredEntry* a, const StoredEntry* b) { return a->begin < b->begin; });
    for (std::size_t i = 1; i < by_place.size(); ++i) {
        // Once sorted, comparing neighbours is enough. Spans 0–100 and 100–180 pass and gaps are
        // allowed, while two records naming the same local header fail.
        if (by_place[i - 1]->end > by_place[i]->begin) return std::nullopt;
    }
    return layout;
}

bool fits_plain_layout(std::uint64_t bytes, std::size_t entries) {
    // Strictly below, because the largest values are the zip64 markers that read_zip_layout
    // refuses.
    return bytes < 0xFFFFFFFF && entries < 0xFFFF;
}

namespace {

// The fields a local header and a directory record share, from the version
// needed through the name's length and an empty extra field.
void put_entry_fields(std::string& out, const NewEntry& e) {
    const auto [time, date] = dos_time(e.mtime);
    put16(out, kVersion);
    put16(out, name_flags(e.name));
    put16(out, e.method);
    put16(out, time);
    put16(out, date);
    put32(out, e.crc);
    put32(out, e.comp_size);
    put32(out, e.size);
    put16(out, e.name.size());
    put16(out, 0);
}

}  // namespace

// No descriptor flag is set, so the CRC and both sizes must be final before this is called.
std::string local_header(const NewEntry& e) {
    std::string out;
    out.reserve(kLocalFixed + e.name.size());
    put32(out, kLocalSig);
    put_entry_fields(out, e);
    out.append(e.name);
    return out;
}

std::string central_record(const NewEntry& e, std::uint64_t offset) {
    const char* was = e.was != nullptr ? e.was->central.data() : nullptr;
    // The old comment is found by the old record's own name and extra lengths, not the new name's:
    // with 10 and 4 bytes it starts at 46 + 10 + 4 = 60.
    const std::string_view comment =
        was != nullptr ? std::string_view(e.was->central)
                             .substr(kCentralFixed + u16(was + 28) + u16(was + 30), u16(was + 32))
                       : std::string_view();
    std::string out;
    out.reserve(kCentralFixed + e.name.size() + comment.size());
    put32(out, kCentralSig);
    // Kept along with the external attributes, since its high byte tells which system's rules they
    // follow.
    put16(out, was != nullptr ? u16(was + 4) : kVersion);  // made by
    put_entry_fields(out, e);
    put16(out, comment.size());
    put16(out, 0);                                   // disk
    put16(out, was != nullptr ? u16(was + 36) : 0);  // internal attributes
    put32(out, was != nullptr ? u32(was + 38) : 0);  // external attributes
    put32(out, offset);
    out.append(e.name);
    out.append(comment);
    return out;
}

std::string moved_record(const StoredEntry& e, std::uint64_t offset) {
    std::string out = e.central;
    // Byte 42 holds the local header's offset. All else stays as read, so the entry's local header
    // and data must be copied unchanged.
    set32(out, 42, offset);
    return out;
}

// For read_zip_layout to accept the result, this record must directly follow the directory, and
// the comment must fit a 16-bit length.
std::string end_of_directory(std::size_t entries, std::uint64_t directory_size,
                             std::uint64_t directory_offset, std::string_view comment) {
    std::string out;
    put32(out, kEndSig);
    put16(out, 0);
    put16(out, 0);
    put16(out, entries);
    put16(out, entries);
    put32(out, directory_size);
    put32(out, directory_offset);
    put16(out, comment.size());
    out.append(comment);
    return out;
}

}  // namespace rz::xlsx::detail
