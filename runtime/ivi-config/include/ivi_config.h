/*
 * ivi_config.h - read access to the IVI Configuration Store.
 *
 * Every object of the store is reached through a handle: the store itself,
 * driver sessions, software modules, hardware assets, collections and their
 * items. Handles are plain numbers, checked on every call: a stale, disposed,
 * foreign or zero handle is IVICONFIG_ERROR_INVALID_HANDLE, never a crash. Each
 * handle is freed by IviConfig_DisposeHandle; IviConfig_Close frees the store
 * and every handle obtained from it.
 *
 * The pending error (code and description) is kept per calling thread, so
 * stores opened on different threads do not see each other's errors.
 */
#ifndef IVI_CONFIG_H
#define IVI_CONFIG_H

#include "vi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(IVI_CONFIG_BUILD)
#define IVI_CONFIG_API __attribute__((visibility("default")))
#else
#define IVI_CONFIG_API
#endif

typedef ViUInt32 IviConfigHandle;

/* Statuses. */
#define IVICONFIG_ERROR_INVALID_HANDLE VI_STATUS_FROM_U32(0xBFFA1201u)
#define IVICONFIG_ERROR_DESERIALIZE_FAILED VI_STATUS_FROM_U32(0xBFFA1202u)
#define IVICONFIG_ERROR_SESSION_NOT_FOUND VI_STATUS_FROM_U32(0xBFFA1203u)
#define IVICONFIG_ERROR_NOT_FOUND VI_STATUS_FROM_U32(0xBFFA1204u)
#define IVICONFIG_ERROR_INDEX_OUT_OF_RANGE VI_STATUS_FROM_U32(0xBFFA1205u)
#define IVICONFIG_ERROR_INVALID_PROPERTY VI_STATUS_FROM_U32(0xBFFA1206u)
#define IVICONFIG_ERROR_DATA_COMPONENT_NOT_FOUND VI_STATUS_FROM_U32(0xBFFA1207u)
#define IVICONFIG_ERROR_TYPE_MISMATCH VI_STATUS_FROM_U32(0xBFFA1208u)
#define IVICONFIG_ERROR_NULL_POINTER VI_STATUS_FROM_U32(0xBFFA1209u)
#define IVICONFIG_ERROR_NOT_LOADED VI_STATUS_FROM_U32(0xBFFA120Au)
#define IVICONFIG_ERROR_OUT_OF_MEMORY VI_STATUS_FROM_U32(0xBFFA120Bu)
#define IVICONFIG_ERROR_INVALID_ARGUMENT VI_STATUS_FROM_U32(0xBFFA120Cu) /* e.g. a negative buffer size */
#define IVICONFIG_ERROR_UNEXPECTED VI_STATUS_FROM_U32(0xBFFA120Du)       /* an internal fault, never expected */

/* Property identifiers. */
#define IVICONFIG_VAL_CONFIG_STORE_MASTER_LOCATION 3
#define IVICONFIG_VAL_CONFIG_STORE_ACTUAL_LOCATION 4 /* the location last loaded; empty before */
#define IVICONFIG_VAL_CONFIG_STORE_PROCESS_DEFAULT_LOCATION 5
#define IVICONFIG_VAL_NAME 1 /* every named object */
#define IVICONFIG_VAL_DESCRIPTION 2
#define IVICONFIG_VAL_DRIVER_SESSION_CACHE 4
#define IVICONFIG_VAL_DRIVER_SESSION_INTERCHANGE_CHECK 5
#define IVICONFIG_VAL_DRIVER_SESSION_QUERY_INSTR_STATUS 6
#define IVICONFIG_VAL_DRIVER_SESSION_RANGE_CHECK 7
#define IVICONFIG_VAL_DRIVER_SESSION_RECORD_COERCIONS 8
#define IVICONFIG_VAL_DRIVER_SESSION_SIMULATE 9
#define IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP 10
#define IVICONFIG_VAL_HARDWARE_ASSET_IO_RESOURCE_DESCRIPTOR 3
#define IVICONFIG_VAL_DATA_COMPONENT_NAME 1
#define IVICONFIG_VAL_DATA_COMPONENT_TYPE 7
#define IVICONFIG_VAL_DATA_COMPONENT_VALUE 9
#define IVICONFIG_VAL_VIRTUAL_NAME_NAME 1
#define IVICONFIG_VAL_VIRTUAL_NAME_MAP_TO 2
#define IVICONFIG_VAL_VIRTUAL_RANGE_MIN 2
#define IVICONFIG_VAL_VIRTUAL_RANGE_MAX 3
#define IVICONFIG_VAL_VIRTUAL_RANGE_STARTING_PHYSICAL_INDEX 4
#define IVICONFIG_VAL_PHYSICAL_NAME_NAME 1
#define IVICONFIG_VAL_PHYSICAL_NAME_RC_NAME 2

