// The reply-document reader: what it takes as a document and what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "exchange/reply_document.h"
#include "platform/xml_document.h"

using namespace velmo;

namespace {

// What a reply document parsed by `reader` answers the call, through the
// walk that the search runs over it.
std::string answer(XmlReader& reader, const std::string& bytes, int32_t call) {
    XmlDocument doc = reader.parse(bytes);
    return doc.ok() ? std::string(reply_answer(walk_reply_view(doc.root()), call)) : std::string();
}

std::string nested(int depth) {
    std::string doc;
    for (int i = 0; i < depth; ++i) doc += "<e>";
    for (int i = 0; i < depth; ++i) doc += "</e>";
    return doc;
}

}  // namespace

TEST(XmlDocument, TakesWhatRepliesHoldAndRefusesWhatCouldHarmTheReader) {
    struct {
        const char* name;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"plain", "<r><a>x</a></r>", true},
        {"a DOCTYPE without entities", "<!DOCTYPE r [<!ELEMENT r ANY>]><r/>", true},
        {"an entity declared, never used", "<!DOCTYPE r [<!ENTITY e 'x'>]><r/>", false},
        {"a parameter entity declared", "<!DOCTYPE r [<!ENTITY % p 'x'>]><r/>", false},
        {"an unparsed entity declared",
         "<!DOCTYPE r [<!NOTATION n SYSTEM 'x'><!ENTITY e SYSTEM 'y' NDATA n>]><r/>", false},
        {"an entity used in an attribute", "<!DOCTYPE r [<!ENTITY e 'x'>]><r a='&e;'/>", false},
        {"nested 200 deep", nested(200), true},
        {"nested 256 deep", nested(256), true},
        {"nested 257 deep", nested(257), false},
        {"nested 300 deep", nested(300), false},
        {"nested 10,000 deep", nested(10000), false},
        {"cut short", "<r><a>x</a>", false},
        {"an undeclared reference", "<r>&nada;</r>", false},
        {"a comment of 11 MB", "<r><!--" + std::string(11u << 20, 'c') + "--></r>", true},
        {"declared UTF-8", "<?xml version='1.0' encoding='utf-8'?><r/>", true},
        {"declared ISO-8859-1, after a byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding = \"ISO-8859-1\" ?><r/>",
         true},
        {"declared latin1", "<?xml version='1.0' encoding='latin1'?><r/>", false},
        {"declared windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><r/>", false},
        {"declared US-ASCII", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><r/>", false},
        {"declared unknown", "<?xml version=\"1.0\" encoding=\"x-nada\"?><r/>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(XmlDocument::parse(c.bytes).ok(), c.ok) << c.name;
}

// A document type that names an external subset (never read) makes the
// parser take a reference to an undeclared entity for one that the subset
// might declare: it reports an error but keeps the document well-formed,
// with the text cut at the reference. Any error that the parser reports
// makes the file no document; a prefix that nobody declared is only a name
// of its own, and a document type alone changes nothing.
TEST(XmlDocument, AnErrorThatTheParserReportsLeavesNoDocument) {
    auto reply = [](const std::string& prolog, const std::string& retorno, const std::string& attributes = "") {
        return prolog + "<Integrador" + attributes + "><Identificador><Valor>1</Valor></Identificador>" +
               "<Resposta><retorno>" + retorno + "</retorno></Resposta></Integrador>";
    };
    const std::string system = "<!DOCTYPE Integrador SYSTEM \"none.dtd\">";
    const std::string public_id = "<!DOCTYPE Integrador PUBLIC \"-//Velmo//Nada//PT\" \"none.dtd\">";
    struct {
        const char* name;
        std::string bytes;
        const char* answer;
    } cases[] = {
        {"an undeclared entity, SYSTEM document type", reply(system, "antes&x;depois"), ""},
        {"an undeclared entity, PUBLIC document type", reply(public_id, "antes&x;depois"), ""},
        {"an undeclared entity in an attribute, SYSTEM document type", reply(system, "r", " a='&x;'"), ""},
        {"a value repeated in an enumeration",
         reply("<!DOCTYPE Integrador [<!ATTLIST Integrador a (x|x) #IMPLIED>]>", "r"), ""},
        {"a SYSTEM document type alone", reply(system, "antes depois"), "antes depois"},
        {"a PUBLIC document type alone", reply(public_id, "antes &amp; depois"), "antes & depois"},
        {"a prefix nobody declared", reply("", "r", " q:a='1'"), "r"},
    };
    XmlReader reader;
    for (const auto& c : cases) {
        EXPECT_EQ(answer(reader, c.bytes, 1), c.answer) << c.name;
        EXPECT_EQ(XmlDocument::parse(c.bytes).ok(), *c.answer != '\0') << c.name;
    }
}

// A text node, a CDATA section or a comment may be longer than the parser's
// usual limit of 10,000,000 bytes; its value comes whole.
TEST(XmlDocument, TextsOfAnyLengthComeWhole) {
    const std::string big(11u << 20, 'a');
    for (const char* form : {"text", "cdata", "comment"}) {
        std::string f = form;
        std::string inner = f == "text" ? big + "&amp;" : f == "cdata" ? "<![CDATA[" + big + "]]>" : "<!--" + big + "-->";
        XmlDocument doc = XmlDocument::parse("<r><v>" + inner + "</v></r>");
        ASSERT_TRUE(doc.ok()) << form;
        std::string_view value = doc.root().first_child().first_child().value();
        EXPECT_EQ(value.size(), big.size() + (f == "text" ? 1 : 0)) << form;
        if (f == "text") {
            EXPECT_EQ(value.back(), '&');
        }
    }
}

TEST(XmlDocument, DocumentsThatCannotBeRead) {
    const char* cases[] = {
        "",
        "<x><Resposta><Retorno>cut",
        "not xml at all",
        "<?xml version='1.0' encoding='UTF-16'?><x/>",
        "<?xml version='1.0' encoding='windows-1252'?><x/>",
        "<!DOCTYPE x [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
        "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>"
        "<!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'><!ENTITY f '&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;'>"
        "<!ENTITY g '&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;'><!ENTITY h '&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;'>]>"
        "<x a='&h;'/>",
    };
    for (const char* xml : cases) EXPECT_FALSE(XmlDocument::parse(xml).ok()) << xml;
}

// The reader that the search keeps starts over once its dictionary of names
// grows large, and reads on as before.
TEST(XmlReader, ReadsOnAfterManyDistinctNames) {
    XmlReader reader;
    std::string many = "<x>";
    for (int i = 0; i < 6000; ++i) many += "<n" + std::to_string(i) + "/>";
    many += "</x>";
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(reader.parse(many).ok());
        EXPECT_EQ(answer(reader, "<x><Erro><Valor>e</Valor></Erro></x>", 1), "e");
    }
}
