// Small text helpers for parsing command-line values: whole-string, "C"-locale rules.
#pragma once

#include <string>

namespace zxcli {

std::string ToUpper(std::string text);
std::string ToLower(std::string text);
std::string Trim(const std::string& text);

// Each accepts only when the whole text is the value; out is untouched otherwise.
bool ParseInteger(const std::string& text, long long& out);  // decimal, or 0x hexadecimal
bool ParseReal(const std::string& text, double& out);
bool ParseBoolean(const std::string& text, bool& out);  // 1/0, true/false, on/off, yes/no

}  // namespace zxcli
