// The reply walk's findings as owned texts, for tests that keep them past
// the document they came from.
#pragma once

#include <string>

#include "exchange/reply_document.h"

namespace velmo::test {

struct ReplyFields {
    bool has_id = false;
    int32_t id = 0;
    std::string erro;     // ERRO/VALOR
    std::string retorno;  // RESPOSTA/RETORNO
};

inline ReplyFields walk_reply(XmlNode root) {
    ReplyView v = walk_reply_view(root);
    return {v.has_id, v.id, std::string(v.erro), std::string(v.retorno)};
}

}  // namespace velmo::test
