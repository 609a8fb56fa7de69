#include "xlsx/packed_view.h"

#include <new>
#include <stdexcept>

#include "xlsx/text_arena.h"

namespace rz::xlsx {

PackedView::PackedView(const void* p, std::uint32_t length) {
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    // User space stays below 2^48 on the platforms we build for; a wider
    // address (a tagged pointer, a 57-bit address space asked for) cannot be
    // held, and reading it back truncated would be wrong.
    if ((address >> 48) != 0 || length > kEscape) {
        throw std::length_error("text address does not fit in 48 bits");
    }
    lo_ = static_cast<std::uint32_t>(address);
    hi_ = static_cast<std::uint32_t>(address >> 32) | (length << 16);
}

PackedView pack_view(std::string_view s, TextArena& store) {
    if (s.size() < PackedView::kEscape) return {s.data(), static_cast<std::uint32_t>(s.size())};
    auto* record =
        new (store.allocate(sizeof(LongText), alignof(LongText))) LongText{s.data(), s.size()};
    return {record, PackedView::kEscape};
}

}  // namespace rz::xlsx
