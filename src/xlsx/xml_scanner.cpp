#include "xlsx/xml_scanner.h"

#include <algorithm>
#include <cstring>

namespace rz::xlsx::detail {

namespace {

constexpr std::size_t kInitialBuffer = std::size_t{256} << 10;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void put_utf8(char*& out, std::uint32_t cp) {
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
        const bool hex = name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty()) return 0;
        for (char c : digits) {
            const int v = hex ? hex_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
            if (v < 0) return 0;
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

bool needs_decoding(std::string_view s, bool attribute) {
    for (char c : s) {
        if (c == '&' || c == '\r' || (attribute && (c == '\n' || c == '\t'))) return true;
    }
    return false;
}

}  // namespace

std::size_t MemorySource::read(char* dst, std::size_t n) {
    const std::size_t k = std::min(n, bytes_.size());
    if (k != 0) std::memcpy(dst, bytes_.data(), k);
    bytes_.remove_prefix(k);
    return k;
}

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

XmlScanner::XmlScanner(ByteSource& source, Limits limits)
    : source_(source), limits_(limits), buf_(std::min(kInitialBuffer, limits.max_token)) {}

void XmlScanner::fail(const char* why) const {
    throw XmlError(why);
}

bool XmlScanner::refill() {
    if (eof_) return false;
    if (tok_ != 0) {
        std::memmove(buf_.data(), buf_.data() + tok_, end_ - tok_);
        end_ -= tok_;
        tok_ = 0;
    }
    if (end_ == buf_.size()) {
        if (buf_.size() >= limits_.max_token) fail("XMLの中に大きすぎる要素があります");
        buf_.resize(std::min(buf_.size() * 2, limits_.max_token));
    }
    const std::size_t n = source_.read(buf_.data() + end_, buf_.size() - end_);
    if (n == 0) {
        eof_ = true;
        return false;
    }
    end_ += n;
    return true;
}

// Offsets are relative to tok_, which refill() moves to 0.
std::size_t XmlScanner::find_byte(std::size_t from, char c) {
    for (;;) {
        const std::size_t avail = end_ - tok_;
        if (from < avail) {
            const void* p = std::memchr(buf_.data() + tok_ + from, c, avail - from);
            if (p != nullptr)
                return static_cast<std::size_t>(static_cast<const char*>(p) - (buf_.data() + tok_));
        }
        from = std::max(from, avail);
        if (!refill()) return std::string_view::npos;
    }
}

std::size_t XmlScanner::find_seq(std::size_t from, std::string_view seq) {
    for (;;) {
        const std::string_view have(buf_.data() + tok_, end_ - tok_);
        const std::size_t at = have.find(seq, from);
        if (at != std::string_view::npos) return at;
        if (have.size() >= seq.size()) from = std::max(from, have.size() - seq.size() + 1);
        if (!refill()) return std::string_view::npos;
    }
}

XmlScanner::Token XmlScanner::next() {
    if (pending_end_) {
        pending_end_ = false;
        close_element();
        return Token::end;
    }
    if (pop_pending_) {
        pop_pending_ = false;
        const Open& top = open_.back();
        if (top.declares) {
            while (!bindings_.empty() && bindings_.back().depth == open_.size())
                bindings_.pop_back();
        }
        names_.resize(top.name_begin);
        open_.pop_back();
    }
    for (;;) {
        if (tok_ == end_ && !refill()) {
            if (!open_.empty()) fail("XMLが途中で終わっています");
            if (!seen_root_) fail("XMLの要素がありません");
            return Token::eof;
        }
        if (first_) {
            first_ = false;
            while (end_ - tok_ < 3 && refill()) {
            }
            if (end_ - tok_ >= 3 && std::memcmp(buf_.data() + tok_, "\xEF\xBB\xBF", 3) == 0) {
                tok_ += 3;
                continue;
            }
        }
        if (buf_[tok_] != '<') {
            std::size_t len = find_byte(0, '<');
            if (len == std::string_view::npos) len = end_ - tok_;
            text_ = std::string_view(buf_.data() + tok_, len);
            text_raw_ = false;
            depth_of_token_ = open_.size();
            tok_ += len;
            if (open_.empty()) {
                if (!std::all_of(text_.begin(), text_.end(), is_space)) {
                    fail("XMLとして読めません（要素の外に文字があります）");
                }
                continue;
            }
            return Token::text;
        }
        while (end_ - tok_ < 2) {
            if (!refill()) fail("XMLが途中で終わっています");
        }
        const char c = buf_[tok_ + 1];
        if (c == '/') return end_tag();
        if (c == '?') {
            const std::size_t at = find_seq(2, "?>");
            if (at == std::string_view::npos) fail("XMLが途中で終わっています");
            tok_ += at + 2;
            continue;
        }
        if (c == '!') {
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
                if (open_.empty()) fail("XMLとして読めません（要素の外に文字があります）");
                const std::size_t at = find_seq(9, "]]>");
                if (at == std::string_view::npos) fail("XMLが途中で終わっています");
                text_ = std::string_view(buf_.data() + tok_ + 9, at - 9);
                text_raw_ = true;
                depth_of_token_ = open_.size();
                tok_ += at + 3;
                return Token::text;
            }
            fail("XMLに文書型宣言などの読めない宣言があります");
        }
        return start_tag();
    }
}

XmlScanner::Token XmlScanner::start_tag() {
    // Find the closing '>' outside quoted values, loading more as needed.
    std::size_t i = 1;
    char quote = 0;
    for (;;) {
        if (tok_ + i >= end_) {
            if (!refill()) fail("XMLが途中で終わっています");
            continue;
        }
        const char* base = buf_.data() + tok_;
        if (quote != 0) {
            const void* q = std::memchr(base + i, quote, end_ - tok_ - i);
            if (q == nullptr) {
                i = end_ - tok_;
                continue;
            }
            i = static_cast<std::size_t>(static_cast<const char*>(q) - base) + 1;
            quote = 0;
            continue;
        }
        const char ch = base[i];
        if (ch == '>') break;
        if (ch == '"' || ch == '\'') {
            quote = ch;
        } else if (ch == '<') {
            fail("XMLとして読めません（タグが閉じていません）");
        }
        ++i;
    }
    char* const base = buf_.data() + tok_;
    char* p = base + 1;
    const char* const stop = base + i;  // at '>'
    char* name_end = p;
    while (name_end < stop && !is_space(*name_end) && *name_end != '/') ++name_end;
    const std::string_view qname(p, static_cast<std::size_t>(name_end - p));
    if (qname.empty()) fail("XMLとして読めません（要素名がありません）");

    attrs_.clear();
    bool self_closing = false;
    p = name_end;
    for (;;) {
        while (p < stop && is_space(*p)) ++p;
        if (p == stop) break;
        if (*p == '/') {
            if (p + 1 != stop) fail("XMLとして読めません（属性が正しくありません）");
            self_closing = true;
            break;
        }
        char* an = p;
        while (p < stop && *p != '=' && !is_space(*p)) ++p;
        const std::string_view aname(an, static_cast<std::size_t>(p - an));
        while (p < stop && is_space(*p)) ++p;
        if (aname.empty() || p == stop || *p != '=')
            fail("XMLとして読めません（属性が正しくありません）");
        ++p;
        while (p < stop && is_space(*p)) ++p;
        if (p == stop || (*p != '"' && *p != '\''))
            fail("XMLとして読めません（属性が正しくありません）");
        const char q = *p++;
        char* v = p;
        char* ve = static_cast<char*>(std::memchr(v, q, static_cast<std::size_t>(stop - v)));
        if (ve == nullptr) fail("XMLとして読めません（属性が正しくありません）");
        std::size_t vlen = static_cast<std::size_t>(ve - v);
        if (needs_decoding(std::string_view(v, vlen), true)) vlen = decode(v, vlen, v, true);
        attrs_.push_back({aname, std::string_view(v, vlen)});
        p = ve + 1;
    }

    if (open_.empty() && seen_root_) fail("XMLとして読めません（ルート要素が複数あります）");
    if (open_.size() >= limits_.max_depth) fail("XMLの入れ子が深すぎます");
    seen_root_ = true;
    const std::size_t depth = open_.size() + 1;

    bool declares = false;
    for (const Attr& a : attrs_) {
        if (a.qname == "xmlns") {
            bindings_.push_back({std::string(), classify_namespace(a.value), depth});
            declares = true;
        } else if (a.qname.starts_with("xmlns:")) {
            bindings_.push_back(
                {std::string(a.qname.substr(6)), classify_namespace(a.value), depth});
            declares = true;
        }
    }
    const std::size_t colon = qname.find(':');
    const std::size_t local_offset = colon == std::string_view::npos ? 0 : colon + 1;
    const Ns ns =
        resolve(colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon));

