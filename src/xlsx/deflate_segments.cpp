#include "xlsx/deflate_segments.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "xlsx/run_parts.h"

namespace rz::xlsx::detail {

namespace {

// How many candidates in a row may turn out not to be segment ends before
// the rest of the stream is taken as one segment (each costs a decode).
constexpr int kMaxFalseCandidates = 8;

enum class Inflated { boundary, end, fail };

// Whether all the input given is taken and a segment ends there: nothing of
// a next block read (the state says "new header" or, having tried to read
// one, "in a header"), no bits or output pending.
bool at_segment_end(const inflate_state& st) {
    return st.avail_in == 0 &&
           (st.block_state == ISAL_BLOCK_NEW_HDR || st.block_state == ISAL_BLOCK_HDR) &&
           st.read_in_length == 0 && st.tmp_in_size == 0 &&
           st.tmp_out_valid == st.tmp_out_processed;
}

// Inflates compressed[begin, end) on its own (no history) into out + at,
// at most `room` bytes, with `st` (any state: it is set up here); whether
// it ended at a segment boundary (a full flush: a new block expected, no
// bits pending) or at the stream's end.
Inflated inflate_alone(inflate_state& st, std::string_view compressed, std::uint64_t begin,
                       std::uint64_t end, char* out, std::uint64_t room, std::uint64_t& produced) {
    isal_inflate_init(&st);
    st.crc_flag = ISAL_DEFLATE;
    st.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(compressed.data() + begin));
    st.avail_in = static_cast<std::uint32_t>(end - begin);
    st.next_out = reinterpret_cast<std::uint8_t*>(out);
    st.avail_out = static_cast<std::uint32_t>(std::min<std::uint64_t>(room, UINT32_MAX));
    const int ret = isal_inflate(&st);
    produced = st.total_out;
    if (ret != ISAL_DECOMP_OK && ret != ISAL_END_INPUT) return Inflated::fail;
    if (st.block_state == ISAL_BLOCK_FINISH) return Inflated::end;
    return at_segment_end(st) ? Inflated::boundary : Inflated::fail;
}

// Left uninitialised: isal_inflate_init sets what inflating reads, and
// clearing its 85 KiB of buffers for every segment would only cost time.
std::unique_ptr<inflate_state> new_state() {
    return std::unique_ptr<inflate_state>(new inflate_state);
}

}  // namespace

