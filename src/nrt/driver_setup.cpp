// DriverSetup text and the configurable initial settings.
#include "ZX4127.h"
#include "nrt/driver_session.hpp"
#include "nrt/option_patterns.hpp"
#include "nrt/text.hpp"

namespace nrt {
namespace {

// Uses find rather than the index operator, which would insert a missing key and cannot be called
// on a const table.
template <typename Table, typename Value>
bool FindIn(const Table& table, const std::string& key, Value& value) {
    const auto it = table.find(key);
    if (it == table.end()) return false;
    value = it->second;
    return true;
}

}  // namespace

// Keeps the raw text and splits it into key and value pairs. Each call replaces the earlier text
// and pairs instead of merging with them, but a model set by an earlier text stays until something
// names another.
ViStatus DriverSession::ParseDriverSetup(const std::string& text) {
    driverSetupTable.clear();
    driverSetup = text;
    PatternMatch match;
    // Each search starts where the last match ended, and the loop stops when no further entry is
    // found. A text without entries gives an empty table and success.
    for (std::size_t from = 0; NextDriverSetupEntry(text, from, match); from = match.end) {
        const std::string key(match.first);
        const std::string value(match.second);
        const ViStatus status = ApplyDriverSetupOption(key, value);
        if (status < VI_SUCCESS) return status;
        // A repeated key is an error rather than an override: with Model given twice, the second
        // entry ends the parse and the table keeps the first.
        if (driverSetupTable.count(key) != 0)
            return RecordErrorWithDetail(IVI_ERROR_CANNOT_RECOVER, "DriverSetup option '%s' appears more than once.",
                                         {key});
        driverSetupTable[key] = value;
    }
    return VI_SUCCESS;
}

// Only Model takes effect here, in any letter case. Other keys are accepted without an error and
// can be read later through FindDriverSetupOption.
ViStatus DriverSession::ApplyDriverSetupOption(const std::string& key, const std::string& value) {
    if (AsciiEqualIgnoreCase(key, "Model")) instrumentModel = value;
    return VI_SUCCESS;
}

// Looks among the string settings only, so a "model" declared as an integer has no effect. Without
// the entry the model keeps its earlier value.
ViStatus DriverSession::ApplyInitialModel() {
    std::string model;
    if (FindInitialString("model", model)) instrumentModel = model;
    return VI_SUCCESS;
}

bool DriverSession::FindDriverSetupOption(const std::string& key, std::string& value) const {
    return FindIn(driverSetupTable, key, value);
}
bool DriverSession::FindInitialBoolean(const std::string& name, bool& value) const {
    return FindIn(initialBooleans, name, value);
}
bool DriverSession::FindInitialInteger(const std::string& name, ViInt32& value) const {
    return FindIn(initialIntegers, name, value);
}
bool DriverSession::FindInitialReal(const std::string& name, ViReal64& value) const {
    return FindIn(initialReals, name, value);
}
bool DriverSession::FindInitialString(const std::string& name, std::string& value) const {
    return FindIn(initialStrings, name, value);
}

}  // namespace nrt
