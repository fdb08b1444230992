// The call line of every fiscal-module operation: the session number in six
// digits, then each further argument in its field form, every activation
// code as the one code mask.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "catalogue_cases.h"
#include "library/call_frame.h"

using namespace velmo;
using catalogue::arg_text;
using catalogue::kCases;

namespace {

const Operation& operation(const std::string& name) {
    for (const Operation& op : OPERATIONS)
        if (name == op.export_name) return op;
    throw std::out_of_range(name);
}

std::string line_of(const std::string& name, const std::vector<std::string>& args) {
    std::vector<Arg> a = catalogue::host_args<Arg>(args);
    return call_line(operation(name), a);
}

// The expected call line: "M" stands for the code mask, "@k" for the text of
// argument k as given; any other field is written as it stands.
std::string expected(const std::string& name, const std::vector<std::string>& fields,
                     const std::vector<std::string>& args) {
    std::string line = name + ": ";
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const std::string& f = fields[k];
        if (k > 0) line += "|";
        if (f == "M")
            line += CODE_MASK;
        else if (f[0] == '@')
            line += arg_text(args[static_cast<std::size_t>(std::atoi(f.c_str() + 1))]);
        else
            line += f;
    }
    return line;
}

}  // namespace

TEST(CallLines, EveryOperationWithItsRepresentativeArguments) {
    const std::map<std::string, std::vector<std::string>> fields = {
        {"AtivarSAT", {"000123", "1", "M", "@3", "35"}},
        {"ComunicarCertificadoICPBRASIL", {"000123", "M", "@2"}},
        {"EnviarDadosVenda", {"000123", "M", "@2"}},
        {"CancelarUltimaVenda", {"000123", "M", "@2", "@3"}},
        {"ConsultarSAT", {"000123"}},
        {"TesteFimAFim", {"000123", "M", "@2"}},
        {"ConsultarStatusOperacional", {"000123", "M"}},
        {"ConsultarStatusOperacionalMFE", {"000123", "M"}},
        {"ConsultarNumeroSessao", {"000123", "M", "000045"}},
        {"ConfigurarInterfaceDeRede", {"000123", "M", "@2"}},
        {"ConfigurarInterfaceDeRedeMFE", {"000123", "M", "@2"}},
        {"AssociarAssinatura", {"000123", "M", "@2", "@3"}},
        {"AtualizarSoftwareSAT", {"000123", "M"}},
        {"ExtrairLogs", {"000123", "M"}},
        {"BloquearSAT", {"000123", "M"}},
        {"DesbloquearSAT", {"000123", "M"}},
        {"TrocarCodigoDeAtivacao", {"000123", "M", "1", "M", "M"}},
    };
    ASSERT_EQ(fields.size(), std::size(kCases));
    for (const catalogue::Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string line = line_of(c.name, c.args);
        EXPECT_EQ(line, expected(c.name, fields.at(c.name), c.args));
        for (const std::string& a : c.args) {
            if (a.rfind("c:", 0) == 0) {
                EXPECT_EQ(line.find(arg_text(a)), std::string::npos) << a;
            }
        }
        // A null text is an empty field; a code stays the mask.
        std::vector<std::string> nulls = c.args;
        for (std::string& a : nulls)
            if (a.rfind("i:", 0) != 0) a = "null";
        EXPECT_EQ(line_of(c.name, nulls), expected(c.name, fields.at(c.name), nulls));
    }
}

TEST(CallLines, TheLinesThatDifferFromTheRest) {
    const std::string m(CODE_MASK);
    const std::string long_code(64, '7');
    struct {
        const char* name;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        // The asked-about session number stands six places wide, as the caller's.
        {"ConsultarNumeroSessao", {"i:123", "c:K", "i:45"}, "ConsultarNumeroSessao: 000123|" + m + "|000045"},
        {"ConsultarNumeroSessao", {"i:-5", "c:K", "i:-5"}, "ConsultarNumeroSessao: -00005|" + m + "|-00005"},
        {"ConsultarNumeroSessao", {"i:0", "c:K", "i:1234567"}, "ConsultarNumeroSessao: 000000|" + m + "|1234567"},
        {"ConsultarNumeroSessao", {"i:" + std::to_string(INT_MIN), "c:K", "i:" + std::to_string(INT_MAX)},
         "ConsultarNumeroSessao: -2147483648|" + m + "|2147483647"},
        // Neither the codes, nor their lengths, nor whether they agree show.
        {"TrocarCodigoDeAtivacao", {"i:123", "c:a", "i:1", "c:b", "c:c"},
         "TrocarCodigoDeAtivacao: 000123|" + m + "|1|" + m + "|" + m},
        {"TrocarCodigoDeAtivacao", {"i:123", "null", "i:1", "c:", "c:" + long_code},
         "TrocarCodigoDeAtivacao: 000123|" + m + "|1|" + m + "|" + m},
        {"TrocarCodigoDeAtivacao", {"i:123", "c:" + long_code, "i:-1", "c:x", "c:x"},
         "TrocarCodigoDeAtivacao: 000123|" + m + "|-1|" + m + "|" + m},
        {"AssociarAssinatura", {"i:123", "c:K", "null", "s:B"}, "AssociarAssinatura: 000123|" + m + "||B"},
        {"AtivarSAT", {"i:-5", "i:-1", "c:K", "null", "i:0"}, "AtivarSAT: -00005|-1|" + m + "||0"},
        // A "|" or a line feed in a text stands unchanged.
        {"CancelarUltimaVenda", {"i:1", "c:K", "s:a|b", "s:x\ny"}, "CancelarUltimaVenda: 000001|" + m + "|a|b|x\ny"},
    };
    for (const auto& c : cases) EXPECT_EQ(line_of(c.name, c.args), c.line);
}
