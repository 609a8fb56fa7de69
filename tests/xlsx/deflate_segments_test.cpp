// Segmented deflate: what a save writes inflates, with an independent
// inflater, to exactly the bytes a whole re-deflate gives, and a later save
// keeps the compressed bytes of the segments it does not touch.
#include "xlsx/deflate_segments.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace rz::xlsx::detail {
namespace {

// zlib's inflate of a raw deflate stream: the reference the stream must meet.
std::string zlib_inflate(std::string_view compressed, std::size_t size) {
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
    std::string out(size + 1, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    s.avail_in = static_cast<uInt>(compressed.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    const int ret = inflate(&s, Z_FINISH);
    EXPECT_EQ(ret, Z_STREAM_END);
    EXPECT_EQ(s.avail_in, 0u);  // nothing after the final block
    out.resize(s.total_out);
    inflateEnd(&s);
    return out;
}

std::string rows(int from, int to, const std::string& tag) {
    std::string out;
    for (int r = from; r <= to; ++r) {
        out += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
               "\" t=\"inlineStr\"><is><t>" + tag + std::to_string(r * 7919 % 10007) +
               "</t></is></c><c r=\"G" + std::to_string(r) + "\"><v>" + std::to_string(r % 13) +
               "</v></c></row>";
    }
    return out;
}

TEST(DeflateSegments, ARewriteKeepsUntouchedSegmentsAndInflatesToTheWholeDeflate) {
    const std::string head = "<worksheet><dimension ref=\"A1:G20000\"/><sheetData>";
    const std::string tail = "</sheetData></worksheet>";
    const std::string old_data = head + rows(1, 20000, "問題") + tail;
    const Deflated first = deflate_segmented(old_data, {}, nullptr);
    ASSERT_EQ(first.crc, crc32_of(old_data));
    ASSERT_EQ(zlib_inflate(first.compressed, old_data.size()), old_data);

    DeflatedPart part;
    const auto read = inflate_segments(first.compressed, old_data.size(), first.crc, &part, 1);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, old_data);
    ASSERT_GT(part.segments.size(), old_data.size() / kDeflateSegment);  // found again
    // Read in stretches on threads of their own, the same bytes and segments.
    for (const unsigned parts : {0u, 2u, 3u, 7u}) {
        SCOPED_TRACE(parts);
        DeflatedPart split;
        EXPECT_EQ(inflate_segments(first.compressed, old_data.size(), first.crc, &split, parts),
                  old_data);
        ASSERT_EQ(split.segments.size(), part.segments.size());
        for (std::size_t i = 0; i < part.segments.size(); ++i) {
            const DeflateSegment &a = split.segments[i], &b = part.segments[i];
            EXPECT_TRUE(a.comp_begin == b.comp_begin && a.comp_size == b.comp_size &&
                        a.data_begin == b.data_begin && a.data_size == b.data_size &&
                        a.crc == b.crc && a.final == b.final)
                << i;
        }
    }

    // A row rewritten in the middle, the dimension changed, rows appended.
    const std::size_t mid = old_data.find("<row r=\"9000\">");
    const std::size_t mid_end = old_data.find("<row r=\"9001\">");
    const std::size_t dim = old_data.find("A1:G20000");
    const std::size_t end_rows = old_data.size() - tail.size();
    std::string new_data;
    std::vector<CopiedRun> copies;
    const auto copy = [&](std::size_t from, std::size_t to) {
        copies.push_back({new_data.size(), from, to - from});
        new_data.append(old_data, from, to - from);
    };
    copy(0, dim);
    new_data += "A1:G20002";
    copy(dim + 9, mid);
    new_data += rows(9000, 9000, "変更");
    copy(mid_end, end_rows);
    new_data += rows(20001, 20002, "追加");
    copy(end_rows, old_data.size());

    const Deflated again = deflate_segmented(new_data, copies, &part);
    EXPECT_GE(again.reused, part.segments.size() - 4);  // only the segments touched are redone
    EXPECT_EQ(again.crc, crc32_of(new_data));
    const Deflated whole = deflate_segmented(new_data, {}, nullptr);
    EXPECT_EQ(zlib_inflate(again.compressed, new_data.size()),
              zlib_inflate(whole.compressed, new_data.size()));
    EXPECT_EQ(zlib_inflate(again.compressed, new_data.size()), new_data);

    // The save's read-back inflates the fresh pieces alone and compares the
    // kept ones' data with the part as read: each kind of difference fails.
    EXPECT_TRUE(reads_back(again, again.compressed, new_data, old_data));
    EXPECT_TRUE(reads_back(whole, whole.compressed, new_data, ""));
    std::string flipped = again.compressed;
    flipped[flipped.size() / 2] ^= 1;
    EXPECT_FALSE(reads_back(again, flipped, new_data, old_data));
    std::string other_fresh = new_data;  // within the rewritten row
    other_fresh[new_data.find("変更")] ^= 1;
    EXPECT_FALSE(reads_back(again, again.compressed, other_fresh, old_data));
    std::string other_kept = new_data;  // within rows copied as they were
    other_kept[new_data.find("<row r=\"15000\">") + 1] ^= 1;
    EXPECT_FALSE(reads_back(again, again.compressed, other_kept, old_data));
    std::string other_old = old_data;
    other_old[old_data.find("<row r=\"15000\">") + 1] ^= 1;
    EXPECT_FALSE(reads_back(again, again.compressed, new_data, other_old));
    EXPECT_FALSE(reads_back(again, again.compressed, new_data + "x", old_data));
    EXPECT_FALSE(
        reads_back(again, std::string_view(again.compressed).substr(1), new_data, old_data));

    // The result is segmented in turn: a third save finds its segments.
    DeflatedPart second;
    ASSERT_TRUE(inflate_segments(again.compressed, new_data.size(), again.crc, &second));
    EXPECT_GE(second.segments.size(), part.segments.size());
}

TEST(DeflateSegments, StreamsOfOtherWritersReadWhole) {
    const std::string data = rows(1, 5000, "x");
    // zlib with sync flushes: the same 00 00 FF FF marks, but matches reach
    // back across them, so they are not segment ends.
    z_stream s{};
    ASSERT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string comp(compressBound(static_cast<uLong>(data.size())) + 1024, '\0');
    s.next_out = reinterpret_cast<Bytef*>(comp.data());
    s.avail_out = static_cast<uInt>(comp.size());
    for (std::size_t at = 0; at < data.size(); at += 10000) {
        const std::size_t n = std::min<std::size_t>(10000, data.size() - at);
        s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        s.avail_in = static_cast<uInt>(n);
        ASSERT_NE(deflate(&s, at + n == data.size() ? Z_FINISH : Z_SYNC_FLUSH), Z_STREAM_ERROR);
    }
    comp.resize(s.total_out);
    deflateEnd(&s);
    // Read in one or in stretches (that fail to join and are read again).
    for (const unsigned parts : {1u, 3u}) {
        SCOPED_TRACE(parts);
        DeflatedPart part;
        const auto read = inflate_segments(comp, data.size(), crc32_of(data), &part, parts);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, data);
        EXPECT_EQ(part.segments.size(), 1u);
        // A wrong size or CRC, or a cut stream, is no part.
        EXPECT_FALSE(inflate_segments(comp, data.size() + 1, crc32_of(data), nullptr, parts));
        EXPECT_FALSE(inflate_segments(comp, data.size() - 1, crc32_of(data), nullptr, parts));
        EXPECT_FALSE(inflate_segments(comp, data.size(), crc32_of(data) ^ 1, nullptr, parts));
        EXPECT_FALSE(inflate_segments(std::string_view(comp).substr(0, comp.size() / 2),
                                      data.size(), crc32_of(data), nullptr, parts));
    }

    // The save's read-back: exactly these bytes, none more or fewer, none other.
    EXPECT_TRUE(inflates_to(comp, data));
    std::string other = data;
    other[other.size() - 3] ^= 1;
    EXPECT_FALSE(inflates_to(comp, other));
    EXPECT_FALSE(inflates_to(comp, data + "x"));
    EXPECT_FALSE(inflates_to(comp, std::string_view(data).substr(0, data.size() - 1)));
    EXPECT_FALSE(inflates_to(std::string_view(comp).substr(0, comp.size() / 2), data));
    EXPECT_FALSE(inflates_to(std::string_view(comp).substr(0, comp.size() - 1), data));
}

}  // namespace
}  // namespace rz::xlsx::detail
