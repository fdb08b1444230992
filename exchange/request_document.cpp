/*
 * Builds the request document that is written into the input folder, and escapes host texts for
 * it. build_document measures each argument's text once to size the buffer. It then writes the
 * fixed frame and one Parametro block per parameter, each value in its parameter's form. Argument
 * positions advance only for parameters that take an argument. Indent overrides come from the
 * operation's indents and fall back to fixed defaults.
 */
#include "exchange/request_document.h"

#include "exchange/number_text.h"

namespace velmo {

namespace {

bool is_xml_char(uint32_t c) {
    // The Char range of XML 1.0: surrogates (D800..DFFF), FFFE, FFFF and most controls are out.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the well-formed reference that begins at text[0] ('&'), or 0.
std::size_t reference_length(std::string_view text) {
    // The five predefined entities are tried first, as prefixes; anything else must be a numeric
    // character reference.
    static constexpr std::string_view kNamed[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    for (std::string_view named : kNamed)
        if (text.substr(0, named.size()) == named) return named.size();
    // A reference to a character that XML does not allow is no reference.
    uint32_t code = 0;
    std::size_t length = character_reference(text, code);
    return length > 0 && is_xml_char(code) ? length : 0;
}

// The position of the first "]]>" in `text`, or npos. Sale texts run to
// megabytes: this looks for each "]" with memchr, where string_view::find
// would compare byte by byte.
std::size_t find_cdata_end(std::string_view text) {
    // substr clamps at the end, so a "]" among the last two bytes simply fails the comparison.
    for (std::size_t at = 0; (at = text.find(']', at)) != std::string_view::npos; ++at)
        if (text.substr(at, 3) == "]]>") return at;
    return std::string_view::npos;
}

}  // namespace

void append_escaped_text(std::string& out, std::string_view text) {
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* replacement = nullptr;
        char c = text[i];
        if (c == '<') {
            replacement = "&lt;";
        } else if (c == '&') {
            // A well-formed reference is copied as it stands: for "&amp;x", ref is 5, so i moves
            // to the ';' and the loop's ++i moves past it.
            std::size_t ref = reference_length(text.substr(i));
            if (ref > 0) {
                i += ref - 1;
                continue;
            }
            replacement = "&amp;";
        } else if (c == '>' && i >= 2 && text[i - 1] == ']' && text[i - 2] == ']') {
            replacement = "&gt;";
        }
        if (replacement == nullptr) continue;
        // Bytes from run up to i are copied in one append, so texts with nothing to escape cost a
        // single copy at the end.
        out.append(text.substr(run, i - run)).append(replacement);
        run = i + 1;
    }
    out.append(text.substr(run));
}

void append_escaped_cdata(std::string& out, std::string_view text) {
    out.append("<![CDATA[");
    // Each "]]>" is split across two sections. For example, "a]]>b" becomes
    // "<![CDATA[a]]]]><![CDATA[>b]]>", and the reader joins the sections back into the original
    // text.
    for (std::size_t end; (end = find_cdata_end(text)) != std::string_view::npos; text.remove_prefix(end + 3))
        out.append(text.substr(0, end)).append("]]]]><![CDATA[>");
    out.append(text).append("]]>");
}

namespace {

int blanks_of(const Operation& op, Line line, int block, int usual) {
    // The first override whose line and block match wins; without one, the caller's default
    // applies.
    for (const Indent& indent : op.indents)
        if (indent.line == line && indent.block == block) return indent.blanks;
    return usual;
}

void add_line(std::string& doc, int blanks, std::string_view text) {
    doc.append(static_cast<std::size_t>(blanks), ' ').append(text).push_back('\n');
}

}  // namespace

std::string build_document(const Operation& op, std::string_view identifier, std::span<const Arg> args,
                           bool masked) {
    // Each host text is measured once: sale texts run to megabytes.
    std::string_view texts[kMaxParams];
    std::size_t text_bytes = 0;
    // texts is indexed by parameter and arg by argument, so texts[k] is set only for parameters
    // that take one.
    for (int k = 0, arg = 0; k < op.params.count; ++k)
        if (takes_argument(op.params[k])) text_bytes += (texts[k] = args[arg++].text()).size();
    std::string doc;
    // The reserve is an estimate: about 512 bytes for the frame, 120 per block, and an eighth of
    // the text bytes for escapes.
    doc.reserve(512 + 120 * op.params.count + text_bytes + text_bytes / 8);

    add_line(doc, 0, "<?xml version=\"1.0\" encoding=\"utf-8\" ?>");
    add_line(doc, 0, "<Integrador>");
    add_line(doc, 2, "<Identificador>");
    doc.append(4, ' ').append("<Valor>").append(identifier).append("</Valor>\n");
    add_line(doc, 2, "</Identificador>");
    add_line(doc, 2, "<Componente Nome=\"MF-e\">");
    doc.append(4, ' ').append("<Metodo Nome=\"").append(op.method).append("\">\n");
    add_line(doc, blanks_of(op, Line::ParamsOpen, 0, 6), "<Parametros>");
    int arg = 0;
    for (int k = 0; k < op.params.count; ++k) {
        const Param& p = op.params[k];
        // Blocks count from 1; block 0 names lines outside any parameter block.
        const int block = k + 1;
        add_line(doc, 8, "<Parametro>");
        doc.append(static_cast<std::size_t>(blanks_of(op, Line::BlockName, block, 10)), ' ')
            .append("<Nome>")
            .append(p.name)
            .append("</Nome>\n");
        // The comment line is written as stored, without escaping.
        add_line(doc, blanks_of(op, Line::BlockComment, block, 10), p.comment);
        doc.append(static_cast<std::size_t>(blanks_of(op, Line::BlockValue, block, 10)), ' ').append("<Valor>");
        switch (p.form) {
            case Form::Int:
            case Form::Six:
                doc.append(decimal(args[arg++].number()));
                break;
            case Form::Text:
                append_escaped_text(doc, texts[k]);
                ++arg;
                break;
            case Form::Cdata:
                append_escaped_cdata(doc, texts[k]);
                ++arg;
                break;
            case Form::Code:
                if (masked)
                    doc.append(CODE_MASK);
                else
                    append_escaped_text(doc, texts[k]);
                ++arg;
                break;
            case Form::Const:
                // A constant takes no argument, so arg does not advance.
                doc.append(p.constant);
                break;
        }
        doc.append("</Valor>\n");
        add_line(doc, 8, "</Parametro>");
    }
    add_line(doc, 6, "</Parametros>");
    add_line(doc, 4, "</Metodo>");
    add_line(doc, blanks_of(op, Line::ComponentClose, 0, 2), "</Componente>");
    add_line(doc, 0, "</Integrador>");
    return doc;
}

}  // namespace velmo
