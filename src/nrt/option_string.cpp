// The option string: the six inherent options, and the split at its DriverSetup part.
#include "ZX4127.h"
#include "nrt/driver_session.hpp"
#include "nrt/option_patterns.hpp"
#include "nrt/text.hpp"

namespace nrt {

ViStatus DriverSession::ParseOptionString(const std::string& text) {
    std::string_view inherent = text;
    if (const auto part = FindDriverSetupPart(text)) {
        const ViStatus status = ParseDriverSetup(std::string(part->value));
        if (status < VI_SUCCESS) return status;
        // The match starts at the blanks before the keyword, so the comma before it stays.
        inherent = inherent.substr(0, part->begin);
    }
    return ParseInherentOptions(std::string(inherent));
}

ViStatus DriverSession::ParseInherentOptions(const std::string& text) {
    const std::string lowered = AsciiLowerCopy(text);
    ViStatus last = VI_SUCCESS;
    PatternMatch match;
    for (std::size_t from = 0; NextInherentOption(lowered, from, match); from = match.end) {
        const std::string name(match.first);
        const std::string value(match.second);

        bool* flag = nullptr;
        if (name == "cache")
            flag = &current.cache;
        else if (name == "interchangecheck")
            flag = &current.interchangeCheck;
        else if (name == "queryinstrstatus")
            flag = &current.queryInstrStatus;
        else if (name == "rangecheck")
            flag = &current.rangeCheck;
        else if (name == "recordcoercions")
            flag = &current.recordCoercions;
        else if (name == "simulate")
            flag = &current.simulate;

        last =
            flag != nullptr ? ParseBooleanOption(name, value, *flag) : RecordError(IVI_ERROR_BAD_OPTION_NAME, {name});

        // A repeated option has been applied above; it is reported now.
        if (inherentOptionTable.count(name) != 0)
            return RecordErrorWithDetail(IVI_ERROR_CANNOT_RECOVER, "Inherent option '%s' appears more than once.",
                                         {name});
        inherentOptionTable[name] = value;
        if (last < VI_SUCCESS) return last;
    }
    return last;
}

ViStatus DriverSession::ParseBooleanOption(const std::string& /*name*/, const std::string& value, bool& flag) {
    if (value == "true" || value == "vi_true" || value == "1") {
        flag = true;
        return VI_SUCCESS;
    }
    if (value == "false" || value == "vi_false" || value == "0") {
        flag = false;
        return VI_SUCCESS;
    }
    return RecordError(IVI_ERROR_BAD_OPTION_VALUE, {value});
}

}  // namespace nrt
