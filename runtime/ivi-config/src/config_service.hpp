// The operations behind the exported functions. Pointers are validated by the callers (the
// exported shells); these resolve handles, read the immutable store and register new handles.
#pragma once

#include "ivi_config.h"

namespace ivicfg::ops {

// The exported shell sets store to 0 before this runs, so a failure that writes nothing leaves the
// caller with the null handle. The other handle out parameters below arrive the same way.
ViStatus Initialize(IviConfigHandle& store);
ViStatus Close(IviConfigHandle store);
ViStatus Deserialize(IviConfigHandle store, const char* location);
// The shell hands bufferSize and value through exactly as the C caller gave them, so a null value
// and a zero or negative size both arrive here. The other string getters and GetError are reached
// the same way.
ViStatus GetStoreString(IviConfigHandle store, ViInt32 propertyId, ViInt32 bufferSize, ViChar* value);
ViStatus DisposeHandle(IviConfigHandle handle);
ViStatus GetError(ViInt32 bufferSize, ViChar* description);

ViStatus GetDriverSession(IviConfigHandle store, const char* name, IviConfigHandle& session);
// The reference is the caller's own variable and is not reset beforehand, so it keeps its old
// contents unless this writes it.
ViStatus GetSessionBoolean(IviConfigHandle session, ViInt32 propertyId, ViBoolean& value);
ViStatus GetSessionString(IviConfigHandle session, ViInt32 propertyId, ViInt32 bufferSize, ViChar* value);
ViStatus GetSessionModule(IviConfigHandle session, IviConfigHandle& module);
ViStatus GetSessionAsset(IviConfigHandle session, IviConfigHandle& asset);
ViStatus GetAssetString(IviConfigHandle asset, ViInt32 propertyId, ViInt32 bufferSize, ViChar* value);

ViStatus GetModuleCollection(IviConfigHandle store, IviConfigHandle& collection);
// ModuleCollectionRef carries no item pointer, unlike the other collection kinds, so the modules
// have to be reached through the store content kept in the collection's handle entry.
ViStatus GetModuleByName(IviConfigHandle collection, const char* name, IviConfigHandle& module);

ViStatus GetComponentDataComponents(IviConfigHandle component, IviConfigHandle& collection);
// The result is the same kind of collection that GetComponentDataComponents gives, so nested
// members are walked with the same by-name, count and index calls.
ViStatus GetStructureMembers(IviConfigHandle structure, IviConfigHandle& collection);
ViStatus GetDataComponentByName(IviConfigHandle collection, const char* name, IviConfigHandle& item);
ViStatus GetDataComponentCount(IviConfigHandle collection, ViInt32& count);
ViStatus GetDataComponentByIndex(IviConfigHandle collection, ViInt32 index, IviConfigHandle& item);
ViStatus GetDataComponentString(IviConfigHandle item, ViInt32 propertyId, ViInt32 bufferSize, ViChar* value);
ViStatus GetDataComponentInt32(IviConfigHandle item, ViInt32 propertyId, ViInt32& value);
ViStatus GetDataComponentReal64(IviConfigHandle item, ViInt32 propertyId, ViReal64& value);
ViStatus GetDataComponentBoolean(IviConfigHandle item, ViInt32 propertyId, ViBoolean& value);

ViStatus GetVirtualNames(IviConfigHandle session, IviConfigHandle& collection);
ViStatus GetVirtualNameCount(IviConfigHandle collection, ViInt32& count);
ViStatus GetVirtualNameByIndex(IviConfigHandle collection, ViInt32 index, IviConfigHandle& item);
ViStatus GetVirtualNameString(IviConfigHandle item, ViInt32 propertyId, ViInt32 bufferSize, ViChar* value);
ViStatus GetVirtualRanges(IviConfigHandle virtualName, IviConfigHandle& collection);
ViStatus GetVirtualRangeCount(IviConfigHandle collection, ViInt32& count);
// The index comes unchecked from the C caller, so negative and too large values arrive here.
ViStatus GetVirtualRangeByIndex(IviConfigHandle collection, ViInt32 index, IviConfigHandle& item);
ViStatus GetVirtualRangeInt32(IviConfigHandle item, ViInt32 propertyId, ViInt32& value);

ViStatus GetPhysicalNames(IviConfigHandle module, IviConfigHandle& collection);
ViStatus GetPhysicalNameCount(IviConfigHandle collection, ViInt32& count);
ViStatus GetPhysicalNameByIndex(IviConfigHandle collection, ViInt32 index, IviConfigHandle& item);
ViStatus GetPhysicalNameString(IviConfigHandle item, ViInt32 propertyId, ViInt32 bufferSize, ViChar* value);

}  // namespace ivicfg::ops
