// The reply-document reader: a whole document parsed from memory into a tree,
// with read-only handles that answer empty texts instead of failing when a
// node is missing.
//
// The parse loads nothing from outside (no network, no DTD, no external
// entity), refuses any document that declares an entity, refers to one that
// is not predefined or nests deeper than 256 elements, takes texts of any
// length, gives no document when it stopped on an error or reported one
// (never a tree cut short, never a text cut at a reference; a namespace
// prefix that nobody declared is only part of a name), refuses a document
// that holds more than 10,000 pieces of markup (elements, attributes,
// namespace declarations, comments, processing instructions, CDATA sections
// and declarations, counted together; text counts nothing) or more than
// 1,000 names, values and groups in one tag or declaration, prints nothing
// (the calling thread's error handlers are left as they were), and accepts
// only documents whose first bytes are UTF-8 and that declare UTF-8 or
// ISO-8859-1 (or nothing); ISO-8859-1 texts arrive converted to UTF-8.
#pragma once

#include <memory>
#include <string_view>

struct _xmlDoc;
struct _xmlNode;
struct _xmlParserCtxt;

namespace velmo {

class XmlNode {
public:
    XmlNode() = default;
    explicit XmlNode(_xmlNode* n) : node_(n) {}
    explicit operator bool() const { return node_ != nullptr; }

    // The first child and the next sibling, skipping text made only of
    // whitespace (blank, tab, CR, LF), which never counts as a node.
    XmlNode first_child() const;
    XmlNode next_sibling() const;

    // Whether the node's name, upper-cased in ASCII, is `upper`. The name is
    // an element's name as written (a prefix included: "x:Valor" is not
    // "Valor"), a processing instruction's target, or "#text",
    // "#cdata-section", "#comment" for the other kinds.
    bool name_is(std::string_view upper) const;

    // The text of a text node, the content of a CDATA section, the text of a
    // comment, the data of a processing instruction; empty for anything else.
    std::string_view value() const;

private:
    _xmlNode* node_ = nullptr;
};

class XmlDocument {
public:
    // Parses `bytes`; an empty document when they are not a readable document.
    static XmlDocument parse(std::string_view bytes);

    bool ok() const { return doc_ != nullptr; }
    XmlNode root() const;

private:
    friend class XmlReader;
    static XmlDocument adopt(_xmlDoc* doc);

    struct Free {
        void operator()(_xmlDoc* d) const;
    };
    std::unique_ptr<_xmlDoc, Free> doc_;
};

// Parses one document after another with one parser context, which keeps its
// buffers and its dictionary of names from parse to parse and nothing of the
// bytes it parsed. Gives the documents that XmlDocument::parse gives. For one
// thread at a time.
class XmlReader {
public:
    XmlReader();
    ~XmlReader();
    XmlReader(const XmlReader&) = delete;
    XmlReader& operator=(const XmlReader&) = delete;

    XmlDocument parse(std::string_view bytes);

private:
    _xmlParserCtxt* ctxt_ = nullptr;
};

// Initialises the XML library once; safe to call more than once.
void xml_init();

}  // namespace velmo
