#include "platform/xml_document.h"

#include "platform/ascii.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/SAX2.h>
#include <libxml/dict.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

namespace velmo {
namespace {

bool is_blank_text(const xmlNode* n) {
    if (n->type != XML_TEXT_NODE || n->content == nullptr) return false;
    for (const xmlChar* p = n->content; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return false;
    return true;
}

xmlNode* skip_blanks(xmlNode* n) {
    while (n != nullptr && is_blank_text(n)) n = n->next;
    return n;
}

std::string_view view(const xmlChar* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

bool encoding_accepted(const xmlChar* enc) {
    if (enc == nullptr) return true;
    const char* e = reinterpret_cast<const char*>(enc);
    return strcasecmp(e, "UTF-8") == 0 || strcasecmp(e, "ISO-8859-1") == 0;
}

// Some errors (an encoding conversion that fails) reach the XML library's
// generic error channel whatever the parser options say, and that channel
// writes to standard error: the host's. Both channels of the calling thread
// are silenced for one parse and given back as they were.
void quiet(void*, const char*, ...) {}

class QuietErrors {
public:
    QuietErrors()
        : generic_(xmlGenericError), generic_ctx_(xmlGenericErrorContext), structured_(xmlStructuredError),
          structured_ctx_(xmlStructuredErrorContext) {
        xmlSetGenericErrorFunc(nullptr, quiet);
        xmlSetStructuredErrorFunc(nullptr, nullptr);
    }
    ~QuietErrors() {
        xmlSetGenericErrorFunc(generic_ctx_, generic_);
        xmlSetStructuredErrorFunc(structured_ctx_, structured_);
    }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    xmlGenericErrorFunc generic_;
    void* generic_ctx_;
    xmlStructuredErrorFunc structured_;
    void* structured_ctx_;
};

// Replies are UTF-8 (or declare ISO-8859-1): a document whose first bytes
// tell another encoding (a UTF-16 or UCS-4 byte-order mark or layout, EBCDIC)
// is none, declared or not.
bool starts_as_utf8(std::string_view bytes) {
    if (bytes.size() < 4) return true;
    xmlCharEncoding enc = xmlDetectCharEncoding(reinterpret_cast<const unsigned char*>(bytes.data()), 4);
    return enc == XML_CHAR_ENCODING_NONE || enc == XML_CHAR_ENCODING_UTF8;
}

// The encoding that the XML declaration names, or empty when there is no
// declaration or it names none. Only the declaration is looked at (it ends
// at the first "?>"); the parser itself judges whether it is well-formed.
std::string_view declared_encoding(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    if (bytes.substr(0, 5) != "<?xml") return {};
    std::size_t close = bytes.find("?>");
    std::string_view decl = bytes.substr(5, close == std::string_view::npos ? close : close - 5);
    std::size_t at = decl.find("encoding");
    if (at == std::string_view::npos) return {};
    decl.remove_prefix(at + 8);
    auto skip_blanks = [&decl] {
        while (!decl.empty() && (decl[0] == ' ' || decl[0] == '\t' || decl[0] == '\r' || decl[0] == '\n'))
            decl.remove_prefix(1);
    };
    skip_blanks();
    if (decl.empty() || decl[0] != '=') return {};
    decl.remove_prefix(1);
    skip_blanks();
    if (decl.empty() || (decl[0] != '"' && decl[0] != '\'')) return {};
    std::size_t end = decl.find(decl[0], 1);
    return end == std::string_view::npos ? decl.substr(1) : decl.substr(1, end - 1);
}

// A document that declares any encoding but UTF-8 or ISO-8859-1 (both read
// by the parser itself) is no reply, and is refused before the parse: the
// parser would otherwise ask the C library's converter for it, which loads
// conversion modules into the host's process on the say of a file in the
// output folder and keeps what it loaded for good.
bool encoding_readable(std::string_view bytes) {
    std::string_view enc = declared_encoding(bytes);
    return enc.empty() || equals_ascii_nocase(enc, "UTF-8") || equals_ascii_nocase(enc, "ISO-8859-1");
}

}  // namespace

XmlNode XmlNode::first_child() const { return XmlNode(node_ ? skip_blanks(node_->children) : nullptr); }

XmlNode XmlNode::next_sibling() const { return XmlNode(node_ ? skip_blanks(node_->next) : nullptr); }

bool XmlNode::name_is(std::string_view upper) const {
    if (node_ == nullptr) return false;
    std::string_view prefix, local;
    switch (node_->type) {
        case XML_ELEMENT_NODE:
            if (node_->ns != nullptr && node_->ns->prefix != nullptr) prefix = view(node_->ns->prefix);
            local = view(node_->name);
            break;
        case XML_PI_NODE:
            local = view(node_->name);
            break;
        case XML_TEXT_NODE:
            local = "#text";
            break;
        case XML_CDATA_SECTION_NODE:
            local = "#cdata-section";
            break;
        case XML_COMMENT_NODE:
            local = "#comment";
            break;
        default:
            return false;
    }
    if (prefix.empty()) return equals_ascii_nocase(local, upper);
    return upper.size() == prefix.size() + 1 + local.size() &&
           equals_ascii_nocase(prefix, upper.substr(0, prefix.size())) && upper[prefix.size()] == ':' &&
           equals_ascii_nocase(local, upper.substr(prefix.size() + 1));
}

std::string_view XmlNode::value() const {
    if (node_ == nullptr) return {};
    switch (node_->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE:
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
            return view(node_->content);
        default:
            return {};
    }
}

void XmlDocument::Free::operator()(_xmlDoc* d) const { xmlFreeDoc(d); }

namespace {

// No XML_PARSE_NOENT, DTDLOAD or DTDATTR: nothing from outside is read and no
// declared entity is expanded into the tree. XML_PARSE_HUGE lifts the limit
// of 10,000,000 bytes on one text node, comment or CDATA section (replies of
// ExtrairLogs run that long); the limits that it lifts besides are kept by
// the parse itself: a document that declares an entity is refused as soon as
// the declaration is read (Integrador replies declare none, and with none
// nothing can be amplified), and so is one nested deeper than kMaxDepth.
// XML_PARSE_RECOVER only keeps the hooks below hearing of the parse after an
// error (the parser would otherwise go on to the end unheard, reading names
// into its dictionary), so that the first of them stops it; a document with
// an error is refused all the same.
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE | XML_PARSE_RECOVER;
constexpr int kMaxDepth = 256;

// The work of one parse grows with the square of the names that it reads
// (the parser's dictionary of names slows down past some thousands) and its
// tree takes some 70 bytes for each node: a reply file of 32 MiB could hold
// millions. Replies hold dozens of elements and attributes, so a document
// with more than kMaxMarkup of them (elements, attributes, namespace
// declarations, comments, processing instructions, CDATA sections and
// declarations of its document type, all counted together) is refused as
// soon as the parser reads the one past it. Text, however long, counts
// nothing.
constexpr int kMaxMarkup = 10000;

// Within one tag or declaration the parser compares every attribute with
// those before it and every value of an enumeration with those before it,
// before any hook hears of the tag: so no tag or declaration may hold more
// than kMaxTagItems names, values and groups (looked for in the bytes before
// the parse, see tags_within_bound).
constexpr int kMaxTagItems = 1000;

// A reader's dictionary holds every name it has met; past this many the
// reader starts over with a new context.
constexpr int kReaderNames = 4096;

// What one parse has met, for the hooks below; the parser context's
// _private points to it for the parse.
struct ParseState {
    bool error = false;  // the parser reported an error
    int markup = 0;      // pieces of markup read so far
};

ParseState& state_of(void* ctx) {
    return *static_cast<ParseState*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

void stop(void* ctx) { xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx)); }

// Every error and warning of the parse comes here, on the parser's own
// channel (so nothing is printed). Errors that the parser does not count
// against well-formedness still mean that it left something out of the tree
// (an entity it could not expand) or let something pass; only the namespace
// layer's errors (a prefix nobody declared) leave every node in the tree,
// named as written, where no rule of the walk matches it.
void note_error(void* ctx, xmlErrorPtr error) {
    if (error != nullptr && error->level >= XML_ERR_ERROR && error->domain != XML_FROM_NAMESPACE)
        state_of(ctx).error = true;
}

// Whether the parse goes on with what a hook was told, which adds `pieces`
// to the markup read; stops it when not: after an error, or past the bound.
bool admit(void* ctx, int pieces) {
    ParseState& state = state_of(ctx);
    state.markup += pieces;
    if (!state.error && state.markup <= kMaxMarkup) return true;
    stop(ctx);
    return false;
}

// Hands what the parser tells on to the tree builder `build` when the parse
// goes on, counting it as `pieces` pieces of markup (none for text, an end
// tag or the document type itself).
template <auto build, int pieces>
struct Admitted;
template <class... Args, void (*build)(void*, Args...), int pieces>
struct Admitted<build, pieces> {
    static void hook(void* ctx, Args... args) {
        if (admit(ctx, pieces)) build(ctx, args...);
    }
};

void refuse_entity(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) { stop(ctx); }

void refuse_unparsed_entity(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
    stop(ctx);
}

// No entity is ever declared (above), so a reference to one that is not
// predefined names nothing the parser could expand: it would drop it from
// the text, or keep it as a node of its own after which the text goes on,
// and a text cut at it must never answer. The parser asks for the entity as
// soon as it has read the name, also after an error.
xmlEntityPtr refuse_entity_lookup(void* ctx, const xmlChar*) {
    stop(ctx);
    return nullptr;
}

void refuse_reference(void* ctx, const xmlChar*) { stop(ctx); }

void start_element(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                   int nb_namespaces, const xmlChar** namespaces, int nb_attributes, int nb_defaulted,
                   const xmlChar** attributes) {
    xmlParserCtxtPtr ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt->nameNr >= kMaxDepth) {  // its open ancestors: it would stand one deeper
        xmlStopParser(ctxt);
        return;
    }
    if (!admit(ctx, 1 + nb_attributes + nb_namespaces)) return;  // defaulted attributes included
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, nb_namespaces, namespaces, nb_attributes, nb_defaulted,
                          attributes);
}

// The tree builder takes the enumeration of an attribute's values; one that
// is not handed on is freed here.
void attribute_decl(void* ctx, const xmlChar* element, const xmlChar* name, int type, int def,
                    const xmlChar* default_value, xmlEnumerationPtr values) {
    if (admit(ctx, 1))
        xmlSAX2AttributeDecl(ctx, element, name, type, def, default_value, values);
    else if (values != nullptr)
        xmlFreeEnumeration(values);
}

// Every hook that the parse calls. The parser would give the same hook for
// characters and for blanks it deems ignorable: the two stay one, so that it
// never asks the document type which blanks to drop.
void set_hooks(xmlSAXHandler& sax) {
    sax.internalSubset = Admitted<xmlSAX2InternalSubset, 0>::hook;
    sax.externalSubset = Admitted<xmlSAX2ExternalSubset, 0>::hook;
    sax.elementDecl = Admitted<xmlSAX2ElementDecl, 1>::hook;
    sax.attributeDecl = attribute_decl;
    sax.notationDecl = Admitted<xmlSAX2NotationDecl, 1>::hook;
    sax.entityDecl = refuse_entity;
    sax.unparsedEntityDecl = refuse_unparsed_entity;
    sax.getEntity = refuse_entity_lookup;
    sax.getParameterEntity = refuse_entity_lookup;
    sax.reference = refuse_reference;
    sax.startElementNs = start_element;
    sax.endElementNs = Admitted<xmlSAX2EndElementNs, 0>::hook;
    sax.characters = Admitted<xmlSAX2Characters, 0>::hook;
    sax.ignorableWhitespace = sax.characters;
    sax.cdataBlock = Admitted<xmlSAX2CDataBlock, 1>::hook;
    sax.comment = Admitted<xmlSAX2Comment, 1>::hook;
    sax.processingInstruction = Admitted<xmlSAX2ProcessingInstruction, 1>::hook;
    sax.serror = note_error;
}

// A parse that stopped on any error, or during which the parser reported
// one, gives no document, also where the parser hands back what it had
// built so far (a memory limit, a stop from the hooks above): an answer cut
// short must never reach a caller.
bool parsed_whole(const xmlParserCtxt* ctxt, const ParseState& state) {
    return ctxt->wellFormed && !ctxt->disableSAX && ctxt->errNo != XML_ERR_NO_MEMORY &&
           ctxt->errNo != XML_ERR_USER_STOP && !state.error;
}

// Whether no tag or declaration of the document holds more than kMaxTagItems
// names, values and groups: a name (of an element, an attribute, a value of
// an enumeration), a quoted value, and a "(" count one each. The bytes are
// read as the parser reads them as long as it finds no error (and after an
// error the hooks above stop it): a tag ends at its ">" outside quotes or at
// the next "<" (where the parser ends it too), a quoted value runs to the
// same quote, and comments, CDATA sections and processing instructions are
// passed over whole. Text between tags is not looked at.
bool tags_within_bound(std::string_view bytes) {
    // What each byte is to a tag: part of a name, a blank or a separator
    // between names, a quote, the "(" of a group, or its end.
    enum : uint8_t { kName, kBetween, kQuote, kGroup, kEnd };
    static constexpr auto kClass = [] {
        std::array<uint8_t, 256> c{};
        for (unsigned char b : std::string_view(" \t\r\n=|,)")) c[b] = kBetween;
        c['"'] = c['\''] = kQuote;
        c['('] = kGroup;
        c['<'] = c['>'] = kEnd;
        return c;
    }();
    static constexpr std::string_view kPassedOver[][2] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    const std::size_t size = bytes.size();
    std::size_t at = bytes.find('<');
    while (at != std::string_view::npos) {
        if (at + 1 < size && (bytes[at + 1] == '!' || bytes[at + 1] == '?')) {
            const std::string_view* passed = nullptr;
            for (const auto& form : kPassedOver)
                if (bytes.substr(at).starts_with(form[0])) passed = form;
            if (passed != nullptr) {
                std::size_t end = bytes.find(passed[1], at + passed[0].size());
                if (end == std::string_view::npos) return true;
                at = bytes.find('<', end + passed[1].size());
                continue;
            }
        }
        int items = 0;
        bool in_name = false;
        for (++at; at < size; ++at) {
            const uint8_t c = kClass[static_cast<unsigned char>(bytes[at])];
            if (c == kName) {
                items += !in_name;
                in_name = true;
                continue;
            }
            if (c == kEnd) break;
            in_name = false;
            if (c == kQuote) at = std::min(bytes.find(bytes[at], at + 1), size - 1);
            if (c != kBetween) ++items;
            if (items > kMaxTagItems) return false;
        }
        if (items > kMaxTagItems) return false;
        at = bytes.find('<', at);
    }
    return true;
}

bool parseable(std::string_view bytes) {
    return bytes.size() <= static_cast<std::size_t>(INT_MAX) && starts_as_utf8(bytes) &&
           encoding_readable(bytes) && tags_within_bound(bytes);
}

}  // namespace

