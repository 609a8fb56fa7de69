/*
 * Turns a stream of XML bytes into start, end, text and eof tokens, one for each call of next(),
 * over a sliding window in buf_. Bytes before tok_ are used up, those from tok_ to end_ are
 * unread, and a NUL at end_ stops the scans. Only refill() moves or grows the window, so it ends
 * the life of views into buf_, while an offset counted from tok_ stays right. open_, names_ and
 * bindings_ hold the open elements and their namespaces. leaf_text() and child_text() take common
 * shapes in one step, or return false at the same input position so that next() can carry on.
 */
#include "xlsx/xml_scanner.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rz::xlsx::detail {

namespace {

constexpr std::size_t kInitialBuffer = std::size_t{256} << 10;
constexpr std::size_t kSmallestBuffer = std::size_t{4} << 10;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void put_utf8(char*& out, std::uint32_t cp) {
    // NUL, surrogate halves and values above 0x10FFFF become U+FFFD, three bytes. Even the
    // shortest such reference, "&#0;", is four bytes long, so decoding in place still never
    // overtakes its input.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<char>(0xC0 | (cp >> 6));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (cp >> 12));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (cp >> 18));
        *out++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the entity starting at in[0] == '&'. Returns the bytes consumed, or
// 0 when it is not a well-formed reference (the '&' is then kept as is).
std::size_t decode_entity(const char* in, const char* end, char*& out) {
    const std::size_t room = static_cast<std::size_t>(end - in);
    // Looking at 32 bytes at most keeps a text full of bare '&' from being searched to its end for
    // each of them. A longer reference counts as malformed and stays as written.
    const char* semi =
        static_cast<const char*>(std::memchr(in, ';', std::min<std::size_t>(room, 32)));
    if (semi == nullptr) return 0;
    const std::string_view name(in + 1, static_cast<std::size_t>(semi - in - 1));
    const std::size_t used = name.size() + 2;
    if (name == "lt") {
        *out++ = '<';
    } else if (name == "gt") {
        *out++ = '>';
    } else if (name == "amp") {
        *out++ = '&';
    } else if (name == "quot") {
        *out++ = '"';
    } else if (name == "apos") {
        *out++ = '\'';
    } else if (name.size() >= 2 && name[0] == '#') {
        std::uint32_t cp = 0;
        // Only a small x marks a hexadecimal number: in "&#X41;" the X is taken for a decimal
        // digit, fails, and the reference stays as text.
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) return 0;
        for (char c : digits) {
            const int v = hex ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
            if (v < 0) return 0;
            // Once clamped to 0x110000, one more hexadecimal digit gives at most 0x1100000F, which
            // still fits 32 bits and is clamped again.
            cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
            if (cp > 0x10FFFF) cp = 0x110000;  // stays invalid, no overflow
        }
        put_utf8(out, cp);
    } else {
        return 0;
    }
    return used;
}

// Decodes references and line ends of [in, in+n) into out (which may equal in:
// the output never outgrows the input). In attribute values white space
// characters become blanks, as XML requires. Returns the output size.
std::size_t decode(const char* in, std::size_t n, char* out, bool attribute) {
    const char* end = in + n;
    char* o = out;
    while (in < end) {
        const char c = *in;
        if (c == '&') {
            // A reference decoded here skips the line-end and blank rules below, so "&#10;" in an
            // attribute stays a line feed while a raw one becomes a blank.
            const std::size_t used = decode_entity(in, end, o);
            if (used != 0) {
                in += used;
                continue;
            }
            *o++ = '&';
            ++in;
        } else if (c == '\r') {
            *o++ = attribute ? ' ' : '\n';
            ++in;
            // "\r\n" yields one character, not two; a lone '\r' yields the same one.
            if (in < end && *in == '\n') ++in;
        } else if (attribute && (c == '\n' || c == '\t')) {
            *o++ = ' ';
            ++in;
        } else {
            *o++ = c;
            ++in;
        }
    }
    return static_cast<std::size_t>(o - out);
}

}  // namespace

std::size_t MemorySource::read(char* dst, std::size_t n) {
    // Once the bytes are used up this returns 0, which refill() takes as the end of the input.
    const std::size_t k = std::min(n, bytes_.size());
    if (k != 0) std::memcpy(dst, bytes_.data(), k);
    bytes_.remove_prefix(k);
    return k;
}

