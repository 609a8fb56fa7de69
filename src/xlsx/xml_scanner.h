// A pull scanner over the XML of one package part, read in chunks: memory is
// bounded by the largest single token, not by the part. Non-recursive, with
// namespaces resolved by URI and the element depth bounded. Rejects DOCTYPE
// (no entities beyond the five predefined ones and character references).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rz::xlsx::detail {

// Bytes that end a name inside a tag (the scanner's rule, which the editor's
// fast row scan follows too).
inline constexpr auto kTagNameStop = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("\0 \t\n\r/>=<\"'", 12)) t[c] = true;
    return t;
}();

// Bytes of a part, pulled in chunks. read() returns 0 at the end; failures throw.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::size_t read(char* dst, std::size_t n) = 0;
    // How many bytes the source expects to give in all, 0 when unknown. Taken
    // from the package directory, so a hint for sizing buffers only.
    virtual std::uint64_t size_hint() const { return 0; }
};

class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::size_t read(char* dst, std::size_t n) override;
    std::uint64_t size_hint() const override { return bytes_.size(); }

  private:
    std::string_view bytes_;
};

// Malformed XML; the message is a Japanese reason without context.
class XmlError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The namespaces the reader tells apart. Transitional and strict URIs map to
// the same value.
enum class Ns : std::uint8_t { none, main, rel, pkg_rel, other };

Ns classify_namespace(std::string_view uri);

class XmlScanner {
  public:
    enum class Token : std::uint8_t { start, end, text, eof };

    struct Limits {
        std::size_t max_depth = 256;
        std::size_t max_token = std::size_t{64} << 20;
    };

    XmlScanner(ByteSource& source, Limits limits);
    XmlScanner(const XmlScanner&) = delete;
    XmlScanner& operator=(const XmlScanner&) = delete;

    // The next token; a self-closing element gives start then end. Views
    // handed out stay valid until the next call.
    Token next();

    // Element of the last start or end token.
    Ns ns() const { return ns_; }
    std::string_view local() const { return local_; }
    // Whether that element is `name` in one of `a` or `b` (compile-time names
    // compare without a library call).
    template <std::size_t N>
    bool is(Ns a, Ns b, const char (&name)[N]) const {
        return (ns_ == a || ns_ == b) && local_.size() == N - 1 &&
               std::memcmp(local_.data(), name, N - 1) == 0;
    }
    bool is(Ns ns, std::string_view local) const { return ns_ == ns && local_ == local; }
    // Byte positions in the source, for copying what was scanned verbatim:
    // where the last start, end or text token began, and where the bytes
    // consumed so far end (after a start token, the end of its tag; after an
    // end token or leaf_text/child_text, the end of the element).
    std::uint64_t token_begin() const { return token_begin_; }
    std::uint64_t offset() const { return shifted_ + tok_; }
    // Depth of that element: 1 for the root. For a text token, the depth of
    // the element that contains it.
    std::size_t depth() const { return depth_of_token_; }

    // Attributes of the last start token, values decoded. Unprefixed names
    // have no namespace.
    template <std::size_t N>
    const std::string_view* attr(const char (&name)[N]) const {
        for (const Attr& a : attrs_) {
            if (a.qname.size() == N - 1 && std::memcmp(a.qname.data(), name, N - 1) == 0)
                return &a.value;
        }
        return nullptr;
    }
    const std::string_view* attr(Ns ns, std::string_view local) const;

    // Whether the last text token is character data (not CDATA) of XML white
    // space alone, as written.
    bool text_is_blank() const;
    // Text of the last text token (character data or CDATA), decoded onto `out`.
    void append_text(std::string& out) const;

    // Right after a start token: when the element holds nothing but character
    // data, appends it decoded to `out`, consumes the end tag and returns
    // true; the element is then closed and no end token follows for it.
    // Otherwise (child elements, comments, CDATA) consumes nothing and
    // returns false.
    bool leaf_text(std::string& out);

