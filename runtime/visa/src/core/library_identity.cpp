/*
 * Answers the attributes whose values are fixed for the whole library from compile-time constants,
 * and refuses to change them. SetLibraryAttribute runs the read path to learn whether an attribute
 * belongs here, so the switch in LibraryAttribute is the one list both directions follow.
 */
#include "core/library_identity.hpp"

#include "vi_visa.h"

namespace zxvisa {

ViStatus LibraryAttribute(ViAttr attribute, AttrValue* value) {
    switch (attribute) {
        case VI_ATTR_RSRC_MANF_NAME:
            *value = AttrValue::Text(kManufacturerName);
            return VI_SUCCESS;
        case VI_ATTR_RSRC_MANF_ID:
            *value = AttrValue::U16(kManufacturerId);
            return VI_SUCCESS;
        case VI_ATTR_RSRC_IMPL_VERSION:
            *value = AttrValue::U32(kImplementationVersion);
            return VI_SUCCESS;
        case VI_ATTR_RSRC_SPEC_VERSION:
            *value = AttrValue::U32(kSpecificationVersion);
            return VI_SUCCESS;
        default:
            return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus SetLibraryAttribute(ViAttr attribute) {
    AttrValue ignored;
    return LibraryAttribute(attribute, &ignored) == VI_SUCCESS ? VI_ERROR_ATTR_READONLY : VI_ERROR_NSUP_ATTR;
}

}  // namespace zxvisa