// The match is exact, and the main and relationship namespaces each have two accepted URIs. An
// empty URI, as in xmlns="", takes the default namespace away again.
Ns classify_namespace(std::string_view uri) {
    if (uri.empty()) return Ns::none;
    if (uri == "http://schemas.openxmlformats.org/spreadsheetml/2006/main" ||
        uri == "http://purl.oclc.org/ooxml/spreadsheetml/main") {
        return Ns::main;
    }
    if (uri == "http://schemas.openxmlformats.org/officeDocument/2006/relationships" ||
        uri == "http://purl.oclc.org/ooxml/officeDocument/relationships") {
        return Ns::rel;
    }
    if (uri == "http://schemas.openxmlformats.org/package/2006/relationships") return Ns::pkg_rel;
    return Ns::other;
}

namespace {

constexpr std::size_t kPad = 64;  // sentinel and room for 16-byte loads past the end

// Bytes that end or need attention inside an attribute value.
constexpr auto kValueStop = [] {
    std::array<bool, 256> t{};
    // The explicit length 7 is needed because the list begins with NUL, which would otherwise end
    // it at once. Both quote characters stop the scan; the caller decides which one closes the
    // value.
    for (unsigned char c : std::string_view("\0\"'&\t\n\r", 7)) t[c] = true;
    return t;
}();

bool space_at(const char* p) {
    return *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r';
}

// First '<', '&', '\r' or NUL at or after p; the sentinel guarantees one.
const char* scan_text(const char* p) {
#if defined(__SSE2__) && defined(__GNUC__)
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i nul = _mm_setzero_si128();
    for (;;) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, nul)));
        const int mask = _mm_movemask_epi8(hit);
        // The lowest set bit is the earliest hit: matches at bytes 3 and 5 give mask 0x28 and a
        // result of p + 3. Leftover bytes after the sentinel can match too, but the NUL at end_
        // comes before them.
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#else
    while (*p != '<' && *p != '&' && *p != '\r' && *p != '\0') ++p;
    return p;
#endif
}

// The window a scanner starts with. A small part gets one its size (a page
// at least): most parts of a package are a few hundred bytes, and a window is
// cleared when made, so each of its pages is touched.
std::size_t initial_window(const ByteSource& source, const XmlScanner::Limits& limits) {
    std::size_t n = kInitialBuffer;
    if (const std::uint64_t hint = source.size_hint(); hint != 0 && hint < n)
        n = std::max(kSmallestBuffer, static_cast<std::size_t>(hint) + 1);
    return std::min(n, limits.max_token);
}

}  // namespace

XmlScanner::XmlScanner(ByteSource& source, Limits limits)
    : source_(source), limits_(limits), buf_(initial_window(source, limits) + kPad, '\0') {}

void XmlScanner::fail(const char* why) const {
    throw XmlError(why);
}

// Drops the bytes before tok_, moves the rest to the front and reads more behind them. Returns
// false only at the end of the input. The first such call may still have moved the bytes, so
// callers must take their pointers anew from tok_ even then.
bool XmlScanner::refill() {
    if (eof_) return false;
    if (tok_ != 0) {
        // shifted_ is the input offset of buf_[0]. Adding what is dropped keeps shifted_ + tok_,
        // the absolute position, unchanged by the move.
        shifted_ += tok_;
        std::memmove(buf_.data(), buf_.data() + tok_, end_ - tok_);
        end_ -= tok_;
        tok_ = 0;
    }
    std::size_t capacity = buf_.size() - kPad;
    // The window is full even after the move, so the current token alone fills it. It doubles up
    // to max_token, and a token that fills that as well is refused.
    if (end_ == capacity) {
        if (capacity >= limits_.max_token) fail("XMLの中に大きすぎる要素があります");
        capacity = std::min(capacity * 2, limits_.max_token);
        buf_.resize(capacity + kPad, '\0');
    }
    const std::size_t n = source_.read(buf_.data() + end_, capacity - end_);
    if (n == 0) {
        eof_ = true;
        buf_[end_] = '\0';
        return false;
    }
    end_ += n;
    buf_[end_] = '\0';
    return true;
}

