// Parameter values: decimal numbers with MIN/MAX/DEF/AUTO, booleans, keyword choices, and
// the reply formats of numbers.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/scpi_parser.hpp"

namespace zxsim {

// Strict SCPI decimal: [+|-](digits[.digits]|.digits)[E[+|-]digits]. No suffixes.
bool ParseDecimal(std::string_view text, double& value);

struct NumericValue {
    enum Kind { kNumber, kMin, kMax, kDefault, kAuto } kind = kNumber;
    double number = 0.0;
};

// 0, or the SCPI error: -104 for a string, -102 for a malformed number, -224 for a word
// that is not MIN/MAX/DEF (or AUTO when allowed).
int ParseNumeric(const Parameter& parameter, bool allowAuto, NumericValue& out);

// Index of the keyword in `choices` ("IMMediate", "BUS"...) the parameter names, or the
// SCPI error as a negative number (-104 for a string, -224 for anything else).
int ParseChoice(const Parameter& parameter, std::initializer_list<std::string_view> choices);

// ON/OFF/1/0 (any non-zero number counts as ON); 0 or the SCPI error.
int ParseBoolean(const Parameter& parameter, bool& out);

// "%+.8E": "+1.23456789E+00", the format of readings and of real-valued replies.
std::string FormatReal(double value);

// "-12", the format of integer replies.
std::string FormatInteger(long value);

// The text between double quotes, as string replies are sent.
std::string Quoted(const std::string& text);

}  // namespace zxsim