/* The store. */
IVI_CONFIG_API ViStatus IviConfig_Initialize(IviConfigHandle* store);
IVI_CONFIG_API ViStatus IviConfig_Close(IviConfigHandle store);
IVI_CONFIG_API ViStatus IviConfig_Deserialize(IviConfigHandle store, ViConstString location);
IVI_CONFIG_API ViStatus IviConfig_GetConfigStorePropertyViString(IviConfigHandle store, ViInt32 propertyId,
                                                                 ViInt32 bufferSize, ViChar value[]);
IVI_CONFIG_API ViStatus IviConfig_DisposeHandle(IviConfigHandle handle);

/* String reads (every ...PropertyViString) copy the value with truncation to bufferSize - 1
 * characters, NUL-terminated. A value that fits returns VI_SUCCESS; a value that does not fit
 * returns, as a positive warning, the buffer size it needs (length + 1), which is also what
 * bufferSize 0 returns without writing. A negative bufferSize is IVICONFIG_ERROR_INVALID_ARGUMENT.
 * Names are compared without regard to the case of ASCII letters. */

/* Errors: the calling thread's pending error. GetError copies its description
 * (cut to bufferSize - 1) and returns its code (VI_SUCCESS when none). */
IVI_CONFIG_API ViStatus IviConfig_GetError(ViInt32 bufferSize, ViChar description[]);
IVI_CONFIG_API ViStatus IviConfig_ClearError(void);

/* Driver sessions: by logical name first, then by session name. */
IVI_CONFIG_API ViStatus IviConfig_GetDriverSession(IviConfigHandle store, ViConstString name, IviConfigHandle* session);
IVI_CONFIG_API ViStatus IviConfig_GetDriverSessionPropertyViBoolean(IviConfigHandle session, ViInt32 propertyId,
                                                                    ViBoolean* value);
IVI_CONFIG_API ViStatus IviConfig_GetDriverSessionPropertyViString(IviConfigHandle session, ViInt32 propertyId,
                                                                   ViInt32 bufferSize, ViChar value[]);
IVI_CONFIG_API ViStatus IviConfig_GetSessionSoftwareModuleReference(IviConfigHandle session, IviConfigHandle* module);
IVI_CONFIG_API ViStatus IviConfig_GetSessionHardwareAssetReference(IviConfigHandle session, IviConfigHandle* asset);
IVI_CONFIG_API ViStatus IviConfig_GetHardwareAssetPropertyViString(IviConfigHandle asset, ViInt32 propertyId,
                                                                   ViInt32 bufferSize, ViChar value[]);

/* Software modules. */
IVI_CONFIG_API ViStatus IviConfig_GetConfigStoreSoftwareModuleCollection(IviConfigHandle store,
                                                                         IviConfigHandle* collection);
IVI_CONFIG_API ViStatus IviConfig_GetSoftwareModuleItemByName(IviConfigHandle collection, ViConstString name,
                                                              IviConfigHandle* module);