// Offsets are relative to tok_, which refill() moves to 0.
std::size_t XmlScanner::find_seq(std::size_t from, std::string_view seq) {
    for (;;) {
        const std::string_view have(buf_.data() + tok_, end_ - tok_);
        const std::size_t at = have.find(seq, from);
        if (at != std::string_view::npos) return at;
        // The next search starts where a match could still straddle the old end. With 10 bytes
        // held and a 3-byte sequence it resumes at 8, so two bytes already seen can join the one
        // to come. The max keeps it from falling back before the caller's start.
        if (have.size() >= seq.size()) from = std::max(from, have.size() - seq.size() + 1);
        if (!refill()) return std::string_view::npos;
    }
}

// Must run while the element is still on open_, since its bindings are found by depth ==
// open_.size(). Dropping them can uncover an outer default namespace, so default_ns_ is looked up
// again.
void XmlScanner::pop_element() {
    const Open& top = open_.back();
    if (top.declares) {
        while (!bindings_.empty() && bindings_.back().depth == open_.size()) bindings_.pop_back();
        default_ns_ = resolve(std::string_view());
    }
    names_used_ = top.name_begin;
    open_.pop_back();
}

XmlScanner::Token XmlScanner::next() {
    // "<a/>" gives a start token and then, on this next call, an end token. No input is read for
    // it, and its position is the one just after the tag.
    if (pending_end_) {
        pending_end_ = false;
        token_begin_ = shifted_ + tok_;
        close_element();
        return Token::end;
    }
    // An element stays on the stack while the caller looks at its end token and is removed only
    // here, before more input is parsed.
    if (pop_pending_) {
        pop_pending_ = false;
        pop_element();
    }
    for (;;) {
        if (tok_ == end_ && !refill()) {
            if (!open_.empty()) fail("XMLが途中で終わっています");
            if (!seen_root_) fail("XMLの要素がありません");
            return Token::eof;
        }
        if (first_) {
            first_ = false;
            // A source may hand over fewer than three bytes at a time, so the byte order mark is
            // waited for. An input shorter than that ends the loop through refill().
            while (end_ - tok_ < 3 && refill()) {
            }
            if (end_ - tok_ >= 3 && std::memcmp(buf_.data() + tok_, "\xEF\xBB\xBF", 3) == 0) {
                tok_ += 3;
                continue;
            }
        }
        if (buf_[tok_] != '<') {
            const Token t = text();
            if (open_.empty()) {
                // The test sees the raw text, so outside the root even a reference to a blank,
                // such as "&#32;", is refused.
                if (!std::all_of(text_.begin(), text_.end(), is_space)) {
                    fail("XMLとして読めません。要素の外に文字があります");
                }
                continue;
            }
            return t;
        }
        if (end_ - tok_ < 2 && !refill()) fail("XMLが途中で終わっています");
        if (end_ - tok_ < 2) continue;
        const char c = buf_[tok_ + 1];
        if (c == '/') return end_tag();
        if (c == '?') {
            // The search starts behind "<?", so the '?' of "<?>" cannot serve as the closing one
            // as well. The XML declaration is skipped here too, without its encoding being looked
            // at.
            const std::size_t at = find_seq(2, "?>");
            if (at == std::string_view::npos) fail("XMLが途中で終わっています");
            tok_ += at + 2;
            continue;
        }
        if (c == '!') {
            // Nine bytes are the length of "<![CDATA[", enough to tell it from a comment. Near the
            // end of the input fewer may remain, and head is then shorter.
            while (end_ - tok_ < 9 && refill()) {
            }
            const std::string_view head(buf_.data() + tok_, std::min<std::size_t>(9, end_ - tok_));
            if (head.starts_with("<!--")) {
                const std::size_t at = find_seq(4, "-->");
                if (at == std::string_view::npos) fail("XMLが途中で終わっています");
                tok_ += at + 3;
                continue;
            }
            if (head == "<![CDATA[") {
                if (open_.empty()) fail("XMLとして読めません。要素の外に文字があります");
                const std::size_t at = find_seq(9, "]]>");
                if (at == std::string_view::npos) fail("XMLが途中で終わっています");
                token_begin_ = shifted_ + tok_;
                // A CDATA section is a text token of its own: "a<![CDATA[b]]>c" comes as three
                // tokens, so a caller must join them to get the element's whole text.
                text_ = std::string_view(buf_.data() + tok_ + 9, at - 9);
                text_raw_ = true;
                depth_of_token_ = open_.size();
                tok_ += at + 3;
                return Token::text;
            }
            // Refusing a DOCTYPE means that no entities can be declared: decode_entity() knows
            // five names and the numeric forms, and none of them grows the text.
            fail("XMLに文書型宣言などの読めない宣言があります");
        }
        return start_tag();
    }
}

