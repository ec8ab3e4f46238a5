/*
 * Typed entry points that read or write a driver attribute by its number. Each looks the number up
 * in the attribute registry, checks that the row has the entry point's value type, takes the row's
 * getter or setter and calls it. The session handle is not checked here: it is used to record
 * errors and is passed on to the accessor. Strings have their own read path because of the buffer
 * size rules.
 */
#include "attributes/attribute_access.hpp"

#include <cstring>

#include "ZX4127.h"
#include "attributes/attribute_registry.hpp"
#include "nrt/error_recording.hpp"

namespace attributes {
namespace {

// What an entry point of one value type needs to know about itself.
template <AttributeValueType Type, typename Getter, typename Setter>
struct EntryKind {
    // kType is compared with the row at run time, and the two function types are then used to
    // fetch its accessors, so all three must describe the same value type.
    static constexpr AttributeValueType kType = Type;
    using GetterType = Getter;
    using SetterType = Setter;
};

using BooleanKind = EntryKind<AttributeValueType::ViBoolean, BooleanGetter, BooleanSetter>;
using Int32Kind = EntryKind<AttributeValueType::ViInt32, Int32Getter, Int32Setter>;
using Real64Kind = EntryKind<AttributeValueType::ViReal64, Real64Getter, Real64Setter>;
using StringKind = EntryKind<AttributeValueType::ViString, StringGetter, StringSetter>;

// Finds the row of `id` and checks its type; records and returns the failure otherwise.
ViStatus FindOfType(ViSession vi, ViAttr id, AttributeValueType type, const char* direction,
                    const AttributeInfo*& row) {
    // row is assigned even when the call fails: null for an unknown id, the mismatching row for a
    // wrong type. Callers use it only after success.
    row = DriverAttributes().Find(id);
    if (row == nullptr) return nrt::RecordSessionError(vi, IVI_ERROR_INVALID_ATTRIBUTE, {nrt::UnsignedDecimal(id)});
    if (row->valueType != type) {
        return nrt::RecordSessionError(vi, IVI_ERROR_TYPES_DO_NOT_MATCH,
                                       {direction, TypeName(type), row->name, row->typeName});
    }
    return VI_SUCCESS;
}

// The type check has to come first, since GetterAs is asked for the function type that belongs to
// Kind. A row of the right type without a getter is reported as not readable.
template <typename Kind>
ViStatus FindGetter(ViSession vi, ViAttr id, typename Kind::GetterType& getter) {
    const AttributeInfo* row = nullptr;
    const ViStatus status = FindOfType(vi, id, Kind::kType, "Get", row);
    // Only negative codes are errors in VISA; a plain non-zero test would also stop on warnings.
    if (status < VI_SUCCESS) return status;
    getter = row->GetterAs<typename Kind::GetterType>();
    if (getter == nullptr) return nrt::RecordSessionError(vi, IVI_ERROR_IVI_ATTR_NOT_READABLE, {row->name});
    return VI_SUCCESS;
}

template <typename Kind, typename Value>
ViStatus GetScalar(ViSession vi, ViConstString channelName, ViAttr id, Value* value, const char* entryPoint) {
    // The output pointer is checked before the id, so a null pointer wins over an unknown id.
    if (value == nullptr) return nrt::RecordNullPointer(vi, entryPoint, "AttributeValue");
    typename Kind::GetterType getter = nullptr;
    const ViStatus status = FindGetter<Kind>(vi, id, getter);
    if (status < VI_SUCCESS) return status;
    return getter(vi, channelName, value);
}

// Mirrors FindGetter and GetScalar in one step: unknown id, then wrong type, then missing setter,
// each recorded on the session before the setter can run.
template <typename Kind, typename Value>
ViStatus Set(ViSession vi, ViConstString channelName, ViAttr id, Value value) {
    const AttributeInfo* row = nullptr;
    const ViStatus status = FindOfType(vi, id, Kind::kType, "Set", row);
    if (status < VI_SUCCESS) return status;
    const auto setter = row->SetterAs<typename Kind::SetterType>();
    if (setter == nullptr) return nrt::RecordSessionError(vi, IVI_ERROR_IVI_ATTR_NOT_WRITABLE, {row->name});
    return setter(vi, channelName, value);  // passed unchanged: the setters decide what counts as true
}

}  // namespace

ViStatus GetBoolean(ViSession vi, ViConstString channelName, ViAttr id, ViBoolean* value) {
    return GetScalar<BooleanKind>(vi, channelName, id, value, "ZX4127_GetAttributeViBoolean");
}

ViStatus GetInt32(ViSession vi, ViConstString channelName, ViAttr id, ViInt32* value) {
    return GetScalar<Int32Kind>(vi, channelName, id, value, "ZX4127_GetAttributeViInt32");
}

ViStatus GetReal64(ViSession vi, ViConstString channelName, ViAttr id, ViReal64* value) {
    return GetScalar<Real64Kind>(vi, channelName, id, value, "ZX4127_GetAttributeViReal64");
}

// The id, type and readability are checked before the buffer arguments, so an unknown id fails
// even for a size query; GetScalar checks its pointer first instead. The result may be a status or
// a buffer size, so callers must not treat every value other than VI_SUCCESS as a failure.
ViStatus GetString(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 bufferSize, ViChar* value) {
    StringGetter getter = nullptr;
    ViStatus status = FindGetter<StringKind>(vi, id, getter);
    if (status < VI_SUCCESS) return status;

    // A size query: answered without the getter, so it needs no session at all.
    if (bufferSize == 0) return kStringBufferSize;
    // Reached only with a non-zero size, so a null pointer is accepted for a size query but
    // refused for a negative size too.
    if (value == nullptr) {
        return nrt::RecordSessionError(vi, IVI_ERROR_NULL_POINTER,
                                       {"GetAttributeViString", "AttributeValueBufferSize"});
    }
    // A negative size means the caller vouches for the buffer: the getter is told it has
    // kStringBufferSize bytes, so that much room must exist. Its status is returned directly,
    // without the fill check below.
    if (bufferSize < 0) return getter(vi, channelName, kStringBufferSize, value);

    status = getter(vi, channelName, bufferSize, value);
    if (status < VI_SUCCESS) return status;
    // A value that filled the buffer, cut or not, asks for the fixed size.
    const std::size_t length = strnlen(value, static_cast<std::size_t>(bufferSize));
    // With bufferSize 8, a 7-character text gives 7 + 1 == 8 and returns the fixed size, even if
    // nothing was cut, because the two cases look alike from here. A 6-character text returns the
    // getter's status. The size also replaces any warning the getter gave.
    if (length + 1 == static_cast<std::size_t>(bufferSize)) return kStringBufferSize;
    return status;
}

ViStatus SetBoolean(ViSession vi, ViConstString channelName, ViAttr id, ViBoolean value) {
    return Set<BooleanKind>(vi, channelName, id, value);
}

ViStatus SetInt32(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 value) {
    return Set<Int32Kind>(vi, channelName, id, value);
}

ViStatus SetReal64(ViSession vi, ViConstString channelName, ViAttr id, ViReal64 value) {
    return Set<Real64Kind>(vi, channelName, id, value);
}

ViStatus SetString(ViSession vi, ViConstString channelName, ViAttr id, ViConstString value) {
    return Set<StringKind>(vi, channelName, id, value);
}

}  // namespace attributes
