// Fuzz target for the zip layout a save copies entries by: whatever bytes it
// takes for the plain layout, libzip must open too, with its consistency
// check, and find the same entries there (names, CRCs, sizes, methods);
// records written for them must read back as the same layout. Traps
// otherwise.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "xlsx/zip_layout.h"

namespace {

zip_t* open_zip(const std::string& bytes, int flags) {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (src == nullptr) return nullptr;
    zip_t* z = zip_open_from_source(src, flags, &err);
    if (z == nullptr) zip_source_free(src);
    zip_error_fini(&err);
    return z;
}

// The layout of the zip file held in `bytes`.
std::optional<rz::xlsx::detail::ZipLayout> layout_of(const std::string& bytes) {
    return rz::xlsx::detail::read_zip_layout(bytes.size(),
                                             [&](std::uint64_t at, std::size_t len, char* out) {
                                                 if (at > bytes.size() || len > bytes.size() - at)
                                                     return false;
                                                 std::memcpy(out, bytes.data() + at, len);
                                                 return true;
                                             });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace rz::xlsx::detail;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto layout = layout_of(bytes);
    // The editor only asks where libzip opened the file.
    zip_t* plain = open_zip(bytes, ZIP_RDONLY);
    if (!layout || plain == nullptr) {
        if (plain != nullptr) zip_discard(plain);
        return 0;
    }
    zip_discard(plain);
    zip_t* z = open_zip(bytes, ZIP_RDONLY | ZIP_CHECKCONS);
    if (z == nullptr ||
        zip_get_num_entries(z, 0) != static_cast<zip_int64_t>(layout->entries.size()))
        __builtin_trap();
    std::string copy, directory;
    for (std::size_t i = 0; i < layout->entries.size(); ++i) {
        const StoredEntry& e = layout->entries[i];
        zip_stat_t st;
        const char* name = zip_get_name(z, i, ZIP_FL_ENC_RAW);
        if (zip_stat_index(z, i, 0, &st) != 0 || name == nullptr ||
            std::string(name) != e.raw_name || st.crc != e.crc || st.comp_size != e.comp_size ||
            st.size != e.size || st.comp_method != e.method || e.end <= e.begin ||
            e.end > bytes.size())
            __builtin_trap();
        // Copied one after another, with their records moved.
        directory += moved_record(e, copy.size());
        copy.append(bytes, e.begin, e.end - e.begin);
    }
    zip_discard(z);
    const std::uint64_t at = copy.size();
    copy += directory + end_of_directory(layout->entries.size(), directory.size(), at, "");
    const auto again = layout_of(copy);
    if (!again || again->entries.size() != layout->entries.size()) __builtin_trap();
    for (std::size_t i = 0; i < again->entries.size(); ++i) {
        if (again->entries[i].raw_name != layout->entries[i].raw_name ||
            again->entries[i].crc != layout->entries[i].crc ||
            again->entries[i].end - again->entries[i].begin !=
                layout->entries[i].end - layout->entries[i].begin)
            __builtin_trap();
    }
    return 0;
}