    const auto name_begin = static_cast<std::uint32_t>(names_.size());
    names_.append(qname);
    open_.push_back({name_begin, static_cast<std::uint32_t>(qname.size()),
                     static_cast<std::uint32_t>(local_offset), ns, declares});

    ns_ = ns;
    local_ = qname.substr(local_offset);
    depth_of_token_ = depth;
    pending_end_ = self_closing;
    tok_ += i + 1;
    return Token::start;
}

XmlScanner::Token XmlScanner::end_tag() {
    const std::size_t at = find_byte(2, '>');
    if (at == std::string_view::npos) fail("XMLが途中で終わっています");
    std::string_view qname(buf_.data() + tok_ + 2, at - 2);
    while (!qname.empty() && is_space(qname.back())) qname.remove_suffix(1);
    if (open_.empty()) fail("XMLとして読めません（終了タグが対応していません）");
    const Open& top = open_.back();
    if (qname != std::string_view(names_).substr(top.name_begin, top.name_size)) {
        fail("XMLとして読めません（終了タグが対応していません）");
    }
    tok_ += at + 1;
    close_element();
    return Token::end;
}

void XmlScanner::close_element() {
    const Open& top = open_.back();
    ns_ = top.ns;
    local_ = std::string_view(names_).substr(top.name_begin + top.local_offset,
                                             top.name_size - top.local_offset);
    depth_of_token_ = open_.size();
    pop_pending_ = true;
}

