// What the walk of a reply document finds, over small documents.
#include <gtest/gtest.h>

#include "exchange/reply_document.h"
#include "reply_fields.h"
#include "platform/xml_document.h"

using namespace velmo;
using velmo::test::ReplyFields;
using velmo::test::walk_reply;

namespace {

// Pairs whether the reader accepted the text with what the walk found; when the parse fails the
// fields stay value-initialised and are never walked.
struct Walk {
    bool parsed;
    ReplyFields f;
};

// Parses with a fresh XmlDocument each time, so no reader state carries from one case to the next;
// a rejected document returns early instead of walking a root that is not there.
Walk walk(const std::string& xml) {
    XmlDocument doc = XmlDocument::parse(xml);
    if (!doc.ok()) return {false, {}};
    return {true, walk_reply(doc.root())};
}

}  // namespace

TEST(ReplyWalk, ReadsIdentifierErrorAndRetorno) {
    // An empty expected text stands both for a field never found and for one found empty, since
    // the walk reports the two the same way. The expected id is only compared when has_id is set,
    // so the 0 in the other rows is never checked.
    struct {
        const char* xml;
        bool has_id;
        int32_t id;
        const char* erro;
        const char* retorno;
    } cases[] = {
        {"<I><Identificador><Valor>54881350</Valor></Identificador><Resposta><retorno>ok</retorno></Resposta></I>",
         true, 54881350, "", "ok"},
        // Names in any ASCII case; the root's name is never looked at.
        {"<x><identificador><valor>0054881350</valor></identificador><RESPOSTA><RETORNO>a</RETORNO></RESPOSTA></x>",
         true, 54881350, "", "a"},
        {"<x><Identificador><Valor>54881350 </Valor></Identificador></x>", false, 0, "", ""},
        {"<x><Identificador><Valor>\n54881350\n</Valor></Identificador></x>", false, 0, "", ""},
        {"<x><Erro><Codigo>E1</Codigo><Valor>falhou</Valor></Erro><Resposta><Retorno>r</Retorno></Resposta></x>",
         false, 0, "falhou", "r"},
        {"<x><Erro><Valor></Valor></Erro></x>", false, 0, "", ""},
        {"<x><Erro><Valor>   </Valor></Erro></x>", false, 0, "", ""},
        // First child node only: text, comment, text gives the first text.
        {"<x><Resposta><Retorno>abc<!--c-->def</Retorno></Resposta></x>", false, 0, "", "abc"},
        {"<x><Resposta><Retorno><![CDATA[a<b>]]></Retorno></Resposta></x>", false, 0, "", "a<b>"},
        {"<x><Resposta><Retorno>  <![CDATA[c]]>  </Retorno></Resposta></x>", false, 0, "", "c"},
        {"<x><Resposta><Retorno><!--note--></Retorno></Resposta></x>", false, 0, "", "note"},
        {"<x><Resposta><Retorno><?pi data?></Retorno></Resposta></x>", false, 0, "", "data"},
        {"<x><Resposta><Retorno><b>t</b></Retorno></Resposta></x>", false, 0, "", ""},
        {"<x><Resposta><Retorno>a &amp; b &#233;</Retorno></Resposta></x>", false, 0, "", "a & b \xC3\xA9"},
        {"<x><Resposta><Retorno>\n a \n</Retorno></Resposta></x>", false, 0, "", "\n a \n"},
        // The last occurrence counts, also when it is empty or no integer.
        {"<x><Resposta><Retorno>1</Retorno></Resposta><Resposta><Retorno>2</Retorno></Resposta></x>", false, 0, "",
         "2"},
        {"<x><Resposta><Retorno>1</Retorno><Retorno/></Resposta></x>", false, 0, "", ""},
        {"<x><Identificador><Valor>5</Valor><Valor>z</Valor></Identificador></x>", false, 0, "", ""},
        // Two levels only, and prefixed names are other names.
        {"<x><Resposta><y><Retorno>deep</Retorno></y></Resposta></x>", false, 0, "", ""},
        {"<x xmlns:p='u'><Resposta><p:Retorno>n</p:Retorno></Resposta></x>", false, 0, "", ""},
        {"<x><Resposta><q:Retorno>n</q:Retorno></Resposta></x>", false, 0, "", ""},
        // ISO-8859-1 arrives as UTF-8.
        {"<?xml version='1.0' encoding='ISO-8859-1'?><x><Resposta><Retorno>\xE9</Retorno></Resposta></x>", false, 0,
         "", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        Walk w = walk(c.xml);
        // ASSERT stops the whole test at the first document the reader rejects, since every case
        // here is meant to be well-formed; streaming the XML names the failing case.
        ASSERT_TRUE(w.parsed) << c.xml;
        EXPECT_EQ(w.f.has_id, c.has_id) << c.xml;
        // A found id is compared as a number, so the leading zeros in "0054881350" still give
        // 54881350.
        if (c.has_id) {
            EXPECT_EQ(w.f.id, c.id) << c.xml;
        }
        EXPECT_EQ(w.f.erro, c.erro) << c.xml;
        EXPECT_EQ(w.f.retorno, c.retorno) << c.xml;
    }
}

TEST(ReplyWalk, AnExternalEntityIsNeverRead) {
    // The entity's system identifier names a local file, and both the error and the answer fields
    // reference it.
    Walk w = walk("<!DOCTYPE x [<!ENTITY e SYSTEM 'file:///etc/passwd'>]>"
                  "<x><Erro><Valor>&e;</Valor></Erro><Resposta><Retorno>&e;</Retorno></Resposta></x>");
    // A reader that refuses the whole document also passes. A parsed one must not put the file's
    // content into either field, checked by the absence of "root", which that file usually holds.
    if (w.parsed) {
        EXPECT_EQ(w.f.erro.find("root"), std::string::npos);
        EXPECT_EQ(w.f.retorno.find("root"), std::string::npos);
    }
}
