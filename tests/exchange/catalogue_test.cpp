// Every request builder, run against a real input folder with the clock held
// at midnight (identifier 54881350) and a deadline already passed: the
// request file and its name, the debug copy and the busy reply of each
// operation, for representative arguments and for the texts and numbers that
// break careless writers. Every document written here must also be one that
// an XML reader accepts and reads back to the very texts passed.
#include <gtest/gtest.h>


#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <unistd.h>

#include "catalogue_cases.h"
#include "env_swap.h"
#include "request_xml.h"
#include "temp_dir.h"
#include "exchange/uintegrador.h"

using namespace velmo;
using catalogue::arg_text;
using catalogue::Case;
using catalogue::kCases;

namespace {

std::string golden(const Case& c) { return test::read_file(std::string(VELMO_GOLDEN) + "/" + c.name + ".xml"); }

bool is_code(const std::string& arg) { return arg.rfind("c:", 0) == 0; }
bool is_int(const std::string& arg) { return arg.rfind("i:", 0) == 0; }

// The operation's request builder as the call frame reaches it, found by
// the export's name in the catalogue itself.
std::string run_exchange(const std::string& export_name, const std::vector<Arg>& args) {
    for (const Operation& op : OPERATIONS)
        if (export_name == op.export_name) return BUILDERS[op.op].run(args);
    ADD_FAILURE() << "no operation " << export_name;
    return {};
}

// What one builder call left behind.
struct Outcome {
    std::string answer;
    std::vector<std::string> files;  // names in the input folder
    std::string file;                // the first one's bytes
    std::vector<std::string> log;    // debug lines, without stamp and final line feed
};

Outcome run_builder(const Case& c, const std::vector<std::string>& args) {
    test::TempDir temp;
    const std::string& in = temp.path();
    INPUTMFESAT = in;
    OUTPUTMFESAT = in + "/no-output";
    MODODEBUG = true;
    test::LogCapture::lines().clear();
    env().append = test::LogCapture::append;
    env().local_now = [] {
        LocalTime t;
        t.year = 2030, t.month = 1, t.day = 1;
        return t;
    };
    TEMPO_TOUT = 0;  // long past: the builder answers without a scan pass

    std::vector<Arg> a = catalogue::host_args<Arg>(args);
    Outcome r;
    r.answer = run_exchange(c.name, a);
    for (const std::string& name : test::list_dir(in))
        if (name[0] != '.') r.files.push_back(name);
    if (!r.files.empty()) r.file = test::read_file(in + "/" + r.files[0]);
    r.log = test::LogCapture::lines();
    return r;
}

// The arguments of a case with every number replaced by `number` and every
// text by `text` (null: the null pointer), codes staying codes.
std::vector<std::string> with(const Case& c, int64_t number, const char* text) {
    std::vector<std::string> out;
    for (const std::string& a : c.args) {
        if (is_int(a))
            out.push_back("i:" + std::to_string(number));
        else
            out.push_back(text == nullptr ? "null" : a.substr(0, 2) + text);
    }
    return out;
}

// The golden document with the value of every argument replaced by that of
// `args`, in its own form (inside CDATA where the golden has CDATA), each
// code by the code mask when `masked`. Valid for texts that need no escaping.
std::string expected_doc(const Case& c, const std::vector<std::string>& args, bool masked) {
    std::istringstream lines(golden(c));
    std::string out;
    int value_line = -1;  // the identifier's line is the first
    for (std::string line; std::getline(lines, line);) {
        std::size_t open = line.find("<Valor>");
        if (open != std::string::npos && ++value_line >= 1 && value_line <= static_cast<int>(args.size())) {
            std::size_t k = static_cast<std::size_t>(value_line - 1);
            open += 7;
            std::size_t close = line.rfind("</Valor>");
            bool cdata = line.compare(open, 9, "<![CDATA[") == 0;
            std::string v = masked && is_code(c.args[k]) ? std::string(CODE_MASK) : arg_text(args[k]);
            line = line.substr(0, open) + (cdata ? "<![CDATA[" + v + "]]>" : v) + line.substr(close);
        }
        out += line + "\n";
    }
    return out;
}

// A request document as the Integrador's XML reader sees it.
using ReadBack = test::RequestRead;
ReadBack read_back(const std::string& doc) { return test::read_request_document(doc); }

// The document parses, names the operation's method once, keeps the golden
// document's parameters in their order, and reads back `values` (the
// arguments' texts, then the constants of the golden document).
void expect_reads_back(const Case& c, const std::string& doc, const std::vector<std::string>& values) {
    ReadBack want = read_back(golden(c)), got = read_back(doc);
    ASSERT_TRUE(want.well_formed);
    ASSERT_TRUE(got.well_formed) << doc;
    EXPECT_EQ(got.identifier, "54881350");
    EXPECT_EQ(got.methods, 1);
    EXPECT_EQ(got.method, c.method);
    ASSERT_EQ(got.params.size(), want.params.size()) << doc;
    for (std::size_t k = 0; k < want.params.size(); ++k) {
        EXPECT_EQ(got.params[k].name, want.params[k].name);
        EXPECT_EQ(got.params[k].value, k < values.size() ? values[k] : want.params[k].value) << k;
    }
}

std::vector<std::string> texts_of(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const std::string& a : args) out.push_back(arg_text(a));
    return out;
}

