// Where a zip's entries lie: each kept entry's bytes are found exactly, a
// package rebuilt from them and new records is one libzip reads and checks,
// and every layout but the plain one is left to libzip.
#include "xlsx/zip_layout.h"

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>

#include "package_builder.h"

namespace rz::xlsx::detail {
namespace {

ReadAt reader(const std::string& bytes) {
    return [&bytes](std::uint64_t at, std::size_t len, char* out) {
        // The offset is tested first so that the subtraction cannot wrap, and at + len, which
        // could overflow, is never formed. With 100 bytes, a read of 20 at 90 fails because only
        // 10 remain.
        if (at > bytes.size() || len > bytes.size() - at) return false;
        std::memcpy(out, bytes.data() + at, len);
        return true;
    };
}

std::optional<ZipLayout> layout_of(const std::string& bytes) {
    // The reader refers to the string without copying it, which is enough here because the layout
    // is read before this call returns.
    return read_zip_layout(bytes.size(), reader(bytes));
}

std::string package() {
    testing::PackageBuilder b;
    // Three different shapes: a long run that compresses well, a tiny entry in a folder, and an
    // empty one. The tests rely on this order when they pick entries by index.
    b.put("a.xml", std::string(5000, 'a')).put("b/c.xml", "<c/>").put("d.bin", "");
    return b.zip();
}

void set32(std::string& s, std::size_t at, std::uint32_t v) {
    // Zip fields are little-endian, so the low byte goes first whatever the host: 0x01020304 is
    // stored as 04 03 02 01. The length of the string does not change.
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// Offset of the central directory's record of the entry `i`.
std::size_t record_at(const std::string& zip, int i) {
    std::size_t at = zip.find("PK\x01\x02");
    // Searching from four bytes on steps past the signature just found. The index must be below
    // the number of entries.
    for (; i > 0; --i) at = zip.find("PK\x01\x02", at + 4);
    return at;
}

TEST(ZipLayout, EntriesAreFoundExactlyAndCopiedIntoAPackageLibzipChecks) {
    const std::string zip = package();
    const auto layout = layout_of(zip);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->entries.size(), 3u);
    zip_error_t err;
    zip_error_init(&err);
    // The 0 tells libzip not to free the buffer, so the string keeps ownership and must outlive
    // the archive.
    zip_source_t* src = zip_source_buffer_create(zip.data(), zip.size(), 0, &err);
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr);
    // Carries the end of the previous entry. Starting at 0 also requires the first entry to begin
    // at the first byte, and the check after the loop requires the last to end where the directory
    // starts.
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const StoredEntry& e = layout->entries[i];
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(z, i, 0, &st), 0);
        EXPECT_EQ(e.raw_name, st.name);
        EXPECT_EQ(e.crc, st.crc);
        EXPECT_EQ(e.comp_size, st.comp_size);
        EXPECT_EQ(e.size, st.size);
        EXPECT_EQ(e.method, st.comp_method);
        // Entries written one after another: each range ends where the next begins.
        EXPECT_EQ(e.begin, next);
        EXPECT_EQ(zip.compare(e.begin, 4, "PK\x03\x04"), 0);
        next = e.end;
    }
    EXPECT_EQ(next, zip.find("PK\x01\x02"));
    zip_discard(z);

    // Rebuilt: the second entry dropped, the first copied, a new one
    // (stored, a UTF-8 name, standing in for the first's content) written.
    const std::string content = "新しい部品";
    // Both sizes are the same because the entry is stored. They count bytes, not characters: the
    // five characters of the content take 15 bytes in UTF-8. The last member points into the
    // layout, which must stay alive while the entry is used.
    const NewEntry fresh{"xl/新しい.xml",    0, 0, content.size(), content.size(), 1700000000,
                         &layout->entries[0]};
    std::string out, directory;
    const auto copy = [&](const StoredEntry& e) {
        // The record is made before the bytes are appended, since out.size() is at this moment the
        // offset where the entry's local header will land. Swapping the two lines would point the
        // record past its entry.
        directory += moved_record(e, out.size());
        out.append(zip, e.begin, e.end - e.begin);
    };
    // The order differs from the source package: the last entry moves to offset 0 and the first
    // goes to the end, so both copied records need new offsets.
    copy(layout->entries[2]);
    NewEntry n = fresh;
    n.crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
    // Built before the header and content are appended, for the same reason as in the copy.
    directory += central_record(n, out.size());
    out += local_header(n) + content;
    copy(layout->entries[0]);
    // Taken before the directory is appended, because the end record must hold the offset where
    // the directory begins.
    const std::uint64_t dir_at = out.size();
    out += directory + end_of_directory(3, directory.size(), dir_at, "comment");

    zip_source_t* src2 = zip_source_buffer_create(out.data(), out.size(), 0, &err);
    // ZIP_CHECKCONS makes libzip apply stricter consistency checks on opening, so a mismatch in
    // the rebuilt records shows up here.
    zip_t* z2 = zip_open_from_source(src2, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    ASSERT_NE(z2, nullptr) << zip_error_strerror(&err);
    ASSERT_EQ(zip_get_num_entries(z2, 0), 3);
    const auto read = [&](zip_uint64_t i) {
        zip_file_t* f = zip_fopen_index(z2, i, 0);
        EXPECT_NE(f, nullptr);
        // Twice the largest entry, so one read can take the whole content; the string is then cut
        // to the bytes received, or to none on an error.
        std::string s(10000, '\0');
        const zip_int64_t got = f != nullptr ? zip_fread(f, s.data(), s.size()) : -1;
        if (f != nullptr) zip_fclose(f);
        s.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return s;
    };
    EXPECT_STREQ(zip_get_name(z2, 0, 0), "d.bin");
    EXPECT_STREQ(zip_get_name(z2, 1, 0), "xl/新しい.xml");
    EXPECT_STREQ(zip_get_name(z2, 2, 0), "a.xml");
    EXPECT_EQ(read(0), "");
    EXPECT_EQ(read(1), content);
    EXPECT_EQ(read(2), std::string(5000, 'a'));
    int len = 0;
    EXPECT_EQ(std::string(zip_get_archive_comment(z2, &len, 0)), "comment");
    zip_discard(z2);
    // The rebuilt package reads as plain again, the new entry where written.
    const auto again = layout_of(out);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->entries[1].raw_name, "xl/新しい.xml");
    EXPECT_EQ(again->entries[1].size, content.size());
    EXPECT_EQ(again->comment, "comment");
}

