// Where a text is, in eight bytes: a 48-bit address and a 16-bit length in two
// 32-bit halves (so that records of them pack without padding). The length
// kEscape means the address is that of a LongText record holding the full
// pointer and size (texts of kEscape bytes and more). Absolute addresses
// only: a copy reads the same wherever it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rz::store {

class TextArena;

class PackedView {
  public:
    static constexpr std::uint32_t kEscape = 0xFFFF;

    PackedView() = default;
    // Throws std::length_error if `p` is not a 48-bit address.
    PackedView(const void* p, std::uint32_t length) {
        const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
        // User space stays below 2^48 on the platforms we build for; a wider
        // address (a tagged pointer, a 57-bit address space asked for) cannot
        // be held, and reading it back truncated would be wrong.
        if ((address >> 48) != 0 || length > kEscape) too_wide();
        lo_ = static_cast<std::uint32_t>(address);
        hi_ = static_cast<std::uint32_t>(address >> 32) | (length << 16);
    }

    bool is_zero() const { return lo_ == 0 && hi_ == 0; }
    bool escaped() const { return length() == kEscape; }
    std::uint32_t length() const { return hi_ >> 16; }
    const char* address() const {
        return reinterpret_cast<const char*>(
            static_cast<std::uintptr_t>((static_cast<std::uint64_t>(hi_ & 0xFFFF) << 32) | lo_));
    }

  private:
    [[noreturn]] static void too_wide();

    std::uint32_t lo_ = 0;  // address bits 0-31
    std::uint32_t hi_ = 0;  // address bits 32-47, then the length
};

// The record an escaped view points at.
struct LongText {
    const char* data;
    std::size_t size;
};

// A view of `s` (which must outlive it); a long text's record goes into
// `store`, which must live as long as the view.
PackedView pack_long_view(std::string_view s, TextArena& store);
inline PackedView pack_view(std::string_view s, TextArena& store) {
    if (s.size() < PackedView::kEscape) return {s.data(), static_cast<std::uint32_t>(s.size())};
    return pack_long_view(s, store);
}
inline std::string_view unpack_view(PackedView v) {
    if (!v.escaped()) return {v.address(), v.length()};
    const auto* r = reinterpret_cast<const LongText*>(v.address());
    return {r->data, r->size};
}

}  // namespace rz::store
