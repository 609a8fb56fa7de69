/*
 * Turns the bytes of an owned source into UTF-8 on demand, one pull at a time. The first read()
 * has start() settle the form from the leading bytes, which stay in raw_ as input. After that,
 * input passes from raw_ through a converter into out_, and out_ is drained before more input is
 * taken. UTF-8 with a large enough destination skips this route, and only its unfinished or
 * ill-formed tail goes back to raw_. Once eof_ is set, the converters stop waiting for the rest of
 * a cut-off character and replace it.
 */
#include "xlsx/utf8_source.h"

#include <cstdint>
#include <cstring>

#include "xlsx/utf8_check.h"

namespace rz::xlsx::detail {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::size_t kRawChunk = std::size_t{64} << 10;

// Expects a code point that is no surrogate and at most 0x10FFFF, which convert_utf16() ensures.
// For example, 0x1F600 takes the last branch and gives F0 9F 98 80.
void put_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

Utf8Source::Utf8Source(std::unique_ptr<ByteSource> in) : in_(std::move(in)) {}

// A result of 0 is taken as the end for good, so n must not be 0. The second resize drops the room
// a short read left unused.
std::size_t Utf8Source::fill(std::size_t n) {
    if (eof_) return 0;
    const std::size_t old = raw_.size();
    raw_.resize(old + n);
    const std::size_t got = in_->read(raw_.data() + old, n);
    raw_.resize(old + got);
    if (got == 0) eof_ = true;
    return got;
}

void Utf8Source::start() {
    // A source may return fewer bytes than asked, so this repeats until four are there or the
    // input ends.
    while (raw_.size() < 4 && fill(4 - raw_.size()) != 0) {
    }
    const auto* b = reinterpret_cast<const unsigned char*>(raw_.data());
    const std::size_t n = raw_.size();
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        form_ = Form::utf16le;
        // The mark is dropped here, whereas the forms recognised by "<?" keep their bytes, which
        // are content.
        raw_.erase(0, 2);
    } else if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        form_ = Form::utf16be;
        raw_.erase(0, 2);
    } else if (n >= 4 && b[0] == '<' && b[1] == 0 && b[2] == '?' && b[3] == 0) {
        form_ = Form::utf16le;
    } else if (n >= 4 && b[0] == 0 && b[1] == '<' && b[2] == 0 && b[3] == '?') {
        form_ = Form::utf16be;
    } else {
        form_ = Form::utf8;
    }
}

// Converts the complete code units of raw_ into out_; an odd byte or a high
// surrogate waiting for its partner stays in raw_ until the input ends.
void Utf8Source::convert_utf16() {
    const auto* b = reinterpret_cast<const unsigned char*>(raw_.data());
    const std::size_t n = raw_.size();
    const bool le = form_ == Form::utf16le;
    const auto unit = [&](std::size_t at) -> std::uint32_t {
        return le ? static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8))
                  : static_cast<std::uint32_t>((b[at] << 8) | b[at + 1]);
    };
    std::size_t i = 0;
    while (i + 2 <= n) {
        const std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 4 > n) {
                if (!eof_) break;
                out_.append(kReplacement);
                i += 2;
                continue;
            }
            const std::uint32_t v = unit(i + 2);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                put_utf8(out_, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i += 4;
            } else {
                out_.append(kReplacement);
                // Only the lone high surrogate is passed over; the unit after it is looked at
                // again, since it may be a character or start a pair.
                i += 2;
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            out_.append(kReplacement);
            i += 2;
        } else {
            put_utf8(out_, u);
            i += 2;
        }
    }
    if (eof_ && i < n && n - i < 2) {
        out_.append(kReplacement);
        i = n;
    }
    raw_.erase(0, i);
}

// Copies raw_ into out_ with every ill-formed subpart replaced by U+FFFD; a
// sequence cut off by the end of what was read stays in raw_ (replaced too
// once the input has ended).
void Utf8Source::repair_utf8() {
    const auto* b = reinterpret_cast<const unsigned char*>(raw_.data());
    const std::size_t n = raw_.size();
    std::size_t i = 0;
    while (i < n) {
        const Utf8Stop s = check_utf8(b + i, n - i);
        out_.append(raw_, i, s.good);
        i += s.good;
        if (i >= n) break;
        if (s.incomplete) {
            if (!eof_) break;
            out_.append(kReplacement);
            i = n;
            break;
        }
        out_.append(kReplacement);
        // bad is at least 1, so the loop advances: 61 FF 62 becomes 61, U+FFFD, 62.
        i += s.bad;
    }
    raw_.erase(0, i);
}

std::size_t Utf8Source::read(char* dst, std::size_t n) {
    if (form_ == Form::unknown) start();
    for (;;) {
        if (out_pos_ < out_.size()) {
            const std::size_t k = std::min(n, out_.size() - out_pos_);
            std::memcpy(dst, out_.data() + out_pos_, k);
            out_pos_ += k;
            if (out_pos_ == out_.size()) {
                out_.clear();
                out_pos_ = 0;
            }
            return k;
        }
        if (form_ != Form::utf8) {
            if (raw_.size() < kRawChunk) fill(kRawChunk);
            convert_utf16();
            // An empty out_ before the end just means that too little input came for a whole
            // character, so the loop reads on.
            if (out_.empty() && eof_) return 0;
            continue;
        }
        // UTF-8, the usual case: read straight into dst behind what was held
        // back, and hand out the well-formed prefix without copying.
        if (n >= 16 && raw_.size() < n / 2) {
            // Held bytes fill less than half of dst, which leaves room for the read to make
            // progress.
            const std::size_t held = raw_.size();
            std::memcpy(dst, raw_.data(), held);
            raw_.clear();
            const std::size_t got = eof_ ? 0 : in_->read(dst + held, n - held);
            if (got == 0) eof_ = true;
            const std::size_t total = held + got;
            const Utf8Stop s = check_utf8(reinterpret_cast<const unsigned char*>(dst), total);
            const std::size_t good = s.good;
            if (good == total) {
                if (total == 0 && eof_) return 0;
                if (total != 0) return total;
                continue;
            }
            raw_.assign(dst + good, total - good);
            // The repaired tail waits in out_ for the next call, behind the prefix returned below.
            // A tail that is merely incomplete, such as E3 81, stays in raw_ to be joined with the
            // next read.
            if (!s.incomplete || eof_) repair_utf8();
            // Returning 0 would tell the caller that the input is over, so an empty prefix goes
            // round again.
            if (good != 0) return good;
            if (eof_ && raw_.empty() && out_.empty()) return 0;
            continue;
        }
        if (raw_.empty() && eof_) return 0;
        fill(kRawChunk);
        repair_utf8();
        if (out_.empty() && eof_ && raw_.empty()) return 0;
    }
}

}  // namespace rz::xlsx::detail
