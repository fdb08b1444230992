// What a reply document is read for: below its root element, the
// identifier (IDENTIFICADOR/VALOR), the error text (ERRO/VALOR) and the
// Retorno text (RESPOSTA/RETORNO), element names compared after ASCII
// upper-casing, two levels deep only; and which of them answers a call.
//
// The quick look at a file's bytes (exchange/reply_prefilter.h) passes over
// the files that this walk could not make answer. The two must agree: a
// change to what the walk reads is a change to what the look may pass over.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/xml_document.h"

namespace velmo {

// What the walk of a reply document finds, with texts that point into the
// document (valid while it lives). Later occurrences replace earlier ones.
struct ReplyView {
    bool has_id = false;
    int32_t id = 0;
    std::string_view erro;     // ERRO/VALOR
    std::string_view retorno;  // RESPOSTA/RETORNO
};
ReplyView walk_reply_view(XmlNode root);

// What a reply file answers the call `identificador`: its error text when
// that is not empty, whatever its identifier; else its Retorno text when its
// identifier is the call's. Empty: the file answers nothing.
std::string_view reply_answer(const ReplyView& f, int32_t identificador);

}  // namespace velmo
