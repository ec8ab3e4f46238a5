#include "common/value_names.hpp"

#include <climits>

#include "common/text_util.hpp"

namespace zxcli {

const std::vector<ValueName>& MeasurementFunctions() {
    static const std::vector<ValueName> names = {
        {"dcv", ZX4127_VAL_DC_VOLTS, "DC voltage"},
        {"acv", ZX4127_VAL_AC_VOLTS, "AC voltage"},
        {"dci", ZX4127_VAL_DC_CURRENT, "DC current"},
        {"aci", ZX4127_VAL_AC_CURRENT, "AC current"},
        {"res", ZX4127_VAL_2_WIRE_RES, "2-wire resistance"},
        {"fres", ZX4127_VAL_4_WIRE_RES, "4-wire resistance"},
        {"freq", ZX4127_VAL_FREQ, "frequency"},
        {"per", ZX4127_VAL_PERIOD, "period"},
        {"temp", ZX4127_VAL_TEMPERATURE, "temperature"},
        {"cont", ZX4127_VAL_CONTINUITY, "continuity"},
        {"diode", ZX4127_VAL_DIODE, "diode"},
        {"cap", ZX4127_VAL_CAPACITANCE, "capacitance"},
    };
    return names;
}

const std::vector<ValueName>& ValueNamesOf(ViAttr attribute) {
    static const std::vector<ValueName> sources = {
        {"immediate", ZX4127_VAL_IMMEDIATE, "immediate"},
        {"external", ZX4127_VAL_EXTERNAL, "external"},
        {"software", ZX4127_VAL_SOFTWARE_TRIG, "software"},
    };
    static const std::vector<ValueName> slopes = {
        {"positive", ZX4127_VAL_POSITIVE, "rising edge"},
        {"negative", ZX4127_VAL_NEGATIVE, "falling edge"},
    };
    static const std::vector<ValueName> none;
    switch (attribute) {
        case ZX4127_ATTR_FUNCTION:
            return MeasurementFunctions();
        case ZX4127_ATTR_TRIGGER_SOURCE:
            return sources;
        case ZX4127_ATTR_TRIGGER_SLOPE:
            return slopes;
        default:
            return none;
    }
}

bool ParseNamedValue(const std::vector<ValueName>& names, const std::string& text, ViInt32& out) {
    const std::string lower = ToLower(Trim(text));
    for (const ValueName& entry : names) {
        if (lower == entry.name) {
            out = entry.value;
            return true;
        }
    }
    long long number = 0;
    if (!ParseInteger(text, number) || number < INT_MIN || number > INT_MAX) return false;
    out = static_cast<ViInt32>(number);
    return true;
}

std::string ListNames(const std::vector<ValueName>& names) {
    std::string list;
    for (const ValueName& entry : names) {
        if (!list.empty()) list += ", ";
        list += entry.name;
    }
    return list;
}

}  // namespace zxcli
