/*
 * Binds attribute ids to typed accessor pointers and answers lookups by id. The Register functions
 * fix the accessor signatures at compile time, and MakeRow stores the pointers as variants beside
 * the matching type tag and type name. The registry's constructor copies the rows into an ordered
 * map, and Find then hands out pointers into that map, which stay valid for as long as the
 * registry lives.
 */
#include "attributes/attribute_registry.hpp"

#include <utility>

namespace attributes {
namespace {

AttributeInfo MakeRow(ViAttr id, std::string name, AttributeValueType type, AnyGetter getter, AnySetter setter) {
    return AttributeInfo{id, std::move(name), TypeName(type), type, getter, setter};
}

}  // namespace

bool AttributeInfo::HasGetter() const {
    // The variant holds a pointer type even when the accessor is absent, so presence is judged by
    // the pointer's value. A read-only Int32 row still holds an Int32Setter, but a null one.
    return std::visit([](auto f) { return f != nullptr; }, getter);
}

bool AttributeInfo::HasSetter() const {
    return std::visit([](auto f) { return f != nullptr; }, setter);
}

const char* TypeName(AttributeValueType type) {
    switch (type) {
        case AttributeValueType::ViBoolean:
            return "ViBoolean";
        case AttributeValueType::ViInt32:
            return "ViInt32";
        case AttributeValueType::ViReal64:
            return "ViReal64";
        case AttributeValueType::ViString:
            return "ViString";
    }
    // Reached only by a value outside the four enumerators, such as one produced by a cast.
    return "";
}

AttributeInfo RegisterBoolean(ViAttr id, std::string name, BooleanGetter getter, BooleanSetter setter) {
    // The typed parameters matter: a nullptr setter has already become a BooleanSetter here, so
    // the variant knows which alternative to take. A bare nullptr would fit all four.
    return MakeRow(id, std::move(name), AttributeValueType::ViBoolean, getter, setter);
}

AttributeInfo RegisterInt32(ViAttr id, std::string name, Int32Getter getter, Int32Setter setter) {
    return MakeRow(id, std::move(name), AttributeValueType::ViInt32, getter, setter);
}

AttributeInfo RegisterReal64(ViAttr id, std::string name, Real64Getter getter, Real64Setter setter) {
    return MakeRow(id, std::move(name), AttributeValueType::ViReal64, getter, setter);
}

AttributeInfo RegisterString(ViAttr id, std::string name, StringGetter getter, StringSetter setter) {
    return MakeRow(id, std::move(name), AttributeValueType::ViString, getter, setter);
}

AttributeRegistry::AttributeRegistry(std::initializer_list<AttributeInfo> rows) {
    for (const AttributeInfo& row : rows) rows_.emplace(row.id, row);  // keeps an id's first row
}

const AttributeInfo* AttributeRegistry::Find(ViAttr id) const {
    const auto it = rows_.find(id);
    return it == rows_.end() ? nullptr : &it->second;
}

std::vector<ViAttr> AttributeRegistry::Ids() const {
    std::vector<ViAttr> ids;
    ids.reserve(rows_.size());
    for (const auto& row : rows_) ids.push_back(row.first);
    return ids;
}

}  // namespace attributes