std::uint32_t crc32_of(std::string_view data) {
    return crc32_gzip_refl(0, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

namespace {

constexpr char kFlushMark[] = {'\0', '\0', '\xFF', '\xFF'};

// The segments of compressed[begin, end), inflated into out[0, room) and
// appended to `segments` (data offsets from `out`); `produced` bytes in all.
// Each candidate mark is confirmed by inflating its segment on its own. The
// stretch ends with the stream (`last`) or else must end at a segment's end.
bool inflate_stretch(std::string_view compressed, std::uint64_t begin, std::uint64_t end, bool last,
                     bool as_one, char* out, std::uint64_t room,
                     std::vector<DeflateSegment>& segments, std::uint64_t& produced) {
    const auto st = new_state();
    const std::string_view flush(kFlushMark, 4);
    std::uint64_t at = 0;
    int misses = 0;
    for (std::size_t c = as_one ? std::string_view::npos : compressed.find(flush, begin);
         c != std::string_view::npos && misses < kMaxFalseCandidates;
         c = compressed.find(flush, c + 1)) {
        const std::uint64_t stop = c + 4;
        if (stop >= end) break;
        std::uint64_t n = 0;
        if (inflate_alone(*st, compressed, begin, stop, out + at, room - at, n) !=
            Inflated::boundary) {
            ++misses;
            continue;
        }
        misses = 0;
        segments.push_back(
            {begin, stop - begin, at, n, crc32_of(std::string_view(out + at, n)), false});
        begin = stop;
        at += n;
    }
    std::uint64_t n = 0;
    if (inflate_alone(*st, compressed, begin, end, out + at, room - at, n) !=
        (last ? Inflated::end : Inflated::boundary))
        return false;
    segments.push_back({begin, end - begin, at, n, crc32_of(std::string_view(out + at, n)), last});
    produced = at + n;
    return true;
}

// Where the stream is read in `parts` stretches, each but the first on a
// thread of its own and into a buffer of its own: the stretches begin after
// marks near equal shares of the compressed bytes. A mark that is no segment
// end fails the stretch before it, and the stream is read in one.
bool inflate_stretches(std::string_view compressed, std::uint64_t size, unsigned parts, char* out,
                       std::vector<DeflateSegment>& segments) {
    const std::string_view flush(kFlushMark, 4);
    std::vector<std::uint64_t> starts{0};
    for (unsigned k = 1; k < parts; ++k) {
        const std::size_t c = compressed.find(flush, compressed.size() / parts * k);
        if (c == std::string_view::npos || c + 4 >= compressed.size()) break;
        if (c + 4 > starts.back()) starts.push_back(c + 4);
    }
    const std::size_t n = starts.size();
    struct Stretch {
        std::unique_ptr<char[]> buffer;  // null for the first: `out` itself
        std::vector<DeflateSegment> segments;
        std::uint64_t produced = 0;
        bool ok = false;
    };
    std::vector<Stretch> stretch(n);
    const auto run = [&](std::size_t k) noexcept {
        try {
            const bool last = k + 1 == n;
            char* into = k == 0 ? out : stretch[k].buffer.get();
            if (into == nullptr) return;  // no buffer to be had: not ok
            stretch[k].ok =
                inflate_stretch(compressed, starts[k], last ? compressed.size() : starts[k + 1],
                                last, false, into, size, stretch[k].segments, stretch[k].produced);
        } catch (const std::exception&) {
            stretch[k].ok = false;
        }
    };
    for (std::size_t k = 1; k < n; ++k) {
        try {
            // As large as the whole: what a stretch gives is not known
            // before, and pages not written are never touched.
            stretch[k].buffer.reset(new char[size]);
        } catch (const std::exception&) {
        }
    }
    run_parts(n, run);
    std::uint64_t at = 0;
    for (std::size_t k = 0; k < n; ++k) {
        Stretch& s = stretch[k];
        if (!s.ok || s.produced > size - at) return false;
        if (k > 0) std::memcpy(out + at, s.buffer.get(), s.produced);
        for (DeflateSegment& seg : s.segments) {
            seg.data_begin += at;
            segments.push_back(seg);
        }
        at += s.produced;
    }
    return at == size;
}

// A stream is read in stretches of 128 KiB compressed at the least.
constexpr std::size_t kStreamPerStretch = std::size_t{128} << 10;

std::optional<std::string> inflate_in_segments(std::string_view compressed, std::uint64_t size,
                                               std::uint32_t crc, bool as_one, unsigned parts,
                                               DeflatedPart* part) {
    std::string out(size, '\0');
    std::vector<DeflateSegment> segments;
    if (as_one || parts < 2 || !inflate_stretches(compressed, size, parts, out.data(), segments)) {
        segments.clear();
        std::uint64_t produced = 0;
        if (!inflate_stretch(compressed, 0, compressed.size(), true, as_one, out.data(), size,
                             segments, produced) ||
            produced != size)
            return std::nullopt;
    }
    std::uint32_t whole = 0;
    for (const auto& s : segments) {
        whole = static_cast<std::uint32_t>(
            crc32_combine(whole, s.crc, static_cast<z_off_t>(s.data_size)));
    }
    if (whole != crc) return std::nullopt;
    if (part != nullptr) {
        part->compressed = std::string(compressed);
        part->segments = std::move(segments);
    }
    return out;
}

}  // namespace

std::optional<std::string> inflate_segments(std::string_view compressed, std::uint64_t size,
                                            std::uint32_t crc, DeflatedPart* part, unsigned parts) {
    if (compressed.size() >= UINT32_MAX || size >= UINT32_MAX) return std::nullopt;
    if (parts == 0) parts = parts_for(compressed.size(), kStreamPerStretch);
    // Marks that turn out not to end segments (another writer's sync flushes,
    // whose matches reach back across them) leave the stream read whole.
    if (auto out = inflate_in_segments(compressed, size, crc, false, parts, part)) return out;
    return inflate_in_segments(compressed, size, crc, true, 1, part);
}

std::optional<std::string> inflate_raw(std::string_view compressed, std::uint64_t size) {
    if (compressed.size() >= UINT32_MAX || size >= UINT32_MAX) return std::nullopt;
    std::string out(size, '\0');
    std::uint64_t produced = 0;
    if (inflate_alone(*new_state(), compressed, 0, compressed.size(), out.data(), size, produced) !=
            Inflated::end ||
        produced != size)
        return std::nullopt;
    return out;
}

namespace {

// Whether `compressed` inflates on its own to exactly `want`: through the
// final block when `last`, else to a segment's end (all input taken, no bits
// pending, a new block next).
bool inflates_alone_to(std::string_view compressed, std::string_view want, bool last) {
    if (compressed.size() >= UINT32_MAX || want.size() >= UINT32_MAX) return false;
    auto st = std::make_unique<inflate_state>();
    isal_inflate_init(st.get());
    st->crc_flag = ISAL_DEFLATE;
    st->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(compressed.data()));
    st->avail_in = static_cast<std::uint32_t>(compressed.size());
    const auto buf = std::make_unique_for_overwrite<char[]>(kDeflateSegment);
    std::size_t done = 0;
    for (;;) {
        const std::uint32_t in_before = st->avail_in;
        st->next_out = reinterpret_cast<std::uint8_t*>(buf.get());
        st->avail_out = static_cast<std::uint32_t>(kDeflateSegment);
        const int ret = isal_inflate(st.get());
        const std::size_t n = kDeflateSegment - st->avail_out;
        if (n > want.size() - done || std::memcmp(buf.get(), want.data() + done, n) != 0)
            return false;
        done += n;
        if (ret != ISAL_DECOMP_OK && ret != ISAL_END_INPUT) return false;
        if (st->block_state == ISAL_BLOCK_FINISH) return last && done == want.size();
        if (st->avail_in == 0 && st->avail_out != 0) {
            // Everything given is decoded: a segment's end, or cut short.
            return !last && done == want.size() && at_segment_end(*st);
        }
        if (n == 0 && st->avail_in == in_before) return false;  // stuck
    }
}

}  // namespace

bool inflates_to(std::string_view compressed, std::string_view want) {
    return inflates_alone_to(compressed, want, true);
}

bool reads_back(const Deflated& d, std::string_view stored, std::string_view data,
                std::string_view old) {
    if (stored != d.compressed || d.pieces.empty()) return false;
    std::uint64_t comp = 0, at = 0;
    for (std::size_t i = 0; i < d.pieces.size(); ++i) {
        const DeflatedPiece& p = d.pieces[i];
        // The pieces tile both the stream and the data.
        if (p.comp_begin != comp || p.data_begin != at || p.comp_size > stored.size() - comp ||
            p.data_size > data.size() - at)
            return false;
        const std::string_view want = data.substr(at, p.data_size);
        if (p.final != (i + 1 == d.pieces.size())) return false;
        if (p.kept) {
            if (p.old_begin > old.size() || p.data_size > old.size() - p.old_begin ||
                want != old.substr(p.old_begin, p.data_size))
                return false;
        } else if (!inflates_alone_to(stored.substr(comp, p.comp_size), want, p.final)) {
            return false;
        }
        comp += p.comp_size;
        at += p.data_size;
    }
    return comp == stored.size() && at == data.size();
}

namespace {

// Deflates data into `out` as segments of at most kDeflateSegment bytes, each
// ended by a full flush; the last with the final block when `last`.
void deflate_pieces(std::string_view data, bool last, std::string& out) {
    auto stream = std::make_unique<isal_zstream>();
    std::vector<std::uint8_t> level(ISAL_DEF_LVL1_DEFAULT);
    std::size_t at = 0;
    do {
        const std::size_t n = std::min(kDeflateSegment, data.size() - at);
        const bool end = last && at + n == data.size();
        isal_deflate_init(stream.get());
        stream->level = 1;
        stream->level_buf = level.data();
        stream->level_buf_size = static_cast<std::uint32_t>(level.size());
        stream->gzip_flag = IGZIP_DEFLATE;
        stream->flush = end ? NO_FLUSH : FULL_FLUSH;
        stream->end_of_stream = end ? 1 : 0;
        stream->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(data.data() + at));
        stream->avail_in = static_cast<std::uint32_t>(n);
        for (;;) {
            const std::size_t base = out.size();
            const std::size_t room = n + n / 8 + 1024;
            out.resize(base + room);
            stream->next_out = reinterpret_cast<std::uint8_t*>(out.data() + base);
            stream->avail_out = static_cast<std::uint32_t>(room);
            if (isal_deflate(stream.get()) != COMP_OK) throw std::bad_alloc();
            out.resize(base + room - stream->avail_out);
            const bool done =
                end ? stream->internal_state.state == ZSTATE_END
                    : stream->avail_in == 0 && stream->internal_state.state == ZSTATE_NEW_HDR;
            if (done) break;
        }
        at += n;
    } while (at < data.size());
}

}  // namespace

