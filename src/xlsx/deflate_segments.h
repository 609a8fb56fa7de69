// Deflate in segments, so that a save re-deflates only what changed.
//
// A part is written as a raw deflate stream cut into segments of about
// kDeflateSegment bytes of input, each ended by a full flush: byte-aligned,
// an empty stored block (00 00 FF FF), and no match reaching back before it.
// Nothing is kept outside the file: reading the part finds those boundaries
// again (each candidate is confirmed by inflating its segment on its own),
// and a later save keeps the compressed bytes of every segment whose input
// it copies unchanged, deflating only the rest, with the CRC combined from
// the segments'. Either way the stream inflates to exactly the bytes given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rz::xlsx::detail {

inline constexpr std::size_t kDeflateSegment = std::size_t{64} << 10;

struct DeflateSegment {
    std::uint64_t comp_begin = 0, comp_size = 0;  // in the compressed stream
    std::uint64_t data_begin = 0, data_size = 0;  // in the inflated bytes
    std::uint32_t crc = 0;
    bool final = false;  // holds the stream's last block
};

// A part as stored: its compressed bytes and the segments found in them (one
// for a stream written without full flushes).
struct DeflatedPart {
    std::string compressed;
    std::vector<DeflateSegment> segments;
};

// Inflates a raw deflate stream of `size` bytes with CRC `crc` (as the
// package's directory gives them), finding its segments; nullopt when the
// stream is damaged or does not match the size or CRC. A large stream is
// read in stretches on threads of their own (the segments are independent);
// `parts`, when not 0, is how many whatever the size (for tests).
std::optional<std::string> inflate_segments(std::string_view compressed, std::uint64_t size,
                                            std::uint32_t crc, DeflatedPart* part,
                                            unsigned parts = 0);

// `data[out, out + len)` is `old data[src, src + len)`: bytes a rewrite copied.
struct CopiedRun {
    std::uint64_t out = 0, src = 0, len = 0;
};

// A stretch of a deflate_segmented stream, in order: deflated afresh, or a
// segment of the old stream kept as it was (`kept`), whose bytes inflated on
// their own to `old data[old_begin, old_begin + data_size)` when it was read.
struct DeflatedPiece {
    std::uint64_t comp_begin = 0, comp_size = 0;
    std::uint64_t data_begin = 0, data_size = 0;
    std::uint64_t old_begin = 0;
    bool kept = false;
    bool final = false;  // holds the stream's last block
};

struct Deflated {
    std::string compressed;
    std::uint32_t crc = 0;
    std::size_t reused = 0;  // segments kept from `old`
    std::vector<DeflatedPiece> pieces;
};

// Deflates `data` in segments; where a run of `copies` covers a segment of
// `old` whole, that segment's compressed bytes are used as they are.
Deflated deflate_segmented(std::string_view data, const std::vector<CopiedRun>& copies,
                           const DeflatedPart* old);

// The inflated bytes of a raw deflate stream; nullopt when it is damaged or
// does not end where `size` says.
std::optional<std::string> inflate_raw(std::string_view compressed, std::uint64_t size);

// Whether a raw deflate stream inflates to exactly `want`; the same test as
// comparing inflate_raw's result, without holding the inflated bytes.
bool inflates_to(std::string_view compressed, std::string_view want);

// The save's read-back of a part written as `d`: whether `stored` is exactly
// d's stream and inflates to exactly `data`, as inflates_to says, given that
// `old` is what d's kept segments inflated to when read (the old part's
// bytes). Each piece deflated afresh is inflated on its own; a kept segment,
// already inflated on its own at the read, has its data compared with `old`.
// Every piece ends where a decoder needs no history, so the whole stream
// inflates to the pieces' data one after another.
bool reads_back(const Deflated& d, std::string_view stored, std::string_view data,
                std::string_view old);

std::uint32_t crc32_of(std::string_view data);

}  // namespace rz::xlsx::detail
