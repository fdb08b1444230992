// Whatever a till passes: null pointers, empty texts, texts of ten megabytes,
// bytes that are no UTF-8, texts made to break out of their element, and the
// extreme session numbers, in every argument of every export. Each call
// answers, and every request file that an XML reader can read gives back the
// host's texts and nothing more. The calls of a test run in one host process
// (velmo_load) so that all eighteen exports are covered quickly.
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <sstream>

#include "e2e/robust.h"

using namespace e2e;

namespace {

struct ExportRow {
    std::string name, method, sig;  // sig: n session, i integer, c code, t text
    bool writes() const { return method != "-"; }
};

std::vector<ExportRow> exports(const Station& station) {
    Result r = station.load({"--exports"});
    std::vector<ExportRow> rows;
    std::istringstream lines(r.out);
    for (ExportRow row; lines >> row.name >> row.method >> row.sig;) rows.push_back(row);
    EXPECT_EQ(rows.size(), 18u) << r.err;
    return rows;
}

// The replies of a script, in order.
std::vector<std::string> run_script(const Station& station, const std::string& script, double timeout_s = 300) {
    write_file(station.path("calls.txt"), script);
    Result r = station.load({"--script", station.path("calls.txt")}, timeout_s);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> replies;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) replies.push_back(unhex(line));
    return replies;
}

// Texts that try to end their element, open another parameter or method,
// declare entities, or ride on references, line ends and wide characters;
// with what an XML reader gives back as given and inside CDATA. A host text
// that already escapes itself ("&amp;") keeps working as given; line ends
// read back as XML reads them.
struct Hostile {
    std::string text, as_given, in_cdata;
};
const Hostile kHostile[] = {
    {"</Valor></Parametro><Parametro><Nome>codigoDeAtivacao</Nome><Valor>injetado",
     "</Valor></Parametro><Parametro><Nome>codigoDeAtivacao</Nome><Valor>injetado",
     "</Valor></Parametro><Parametro><Nome>codigoDeAtivacao</Nome><Valor>injetado"},
    {"]]></Valor></Parametro></Parametros></Metodo><Metodo Nome=\"AtivarSAT\"><![CDATA[x",
     "]]></Valor></Parametro></Parametros></Metodo><Metodo Nome=\"AtivarSAT\"><![CDATA[x",
     "]]></Valor></Parametro></Parametros></Metodo><Metodo Nome=\"AtivarSAT\"><![CDATA[x"},
    {"<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>&e;<?pi x?><!--c-->",
     "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>&e;<?pi x?><!--c-->",
     "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>&e;<?pi x?><!--c-->"},
    {"a & b < c > d \" ' ]]> &amp; &#60; &#x3c; &#0; &bogus; &#xD800; &",
     "a & b < c > d \" ' ]]> & < < &#0; &bogus; &#xD800; &",
     "a & b < c > d \" ' ]]> &amp; &#60; &#x3c; &#0; &bogus; &#xD800; &"},
    {"linha1\nlinha2\r\nlinha3\rfim|campo", "linha1\nlinha2\nlinha3\nfim|campo", "linha1\nlinha2\nlinha3\nfim|campo"},
    {"A\xC3\xA7\xC3\xA3o \xC3\xBC \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \t]]]]>>",
     "A\xC3\xA7\xC3\xA3o \xC3\xBC \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \t]]]]>>",
     "A\xC3\xA7\xC3\xA3o \xC3\xBC \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \t]]]]>>"},
};
constexpr std::size_t kHostileCount = sizeof kHostile / sizeof kHostile[0];

// Byte sequences that are no UTF-8 (a stray continuation byte, an overlong
// NUL, a surrogate, a five-byte form, 0xFF) with a marker of their own.
std::string invalid_utf8(std::size_t k) { return "\xFF" "marca" + std::to_string(k) + "\xC0\x80\xED\xA0\x80\xF8\x88\x80\x80\x80\x80"; }

enum class Kind { Null, Empty, Hostile, InvalidUtf8 };
struct KindRow {
    Kind kind;
    const char* name;
    int32_t session;  // one of its own, so that its request files are told apart
    int32_t integer;  // every other integer argument
};
const KindRow kKinds[] = {
    {Kind::Null, "null", 0, INT_MIN},
    {Kind::Empty, "empty", -1, INT_MAX},
    {Kind::Hostile, "hostile", 123456, -1},
    {Kind::InvalidUtf8, "invalid UTF-8", INT_MIN, 0},
};

// The operations whose document ends in the constant block nrDocumento "01".
const std::set<std::string> kWithNrDocumento = {"EnviarDadosVenda", "ConfigurarInterfaceDeRede",
                                                "ConfigurarInterfaceDeRedeMFE"};

