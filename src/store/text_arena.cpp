#include "store/text_arena.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace rz::store {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallest = std::size_t{4} << 10;
constexpr std::size_t kLargest = std::size_t{64} << 20;

std::size_t round_up(std::size_t n, std::size_t to) {
    return (n + to - 1) / to * to;
}

std::size_t page_size() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
}

#ifdef _WIN32
// Windows gives large pages only to accounts with the lock-memory privilege:
// the chunk is ordinary committed memory (64 KiB aligned).
char* map_aligned(std::size_t size) {
    return static_cast<char*>(
        VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void unmap(char* base, std::size_t) {
    VirtualFree(base, 0, MEM_RELEASE);
}

// The pages stay usable; their contents need not be kept, so the system takes
// the memory back.
void drop_pages(std::uintptr_t, std::uintptr_t from, std::uintptr_t end) {
    VirtualAlloc(reinterpret_cast<void*>(from), end - from, MEM_RESET, PAGE_READWRITE);
}
#else
// A mapping of `size` bytes (a multiple of the huge-page size) aligned to a
// huge page, so that the kernel can back it with huge pages. Null on failure.
char* map_aligned(std::size_t size) {
    void* p =
        mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto* raw = static_cast<char*>(p);
    const auto addr = reinterpret_cast<std::uintptr_t>(raw);
    char* aligned = raw + (round_up(addr, kHugePage) - addr);
    if (aligned != raw) munmap(raw, static_cast<std::size_t>(aligned - raw));
    const std::size_t tail = static_cast<std::size_t>(raw + size + kHugePage - (aligned + size));
    if (tail != 0) munmap(aligned + size, tail);
        // Advice only: without huge pages (mode "never", or no support) the
        // mapping works the same with ordinary pages.
#ifdef MADV_HUGEPAGE
    madvise(aligned, size, MADV_HUGEPAGE);
#endif
    return aligned;
}

void unmap(char* base, std::size_t size) {
    munmap(base, size);
}

// The pages from `from` (the first whole page after `next`, the arena's end)
// to `end` go back to the system.
void drop_pages(std::uintptr_t next, std::uintptr_t from, std::uintptr_t end) {
    // Advice only: where it is refused the pages simply stay.
    madvise(reinterpret_cast<void*>(from), end - from, MADV_DONTNEED);
#ifdef MADV_NOHUGEPAGE
    // Keep the kernel from filling the large page at the end back in.
    const std::uintptr_t huge_start = next / kHugePage * kHugePage;
    madvise(reinterpret_cast<void*>(huge_start), end - huge_start, MADV_NOHUGEPAGE);
#endif
}
#endif

}  // namespace

TextArena::TextArena(std::size_t expected) : expected_(expected) {}

TextArena::~TextArena() {
    for (const Chunk& c : chunks_) {
        if (c.mapped) {
            unmap(c.base, c.size);
        } else {
            std::free(c.base);
        }
    }
}

void TextArena::grow(std::size_t at_least) {
    std::size_t size;
    if (chunks_.empty()) {
        size = std::max({kSmallest, expected_, at_least});
    } else {
        size = std::max(std::min(chunks_.back().size * 2, kLargest), at_least);
    }
    Chunk chunk{nullptr, size, false};
    if (size >= kHugePage) {
        chunk.size = round_up(size, kHugePage);
        chunk.base = map_aligned(chunk.size);
        chunk.mapped = chunk.base != nullptr;
    }
    if (chunk.base == nullptr) {
        chunk.size = size;
        chunk.base = static_cast<char*>(std::malloc(size));
        if (chunk.base == nullptr) throw std::bad_alloc();
    }
    chunks_.push_back(chunk);
    next_ = chunk.base;
    room_ = chunk.size;
}

char* TextArena::allocate(std::size_t n, std::size_t align) {
    const std::size_t pad =
        (align - (reinterpret_cast<std::uintptr_t>(next_) & (align - 1))) & (align - 1);
    if (next_ == nullptr || room_ < n + pad) {
        grow(n + align);
        return allocate(n, align);
    }
    char* p = next_ + pad;
    next_ = p + n;
    room_ -= n + pad;
    used_ += n;
    return p;
}

std::string_view TextArena::store(std::string_view s) {
    if (s.empty()) return {};
    char* p = allocate(s.size());
    std::memcpy(p, s.data(), s.size());
    return {p, s.size()};
}

void TextArena::release_unused() {
    if (chunks_.empty() || !chunks_.back().mapped) return;
    const Chunk& c = chunks_.back();
    const auto next = reinterpret_cast<std::uintptr_t>(next_);
    const auto from = round_up(next, page_size());
    const auto end = reinterpret_cast<std::uintptr_t>(c.base + c.size);
    if (from >= end) return;
    drop_pages(next, from, end);
}

char* TextArena::begin_text(std::size_t n) {
    if (next_ == nullptr || room_ < n) grow(n);
    return next_;
}

std::string_view TextArena::commit(std::size_t used) {
    char* p = next_;
    next_ += used;
    room_ -= used;
    used_ += used;
    return {p, used};
}

}  // namespace rz::store
