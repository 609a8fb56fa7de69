/*
 * Builds spreadsheet packages in memory for tests, then alters or inspects their raw zip bytes.
 * MiniBook::builder turns sheet XML into named parts, PackageBuilder::zip runs them through libzip
 * into a memory buffer and returns a string, and patch_entry, rename_entry and entry_data work on
 * that string once headers() has located the entry. The libzip sources borrow the builder's data
 * and are drained only in zip_close, so everything they point to must live until then. read_rows
 * covers the reading side, copying rows out of an opened Workbook.
 */
#include "package_builder.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

namespace rz::xlsx::testing {

namespace {

// A libzip source that produces a Repeated part piece by piece.
struct RepeatedReader {
    // Borrowed from the builder's repeated_ map, which outlives the reader because zip() is const
    // and finishes with it before returning.
    const PackageBuilder::Repeated* part;
    std::size_t at = 0;  // bytes given so far
    zip_error_t error{};

    // Computed without building the part: a head of 3, a unit of 4 repeated 5 times and a tail of
    // 6 give 3 + 20 + 6 = 29.
    std::uint64_t size() const {
        return part->head.size() + part->unit.size() * part->count + part->tail.size();
    }

    // The next `n` bytes of the part (fewer at its end).
    zip_int64_t read(char* dst, std::uint64_t n) {
        // Each pass copies from one piece only: the rest of the head, of one unit copy, or of the
        // tail. A read that spans pieces therefore takes several passes.
        std::uint64_t done = 0;
        while (done < n && at < size()) {
            std::string_view piece;
            std::size_t off = at;
            if (off < part->head.size()) {
                piece = std::string_view(part->head).substr(off);
            } else if ((off -= part->head.size()) < part->unit.size() * part->count) {
                // The condition above has already subtracted the head, so off counts from the
                // first unit. With a head of 3 and a unit of 4, at = 12 gives off = 9 and 9 % 4 =
                // 1, the second byte of the third copy. An empty unit makes the product 0, so the
                // modulo is never reached with a zero divisor.
                piece = std::string_view(part->unit).substr(off % part->unit.size());
            } else {
                // off still counts from the first unit here, so the whole repeated run is taken
                // off to index the tail.
                piece = std::string_view(part->tail).substr(off - part->unit.size() * part->count);
            }
            const auto take =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), n - done));
            std::memcpy(dst + done, piece.data(), take);
            done += take;
            at += take;
        }
        // Zero, once all bytes are given, tells libzip that the part has ended.
        return static_cast<zip_int64_t>(done);
    }
};