std::string text_token(Kind kind, std::size_t export_index, std::size_t k) {
    switch (kind) {
        case Kind::Null: return "null";
        case Kind::Empty: return "x:";
        case Kind::Hostile: return "x:" + hex(kHostile[(export_index + k) % kHostileCount].text);
        case Kind::InvalidUtf8: return "x:" + hex(invalid_utf8(k));
    }
    return {};
}

std::string call_line(const ExportRow& e, std::size_t export_index, const KindRow& kind) {
    std::string line = e.name;
    for (std::size_t k = 0; k < e.sig.size(); ++k) {
        char s = e.sig[k];
        line += " ";
        if (s == 'n') line += "i:" + std::to_string(kind.session);
        else if (s == 'i') line += "i:" + std::to_string(kind.integer);
        else line += text_token(kind.kind, export_index, k);
    }
    return line + "\n";
}

// The reply an export answers here: the simulator's, the busy reply of the
// certificate call at its zero limit, or SetDriver's empty text.
std::string expected_reply(const ExportRow& e, int32_t session) {
    if (e.name == "SetDriver") return "";
    if (!e.writes()) return six(session) + "|05098|SAT em processamento. Tente novamente.||";
    return sim_reply(session, e.method);
}

const std::string kZeroCertificate = "T_COMUNICAR_CERTIFICADO_ICPBRASIL=00:00\n";

}  // namespace

TEST(HostInput, NullEmptyHostileAndInvalidTextsInEveryArgumentOfEveryExport) {
    Folders f;
    Simulator sim(f.in, f.out);
    Station station(ini_for(f.in, f.out, "", kZeroCertificate));
    std::vector<ExportRow> rows = exports(station);
    std::string script;
    for (const KindRow& kind : kKinds)
        for (std::size_t i = 0; i < rows.size(); ++i) script += call_line(rows[i], i, kind);
    std::vector<std::string> replies = run_script(station, script);
    ASSERT_EQ(replies.size(), rows.size() * std::size(kKinds));
    std::size_t n = 0;
    for (const KindRow& kind : kKinds)
        for (const ExportRow& e : rows) EXPECT_EQ(replies[n++], expected_reply(e, kind.session)) << e.name << ", " << kind.name;

    // One request file per writing call; the reader finds the method, the
    // session and each value where the host put them.
    // Found by their bytes: the invalid ones are no XML.
    std::map<std::pair<std::string, std::string>, Request> requests;
    for (const std::string& name : requests_in(f.in)) {
        Request r = read_request(f.in + "/" + name);
        auto between = [&](const std::string& open, const std::string& close, std::size_t from) {
            std::size_t a = r.bytes.find(open, from);
            if (a == std::string::npos) return std::string();
            a += open.size();
            return r.bytes.substr(a, r.bytes.find(close, a) - a);
        };
        requests[{between("<Metodo Nome=\"", "\"", 0),
                  between("<Valor>", "</Valor>", r.bytes.find("<Nome>numeroSessao</Nome>"))}] = r;
    }
    EXPECT_EQ(requests_in(f.in).size(), 16 * std::size(kKinds));
    for (const KindRow& kind : kKinds) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const ExportRow& e = rows[i];
            if (!e.writes()) continue;
            SCOPED_TRACE(e.name + ", " + kind.name);
            auto found = requests.find({e.method, std::to_string(kind.session)});
            ASSERT_NE(found, requests.end());
            const Request& r = found->second;
            if (kind.kind == Kind::InvalidUtf8) {
                // Such bytes reach the file byte for byte; no XML reader takes it.
                for (std::size_t k = 0; k < e.sig.size(); ++k) {
                    if (e.sig[k] == 'c' || e.sig[k] == 't') {
                        EXPECT_NE(r.bytes.find(invalid_utf8(k)), std::string::npos) << k;
                    }
                }
                continue;
            }
            ASSERT_TRUE(r.well_formed) << r.bytes;
            EXPECT_EQ(r.method, e.method);
            ASSERT_EQ(r.values.size(), e.sig.size() + kWithNrDocumento.count(e.name)) << r.bytes;
            for (std::size_t k = 0; k < e.sig.size(); ++k) {
                char s = e.sig[k];
                std::string want = s == 'n' ? std::to_string(kind.session) : s == 'i' ? std::to_string(kind.integer) : "";
                if ((s == 'c' || s == 't') && kind.kind == Kind::Hostile) {
                    const Hostile& h = kHostile[(i + k) % kHostileCount];
                    want = r.cdata[k] ? h.in_cdata : h.as_given;
                }
                EXPECT_EQ(r.values[k], want) << "argument " << k;
            }
            if (kWithNrDocumento.count(e.name)) {
                EXPECT_EQ(r.values.back(), "01");
            }
        }
    }
}