/* Data components of a driver session or software module. */
IVI_CONFIG_API ViStatus IviConfig_GetConfigComponentDataComponentCollection(IviConfigHandle component,
                                                                            IviConfigHandle* collection);
IVI_CONFIG_API ViStatus IviConfig_GetDataComponentItemByName(IviConfigHandle collection, ViConstString name,
                                                             IviConfigHandle* item);
IVI_CONFIG_API ViStatus IviConfig_GetStructureDataComponentCollection(IviConfigHandle structure,
                                                                      IviConfigHandle* collection);
IVI_CONFIG_API ViStatus IviConfig_GetDataComponentCount(IviConfigHandle collection, ViInt32* count);
IVI_CONFIG_API ViStatus IviConfig_GetDataComponentItemByIndex(IviConfigHandle collection, ViInt32 index,
                                                              IviConfigHandle* item);
IVI_CONFIG_API ViStatus IviConfig_GetDataComponentPropertyViString(IviConfigHandle item, ViInt32 propertyId,
                                                                   ViInt32 bufferSize, ViChar value[]);
IVI_CONFIG_API ViStatus IviConfig_GetDataComponentPropertyViInt32(IviConfigHandle item, ViInt32 propertyId,
                                                                  ViInt32* value);
IVI_CONFIG_API ViStatus IviConfig_GetDataComponentPropertyViReal64(IviConfigHandle item, ViInt32 propertyId,
                                                                   ViReal64* value);
IVI_CONFIG_API ViStatus IviConfig_GetDataComponentPropertyViBoolean(IviConfigHandle item, ViInt32 propertyId,
                                                                    ViBoolean* value);

/* Virtual names of a driver session, and their ranges. */
IVI_CONFIG_API ViStatus IviConfig_GetSessionVirtualNameCollection(IviConfigHandle session, IviConfigHandle* collection);
IVI_CONFIG_API ViStatus IviConfig_GetVirtualNameCount(IviConfigHandle collection, ViInt32* count);
IVI_CONFIG_API ViStatus IviConfig_GetVirtualNameItemByIndex(IviConfigHandle collection, ViInt32 index,
                                                            IviConfigHandle* item);
IVI_CONFIG_API ViStatus IviConfig_GetVirtualNamePropertyViString(IviConfigHandle item, ViInt32 propertyId,
                                                                 ViInt32 bufferSize, ViChar value[]);
IVI_CONFIG_API ViStatus IviConfig_GetVirtualNameVirtualRangeCollection(IviConfigHandle virtualName,
                                                                       IviConfigHandle* collection);
IVI_CONFIG_API ViStatus IviConfig_GetVirtualRangeCount(IviConfigHandle collection, ViInt32* count);
IVI_CONFIG_API ViStatus IviConfig_GetVirtualRangeItemByIndex(IviConfigHandle collection, ViInt32 index,
                                                             IviConfigHandle* item);
IVI_CONFIG_API ViStatus IviConfig_GetVirtualRangePropertyViInt32(IviConfigHandle item, ViInt32 propertyId,
                                                                 ViInt32* value);

/* Physical names of a software module. */
IVI_CONFIG_API ViStatus IviConfig_GetSoftwareModulePhysicalNameCollection(IviConfigHandle module,
                                                                          IviConfigHandle* collection);
IVI_CONFIG_API ViStatus IviConfig_GetPhysicalNameCount(IviConfigHandle collection, ViInt32* count);
IVI_CONFIG_API ViStatus IviConfig_GetPhysicalNameItemByIndex(IviConfigHandle collection, ViInt32 index,
                                                             IviConfigHandle* item);
IVI_CONFIG_API ViStatus IviConfig_GetPhysicalNamePropertyViString(IviConfigHandle item, ViInt32 propertyId,
                                                                  ViInt32 bufferSize, ViChar value[]);

#ifdef __cplusplus
}
#endif

#endif /* IVI_CONFIG_H */
