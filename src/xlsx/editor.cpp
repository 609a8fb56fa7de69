// The editor's DOM helpers (parse, bounds, serialize) and what the sheets of
// one book share: the shared strings and the date kinds of the cell styles.
#include <string>

#include "xlsx/editor_internal.h"
#include "xlsx/xml_scanner.h"

namespace rz::xlsx {

namespace detail {

// The name after its last colon, so "x:row" and "row" both give "row" and a part may use any
// prefix. The view points at the node's own name and must not outlive it.
std::string_view local_name(pugi::xml_node n) {
    const std::string_view s = n.name();
    const auto colon = s.rfind(':');
    return colon == std::string_view::npos ? s : s.substr(colon + 1);
}

// The type test keeps out processing instructions, which also have names: <?row?> is not the
// element row.
bool is_elem(pugi::xml_node n, std::string_view local) {
    return n.type() == pugi::node_element && local_name(n) == local;
}

// Looks at direct children only and takes the first match. With none it returns a null node, on
// which pugixml reads give empty results, so callers may chain without testing.
pugi::xml_node child_of(pugi::xml_node parent, std::string_view local) {
    for (pugi::xml_node c : parent.children()) {
        if (is_elem(c, local)) return c;
    }
    return {};
}

// The colon is kept, "x:row" giving "x:", so that a local name can be appended directly whether or
// not there is a prefix.
std::string prefix_of(pugi::xml_node n) {
    const std::string_view s = n.name();
    const auto colon = s.rfind(':');
    return colon == std::string_view::npos ? std::string() : std::string(s.substr(0, colon + 1));
}

namespace {

// White space that is an element's only content survives, as in <t> </t>, while blanks between
// elements are dropped. Declaration, comments and processing instructions are kept so that they
// are written back.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration |
                                 pugi::parse_ws_pcdata_single | pugi::parse_comments |
                                 pugi::parse_pi;

void check_parsed(pugi::xml_document& doc, const pugi::xml_parse_result& res,
                  const std::function<void(const std::string&)>& fail);

}  // namespace

// pugixml copies the text here, so `xml` need not outlive `doc`.
void parse_xml(pugi::xml_document& doc, std::string_view xml,
               const std::function<void(const std::string&)>& fail) {
    check_parsed(doc, doc.load_buffer(xml.data(), xml.size(), kParseFlags), fail);
}

// The tree points into `xml`, which parsing overwrites: the string must stay alive and unchanged
// as long as `doc` is used.
void parse_xml_in_place(pugi::xml_document& doc, std::string& xml,
                        const std::function<void(const std::string&)>& fail) {
    // The text of an element that holds only text (<v>, <t>, <f>) is kept as
    // the element's value, not as a node of its own: a fifth fewer nodes in a
    // sheet, read and written back the same through xml_text.
    check_parsed(
        doc,
        doc.load_buffer_inplace(xml.data(), xml.size(), kParseFlags | pugi::parse_embed_pcdata),
        fail);
}

namespace {

// `fail` is expected to throw; if it returns, the walk goes on over whatever was parsed.
void check_parsed(pugi::xml_document& doc, const pugi::xml_parse_result& res,
                  const std::function<void(const std::string&)>& fail) {
    if (!res) {
        fail(std::string("XMLの形式が正しくありません（") + res.description() + "、位置 " +
             std::to_string(res.offset) + "）");
    }
    // Nesting bound, walked without recursion.
    std::size_t depth = 0;
    for (pugi::xml_node n = doc.first_child(); n;) {
        if (n.first_child()) {
            n = n.first_child();
            if (++depth > kEditMaxDepth) fail("XMLの入れ子が深すぎます");
            continue;
        }
        // Climbs to the nearest ancestor with a next sibling. For <a><b/></a>, b is at depth 1;
        // the climb reaches a at depth 0, then the document itself, where depth must not drop
        // below 0 and the walk ends.
        while (n && !n.next_sibling()) {
            n = n.parent();
            if (depth == 0) break;
            --depth;
        }
        if (!n || n == doc) break;
        n = n.next_sibling();
    }
    // Whatever the part was encoded in, it is written back as UTF-8.
    if (pugi::xml_node decl = doc.first_child(); decl.type() == pugi::node_declaration) {
        if (pugi::xml_attribute enc = decl.attribute("encoding")) enc.set_value("UTF-8");
    }
}

}  // namespace

// Appends the parsed nodes after the parent's existing children and returns the last one, so a
// fragment should have a single top-level element. Text is embedded as in parse_xml_in_place,
// giving both the same node shape.
pugi::xml_node parse_fragment(pugi::xml_node parent, std::string_view xml,
                              const std::function<void(const std::string&)>& fail) {
    const pugi::xml_parse_result res = parent.append_buffer(
        xml.data(), xml.size(), kParseFlags | pugi::parse_embed_pcdata, pugi::encoding_utf8);
    if (!res) {
        fail(std::string("XMLの形式が正しくありません（") + res.description() + "、位置 " +
             std::to_string(res.offset) + "）");
    }
    return parent.last_child();
}

// Fills in "r" only when it is missing or empty; a reference already there is kept.
void give_reference(pugi::xml_node node, const std::string& ref) {
    if (pugi::xml_attribute a = node.attribute("r"); !a) {
        node.append_attribute("r") = ref.c_str();
    } else if (*a.value() == '\0') {
        a.set_value(ref.c_str());
    }
}

std::string serialize_node(pugi::xml_node node) {
    struct Writer : pugi::xml_writer {
        std::string out;
        void write(const void* data, std::size_t size) override {
            out.append(static_cast<const char*>(data), size);
        }
    } w;
    // Raw format adds no indentation or line breaks, which would otherwise become part of the
    // content.
    node.print(w, "", pugi::format_raw, pugi::encoding_utf8);
    return std::move(w.out);
}

std::string serialize_xml(const pugi::xml_document& doc, std::size_t size_hint) {
    struct Writer : pugi::xml_writer {
        std::string out;
        void write(const void* data, std::size_t size) override {
            out.append(static_cast<const char*>(data), size);
        }
    } w;
    w.out.reserve(size_hint);
    // The flag only stops pugixml from adding a declaration of its own; one parsed into the tree
    // is still written.
    doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    return std::move(w.out);
}

void BookShared::read_styles() {
    // Set before anything can fail, so a missing part leaves the list empty, and no style index
    // then exists.
    styles_loaded_ = true;
    const auto xml = styles_part.empty() ? std::nullopt : read_part(styles_part);
    if (!xml) return;
    pugi::xml_document doc;
    parse_xml(doc, *xml, [&](const std::string& why) {
        throw Error("Excelファイルを読み込めません: " + display + "（書式: " + why + "）");
    });
    std::vector<std::pair<std::uint32_t, DateKind>> custom;
    const pugi::xml_node root = doc.document_element();
    if (pugi::xml_node fmts = child_of(root, "numFmts")) {
        for (pugi::xml_node f : fmts.children()) {
            if (is_elem(f, "numFmt") && f.attribute("numFmtId") && f.attribute("formatCode")) {
                custom.emplace_back(f.attribute("numFmtId").as_uint(),
                                    format_code_kind(f.attribute("formatCode").value()));
            }
        }
    }
    if (pugi::xml_node xfs = child_of(root, "cellXfs")) {
        for (pugi::xml_node xf : xfs.children()) {
            if (!is_elem(xf, "xf")) continue;
            const std::uint32_t id = xf.attribute("numFmtId").as_uint();
            DateKind kind = builtin_format_kind(id);
            // A custom format overrides the built-in kind of the same id, and the last of several
            // duplicates wins.
            for (const auto& [cid, ckind] : custom) {
                if (cid == id) kind = ckind;
            }
            // One entry for each xf, in order, because a style index is a position in this list:
            // with three xf elements, 0 to 2 exist.
            xf_kinds_.push_back(kind);
        }
    }
}

bool BookShared::style_exists(std::uint32_t xf) {
    load_styles();
    return xf < xf_kinds_.size();
}

// Reads the whole table on the first call. Later calls add nothing, so returned pointers stay good
// while the table is left alone; an index past the end gives null.
const std::string* BookShared::shared_string(std::uint64_t index) {
    if (!strings_loaded_) {
        strings_loaded_ = true;
        const auto xml = strings_part.empty() ? std::nullopt : read_part(strings_part);
        if (xml) {
            pugi::xml_document doc;
            parse_xml(doc, *xml, [&](const std::string& why) {
                throw Error("Excelファイルを読み込めません: " + display + "（共有文字列: " + why +
                            "）");
            });
            for (pugi::xml_node si : doc.document_element().children()) {
                if (!is_elem(si, "si")) continue;
                std::string text;
                // Joins plain text and the runs of rich text: runs "ab" and "c" give "abc". Other
                // children, such as phonetic guides, are left out.
                for (pugi::xml_node n : si.children()) {
                    if (is_elem(n, "t")) {
                        text.append(n.text().get());
                    } else if (is_elem(n, "r")) {
                        text.append(child_of(n, "t").text().get());
                    }
                }
                detail::decode_xstring(text);
                // An empty si is stored too, since skipping it would shift the index of every
                // later string.
                strings_.push_back(std::move(text));
            }
        }
    }
    return index < strings_.size() ? &strings_[index] : nullptr;
}

}  // namespace detail

}  // namespace rz::xlsx
