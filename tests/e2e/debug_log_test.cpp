// Debug mode through the built library: what a call appends to the fixed
// debug log, in order. Each test reads only what was appended after its start.
#include <gtest/gtest.h>

#include <regex>

#include "e2e/harness.h"

using namespace e2e;

namespace {

// The lines appended to the debug log since `from`, each with its date stamp
// replaced by "S".
std::vector<std::string> appended_lines(std::size_t from) {
    std::string log = read_file(kDebugLog).substr(from);
    std::vector<std::string> lines;
    static const std::regex stamp(R"(^\d{1,2}-\d{1,2}-\d{2}( \d{2}:\d{2}:\d{2})?: )");
    std::size_t pos = 0;
    while (pos < log.size()) {
        std::size_t nl = log.find('\n', pos);
        std::string line = log.substr(pos, nl - pos);
        lines.push_back(std::regex_replace(line, stamp, "S: ", std::regex_constants::format_first_only));
        pos = nl == std::string::npos ? log.size() : nl + 1;
    }
    return lines;
}

}  // namespace

TEST(DebugLog, StartupCallDebugCopyAndReplyLinesInOrder) {
    Folders f;
    const std::string &in = f.in, &out = f.out;
    Simulator sim(in, out);
    Till till(ini_for(in, out, "DEBUG=true\n", "T_CONSULTAR_SAT=00:20\n"));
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
    Till till(ini_for(root / "missing", root / "missing", "DEBUG=True\n"));
    std::size_t from = file_size(kDebugLog);
    Result r = till.call("ConsultarSAT", {"i:1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file_size(kDebugLog), from);
}