    // Right after a start token of an element E: when all E holds is one
    // unprefixed child element <child> without attributes and with character
    // data only, in namespace `a` or `b`, appends that text decoded to `out`,
    // consumes through E's end tag and returns true; E is then closed and no
    // tokens follow for the child or E. Otherwise consumes nothing and
    // returns false. The common cell <c r="A1" t="s"><v>0</v></c> takes one
    // call this way.
    bool child_text(std::string_view child, Ns a, Ns b, std::string& out);

    // Right after the start token of an element whose content the caller has
    // read on its own (and checked, through the end tag that begins at source
    // offset `close_begin` and ends at `end`): goes on after that end tag as if
    // its end token had just been returned. The content must declare no
    // namespaces.
    void resume_after(std::uint64_t close_begin, std::uint64_t end);

  private:
    struct Attr {
        std::string_view qname;
        std::string_view value;
    };
    struct Open {
        std::uint32_t name_begin;  // in names_
        std::uint32_t name_size;
        std::uint32_t local_offset;
        Ns ns;
        bool declares;  // has namespace declarations to drop when closed
    };
    struct Binding {
        std::string prefix;
        Ns ns;
        std::size_t depth;
    };

    bool refill();
    std::size_t find_seq(std::size_t from, std::string_view seq);
    Token text();
    Token start_tag();
    bool parse_start_tag(bool& self_closing, std::size_t& length);
    Token end_tag();
    void close_element();
    void pop_element();
    Ns resolve(std::string_view prefix) const;
    [[noreturn]] void fail(const char* why) const;

    ByteSource& source_;
    Limits limits_;
    // Input window; buf_[end_] is always a NUL sentinel and the bytes after it
    // are padding, so scans stop at the end without a bounds check per byte.
    std::vector<char> buf_;
    std::size_t tok_ = 0;        // start of the current token; refill keeps from here
    std::uint64_t shifted_ = 0;  // source bytes dropped from the window's front
    std::uint64_t token_begin_ = 0;
    std::size_t end_ = 0;  // end of valid bytes
    bool eof_ = false;
    bool first_ = true;

    std::vector<Open> open_;
    std::string names_;  // qnames of the open elements, names_used_ bytes in use
    std::size_t names_used_ = 0;
    std::size_t name_size_ = 0;  // of the start tag just parsed
    std::size_t colon_ = 0;      // position of its first ':', 0 when none
    std::vector<Binding> bindings_;
    Ns default_ns_ = Ns::none;
    std::vector<Attr> attrs_;
    std::vector<std::size_t> decode_pending_;  // attributes whose values need decoding
    bool seen_root_ = false;
    bool pending_end_ = false;  // a self-closing element still owes its end token
    bool pop_pending_ = false;  // the element just closed leaves the stack on the next call

    Ns ns_ = Ns::none;
    std::string_view local_;
    std::size_t depth_of_token_ = 0;
    std::string_view text_;
    bool text_raw_ = false;     // CDATA: no decoding
    bool text_decode_ = false;  // has references or carriage returns
};

// Appends character data as it stands in the XML (references, line ends) to
// `out` decoded, as a text token's append_text gives it.
void append_decoded_text(std::string& out, std::string_view raw);

// Decodes ST_Xstring escapes (_xHHHH_, UTF-16 code units, surrogate pairs
// joined) in place, from byte `from` on. "_x005F_" yields "_", so
// "_x005F_x0041_" reads "_x0041_".
void decode_xstring(std::string& s, std::size_t from = 0);

// Elements of the spreadsheet vocabulary; elements in no namespace are taken
// as such too (some writers leave the namespace out).
template <std::size_t N>
bool is_main(const XmlScanner& sc, const char (&local)[N]) {
    return sc.is(Ns::main, Ns::none, local);
}

// At most `max` bytes of untrusted text for a message, cut at a character boundary.
inline std::string excerpt(std::string_view s, std::size_t max) {
    if (s.size() <= max) return std::string(s);
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return std::string(s.substr(0, n)) + "…";
}

}  // namespace rz::xlsx::detail