XmlDocument XmlDocument::adopt(xmlDoc* doc) {
    XmlDocument out;
    out.doc_.reset(doc);
    if (doc != nullptr && (!encoding_accepted(doc->encoding) || xmlDocGetRootElement(doc) == nullptr))
        out.doc_.reset();
    return out;
}

XmlDocument XmlDocument::parse(std::string_view bytes) {
    XmlReader reader;
    return reader.parse(bytes);
}

XmlReader::XmlReader() = default;

XmlReader::~XmlReader() {
    if (ctxt_ != nullptr) xmlFreeParserCtxt(ctxt_);
}

XmlDocument XmlReader::parse(std::string_view bytes) {
    if (!parseable(bytes)) return XmlDocument();
    if (ctxt_ != nullptr && xmlDictSize(ctxt_->dict) > kReaderNames) {
        xmlFreeParserCtxt(ctxt_);
        ctxt_ = nullptr;
    }
    if (ctxt_ == nullptr) ctxt_ = xmlNewParserCtxt();
    if (ctxt_ == nullptr || ctxt_->sax == nullptr) return XmlDocument();
    set_hooks(*ctxt_->sax);
    ParseState state;
    ctxt_->_private = &state;
    QuietErrors quiet;
    xmlDoc* doc = xmlCtxtReadMemory(ctxt_, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                    kParseOptions);
    if (doc != nullptr && !parsed_whole(ctxt_, state)) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    xmlCtxtReset(ctxt_);  // lets go of the input and what was read of it
    ctxt_->_private = nullptr;
    return XmlDocument::adopt(doc);
}

XmlNode XmlDocument::root() const { return XmlNode(doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr); }

void xml_init() { xmlInitParser(); }

}  // namespace velmo