XmlScanner::Token XmlScanner::text() {
    token_begin_ = shifted_ + tok_;
    std::size_t off = 0;  // relative to tok_
    bool decode = false;
    for (;;) {
        const char* base = buf_.data() + tok_;
        const char* p = scan_text(base + off);
        off = static_cast<std::size_t>(p - base);
        const char c = *p;
        if (c == '<') break;
        if (c == '\0') {
            // A NUL before end_ is part of the input and an error; the one at end_ is the sentinel
            // and means that more bytes are needed.
            if (tok_ + off < end_) fail("XMLとして読めません。NUL文字があります");
            if (!refill()) break;  // the text runs to the end of the input
            continue;
        }
        // Without either character the text needs no decoding, and append_text() can copy it in
        // one piece.
        decode = true;  // '&' or '\r'
        ++off;
    }
    text_ = std::string_view(buf_.data() + tok_, off);
    text_raw_ = false;
    text_decode_ = decode;
    depth_of_token_ = open_.size();
    tok_ += off;
    return Token::text;
}

// Parses the start tag at tok_ in place. False when the input ends inside it
// (nothing has been changed then, so it can be parsed again after a refill).
bool XmlScanner::parse_start_tag(bool& self_closing, std::size_t& length) {
    attrs_.clear();
    char* const base = buf_.data() + tok_;
    const char* const end = buf_.data() + end_;
    const auto at_end = [end](const char* q) { return *q == '\0' && q == end; };
    char* p = base + 1;
    colon_ = 0;
    while (!kTagNameStop[static_cast<unsigned char>(*p)]) {
        // Offset of the first colon within the name, 0 for none: "x:row" gives 1, and the local
        // name then starts at 2. A name that begins with a colon counts as having no prefix.
        if (*p == ':' && colon_ == 0) colon_ = static_cast<std::size_t>(p - base - 1);
        ++p;
    }
    if (at_end(p)) return false;
    if (p == base + 1) fail("XMLとして読めません。要素名がありません");
    name_size_ = static_cast<std::size_t>(p - base - 1);
    for (;;) {
        while (space_at(p)) ++p;
        const char c = *p;
        if (c == '>') {
            self_closing = false;
            length = static_cast<std::size_t>(p - base) + 1;
            return true;
        }
        if (c == '/') {
            if (p[1] == '>') {
                self_closing = true;
                length = static_cast<std::size_t>(p - base) + 2;
                return true;
            }
            if (at_end(p + 1)) return false;
            fail("XMLとして読めません。属性が正しくありません");
        }
        if (at_end(p)) return false;
        if (c == '<') fail("XMLとして読めません。タグが閉じていません");
        char* an = p;
        while (!kTagNameStop[static_cast<unsigned char>(*p)]) ++p;
        const auto alen = static_cast<std::size_t>(p - an);
        while (space_at(p)) ++p;
        if (at_end(p)) return false;
        if (alen == 0 || *p != '=') fail("XMLとして読めません。属性が正しくありません");
        ++p;
        while (space_at(p)) ++p;
        if (at_end(p)) return false;
        const char q = *p;
        if (q != '"' && q != '\'') fail("XMLとして読めません。属性が正しくありません");
        char* v = ++p;
        bool special = false;
        for (;;) {
            while (!kValueStop[static_cast<unsigned char>(*p)]) ++p;
            // The other kind of quote is ordinary text, as in "it's", and the scan goes on past
            // it.
            if (*p == q) break;
            if (*p == '\0') {
                if (p == end) return false;
                fail("XMLとして読めません。NUL文字があります");
            }
            if (*p == '&' || *p == '\t' || *p == '\n' || *p == '\r') special = true;
            ++p;
        }
        // Values are decoded in place once the whole tag is known (see
        // start_tag): a restart after a refill must see the raw bytes.
        attrs_.push_back(
            {std::string_view(an, alen), std::string_view(v, static_cast<std::size_t>(p - v))});
        if (special) decode_pending_.push_back(attrs_.size() - 1);
        ++p;
    }
}