Ns XmlScanner::resolve(std::string_view prefix) const {
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
        if (it->prefix == prefix) return it->ns;
    }
    return prefix.empty() ? Ns::none : Ns::other;
}

const std::string_view* XmlScanner::attr(std::string_view unprefixed_name) const {
    for (const Attr& a : attrs_) {
        if (a.qname == unprefixed_name) return &a.value;
    }
    return nullptr;
}

const std::string_view* XmlScanner::attr(Ns ns, std::string_view local) const {
    for (const Attr& a : attrs_) {
        const std::size_t colon = a.qname.find(':');
        if (colon == std::string_view::npos || a.qname.substr(colon + 1) != local) continue;
        const std::string_view prefix = a.qname.substr(0, colon);
        if (prefix != "xmlns" && resolve(prefix) == ns) return &a.value;
    }
    return nullptr;
}

void XmlScanner::append_text(std::string& out) const {
    if (text_raw_ || !needs_decoding(text_, false)) {
        out.append(text_);
        return;
    }
    const std::size_t old = out.size();
    out.resize(old + text_.size());
    out.resize(old + decode(text_.data(), text_.size(), out.data() + old, false));
}

void decode_xstring(std::string& s, std::size_t from) {
    std::size_t i = s.find("_x", from);
    if (i == std::string::npos) return;
    const auto unit_at = [&s](std::size_t at) -> int {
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
