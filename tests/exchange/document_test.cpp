// Request documents, byte for byte.
#include <gtest/gtest.h>

#include "exchange/request_document.h"

using namespace velmo;

namespace {

// Every document here carries the identifier "54881350", which FromTheTimeOfDay shows is the one
// drawn at 0:00:00.000; `masked` picks the debug copy instead of the file text.
std::string doc_of(Op op, std::vector<Arg> args, bool masked = false) {
    return build_document(OPERATIONS[op], "54881350", args, masked);
}

}  // namespace

// The document is compared both by size and byte for byte, so any change to spacing, line endings
// or the prolog breaks this test.
TEST(RequestDocument, ConsultarSatIsThe388ByteDocument) {
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
        "<Integrador>\n"
        "  <Identificador>\n"
        "    <Valor>54881350</Valor>\n"
        "  </Identificador>\n"
        "  <Componente Nome=\"MF-e\">\n"
        "    <Metodo Nome=\"ConsultarMFe\">\n"
        "      <Parametros>\n"
        "        <Parametro>\n"
        "          <Nome>numeroSessao</Nome>\n"
        "          <!--int-->\n"
        "          <Valor>123</Valor>\n"
        "        </Parametro>\n"
        "      </Parametros>\n"
        "    </Metodo>\n"
        "  </Componente>\n"
        "</Integrador>\n";
    const std::string doc = doc_of(OP_CONSULTARSAT, {123});
    EXPECT_EQ(doc.size(), 388u);
    EXPECT_EQ(doc, expected);
    // A negative session number is written in plain decimal, not in the six-digit form the busy
    // reply uses.
    EXPECT_NE(doc_of(OP_CONSULTARSAT, {-5}).find("\n          <Valor>-5</Valor>\n"), std::string::npos);
}

// The expected text keeps uneven indentation: five spaces before Parametros, nine before the first
// comment and Valor, nine before the second Nome, and three before the closing Componente.
// build_document must reproduce these spaces exactly, so a tidier template would fail here.
TEST(RequestDocument, OperationalStatusKeepsItsIrregularLines) {
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
        "<Integrador>\n"
        "  <Identificador>\n"
        "    <Valor>54881350</Valor>\n"
        "  </Identificador>\n"
        "  <Componente Nome=\"MF-e\">\n"
        "    <Metodo Nome=\"ConsultarStatusOperacional\">\n"
        "     <Parametros>\n"
        "        <Parametro>\n"
        "          <Nome>numeroSessao</Nome>\n"
        "         <!--int-->\n"
        "         <Valor>7</Valor>\n"
        "        </Parametro>\n"
        "        <Parametro>\n"
        "         <Nome>codigoDeAtivacao</Nome>\n"
        "          <!--string-->\n"
        "          <Valor>segredo</Valor>\n"
        "        </Parametro>\n"
        "      </Parametros>\n"
        "    </Metodo>\n"
        "   </Componente>\n"
        "</Integrador>\n";
    EXPECT_EQ(doc_of(OP_CONSULTARSTATUSOPERACIONAL, {7, "segredo"}), expected);
}

TEST(RequestDocument, SaleTextInCdataAndTheConstantDocumentNumber) {
    // The sale text goes inside CDATA, so its "&" and tags stay raw. nrDocumento is not among the
    // arguments, yet it appears with the value "01".
    std::string d = doc_of(OP_ENVIARDADOSVENDA, {1, "code", "<CFe>a & b</CFe>"});
    EXPECT_NE(d.find("          <Valor><![CDATA[<CFe>a & b</CFe>]]></Valor>\n"), std::string::npos);
    EXPECT_NE(d.find("          <Nome>nrDocumento</Nome>\n          <!--string-->\n          <Valor>01</Valor>\n"),
              std::string::npos);
    // Both texts are null. The plain parameter gives an empty Valor, and the CDATA parameter gives
    // an empty CDATA section rather than no section.
    std::string empty = doc_of(OP_ENVIARDADOSVENDA, {1, static_cast<const char*>(nullptr), nullptr});
    EXPECT_NE(empty.find("<Valor></Valor>"), std::string::npos);
    EXPECT_NE(empty.find("<Valor><![CDATA[]]></Valor>"), std::string::npos);
}

TEST(RequestDocument, TheDebugCopyMasksEveryCode) {
    // The same arguments are built twice. The file text holds each of the three codes as a Valor,
    // while the masked copy holds none of them anywhere; the integer argument 1 still shows in the
    // masked copy.
    std::string file = doc_of(OP_TROCARCODIGODEATIVACAO, {123, "K1-atual", 1, "K2-novo", "K3-conf"});
    std::string copy = doc_of(OP_TROCARCODIGODEATIVACAO, {123, "K1-atual", 1, "K2-novo", "K3-conf"}, true);
    for (const char* code : {"K1-atual", "K2-novo", "K3-conf"}) {
        EXPECT_NE(file.find(std::string("<Valor>") + code + "</Valor>"), std::string::npos);
        EXPECT_EQ(copy.find(code), std::string::npos);
    }
    EXPECT_NE(copy.find("<Valor>1</Valor>"), std::string::npos);
}

// Text escaping turns '<' into "&lt;" and keeps well-formed references such as "&#233;" as they
// are. It escapes the '&' of references that XML rejects ("&#0;", the surrogate "&#xD800;", empty
// "&#;" and "&#x;") and of unknown names like "&foo;". A '>' is escaped only after "]]". In CDATA
// each "]]>" is split across two sections so the first never closes early. A null `cdata` means
// that case is checked as text only.
TEST(Escaping, TextsKeepTheDocumentWellFormed) {
    struct {
        const char* in;
        const char* text;
        const char* cdata;
    } cases[] = {
        {"plain text", "plain text", "<![CDATA[plain text]]>"},
        {"a<b", "a&lt;b", "<![CDATA[a<b]]>"},
        {"a&b", "a&amp;b", "<![CDATA[a&b]]>"},
        {"a&amp;b &lt; &#233; &#xE9; &quot;&apos;&gt;", "a&amp;b &lt; &#233; &#xE9; &quot;&apos;&gt;", nullptr},
        {"&#0; &#xD800; &#; &#x; &foo;", "&amp;#0; &amp;#xD800; &amp;#; &amp;#x; &amp;foo;", nullptr},
        {"a>b ]]> ]>", "a>b ]]&gt; ]>", "<![CDATA[a>b ]]]]><![CDATA[> ]>]]>"},
        {"]]>]]>", "]]&gt;]]&gt;", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
        {"\xC3\xA7\xC3\xA3o \"q\" 'a'", "\xC3\xA7\xC3\xA3o \"q\" 'a'", "<![CDATA[\xC3\xA7\xC3\xA3o \"q\" 'a']]>"},
    };
    for (const auto& c : cases) {
        std::string text, cdata;
        append_escaped_text(text, c.in);
        EXPECT_EQ(text, c.text) << c.in;
        if (c.cdata) {
            append_escaped_cdata(cdata, c.in);
            EXPECT_EQ(cdata, c.cdata) << c.in;
        }
    }
}
