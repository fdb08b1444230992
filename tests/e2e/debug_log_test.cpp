// Debug mode through the built library: what a call appends to the fixed
// debug log, in order. Each test reads only what was appended after its start.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/harness.h"
#include "exchange/udmx.h"

using namespace e2e;

namespace {

// The lines appended to the debug log since `from`, each with its date stamp
// replaced by "S".
std::vector<std::string> appended_lines(std::size_t from) {
    std::string log = read_file(kDebugLog).substr(from);
    std::vector<std::string> lines;
    // A stamp is three dash-joined numbers of one or two, one or two, and two digits, optionally
    // followed by a time, then ": ". Lines of the debug copy after its first carry no stamp and
    // pass through unchanged.
    static const std::regex stamp(R"(^\d{1,2}-\d{1,2}-\d{2}( \d{2}:\d{2}:\d{2})?: )");
    std::size_t pos = 0;
    while (pos < log.size()) {
        std::size_t nl = log.find('\n', pos);
        std::string line = log.substr(pos, nl - pos);
        lines.push_back(std::regex_replace(line, stamp, "S: ", std::regex_constants::format_first_only));
        // When no line feed remains, nl is npos and the line runs to the end. A final line feed
        // ends the loop without adding an empty line, so an empty entry in the result comes only
        // from two line feeds in a row.
        pos = nl == std::string::npos ? log.size() : nl + 1;
    }
    return lines;
}

}  // namespace

TEST(DebugLog, StartupCallDebugCopyAndReplyLinesInOrder) {
    Folders f;
    const std::string &in = f.in, &out = f.out;
    Simulator sim(in, out);
    // DEBUG=true turns debug mode on, and the 00:20 limit is reported by the "redefinido" line.
    Till till(ini_for(in, out, "DEBUG=true\n", "T_CONSULTAR_SAT=00:20\n"));
    // The log size before the call marks where this call's lines begin.
    std::size_t from = file_size(kDebugLog);
    Result r = till.call("ConsultarSAT", {"i:123"});
    ASSERT_EQ(r.status, 0) << r.err;

    std::vector<std::string> lines = appended_lines(from);
    std::vector<std::string> head = {
        "S: Arquivo \"ini\" esta presente. Modo debug ativado",
        "S: Versao da DLL: 2.0.0.1",
        "S: Mensagens Popup desativadas",
        "S: Lock das fun\xC3\xA7\xC3\xB5" "es ativado",
        "S: Diretorio Input: " + in,
        "S: Diretorio Output: " + out,
        "S: Timeout_ConsultarSAT redefinido para: 00:20",
        "S: ConsultarSAT: 000123",
        "S: XML_ConsultarSAT: <?xml version=\"1.0\" encoding=\"utf-8\" ?>",
        "<Integrador>",
        "  <Identificador>",
    };
    const std::size_t doc = 8;  // the debug copy's first line
    // That gives 27 lines: 8 before the copy, the copy's 17 (its first shares a line with the XML_
    // prefix), one empty line, and the reply line. So the copy spans indices 8 to 24.
    ASSERT_EQ(lines.size(), doc + 17 + 2) << read_file(kDebugLog).substr(from);
    for (std::size_t k = 0; k < head.size(); ++k) EXPECT_EQ(lines[k], head[k]) << k;
    // The document's last line, the empty line that follows its final line
    // feed, the reply line.
    EXPECT_EQ(lines[doc + 16], "</Integrador>");
    EXPECT_EQ(lines[doc + 17], "");
    EXPECT_EQ(lines[doc + 18], "S: Resposta de ConsultarSAT: " + r.out);
}

