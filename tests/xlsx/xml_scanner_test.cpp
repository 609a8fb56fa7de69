// The chunked XML scanner: the same tokens whatever the chunk boundaries, and
// a clear reason for each kind of malformed document.
#include <gtest/gtest.h>

#include <algorithm>

#include "xlsx/xml_scanner.h"

namespace rz::xlsx::detail {
namespace {

// Hands out the bytes a few at a time so every token straddles a chunk edge.
class TrickleSource final : public ByteSource {
  public:
    explicit TrickleSource(std::string_view bytes) : bytes_(bytes) {}
    std::size_t read(char* dst, std::size_t n) override {
        // The step runs 1, 2 and so on up to 7, then starts again at 1, so cuts keep shifting. The
        // first read yields one byte and the second two, which already splits the three-byte mark
        // at the head of the first document.
        step_ = step_ % 7 + 1;
        // Bounded by the caller's buffer and by what is left. Once the view is empty this is 0,
        // and that zero is how the end of the input is told.
        const std::size_t k = std::min({n, bytes_.size(), step_});
        std::copy_n(bytes_.data(), k, dst);
        bytes_.remove_prefix(k);
        return k;
    }

  private:
    // A view, not a copy: the string it was made from must outlive the source.
    std::string_view bytes_;
    std::size_t step_ = 0;
};

const char* ns_name(Ns ns) {
    // There is no default label, so a compiler that checks switch coverage can point out an
    // enumerator added later.
    switch (ns) {
        case Ns::none:
            return "-";
        case Ns::main:
            return "main";
        case Ns::rel:
            return "rel";
        case Ns::pkg_rel:
            return "pkg";
        case Ns::other:
            return "other";
    }
    return "?";
}

// Flattens a whole document into one string, so that a single comparison covers token order,
// namespace, depth and attributes. A start tag becomes <ns:name@depth>, with the root at depth 1.
// An XmlError from the scanner passes through to the caller.
std::string tokens(ByteSource& src, XmlScanner::Limits limits = {}) {
    XmlScanner sc(src, limits);
    std::string out;
    for (;;) {
        switch (sc.next()) {
            case XmlScanner::Token::start: {
                out += "<" + std::string(ns_name(sc.ns())) + ":" + std::string(sc.local()) + "@" +
                       std::to_string(sc.depth());
                // An absent attribute adds nothing, so the expected string also shows which
                // elements lack one.
                if (const auto* a = sc.attr("a")) out += " a=" + std::string(*a);
                if (const auto* r = sc.attr(Ns::rel, "id")) out += " rid=" + std::string(*r);
                out += ">";
                break;
            }
            case XmlScanner::Token::end:
                out += "</" + std::string(sc.local()) + ">";
                break;
            case XmlScanner::Token::text: {
                std::string t;
                sc.append_text(t);
                // The brackets show where one text token stops and the next begins: character data
                // followed by a CDATA section gives two pairs, not one.
                out += "[" + t + "]";
                break;
            }
            case XmlScanner::Token::eof:
                return out;
        }
    }
}

TEST(XmlScanner, SameTokensWhateverTheChunkBoundaries) {
    // The prefix q is bound twice: on the root to relationships, then on q:e to another URI that
    // already holds for that element's own name. The empty xmlns takes e out of any namespace, and
    // deep is back in main because both declarations ended with their elements.
    const std::string doc =
        "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- a > comment -->\n"
        "<root xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:q=\"http://purl.oclc.org/ooxml/officeDocument/relationships\">"
        "<c a='x>y&amp;z' q:id=\"r1\">t&lt;1&#x3042;<![CDATA[a]]b<c>]]><?pi stuff?></c >"
        "<q:e xmlns:q=\"urn:other\"/><e xmlns=\"\" a=\"line\r\nbreak\tx\"/>"
        "<deep><er>x\r\ny</er></deep></root>\n";
    MemorySource whole(doc);
    TrickleSource trickle(doc);
    // A self-closed element gives a start and an end. A line break written as CR LF becomes one
    // space inside an attribute but a single newline in text, and the tab in the attribute becomes
    // a space too.
    const std::string expected =
        "<main:root@1><main:c@2 a=x>y&z rid=r1>[t<1あ][a]]b<c>]</c><other:e@2></e>"
        "<-:e@2 a=line break x></e><main:deep@2><main:er@3>[x\ny]</er></deep></root>";
    EXPECT_EQ(tokens(whole), expected);
    EXPECT_EQ(tokens(trickle), expected);
}

// The shortcuts for an element's text: taken only when the content is exactly
// the expected shape, whatever the chunk boundaries, else the tokens come as usual.
std::string shortcut_tokens(ByteSource& src) {
    XmlScanner sc(src, {});
    std::string out;
    for (auto t = sc.next(); t != XmlScanner::Token::eof; t = sc.next()) {
        if (t == XmlScanner::Token::start && sc.local() == "c") {
            std::string v;
            // Success means the whole element was consumed, its end tag included, hence the
            // continue and no </c> in the output. On failure the scanner still stands just after
            // the start tag, so the loop goes on to receive the child tokens as usual.
            if (sc.child_text("v", Ns::main, Ns::none, v)) {
                out += "{c:" + v + "}";
                continue;
            }
            out += "<c>";
        } else if (t == XmlScanner::Token::start && sc.local() == "t") {
            // The initial "=" shows that the text is appended to the string rather than replacing
            // it: y&lt; gives {t=y<}, and the empty <t/> gives {t=}.
            std::string v = "=";
            out += sc.leaf_text(v) ? "{t" + v + "}" : "<t>";
        } else if (t == XmlScanner::Token::start) {
            out += "<" + std::string(sc.local()) + ">";
        } else if (t == XmlScanner::Token::end) {
            out += "</" + std::string(sc.local()) + ">";
        } else {
            std::string v;
            sc.append_text(v);
            out += "[" + v + "]";
        }
    }
    return out;
}

TEST(XmlScanner, ElementTextShortcuts) {
    // Near misses sit beside the accepted shapes: a space after </v>, a comment inside t, a
    // self-closed c or v, and a child of another name. Each of these must fall back without losing
    // a token.
    const std::string doc =
        "<root xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<c r=\"1\"><v>12&amp;3\r\n</v></c><c><v>x</v> "
        "</c><c><is><t>y&lt;</t><t>a<!--z-->b</t><t/></is></c>"
        "<c/><q:c "
        "xmlns:q=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><v>7</v></q:c>"
        "<c><v/></c><c><w>1</w></c></root>";
    const std::string expected =
        "<root>{c:12&3\n}<c><v>[x]</v>[ ]</c><c><is>{t=y<}<t>[a][b]</t>{t=}</is></c><c></c>{c:7}"
        "<c><v></v></c><c><w>[1]</w></c></root>";
    MemorySource whole(doc);
    TrickleSource trickle(doc);
    EXPECT_EQ(shortcut_tokens(whole), expected);
    EXPECT_EQ(shortcut_tokens(trickle), expected);

    // A crossed end tag is not taken by the shortcut: the general path reports it.
    MemorySource crossed("<root><c><v>1</v></d></c></root>");
    EXPECT_THROW(shortcut_tokens(crossed), XmlError);
}

TEST(XmlScanner, MalformedDocumentsGiveAReason) {
    // Each reason is a fragment looked for within the message, so the wording around it may change
    // without breaking the test.
    const struct {
        const char* doc;
        const char* reason;
    } cases[] = {
        {"", "XMLの要素がありません"},
        {"   ", "XMLの要素がありません"},
        {"<a><b></a>", "終了タグが対応していません"},
        {"<a></a><b/>", "ルート要素が複数あります"},
        {"junk<a/>", "要素の外に文字があります"},
        {"<a>", "途中で終わっています"},
        {"<a b=\"1></a>", "途中で終わっています"},
        {"<a><!-- open", "途中で終わっています"},
        {"<a b></a>", "属性が正しくありません"},
        {"<a b=1></a>", "属性が正しくありません"},
        {"<a/ >", "属性が正しくありません"},
        {"<a <b/></a>", "タグが閉じていません"},
        {"<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", "宣言"},
        {"</a>", "終了タグが対応していません"},
        {"<>", "要素名がありません"},
        {"\x89PNG\r\n\x1a\n\0\0\0", "XMLとして読めません"},
    };
    for (const auto& c : cases) {
        // The length stops at the first NUL, so the PNG case would lose its three trailing zero
        // bytes: 8 bytes are counted and 3 added, giving 11.
        MemorySource src(
            std::string_view(c.doc, std::char_traits<char>::length(c.doc) +
                                        (std::string_view(c.doc).starts_with("\x89PNG") ? 3 : 0)));
        try {
            tokens(src);
            // Records the failure without leaving the loop, so the remaining documents are still
            // tried.
            ADD_FAILURE() << "accepted: " << c.doc;
        } catch (const XmlError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
                << c.doc << " -> " << e.what();
        }
    }
}

TEST(XmlScanner, DepthAndTokenSizeAreBounded) {
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    MemorySource deep_src(deep);
    EXPECT_THROW(
        {
            try {
                // The input is 300000 bytes, under the 1048576 given as the second limit, so it is
                // the depth of 256 that stops it. The message check matters because the unclosed
                // tags would otherwise raise an XmlError of their own.
                tokens(deep_src, {256, 1 << 20});
            } catch (const XmlError& e) {
                EXPECT_STREQ(e.what(), "XMLの入れ子が深すぎます");
                // Thrown again because EXPECT_THROW has to see the exception leave the statement.
                throw;
            }
        },
        XmlError);

    // The depth limit stays at 256 in both runs, so the 5000 characters of text decide: too many
    // for 1024, within 8192.
    const std::string big = "<a>" + std::string(5000, 'x') + "</a>";
    MemorySource big_src(big);
    EXPECT_THROW(tokens(big_src, {256, 1024}), XmlError);
    MemorySource fits(big);
    EXPECT_NO_THROW(tokens(fits, {256, 8192}));
}

}  // namespace
}  // namespace rz::xlsx::detail
