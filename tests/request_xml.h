// A request document read back as the Integrador's XML reader sees it, for
// the tests that check what the library wrote: a strict libxml2 parse of the
// bytes, apart from the library's own reply reader, so that a fault shared
// by the writer and that reader cannot hide itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmo::test {

struct RequestParam {
    std::string element;  // the element's own name: "Parametro" in every document the library writes
    std::string name;     // its Nome's text
    std::string value;    // its Valor's text, references and CDATA read as an XML reader reads them
    bool cdata = false;   // whether that Valor opens with a CDATA section
};

struct RequestRead {
    bool well_formed = false;  // false: nothing else is filled in
    std::string identifier;    // Identificador/Valor
    std::string method;        // the Nome attribute of the first Componente's first Metodo
    int methods = 0;           // how many Metodo elements all Componente elements hold
    std::vector<RequestParam> params;  // every element in that Metodo's Parametros, in order
};

// Strict: no recovery, nothing loaded from outside, no entity expanded, no
// message printed; texts of any length (libxml2's default limit is ten
// million bytes a node). The first element of each name counts where the
// document has more than one.
RequestRead read_request_document(std::string_view bytes);

}  // namespace velmo::test
