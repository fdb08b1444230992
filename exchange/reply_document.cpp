/*
 * Picks out the identifier, error and Retorno texts from the first two levels under a reply's
 * root, then decides which of them answers a given call.
 */
#include "exchange/reply_document.h"

#include "exchange/number_text.h"

namespace velmo {

ReplyView walk_reply_view(XmlNode root) {
    enum Kind { Other, Identificador, Erro, Resposta };
    ReplyView f;
    for (XmlNode first = root.first_child(); first; first = first.next_sibling()) {
        Kind kind = first.name_is("IDENTIFICADOR") ? Identificador
                    : first.name_is("ERRO")        ? Erro
                    : first.name_is("RESPOSTA")    ? Resposta
                                                   : Other;
        if (kind == Other) continue;
        for (XmlNode second = first.first_child(); second; second = second.next_sibling()) {
            // The value of a second-level node is that of its first child node.
            if (kind == Identificador && second.name_is("VALOR"))
                f.has_id = integer_text(second.first_child().value(), f.id);
            else if (kind == Erro && second.name_is("VALOR"))
                f.erro = second.first_child().value();
            else if (kind == Resposta && second.name_is("RETORNO"))
                f.retorno = second.first_child().value();
        }
    }
    return f;
}

std::string_view reply_answer(const ReplyView& f, int32_t identificador) {
    if (!f.erro.empty()) return f.erro;
    // A VALOR of "00001234" parses to 1234 and matches call 1234; an empty or missing RETORNO
    // answers nothing.
    return f.has_id && f.id == identificador ? f.retorno : std::string_view();
}

}  // namespace velmo