XmlScanner::Token XmlScanner::start_tag() {
    token_begin_ = shifted_ + tok_;
    bool self_closing = false;
    std::size_t length = 0;
    for (;;) {
        // Each try parses the tag from its '<' again, because a refill may have moved or
        // reallocated the window under the attribute views. Indexes noted by an unfinished try
        // must go as well.
        decode_pending_.clear();
        if (parse_start_tag(self_closing, length)) break;
        if (!refill()) fail("XMLが途中で終わっています");
    }
    // No refill follows before the token is handed out, so the values can now be shortened where
    // they stand.
    for (const std::size_t i : decode_pending_) {
        Attr& a = attrs_[i];
        char* v = const_cast<char*>(a.value.data());  // points into buf_
        a.value = std::string_view(v, decode(v, a.value.size(), v, true));
    }

    if (open_.empty() && seen_root_) fail("XMLとして読めません。ルート要素が複数あります");
    // With max_depth 2, a second nested element passes, as one is open before it, and a third is
    // refused.
    if (open_.size() >= limits_.max_depth) fail("XMLの入れ子が深すぎます");
    seen_root_ = true;
    const std::size_t depth = open_.size() + 1;

    bool declares = false;
    // Declarations are entered before the element's own name is resolved, since they apply to it
    // too: in <x:a xmlns:x="..."> the prefix is declared by the tag that uses it. Prefixes are
    // copied because the window moves on.
    for (const Attr& a : attrs_) {
        if (a.qname.size() < 5 || a.qname[0] != 'x' || a.qname.compare(0, 5, "xmlns") != 0)
            continue;
        if (a.qname.size() == 5) {
            bindings_.push_back({std::string(), classify_namespace(a.value), depth});
            default_ns_ = bindings_.back().ns;
            declares = true;
        } else if (a.qname[5] == ':') {
            bindings_.push_back(
                {std::string(a.qname.substr(6)), classify_namespace(a.value), depth});
            declares = true;
        }
    }
    const char* name_begin = buf_.data() + tok_ + 1;
    const std::size_t name_size = name_size_;
    const std::string_view qname(name_begin, name_size);
    std::size_t local_offset = 0;
    Ns ns = default_ns_;
    if (colon_ != 0) {
        local_offset = colon_ + 1;
        ns = resolve(qname.substr(0, colon_));
    }

    // Names are short: copied by hand into a window that only grows.
    const auto names_at = static_cast<std::uint32_t>(names_used_);
    // The name is copied because its bytes in the window may be gone by the time the end tag
    // comes. open_ keeps offsets, not pointers, as growing names_ can move it.
    if (names_used_ + name_size > names_.size())
        names_.resize(std::max(names_.size() * 2, names_used_ + name_size + 256));
    char* dst = names_.data() + names_used_;
    for (std::size_t k = 0; k < name_size; ++k) dst[k] = name_begin[k];
    names_used_ += name_size;
    open_.push_back({names_at, static_cast<std::uint32_t>(name_size),
                     static_cast<std::uint32_t>(local_offset), ns, declares});

    ns_ = ns;
    // This view points into the window and lasts until the next refill; after an end tag local_
    // points into names_ instead.
    local_ = qname.substr(local_offset);
    depth_of_token_ = depth;
    pending_end_ = self_closing;
    tok_ += length;
    return Token::start;
}

XmlScanner::Token XmlScanner::end_tag() {
    token_begin_ = shifted_ + tok_;
    if (open_.empty()) fail("XMLとして読めません。終了タグが対応していません");
    const Open& top = open_.back();
    // Common case: "</" + the open name + ">" all in the window.
    if (end_ - tok_ >= top.name_size + 3 && buf_[tok_ + 2 + top.name_size] == '>') {
        const char* have = buf_.data() + tok_ + 2;
        const char* want = names_.data() + top.name_begin;
        std::size_t k = 0;
        while (k < top.name_size && have[k] == want[k]) ++k;
        if (k == top.name_size) {
            tok_ += top.name_size + 3;
            close_element();
            return Token::end;
        }
    }
    // Reached for an end tag cut off by the window's end, one with white space before '>' such as
    // "</row >", or one that does not match.
    const std::size_t at = find_seq(2, ">");
    if (at == std::string_view::npos) fail("XMLが途中で終わっています");
    std::string_view qname(buf_.data() + tok_ + 2, at - 2);
    while (!qname.empty() && is_space(qname.back())) qname.remove_suffix(1);
    if (qname != std::string_view(names_.data() + top.name_begin, top.name_size)) {
        fail("XMLとして読めません。終了タグが対応していません");
    }
    tok_ += at + 1;
    close_element();
    return Token::end;
}