// Runs a builder and checks what every call must leave: the busy reply, and
// for a writing operation exactly one request file under its name piece
// and exactly one debug copy that is the file with the codes masked.
Outcome expect_exchange(const Case& c, const std::vector<std::string>& args, const std::string& session_six) {
    Outcome r = run_builder(c, args);
    EXPECT_EQ(r.answer, catalogue::busy_reply(c, session_six));
    if (c.method == nullptr) {
        EXPECT_TRUE(r.files.empty());
        EXPECT_TRUE(r.log.empty());
        return r;
    }
    EXPECT_EQ(r.files, std::vector<std::string>{std::string(c.file_piece + 1) + "54881350.xml"});
    EXPECT_EQ(r.log.size(), 1u);
    if (!r.log.empty()) {
        EXPECT_EQ(r.log[0].rfind(c.log_prefix, 0), 0u) << r.log[0].substr(0, 40);
    }
    return r;
}

struct CatalogueTest : ::testing::Test {
    test::EnvSwap swap;
};

}  // namespace

TEST_F(CatalogueTest, EveryOperationWritesItsGoldenDocumentAndMasksItsCodes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Outcome r = expect_exchange(c, c.args, "000123");
        if (c.method == nullptr || r.log.empty()) continue;
        EXPECT_EQ(r.file, golden(c));
        EXPECT_EQ(r.log[0], c.log_prefix + expected_doc(c, c.args, true));
        for (const std::string& a : c.args) {
            if (is_code(a)) {
                EXPECT_EQ(r.log[0].find(arg_text(a)), std::string::npos) << a;
            }
        }
        expect_reads_back(c, r.file, texts_of(c.args));
    }
}

TEST_F(CatalogueTest, NullEmptyNegativeMultiLineAndUtf8ArgumentsAreWrittenAsGiven) {
    struct Variant {
        const char* what;
        int64_t number;
        const char* text;
        const char* session_six;
    } variants[] = {
        {"null texts, negative numbers", -5, nullptr, "-00005"},
        {"empty texts, the smallest number", INT32_MIN, "", "-2147483648"},
        {"texts with line feeds, zero", 0, "linha 1\nlinha 2\n", "000000"},
        {"UTF-8 beyond ASCII, the largest number", INT32_MAX,
         "A\xC3\xA7\xC3\xA3o \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "2147483647"},
    };
    for (const Variant& v : variants) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + ": " + v.what);
            std::vector<std::string> args = with(c, v.number, v.text);
            Outcome r = expect_exchange(c, args, v.session_six);
            if (c.method == nullptr || r.log.empty()) continue;
            EXPECT_EQ(r.file, expected_doc(c, args, false));
            EXPECT_EQ(r.log[0], c.log_prefix + expected_doc(c, args, true));
            expect_reads_back(c, r.file, texts_of(args));
        }
    }
}

