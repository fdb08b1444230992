// The reply-document reader: what it takes as a document and what it refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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

// `times` copies of `piece`, each "#" in it standing for the copy's number.
std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    const bool numbered = piece.find('#') != std::string::npos;
    for (std::size_t i = 0; i < times; ++i) {
        if (!numbered) {
            out += piece;
            continue;
        }
        std::string copy = piece;
        for (std::size_t at; (at = copy.find('#')) != std::string::npos;) copy.replace(at, 1, std::to_string(i));
        out += copy;
    }
    return out;
}

// The largest reply file that is read, 32 MiB or a little less: `head`, as
// many of piece(0), piece(1), ... as fit, and `tail`; `count` gets how many.
template <class Piece>
std::string largest(const std::string& head, Piece piece, const std::string& tail, std::size_t* count = nullptr) {
    const std::size_t size = 32u << 20;
    std::string doc = head;
    doc.reserve(size);
    std::size_t n = 0;
    for (std::string next = piece(0); doc.size() + next.size() + tail.size() <= size; next = piece(++n)) doc += next;
    if (count != nullptr) *count = n;
    return doc + tail;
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

// Replies hold dozens of elements and attributes. A document is read with up
// to 10,000 pieces of markup in all (elements, attributes, defaulted ones
// too, namespace declarations, comments, processing instructions, CDATA
// sections, declarations of its document type) and up to 1,000 names,
// values and groups in one tag or declaration; one past either bound is
// refused. Markup inside a comment or a CDATA section is text.
TEST(XmlDocument, ReadsMarkupUpToItsBoundsAndRefusesMore) {
    auto in_root = [](const std::string& inner) { return "<r>" + inner + "</r>"; };
    auto with_doctype = [](const std::string& decls, const std::string& root) {
        return "<!DOCTYPE r [" + decls + "]>" + root;
    };
    auto tag = [](int attributes) { return "<r" + repeated(" a#='v'", attributes) + "/>"; };
    auto enumeration = [](int values) {
        return "<!DOCTYPE r [<!ATTLIST r a (" + repeated("v#|", values - 1) + "w) #IMPLIED>]><r/>";
    };
    struct {
        const char* name;
        std::string bytes;
        bool ok;
    } cases[] = {
        {"10,000 elements", in_root(repeated("<e/>", 9999)), true},
        {"10,001 elements", in_root(repeated("<e/>", 10000)), false},
        {"10,001 elements of distinct names", in_root(repeated("<n#/>", 10000)), false},
        {"9,999 elements and attributes", in_root(repeated("<e a='1'/>", 4999)), true},
        {"10,001 elements and attributes", in_root(repeated("<e a='1'/>", 5000)), false},
        {"10,001 elements and namespace declarations", in_root(repeated("<e xmlns:p='u'/>", 5000)), false},
        {"10,000 comments and the root", in_root(repeated("<!---->", 9999)), true},
        {"10,001 comments and the root", in_root(repeated("<!---->", 10000)), false},
        {"10,001 processing instructions and the root", in_root(repeated("<?p?>", 10000)), false},
        {"10,001 CDATA sections and the root", in_root(repeated("t<![CDATA[c]]>", 10000)), false},
        {"10,000 declarations and the root", with_doctype(repeated("<!ELEMENT e# ANY>", 9999), "<r/>"), true},
        {"10,001 declarations and the root", with_doctype(repeated("<!ELEMENT e# ANY>", 10000), "<r/>"), false},
        {"5,000 elements with a defaulted attribute each",
         with_doctype("<!ATTLIST e a CDATA 'v'>", in_root(repeated("<e/>", 5000))), false},
        {"a tag of 999 names and values", tag(499), true},
        {"a tag of 1,001 names and values", tag(500), false},
        {"a tag of 1,001 names and values, cut short", "<r" + repeated(" a#='v'", 500), false},
        {"an enumeration of 995 values", enumeration(995), true},
        {"an enumeration of 996 values", enumeration(996), false},
        {"a content model of 1,001 names",
         with_doctype("<!ELEMENT r (" + repeated("e#|", 997) + "f)*>", "<r/>"), false},
        {"a tag of 1,001 names and values in a CDATA section", in_root("<![CDATA[" + tag(500) + "]]>"), true},
        {"a tag of 1,001 names and values in a comment", in_root("<!--" + tag(500) + "-->"), true},
        {"an enumeration of 996 values in a processing instruction", in_root("<?p " + enumeration(996) + "?>"),
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(XmlDocument::parse(c.bytes).ok(), c.ok) << c.name;
}

// A reply file as large as any that is read: its text or CDATA section
// comes whole, while millions of elements, of distinct names or of one, are
// refused after the first 10,000 instead of costing minutes (the square of
// the names) or hundreds of megabytes (the tree), and so are they after an
// error, which the parser would read on past unheard. The time each takes
// is printed.
TEST(XmlDocument, TheLargestFileIsReadWholeOrRefusedAtTheBound) {
    struct Case {
        std::string bytes, answer;
    };
    static const std::string head = "<Integrador><Erro><Valor>", tail = "</Valor></Erro></Integrador>";
    static const std::string root = "<Integrador><Erro/>", end = "</Integrador>";
    static const auto names = [](std::size_t i) { return "<n" + std::to_string(i) + "/>"; };
    struct {
        const char* name;
        Case (*make)();
    } cases[] = {
        {"text with references",
         [] {
             std::size_t n = 0;
             std::string doc = largest(head, [](std::size_t) { return std::string("linha &amp; mais &#233;\n"); }, tail, &n);
             return Case{doc, repeated("linha & mais \xC3\xA9\n", n)};
         }},
        {"a CDATA section",
         [] {
             std::size_t n = 0;
             std::string doc = largest(head + "<![CDATA[", [](std::size_t) { return std::string("dados "); }, "]]>" + tail, &n);
             return Case{doc, repeated("dados ", n)};
         }},
        {"elements of distinct names", [] { return Case{largest(root, names, end), ""}; }},
        {"an error, then elements of distinct names",
         [] { return Case{largest(root + "<d a='1' a='2'/>", names, end), ""}; }},
        {"one element repeated",
         [] { return Case{largest(root, [](std::size_t) { return std::string("<a/>"); }, end), ""}; }},
    };
    XmlReader reader;
    for (const auto& c : cases) {
        Case made = c.make();
        const auto start = std::chrono::steady_clock::now();
        std::string got = answer(reader, made.bytes, 1);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s: %zu bytes, %lld ms\n", c.name, made.bytes.size(), static_cast<long long>(ms));
        EXPECT_EQ(got.size(), made.answer.size()) << c.name;
        EXPECT_TRUE(got == made.answer) << c.name;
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