TEST(DebugLog, DebugOffWritesNothing) {
    TempDir root;
    // With "True" capitalised the log does not grow at all, not even by the startup lines; the
    // missing folders make the call answer at once.
    Till till(ini_for(root / "missing", root / "missing", "DEBUG=True\n"));
    std::size_t from = file_size(kDebugLog);
    Result r = till.call("ConsultarSAT", {"i:1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_size(kDebugLog), from);
}

TEST(DebugLog, ActivationCodesNeverReachTheLog) {
    Folders f;
    Simulator sim(f.in, f.out);
    Till till(ini_for(f.in, f.out, "DEBUG=true\n"));
    // Every activation code in the log is expected to appear as this mask.
    const std::string m(velmo::CODE_MASK);
    const char* codes[] = {"Kq1-atual-7Zx", "Kq2-novo-7Zx", "Kq3-conf-7Zx", "Kq4-canc-7Zx"};
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string call_line;
        const char* prefix;                     // of the debug copy
        std::vector<std::string> value_lines;  // that the debug copy shows
    } calls[] = {
        {"TrocarCodigoDeAtivacao", {"i:123", std::string("s:") + codes[0], "i:1", std::string("s:") + codes[1],
                                    std::string("s:") + codes[2]},
         "TrocarCodigoDeAtivacao: 000123|" + m + "|1|" + m + "|" + m, "XML_TrocarCodigoAtivacao: ",
         {"<Nome>codigoDeAtivacao</Nome>\n          <!--string-->\n          <Valor>" + m + "</Valor>",
          "<Nome>opcao</Nome>\n          <!--int-->\n          <Valor>1</Valor>",
          "<Nome>novoCodigo</Nome>\n          <!--string-->\n          <Valor>" + m + "</Valor>",
          "<Nome>confNovoCodigo</Nome>\n          <!--string-->\n          <Valor>" + m + "</Valor>"}},
        {"CancelarUltimaVenda", {"i:124", std::string("s:") + codes[3], "s:CFe3515", "s:<CFeCanc/>"},
         "CancelarUltimaVenda: 000124|" + m + "|CFe3515|<CFeCanc/>", "XML_CancelarUltimaVenda: ",
         {"<Valor>" + m + "</Valor>", "<Valor>CFe3515</Valor>", "<Valor><![CDATA[<CFeCanc/>]]></Valor>"}},
    };
    std::size_t from = file_size(kDebugLog);
    std::vector<std::string> replies;
    // Both calls run against the same simulator, so their request files share f.in.
    for (const auto& c : calls) {
        Result r = till.call(c.name, c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        replies.push_back(r.out);
    }
    const std::string log = read_file(kDebugLog).substr(from);
    for (const char* code : codes) EXPECT_EQ(log.find(code), std::string::npos) << code;
    std::string requests;
    for (const std::string& name : requests_in(f.in)) requests += read_file(f.in + "/" + name);
    // The request files still hold each code unmasked in its Valor, so the masking applies only to
    // what is written to the log.
    for (const char* code : codes) EXPECT_NE(requests.find(std::string("<Valor>") + code + "</Valor>"), std::string::npos);

    for (std::size_t k = 0; k < std::size(calls); ++k) {
        const auto& c = calls[k];
        SCOPED_TRACE(c.name);
        // The call line and the reply line are each searched for anywhere in the appended text,
        // ending in a line feed, since lines from other processes may fall between them.
        EXPECT_NE(log.find(": " + c.call_line + "\n"), std::string::npos);
        EXPECT_NE(log.find(": Resposta de " + std::string(c.name) + ": " + replies[k] + "\n"), std::string::npos);
        // One debug line holds the whole copy; other processes may write theirs around it.
        std::size_t begin = log.find(std::string(": ") + c.prefix + "<?xml");
        ASSERT_NE(begin, std::string::npos);
        // The copy is taken from its prefix up to the next "</Integrador>" line, and value lines
        // are looked for only inside it. A match in another call's copy therefore does not count,
        // and the CDATA line shows that the sale's XML is kept whole.
        std::string copy = log.substr(begin, log.find("</Integrador>\n", begin) - begin);
        for (const std::string& line : c.value_lines) EXPECT_NE(copy.find(line), std::string::npos) << line;
    }
}