TEST_F(CatalogueTest, TextsThatLookLikeMarkupStayTextsInEveryDocument) {
    const char* texts[] = {
        // closes the value and adds a parameter of its own
        "</Valor></Parametro><Parametro><Nome>x</Nome><Valor>y",
        // ends a CDATA section early and adds a method
        "]]></Valor></Parametro></Parametros></Metodo><Metodo Nome=\"x\"><![CDATA[",
        "a < b && c > d \"q\" 'a' ]> ]]]> ]]]]>>",
        // ampersands that begin no well-formed reference
        "& &amp &#; &#x; &#65 &#X41; &#0; &#xD800; &#1114112; &#99999999999; &nbsp; &",
    };
    for (const char* text : texts) {
        for (const Case& c : kCases) {
            if (c.method == nullptr) continue;
            SCOPED_TRACE(std::string(c.name) + ": " + text);
            std::vector<std::string> args = with(c, 7, text);
            Outcome r = expect_exchange(c, args, "000007");
            if (r.log.empty()) continue;
            expect_reads_back(c, r.file, texts_of(args));
            // The debug copy is the same document, codes masked.
            std::vector<std::string> shown = texts_of(args);
            for (std::size_t k = 0; k < args.size(); ++k)
                if (is_code(args[k])) shown[k] = CODE_MASK;
            expect_reads_back(c, r.log[0].substr(std::string(c.log_prefix).size()), shown);
        }
    }
}

TEST_F(CatalogueTest, TextsTheHostEscapedItselfPassUnchanged) {
    const std::string escaped = "P&amp;G &lt;b&gt; &quot;x&quot; &apos;y&apos; &#233; &#xE9;";
    const std::string as_read = "P&G <b> \"x\" 'y' \xC3\xA9 \xC3\xA9";
    for (const Case& c : kCases) {
        if (c.method == nullptr) continue;
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = with(c, 7, escaped.c_str());
        Outcome r = expect_exchange(c, args, "000007");
        EXPECT_EQ(r.file, expected_doc(c, args, false));
        // A reference means its character outside CDATA and itself inside.
        std::vector<std::string> values = texts_of(args);
        ReadBack g = read_back(golden(c));
        for (std::size_t k = 0; k < values.size(); ++k)
            if (!is_int(args[k]) && !g.params[k].cdata) values[k] = as_read;
        expect_reads_back(c, r.file, values);
    }
}

TEST_F(CatalogueTest, ASaleOfSeveralHundredKilobytesStandsWholeOnItsValueLine) {
    std::string sale = "<CFe><infCFe versaoDadosEnt=\"0.08\">\n";
    for (int item = 1; sale.size() < 400 * 1024; ++item)
        sale += "  <det nItem=\"" + std::to_string(item) +
                "\"><prod><xProd>Caf\xC3\xA9 & P\xC3\xA3o &lt;500g&gt;</xProd><vUnCom>1.99</vUnCom></prod></det>\n";
    sale += "</infCFe></CFe>";
    for (const char* name : {"EnviarDadosVenda", "TesteFimAFim"}) {
        const Case& c = *std::find_if(std::begin(kCases), std::end(kCases),
                                      [&](const Case& k) { return std::string(k.name) == name; });
        SCOPED_TRACE(name);
        std::vector<std::string> args = {"i:123", "c:K-grande", "s:" + sale};
        Outcome r = expect_exchange(c, args, "000123");
        EXPECT_EQ(r.file, expected_doc(c, args, false));
        ASSERT_FALSE(r.log.empty());
        EXPECT_EQ(r.log[0], c.log_prefix + expected_doc(c, args, true));
        expect_reads_back(c, r.file, texts_of(args));
    }
}