Deflated deflate_segmented(std::string_view data, const std::vector<CopiedRun>& copies,
                           const DeflatedPart* old) {
    Deflated result;
    result.compressed.reserve(data.size() / 4 + 4096);
    // The old segments that a copied run covers whole, in output order.
    struct Reuse {
        std::uint64_t out;
        const DeflateSegment* seg;
    };
    std::vector<Reuse> reuse;
    if (old != nullptr) {
        auto seg = old->segments.begin();
        for (const CopiedRun& run : copies) {
            while (seg != old->segments.end() && seg->data_begin < run.src) ++seg;
            for (; seg != old->segments.end() &&
                   seg->data_begin + seg->data_size <= run.src + run.len;
                 ++seg) {
                if (seg->data_size == 0) continue;
                const std::uint64_t out = run.out + (seg->data_begin - run.src);
                // The old stream's last segment stays last, or it is not taken.
                if (seg->final && out + seg->data_size != data.size()) continue;
                if (!reuse.empty() && reuse.back().out + reuse.back().seg->data_size > out)
                    continue;
                reuse.push_back({out, &*seg});
            }
        }
    }
    std::uint64_t at = 0;
    std::uint32_t crc = 0;
    const auto fresh = [&](std::uint64_t end, bool last) {
        if (end == at && !last) return;
        const std::string_view piece = data.substr(at, end - at);
        const std::size_t comp = result.compressed.size();
        deflate_pieces(piece, last, result.compressed);
        result.pieces.push_back(
            {comp, result.compressed.size() - comp, at, piece.size(), 0, false, last});
        crc = static_cast<std::uint32_t>(
            crc32_combine(crc, crc32_of(piece), static_cast<z_off_t>(piece.size())));
        at = end;
    };
    for (const Reuse& r : reuse) {
        fresh(r.out, false);
        result.pieces.push_back({result.compressed.size(), r.seg->comp_size, r.out,
                                 r.seg->data_size, r.seg->data_begin, true, r.seg->final});
        result.compressed.append(old->compressed, r.seg->comp_begin, r.seg->comp_size);
        crc = static_cast<std::uint32_t>(
            crc32_combine(crc, r.seg->crc, static_cast<z_off_t>(r.seg->data_size)));
        at = r.out + r.seg->data_size;
        ++result.reused;
    }
    const bool ended = !reuse.empty() && reuse.back().seg->final;
    if (!ended) fresh(data.size(), true);
    result.crc = crc;
    return result;
}

}  // namespace rz::xlsx::detail
