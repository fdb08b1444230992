// The reply-document reader: what it takes as a document and what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "platform/xml_document.h"

using namespace velmo;

namespace {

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
        {"nested 300 deep", nested(300), false},
        {"nested 10,000 deep", nested(10000), false},
        {"cut short", "<r><a>x</a>", false},
        {"an undeclared reference", "<r>&nada;</r>", false},
        {"a comment of 11 MB", "<r><!--" + std::string(11u << 20, 'c') + "--></r>", true},
    };
    for (const auto& c : cases) EXPECT_EQ(XmlDocument::parse(c.bytes).ok(), c.ok) << c.name;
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
        if (f == "text") EXPECT_EQ(value.back(), '&');
    }
}
