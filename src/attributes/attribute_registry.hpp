// The attribute table: every attribute id bound to its name, value type and accessors.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "vi_types.h"

namespace attributes {

enum class AttributeValueType { ViBoolean, ViInt32, ViReal64, ViString };

using BooleanGetter = ViStatus (*)(ViSession vi, ViConstString channelName, ViBoolean* value);
using BooleanSetter = ViStatus (*)(ViSession vi, ViConstString channelName, ViBoolean value);
using Int32Getter = ViStatus (*)(ViSession vi, ViConstString channelName, ViInt32* value);
using Int32Setter = ViStatus (*)(ViSession vi, ViConstString channelName, ViInt32 value);
using Real64Getter = ViStatus (*)(ViSession vi, ViConstString channelName, ViReal64* value);
using Real64Setter = ViStatus (*)(ViSession vi, ViConstString channelName, ViReal64 value);
using StringGetter = ViStatus (*)(ViSession vi, ViConstString channelName, ViInt32 bufferSize, ViChar value[]);
using StringSetter = ViStatus (*)(ViSession vi, ViConstString channelName, ViConstString value);

// Alternatives in the order of AttributeValueType; a null pointer means the accessor is absent.
using AnyGetter = std::variant<BooleanGetter, Int32Getter, Real64Getter, StringGetter>;
using AnySetter = std::variant<BooleanSetter, Int32Setter, Real64Setter, StringSetter>;

// One row. Built only by the Register* operations, so the type name, the value type and the
// accessors' signatures always agree.
struct AttributeInfo {
    ViAttr id;
    std::string name;
    std::string typeName;
    AttributeValueType valueType;
    AnyGetter getter;
    AnySetter setter;

    // The accessor of the requested signature, or null when absent or of another type.
    template <typename Getter>
    Getter GetterAs() const {
        const Getter* f = std::get_if<Getter>(&getter);
        return f ? *f : nullptr;
    }
    template <typename Setter>
    Setter SetterAs() const {
        const Setter* f = std::get_if<Setter>(&setter);
        return f ? *f : nullptr;
    }
    bool HasGetter() const;
    bool HasSetter() const;
};

// The type name the entry points and the rows spell out ("ViBoolean", ...).
const char* TypeName(AttributeValueType type);

AttributeInfo RegisterBoolean(ViAttr id, std::string name, BooleanGetter getter, BooleanSetter setter);
AttributeInfo RegisterInt32(ViAttr id, std::string name, Int32Getter getter, Int32Setter setter);
AttributeInfo RegisterReal64(ViAttr id, std::string name, Real64Getter getter, Real64Setter setter);
AttributeInfo RegisterString(ViAttr id, std::string name, StringGetter getter, StringSetter setter);

// An ordered map from id to row, filled once and read-only afterwards, so it is read without a
// lock. The first row of an id wins; later rows with the same id are dropped.
class AttributeRegistry {
public:
    explicit AttributeRegistry(std::initializer_list<AttributeInfo> rows);

    // The row whose id equals `id`, or null.
    const AttributeInfo* Find(ViAttr id) const;

    // For tests and diagnostics: the number of rows and their ids in the map's order.
    std::size_t Size() const { return rows_.size(); }
    std::vector<ViAttr> Ids() const;

private:
    std::map<ViAttr, AttributeInfo> rows_;
};

// The driver's 32 attributes. Built while the library loads, before any exported call.
const AttributeRegistry& DriverAttributes();

}  // namespace attributes