// Describes the end token from the stack entry and leaves the removal to the next next().
void XmlScanner::close_element() {
    const Open& top = open_.back();
    ns_ = top.ns;
    local_ = std::string_view(names_.data() + top.name_begin + top.local_offset,
                              top.name_size - top.local_offset);
    depth_of_token_ = open_.size();
    pop_pending_ = true;
}

Ns XmlScanner::resolve(std::string_view prefix) const {
    // The newest binding comes first, so an inner declaration hides an outer one with the same
    // prefix. An undeclared prefix gives Ns::other, not an error.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
        if (it->prefix == prefix) return it->ns;
    }
    return prefix.empty() ? Ns::none : Ns::other;
}

// Finds prefixed attributes only, as an attribute without a prefix is in no namespace. The prefix
// is resolved against the current stack, so ask while the start token is current. The pointer
// returned leads into attrs_, which the next start tag clears.
const std::string_view* XmlScanner::attr(Ns ns, std::string_view local) const {
    for (const Attr& a : attrs_) {
        const std::size_t colon = a.qname.find(':');
        if (colon == std::string_view::npos || a.qname.substr(colon + 1) != local) continue;
        const std::string_view prefix = a.qname.substr(0, colon);
        if (prefix != "xmlns" && resolve(prefix) == ns) return &a.value;
    }
    return nullptr;
}

// To be called right after a start token. Appends the element's text and consumes its end tag when
// only plain text lies between. On false nothing is consumed and out is unchanged; a child, a
// comment or CDATA inside leads there.
bool XmlScanner::leaf_text(std::string& out) {
    if (pending_end_) {
        pending_end_ = false;
        pop_pending_ = true;
        return true;
    }
    std::size_t off = 0;  // relative to tok_
    bool decode = false;
    for (;;) {
        const char* base = buf_.data() + tok_;
        const char* p = scan_text(base + off);
        off = static_cast<std::size_t>(p - base);
        const char c = *p;
        if (c == '<') break;
        if (c == '\0') {
            if (tok_ + off < end_ || !refill()) return false;  // the general path reports it
            continue;
        }
        decode = true;
        ++off;
    }
    const Open& top = open_.back();
    // The end tag takes name_size + 3 bytes, four for "</v>". All of it must be in the window
    // before the bytes behind q are compared.
    while (end_ - tok_ < off + top.name_size + 3) {
        if (!refill()) return false;
    }
    const char* q = buf_.data() + tok_ + off;
    if (q[1] != '/' || q[2 + top.name_size] != '>') return false;
    const char* want = names_.data() + top.name_begin;
    for (std::size_t k = 0; k < top.name_size; ++k) {
        if (q[2 + k] != want[k]) return false;
    }
    text_ = std::string_view(buf_.data() + tok_, off);
    text_raw_ = false;
    text_decode_ = decode;
    append_text(out);
    tok_ += off + top.name_size + 3;
    depth_of_token_ = open_.size();
    pop_pending_ = true;
    return true;
}

// Takes a single child without prefix or attributes, followed directly by the parent's end tag, as
// in "<t>abc</t></si>". The child never enters open_, and the state left is that of the parent's
// end token. On false the input position and out are unchanged.
bool XmlScanner::child_text(std::string_view child, Ns a, Ns b, std::string& out) {
    // An unprefixed child belongs to the default namespace, so checking default_ns_ settles the
    // child's namespace before its name is read.
    if (pending_end_ || (default_ns_ != a && default_ns_ != b) ||
        open_.size() >= limits_.max_depth) {
        return false;  // nothing inside, another namespace, or too deep: the general path decides
    }
    const std::size_t n = child.size();
    const auto same = [](const char* p, const char* q, std::size_t k) {
        for (std::size_t i = 0; i < k; ++i) {
            if (p[i] != q[i]) return false;
        }
        return true;
    };
    while (end_ - tok_ < n + 2) {
        if (!refill()) return false;
    }
    const char* b0 = buf_.data() + tok_;
    if (b0[0] != '<' || b0[n + 1] != '>' || !same(b0 + 1, child.data(), n)) return false;
    std::size_t off = n + 2;  // relative to tok_
    bool decode = false;
    for (;;) {
        const char* base = buf_.data() + tok_;
        const char* p = scan_text(base + off);
        off = static_cast<std::size_t>(p - base);
        const char c = *p;
        if (c == '<') break;
        if (c == '\0') {
            if (tok_ + off < end_ || !refill()) return false;
            continue;
        }
        decode = true;
        ++off;
    }
    const Open& top = open_.back();
    // For "<t>abc</t></si>" off is 6, the child's end tag takes 4 and the parent's 5, so need is
    // 15, the whole length.
    const std::size_t need = off + n + 3 + top.name_size + 3;
    while (end_ - tok_ < need) {
        if (!refill()) return false;
    }
    const char* base = buf_.data() + tok_;
    const char* q = base + off;
    if (q[1] != '/' || q[n + 2] != '>' || !same(q + 2, child.data(), n)) return false;
    const char* r = q + n + 3;
    if (r[0] != '<' || r[1] != '/' || r[top.name_size + 2] != '>' ||
        !same(r + 2, names_.data() + top.name_begin, top.name_size)) {
        return false;
    }
    text_ = std::string_view(base + n + 2, off - (n + 2));
    text_raw_ = false;
    text_decode_ = decode;
    append_text(out);
    tok_ += need;
    close_element();
    return true;
}