TEST(ZipLayout, EveryOtherLayoutIsLeftToLibzip) {
    const std::string zip = package();
    const std::size_t end = zip.rfind("PK\x05\x06");
    const std::size_t dir = zip.find("PK\x01\x02");
    // The offsets are those of the zip format: the end record holds the disk number at 4 and the
    // directory's offset at 16, while a central record holds flags at 8, the compressed size at 20
    // and the local header's offset at 42.
    const struct {
        const char* what;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"cut short", [](std::string& z) { z.resize(z.size() - 1); }},
        {"bytes after the end record", [](std::string& z) { z += "x"; }},
        {"no end record", [&](std::string& z) { z[end] = 'X'; }},
        {"the directory elsewhere", [&](std::string& z) { set32(z, end + 16, dir - 1); }},
        {"a second disk", [&](std::string& z) { z[end + 4] = 1; }},
        {"a zip64 locator", [&](std::string& z) { z.replace(end - 20, 4, "PK\x06\x07"); }},
        {"an encrypted entry", [&](std::string& z) { z[record_at(z, 1) + 8] |= 1; }},
        {"a size of zip64", [&](std::string& z) { set32(z, record_at(z, 0) + 20, 0xFFFFFFFF); }},
        {"a local header not where its record says",
         [&](std::string& z) { set32(z, record_at(z, 1) + 42, 1); }},
        {"two records of one local header",
         [&](std::string& z) {
             std::uint32_t first = 0;
             std::memcpy(&first, z.data() + record_at(z, 0) + 42, 4);
             // The third record now names the first entry's local header, so two entries would
             // claim the same bytes.
             set32(z, record_at(z, 2) + 42, first);
         }},
        {"a local name other than the record's",
         [&](std::string& z) { z[30] = static_cast<char>(z[30] ^ 1); }},
        {"a data descriptor that says other sizes", [&](std::string& z) { z[6] |= 8; }},
    };
    // The undamaged package must be accepted first, otherwise the refusals below would prove
    // nothing about the damage.
    ASSERT_TRUE(layout_of(zip));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so damage does not add up.
        std::string z = zip;
        c.damage(z);
        EXPECT_FALSE(layout_of(z));
    }
    EXPECT_FALSE(read_zip_layout(zip.size(), [](std::uint64_t, std::size_t, char*) {
        return false;  // a read that fails
    }));
    // The all-ones values mark zip64 in 32-bit and 16-bit fields, so one less is the largest that
    // fits. Either argument alone is enough to refuse.
    EXPECT_TRUE(fits_plain_layout(0xFFFFFFFE, 0xFFFE));
    EXPECT_FALSE(fits_plain_layout(0xFFFFFFFF, 1));
    EXPECT_FALSE(fits_plain_layout(10, 0xFFFF));
}

}  // namespace
}  // namespace rz::xlsx::detail