zip_int64_t repeated_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* r = static_cast<RepeatedReader*>(state);
    switch (cmd) {
        case ZIP_SOURCE_OPEN:
            // Rewinding on open lets libzip read the part again from its start.
            r->at = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return r->read(static_cast<char*>(data), len);
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = r->size();
            // Only fields flagged in valid are used by libzip, so the size must be announced here.
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&r->error, data, len);
        case ZIP_SOURCE_FREE:
            // Nothing to delete: the reader belongs to the vector in zip().
            return 0;
        case ZIP_SOURCE_SUPPORTS:
            // Seek and tell are not listed, so libzip treats this as a forward-only source. The -1
            // ends the argument list.
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ,
                                                  ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default:
            zip_error_set(&r->error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

std::string PackageBuilder::zip(bool stored) const {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer == nullptr) throw std::runtime_error("zip_source_buffer_create");
    // The archive takes over one reference and drops it in zip_close. This extra one keeps the
    // buffer alive so the finished bytes can be read back.
    zip_source_keep(buffer);
    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (za == nullptr) throw std::runtime_error("zip_open_from_source");
    // Merging both kinds of part in one map gives a single name order. put and put_repeated erase
    // the name from the other map, so no part is replaced here.
    std::map<std::string, zip_source_t*> sources;
    // The final 0 leaves ownership of the bytes with parts_; libzip only keeps a pointer to them.
    for (const auto& [name, content] : parts_)
        sources[name] = zip_source_buffer(za, content.data(), content.size(), 0);
    // Held by pointer so that each reader's address, already given to libzip, stays the same when
    // the vector grows.
    std::vector<std::unique_ptr<RepeatedReader>> readers;
    for (const auto& [name, part] : repeated_) {
        readers.push_back(std::make_unique<RepeatedReader>());
        readers.back()->part = &part;
        sources[name] = zip_source_function(za, repeated_callback, readers.back().get());
    }
    for (const auto& [name, s] : sources) {
        const zip_int64_t index = zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8);
        if (index < 0) throw std::runtime_error("zip_file_add " + name);
        zip_set_file_compression(za, static_cast<zip_uint64_t>(index),
                                 stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    // The parts are read, compressed and written here, so this must come before the buffer is
    // opened for reading.
    if (zip_close(za) != 0) throw std::runtime_error("zip_close");
    std::string bytes;
    if (zip_source_open(buffer) != 0) throw std::runtime_error("zip_source_open");
    char chunk[65536];
    for (zip_int64_t n; (n = zip_source_read(buffer, chunk, sizeof chunk)) > 0;) {
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    zip_source_close(buffer);
    // Releases the reference taken by zip_source_keep.
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

// The text is inserted as is, without escaping, so it must already be well-formed row XML. Empty
// input gives an empty sheetData element.
std::string worksheet_xml(std::string_view sheet_data) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" +
           std::string(kMainNs) + "\" xmlns:r=\"" + std::string(kRelNs) + "\"><sheetData>" +
           std::string(sheet_data) + "</sheetData></worksheet>";
}

PackageBuilder MiniBook::builder() const {
    PackageBuilder b;
    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
    b.put("[Content_Types].xml", types);
    b.put("_rels/.rels",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
          "Id=\"rId1\" "
          "Type=\"" +
              std::string(kRelTypes) +
              "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    std::string workbook = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"" +
                           std::string(kMainNs) + "\" xmlns:r=\"" + std::string(kRelNs) + "\">" +
                           workbook_extra + "<sheets>";
    std::string rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
        "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // One number ties the pieces together: the sheet at index 0 gets sheetId 1, relationship
        // rId1 and the part sheet1.xml.
        const std::string n = std::to_string(i + 1);
        workbook +=
            "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
        rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + std::string(kRelTypes) +
                "worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
        b.put("xl/worksheets/sheet" + n + ".xml",
              sheets[i].whole ? sheets[i].xml : worksheet_xml(sheets[i].xml));
    }
    workbook += "</sheets></workbook>";
    // With no strings, both the part and its relationship are left out, so the workbook never
    // points to a missing part.
    if (!shared_strings.empty()) {
        std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"" +
                          std::string(kMainNs) + "\" count=\"" +
                          std::to_string(shared_strings.size()) + "\" uniqueCount=\"" +
                          std::to_string(shared_strings.size()) + "\">";
        // Repeated strings are not merged, so a cell's string index equals the position in
        // shared_strings.
        for (const auto& si : shared_strings) sst += "<si>" + si + "</si>";
        sst += "</sst>";
        b.put("xl/sharedStrings.xml", sst);
        // The letter suffix keeps this id apart from the numbered sheet ids.
        rels += "<Relationship Id=\"rIdS\" Type=\"" + std::string(kRelTypes) +
                "sharedStrings\" Target=\"sharedStrings.xml\"/>";
    }
    if (!styles.empty()) {
        b.put("xl/styles.xml", styles);
        rels += "<Relationship Id=\"rIdT\" Type=\"" + std::string(kRelTypes) +
                "styles\" Target=\"styles.xml\"/>";
    }
    rels += "</Relationships>";
    b.put("xl/workbook.xml", workbook);
    b.put("xl/_rels/workbook.xml.rels", rels);
    return b;
}

namespace {

// Zip integers are little-endian: bytes 78 56 34 12 read as 0x12345678. Going through unsigned
// char stops bytes of 0x80 and above from being sign-extended. The caller ensures at + 3 is inside
// the string.
std::uint32_t get32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}
std::uint16_t get16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      static_cast<unsigned char>(s[at + 1]) << 8);
}
// Overwrites four bytes in place, so the string's length and all other offsets stay valid.
void put32(std::string& s, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
        s[at + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

// Offsets of the local header (signature PK\3\4) and central header (PK\1\2) of `entry`.
std::pair<std::size_t, std::size_t> headers(const std::string& zip, std::string_view entry) {
    std::size_t local = std::string::npos;
    std::size_t central = std::string::npos;
    // 46 is the fixed length of a central header, the longer of the two kinds, so the fixed fields
    // read below stay within the string.
    for (std::size_t at = 0; at + 46 <= zip.size(); ++at) {
        if (zip.compare(at, 4, "PK\x03\x04") == 0 && local == std::string::npos) {
            // A local header holds its name length at 26 and the name itself from 30.
            const std::uint16_t n = get16(zip, at + 26);
            if (zip.compare(at + 30, n, entry) == 0 && n == entry.size()) local = at;
        } else if (zip.compare(at, 4, "PK\x01\x02") == 0) {
            // A central header holds its name length at 28 and the name from 46.
            const std::uint16_t n = get16(zip, at + 28);
            if (zip.compare(at + 46, n, entry) == 0 && n == entry.size()) central = at;
        }
    }
    if (local == std::string::npos || central == std::string::npos) {
        throw std::runtime_error("entry not found: " + std::string(entry));
    }
    return {local, central};
}

}  // namespace

void patch_entry(std::string& zip, std::string_view entry, ZipField field, std::uint32_t value) {
    const auto [local, central] = headers(zip, entry);
    // From the checksum to the sizes, central offsets are 2 higher than local ones, because the
    // central header has an extra two-byte version field near its start.
    const std::size_t local_off = field == ZipField::crc               ? 14
                                  : field == ZipField::compressed_size ? 18
                                                                       : 22;
    const std::size_t central_off = field == ZipField::crc               ? 16
                                    : field == ZipField::compressed_size ? 20
                                                                         : 24;
    // Both headers get the same value, so they agree with each other while the entry's data stays
    // untouched.
    put32(zip, local + local_off, value);
    put32(zip, central + central_off, value);
}

void rename_entry(std::string& zip, std::string_view entry, std::string_view to) {
    // Equal length keeps every later byte in place, so the offsets stored in the zip and the name
    // length fields remain correct.
    if (to.size() != entry.size()) throw std::invalid_argument("rename_entry: lengths differ");
    const auto [local, central] = headers(zip, entry);
    zip.replace(local + 30, to.size(), to);
    zip.replace(central + 46, to.size(), to);
}

std::pair<std::size_t, std::size_t> entry_data(const std::string& zip, std::string_view entry) {
    const auto [local, central] = headers(zip, entry);
    // The data follows the 30 fixed bytes, the name and the extra field. The extra length must
    // come from the local header, as the central one may differ.
    const std::size_t start = local + 30 + get16(zip, local + 26) + get16(zip, local + 28);
    // The size comes from the central header, since a local header may hold zero when the sizes
    // are written after the data. After patch_entry on compressed_size, this returns the patched
    // value.
    return {start, get32(zip, central + 20)};
}

std::vector<RowCopy> read_rows(const Workbook& book, std::string_view sheet,
                               std::size_t max_columns) {
    std::vector<RowCopy> rows;
    // Each cell becomes its own std::string, so the result does not depend on the Row once the
    // callback returns.
    const auto copy = [&](const Row& r) {
        rows.push_back({r.number, std::vector<std::string>(r.cells.begin(), r.cells.end()),
                        r.has_value, r.kinds});
    };
    if (!book.for_each_row(sheet, max_columns, copy)) {
        throw std::runtime_error("no sheet " + std::string(sheet));
    }
    return rows;
}

TempDir::TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("rz-xlsx-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing from the
    // destructor.
    std::filesystem::remove_all(path_, ec);
}

}  // namespace rz::xlsx::testing