void XmlScanner::append_text(std::string& out) const {
    if (text_raw_ || !text_decode_) {
        out.append(text_);
        return;
    }
    // Decoding never lengthens the text, so its raw size is room enough and the string is cut back
    // afterwards: "a&amp;b" reserves 7 characters and keeps 3.
    const std::size_t old = out.size();
    out.resize(old + text_.size());
    out.resize(old + decode(text_.data(), text_.size(), out.data() + old, false));
}

bool XmlScanner::text_is_blank() const {
    // CDATA never counts as blank, even when it holds only white space, nor does a blank written
    // as a reference. Empty text does.
    return !text_raw_ && std::all_of(text_.begin(), text_.end(), is_space);
}

// Decodes whatever it is given, without the raw flag that append_text() checks, so the contents of
// a CDATA section must not be passed.
void append_decoded_text(std::string& out, std::string_view raw) {
    const std::size_t old = out.size();
    out.resize(old + raw.size());
    out.resize(old + decode(raw.data(), raw.size(), out.data() + old, false));
}

// Jumps over the rest of the innermost open element without parsing it, and leaves the state of
// its end token. Both arguments are absolute input offsets: where its end tag begins and the byte
// just after it. Going backwards is refused, as those bytes may be gone.
void XmlScanner::resume_after(std::uint64_t close_begin, std::uint64_t end) {
    if (pending_end_ || open_.empty() || end < offset()) fail("XMLとして読めません");
    while (shifted_ + end_ < end) {
        // Marking the whole window as used lets refill() overwrite it, so skipping a long stretch
        // does not make it grow.
        tok_ = end_;
        if (!refill()) fail("XMLが途中で終わっています");
    }
    tok_ = static_cast<std::size_t>(end - shifted_);
    token_begin_ = close_begin;
    close_element();
}

// Works in place from `from` on, so text already decoded before it is not decoded twice. The
// output stays behind the reading position and is not scanned again: "_x005F_x0041_" becomes the
// literal "_x0041_".
void decode_xstring(std::string& s, std::size_t from) {
    std::size_t i = s.find("_x", from);
    if (i == std::string::npos) return;
    const auto unit_at = [&s](std::size_t at) -> int {
        // An escape is exactly seven bytes; anything shorter or otherwise shaped gives -1 and is
        // copied as it stands.
        if (at + 7 > s.size() || s[at] != '_' || s[at + 1] != 'x' || s[at + 6] != '_') return -1;
        int v = 0;
        for (std::size_t k = at + 2; k < at + 6; ++k) {
            const int h = hex_value(s[k]);
            if (h < 0) return -1;
            v = v * 16 + h;
        }
        return v;
    };
    char* out = s.data() + i;
    while (i < s.size()) {
        const int u = s[i] == '_' ? unit_at(i) : -1;
        if (u < 0) {
            *out++ = s[i++];
            continue;
        }
        i += 7;
        auto cp = static_cast<std::uint32_t>(u);
        // Two escapes can form one character: _xD83D_ and _xDE00_ give 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. A half without its partner goes to put_utf8() alone and becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            const int lo = unit_at(i);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(lo) - 0xDC00);
                i += 7;
            }
        }
        put_utf8(out, cp);
    }
    s.resize(static_cast<std::size_t>(out - s.data()));
}

}  // namespace rz::xlsx::detail
