// Splits one SCPI program message (the text before its terminator) into program units.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zxsim {

struct Parameter {
    std::string text;  // unquoted: trimmed as sent; quoted: the contents, quotes removed
    bool quoted = false;
};

struct ProgramUnit {
    bool common = false;    // "*IDN?" and the other IEEE 488.2 common commands
    bool absolute = false;  // header began with ':' (no relative tree walk)
    bool query = false;
    std::vector<std::string> mnemonics;  // upper case, e.g. {"SYST", "ERR"}
    std::vector<Parameter> params;
    std::string header;   // header as written, for messages
    int syntaxError = 0;  // nonzero when the unit could not be parsed: the SCPI error number
};

// Units separated by ';' outside quotes. An empty message gives no units; a trailing ';'
// is tolerated; an empty unit in the middle is a syntax error.
std::vector<ProgramUnit> ParseProgramMessage(std::string_view message);

}  // namespace zxsim
