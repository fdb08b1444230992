/*
 * Parses request bytes with libxml2 into a RequestRead, using helpers that find the first child
 * element of a name and copy libxml2's owned strings into std::string. The document sits in a
 * unique_ptr with FreeDoc, so it is freed on every return, and every text is copied out before
 * that happens.
 */
#include "request_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>

namespace velmo::test {

namespace {

bool named(const xmlNode* n, const char* name) {
    return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0;
}

// A null parent yields null, so chained lookups such as child(child(root, ...), ...) need no
// checks in between and end in null once any level is missing.
xmlNode* child(xmlNode* parent, const char* name) {
    for (xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
        if (named(n, name)) return n;
    return nullptr;
}

// Takes ownership of a libxml2 string: a null one reads as empty, and it is freed with xmlFree
// after the copy.
std::string text(xmlChar* owned) {
    std::string s = owned ? reinterpret_cast<const char*>(owned) : "";
    xmlFree(owned);
    return s;
}

std::string content(xmlNode* n) { return n ? text(xmlNodeGetContent(n)) : std::string(); }

struct FreeDoc {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

}  // namespace

RequestRead read_request_document(std::string_view bytes) {
    RequestRead r;
    std::unique_ptr<xmlDoc, FreeDoc> doc(
        xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE));
    if (!doc) return r;
    r.well_formed = true;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    r.identifier = content(child(child(root, "Identificador"), "Valor"));
    for (xmlNode* c = root ? root->children : nullptr; c; c = c->next)
        if (named(c, "Componente"))
            for (xmlNode* m = c->children; m; m = m->next) r.methods += named(m, "Metodo");
    xmlNode* metodo = child(child(root, "Componente"), "Metodo");
    if (metodo) r.method = text(xmlGetProp(metodo, BAD_CAST "Nome"));
    xmlNode* parametros = child(metodo, "Parametros");
    for (xmlNode* p = parametros ? parametros->children : nullptr; p; p = p->next) {
        if (p->type != XML_ELEMENT_NODE) continue;
        RequestParam param;
        param.element = reinterpret_cast<const char*>(p->name);
        param.name = content(child(p, "Nome"));
        xmlNode* valor = child(p, "Valor");
        param.value = content(valor);
        // True only when the very first child node of Valor is CDATA; any text before it, even
        // whitespace, makes this false.
        param.cdata = valor && valor->children && valor->children->type == XML_CDATA_SECTION_NODE;
        r.params.push_back(std::move(param));
    }
    return r;
}

}  // namespace velmo::test
