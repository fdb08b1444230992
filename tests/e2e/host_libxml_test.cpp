// A host that uses the XML library itself: reading a reply document, even
// one whose bytes its encoding cannot convert, neither calls nor replaces the
// error handlers that the host set on its thread.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "platform/xml_document.h"

using namespace velmo;

namespace {
int g_generic = 0, g_structured = 0;
void host_generic(void*, const char*, ...) { ++g_generic; }
void host_structured(void*, xmlErrorPtr) { ++g_structured; }
}  // namespace

TEST(HostLibxml, ReadingRepliesLeavesTheHostsErrorHandlersAlone) {
    xml_init();
    int ctx = 0;
    for (bool structured : {false, true}) {
        xmlSetGenericErrorFunc(&ctx, host_generic);
        xmlSetStructuredErrorFunc(&ctx, structured ? host_structured : nullptr);
        g_generic = g_structured = 0;
        for (std::string_view bad : {std::string_view("<?xml version=\"1.0\" encoding=\"windows-1252\"?><r>\x81\x8d</r>"),
                                     std::string_view("<r><unclosed></r>"), std::string_view("\xff\xfe<\0r\0/\0>\0", 10)})
            EXPECT_FALSE(XmlDocument::parse(bad).ok());
        EXPECT_EQ(g_generic + g_structured, 0);
        EXPECT_EQ(xmlGenericError, &host_generic);
        EXPECT_EQ(xmlGenericErrorContext, &ctx);
        EXPECT_EQ(xmlStructuredError, structured ? &host_structured : nullptr);
    }
    xmlSetGenericErrorFunc(nullptr, nullptr);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
}
