// The operation catalogue: every fiscal-module operation as one row of data.
// The request builders, the call frame and the exports all read these rows;
// nothing about an operation is written anywhere else.
#pragma once

#include <cstdint>
#include <string_view>

#include "exchange/udmx.h"

namespace velmo {

// How a parameter stands in the request document and in the call line.
enum class Form : uint8_t {
    Int,    // a 32-bit signed argument, in plain decimal
    Six,    // a 32-bit signed argument, plain decimal in the document, six digits in the call line
    Text,   // a host text, as given
    Cdata,  // a host text, as given, inside a CDATA section
    Code,   // an activation code: as given in the document, masked in every debug line
    Const,  // a constant of the document; takes no argument
};

struct Param {
    const char* name;     // the parameter's Nome in the document
    const char* comment;  // its type comment, fixed per row whatever the form
    Form form;
    const char* constant;  // the value of a Const block
};

// A document line that a row writes with other leading blanks than the
// frame or the block give it.
enum class Line : uint8_t { ParamsOpen, BlockName, BlockComment, BlockValue, ComponentClose };
struct Indent {
    Line line;
    uint8_t block;  // 1-based parameter block, or 0 for a frame line
    uint8_t blanks;
};

inline constexpr int kMaxParams = 5;

struct Operation {
    const char* export_name;  // also the call line's and the reply line's name
    const char* method;       // the Metodo's Nome; null: the operation writes no request
    const char* file_piece;   // between the input folder and the identifier
    const char* log_prefix;   // before the debug copy of the document
    const char* busy_code;
    std::string_view busy_message;
    TMOUT* limit;
    uint8_t param_count;
    Param params[kMaxParams];
    const Indent* indents;  // the lines written with other leading blanks
    uint8_t indent_count;
};

enum Op : uint8_t {
    OP_ATIVARSAT,
    OP_COMUNICARCERTIFICADOICPBRASIL,
    OP_ENVIARDADOSVENDA,
    OP_CANCELARULTIMAVENDA,
    OP_CONSULTARSAT,
    OP_TESTEFIMAFIM,
    OP_CONSULTARSTATUSOPERACIONAL,
    OP_CONSULTARSTATUSOPERACIONALMFE,
    OP_CONSULTARNUMEROSESSAO,
    OP_CONFIGURARINTERFACEDEREDE,
    OP_CONFIGURARINTERFACEDEREDEMFE,
    OP_ASSOCIARASSINATURA,
    OP_ATUALIZARSOFTWARESAT,
    OP_EXTRAIRLOGS,
    OP_BLOQUEARSAT,
    OP_DESBLOQUEARSAT,
    OP_TROCARCODIGODEATIVACAO,
    OP_COUNT
};

extern const Operation OPERATIONS[OP_COUNT];

}  // namespace velmo
