// A bump allocator for text that lives as long as its owner: bytes handed out
// never move and are freed only all at once, when the arena goes. Large
// chunks are mapped directly and asked for transparent huge pages, which
// saves most of the page faults of filling tens of megabytes; where the
// kernel refuses, they are ordinary pages.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace rz::store {

class TextArena {
  public:
    // `expected` is how many bytes the owner expects to store (a hint: the
    // first chunk is sized from it, more chunks follow when it is exceeded).
    explicit TextArena(std::size_t expected = 0);
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;
    ~TextArena();

    // `n` bytes aligned to `align` (a power of two, at most 16).
    char* allocate(std::size_t n, std::size_t align = 1);
    // A copy of `s` in the arena; empty text takes no room.
    std::string_view store(std::string_view s);

    // Room for text being built: at least `n` writable bytes at the returned
    // address, of which commit() keeps a prefix. Nothing else may be
    // allocated between the two calls.
    char* begin_text(std::size_t n);
    std::string_view commit(std::size_t used);

    // Gives the pages of the current chunk past what has been handed out back
    // to the system (a chunk of large pages may hold up to 2 MiB unused at its
    // end). For an arena that is full for good; allocating later still works.
    void release_unused();

    // Bytes handed out so far.
    std::size_t used() const { return used_; }

  private:
    struct Chunk {
        char* base;
        std::size_t size;
        bool mapped;
    };
    void grow(std::size_t at_least);

    std::vector<Chunk> chunks_;
    std::size_t expected_;
    char* next_ = nullptr;
    std::size_t room_ = 0;
    std::size_t used_ = 0;
};

}  // namespace rz::store
