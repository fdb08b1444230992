// Audits the debug log from a byte offset on: wherever an activation code
// would stand, the code mask must stand instead, whatever the codes were.
// In each call line the fields that carry a code, and in each debug copy of a
// request document the Valor of each code parameter, are checked against the
// operation table.
//
//   velmo_log_audit LOG [OFFSET]
//
// Prints the counts; exits 1 when a code field holds anything but the mask.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "exchange/operations.h"

using namespace velmo;

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == sep)
            out.emplace_back();
        else
            out.back().push_back(c);
    }
    return out;
}

struct Tally {
    long lines = 0, call_lines = 0, copies = 0, fields = 0, unmasked = 0;
};

void call_line(const Operation& op, const std::string& rest, Tally& t, long at) {
    ++t.call_lines;
    std::vector<std::string> fields = split(rest, '|');
    for (int k = 0, field = 0; k < op.params.count; ++k) {
        if (op.params[k].form == Form::Const) continue;
        if (op.params[k].form == Form::Code) {
            ++t.fields;
            if (field >= static_cast<int>(fields.size()) || fields[field] != CODE_MASK) {
                ++t.unmasked;
                std::printf("line %ld: %s call line, field %d is not the mask\n", at, op.export_name, field);
            }
        }
        ++field;
    }
}

void debug_copy(const Operation& op, const std::string& doc, Tally& t, long at) {
    ++t.copies;
    for (int k = 0; k < op.params.count; ++k) {
        if (op.params[k].form != Form::Code) continue;
        std::size_t name = doc.find(std::string("<Nome>") + op.params[k].name + "</Nome>");
        std::size_t valor = name == std::string::npos ? name : doc.find("<Valor>", name);
        ++t.fields;
        if (valor == std::string::npos || doc.compare(valor + 7, CODE_MASK.size() + 8, std::string(CODE_MASK) + "</Valor>") != 0) {
            ++t.unmasked;
            std::printf("line %ld: %s debug copy, %s is not the mask\n", at, op.export_name, op.params[k].name);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: velmo_log_audit LOG [OFFSET]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t from = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 0;
    log.erase(0, std::min(from, log.size()));

    static const std::regex stamp(R"(^\d{1,2}-\d{1,2}-\d{2}( \d{2}:\d{2}:\d{2})?: )");
    std::vector<std::string> lines = split(log, '\n');
    Tally t;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_search(lines[i], m, stamp)) continue;
        ++t.lines;
        std::string text = lines[i].substr(m.length(0));
        for (const Operation& op : OPERATIONS) {
            std::string name = std::string(op.export_name) + ": ";
            if (text.compare(0, name.size(), name) == 0) call_line(op, text.substr(name.size()), t, static_cast<long>(i + 1));
            if (op.log_prefix && text.compare(0, std::strlen(op.log_prefix), op.log_prefix) == 0) {
                // The copy runs on the following lines, to the closing of the root.
                std::string doc = text;
                for (std::size_t j = i + 1; j < lines.size() && doc.find("</Integrador>") == std::string::npos; ++j)
                    doc += "\n" + lines[j];
                debug_copy(op, doc, t, static_cast<long>(i + 1));
            }
        }
    }
    std::printf("debug log audited from byte %zu: %ld lines, %ld call lines, %ld debug copies, %ld code fields, %ld unmasked\n",
                from, t.lines, t.call_lines, t.copies, t.fields, t.unmasked);
    return t.unmasked == 0 ? 0 : 1;
}