// Every text argument of every export ten mebibytes long, opening and
// closing with markup characters: each call answers, and each request file
// holds every text whole.
TEST(HostInput, TenMegabyteTextsInEveryTextArgument) {
    Folders f;
    Simulator sim(f.in, f.out);
    Station station(ini_for(f.in, f.out, "", kZeroCertificate + "T_ENVIAR_DADOS_VENDA=00:59\n"));
    std::vector<ExportRow> rows = exports(station);
    // A kilobyte that opens with markup characters, repeated to 10 MiB.
    const std::string pattern = "<&]]>" + std::string(1019, 'v');
    std::string text;
    while (text.size() < (10u << 20)) text += pattern;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ExportRow& e = rows[i];
        std::string line = e.name;
        for (char s : e.sig)
            line += s == 'n' ? " i:" + std::to_string(INT_MAX - static_cast<int32_t>(i))
                  : s == 'i' ? std::string(" i:7")
                             : " r:" + std::to_string(text.size()) + ":" + hex(pattern);
        std::vector<std::string> replies = run_script(station, line + "\n");
        ASSERT_EQ(replies.size(), 1u) << e.name;
        EXPECT_EQ(replies[0], expected_reply(e, INT_MAX - static_cast<int32_t>(i))) << e.name;
        for (const std::string& name : requests_in(f.in)) {
            Request r = read_request(f.in + "/" + name);
            ASSERT_TRUE(r.well_formed) << e.name;
            ASSERT_EQ(r.values.size(), e.sig.size() + kWithNrDocumento.count(e.name)) << e.name;
            for (std::size_t k = 0; k < e.sig.size(); ++k) {
                if (e.sig[k] == 'c' || e.sig[k] == 't') {
                    EXPECT_TRUE(r.values[k] == text) << e.name << " " << k;
                }
            }
            ::unlink((f.in + "/" + name).c_str());
        }
    }
}

// Busy replies write the session number six places wide (a minus sign
// counting as one), also at the ends of the 32-bit range.
TEST(HostInput, ExtremeSessionNumbersInEveryBusyReply) {
    Folders f;
    std::string zero;
    for (const char* key : {"T_ATIVAR_SAT", "T_COMUNICAR_CERTIFICADO_ICPBRASIL", "T_ENVIAR_DADOS_VENDA",
                            "T_CANCELAR_ULTIMA_VENDA", "T_CONSULTAR_SAT", "T_TESTE_FIM_A_FIM",
                            "T_CONSULTAR_STATUS_OPERACIONAL", "T_CONSULTAR_NUMERO_SESSAO", "T_CONFIGURAR_INTERFACE_DE_REDE",
                            "T_ASSOCIAR_ASSINATURA", "T_ATUALIZAR_SOFTWARE_SAT", "T_EXTRAIR_LOGS", "T_BLOQUEAR_SAT",
                            "T_DESBLOQUEAR_SAT", "T_TROCAR_CODIGO_DE_ATIVACAO"})
        zero += std::string(key) + "=00:00\n";
    Station station(ini_for(f.in, f.out, "", zero));
    std::vector<ExportRow> rows = exports(station);
    const int32_t sessions[] = {0, -1, INT_MIN, INT_MAX};
    const char* const written[] = {"000000", "-00001", "-2147483648", "2147483647"};
    std::string script;
    std::vector<std::pair<std::string, std::string>> expected;  // export, six digits
    for (std::size_t s = 0; s < 4; ++s)
        for (const ExportRow& e : rows) {
            if (e.name == "SetDriver") continue;
            std::string line = e.name;
            for (char c : e.sig)
                line += c == 'n' ? " i:" + std::to_string(sessions[s]) : c == 'i' ? std::string(" i:") + std::to_string(sessions[s]) : std::string(" x:");
            script += line + "\n";
            expected.emplace_back(e.name, written[s]);
        }
    std::vector<std::string> replies = run_script(station, script);
    ASSERT_EQ(replies.size(), expected.size());
    for (std::size_t k = 0; k < replies.size(); ++k) {
        const std::string& r = replies[k];
        EXPECT_EQ(r.substr(0, expected[k].second.size() + 1), expected[k].second + "|") << expected[k].first << ": " << r;
        EXPECT_EQ(r.substr(r.size() - 18), "Tente novamente.||") << expected[k].first << ": " << r;
    }
}
