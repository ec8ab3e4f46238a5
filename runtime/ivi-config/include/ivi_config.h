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

/* Common to every function below: a failure records the calling thread's pending error
 * (its code and a description; read with IviConfig_GetError), a success leaves it as it was.
 * A handle argument that is zero, stale, disposed, of a closed store or of another kind is
 * IVICONFIG_ERROR_INVALID_HANDLE. Any call may also return IVICONFIG_ERROR_OUT_OF_MEMORY or
 * IVICONFIG_ERROR_UNEXPECTED (an internal fault). An out handle (IviConfigHandle*) holds a new
 * handle only on VI_SUCCESS and 0 otherwise (a null name, checked first, leaves it untouched);
 * a null one is IVICONFIG_ERROR_NULL_POINTER. Names are compared without regard to the case of ASCII letters.
 *
 * String reads (every ...PropertyViString) copy the value with truncation to bufferSize - 1
 * characters, NUL-terminated. A value that fits returns VI_SUCCESS; a value that does not fit
 * returns, as a positive warning, the buffer size it needs (length + 1), which is also what
 * bufferSize 0 returns without writing (value may then be null). A negative bufferSize is
 * IVICONFIG_ERROR_INVALID_ARGUMENT, a null value with a positive bufferSize
 * IVICONFIG_ERROR_NULL_POINTER. A propertyId the object does not have is
 * IVICONFIG_ERROR_INVALID_PROPERTY; one it has with another type IVICONFIG_ERROR_TYPE_MISMATCH.
 * Reads of ViBoolean, ViInt32 and ViReal64 properties follow the same property rules; a null
 * value is IVICONFIG_ERROR_NULL_POINTER. */

/* ---- The store ---- */

/* Creates an empty store (nothing loaded yet) into *store. IVICONFIG_ERROR_NULL_POINTER for a
 * null store; IVICONFIG_ERROR_OUT_OF_MEMORY when no handle number is left. */
IVI_CONFIG_API ViStatus IviConfig_Initialize(IviConfigHandle* store);
/* Closes the store and disposes of every handle obtained from it. IVICONFIG_ERROR_INVALID_HANDLE
 * for anything but a live store handle (also when another call closed it meanwhile). */
IVI_CONFIG_API ViStatus IviConfig_Close(IviConfigHandle store);
/* Loads the store file at location (a path) into the store, replacing what it held; handles
 * obtained before keep reading the content they were obtained from. IVICONFIG_ERROR_NULL_POINTER
 * for a null location; IVICONFIG_ERROR_DESERIALIZE_FAILED for an empty location, a file that
 * cannot be read or one that is not a valid store (the description says where and why);
 * IVICONFIG_ERROR_INVALID_HANDLE when the store was closed while it loaded. */
IVI_CONFIG_API ViStatus IviConfig_Deserialize(IviConfigHandle store, ViConstString location);
/* Reads a string property of the store: IVICONFIG_VAL_CONFIG_STORE_MASTER_LOCATION (the file
 * installed beside this library), ..._ACTUAL_LOCATION (the location last loaded; empty before)
 * or ..._PROCESS_DEFAULT_LOCATION (the IVI_CONFIG_STORE environment variable; empty when
 * unset). Works before IviConfig_Deserialize. String-read rules above. */
IVI_CONFIG_API ViStatus IviConfig_GetConfigStorePropertyViString(IviConfigHandle store, ViInt32 propertyId,
                                                                 ViInt32 bufferSize, ViChar value[]);
/* Frees one handle of any kind; a store handle is closed as IviConfig_Close does.
 * IVICONFIG_ERROR_INVALID_HANDLE for a zero or no longer live handle. */
IVI_CONFIG_API ViStatus IviConfig_DisposeHandle(IviConfigHandle handle);

/* ---- Errors: the calling thread's pending error ---- */

/* Copies the pending error's description (cut to bufferSize - 1 characters, NUL-terminated)
 * and returns its code, VI_SUCCESS when none. Nothing is written for bufferSize <= 0 or a null
 * description; the pending error stays until IviConfig_ClearError or the next failure. */
IVI_CONFIG_API ViStatus IviConfig_GetError(ViInt32 bufferSize, ViChar description[]);
/* Clears the calling thread's pending error. Always VI_SUCCESS. */
IVI_CONFIG_API ViStatus IviConfig_ClearError(void);

/* ---- Driver sessions ---- */

/* Finds the driver session of name in a loaded store into *session: by logical name first,
 * then by session name. IVICONFIG_ERROR_NULL_POINTER for a null name or session;
 * IVICONFIG_ERROR_NOT_LOADED before IviConfig_Deserialize; IVICONFIG_ERROR_SESSION_NOT_FOUND
 * when neither names it. */
IVI_CONFIG_API ViStatus IviConfig_GetDriverSession(IviConfigHandle store, ViConstString name, IviConfigHandle* session);
/* Reads one of the session's flags (IVICONFIG_VAL_DRIVER_SESSION_CACHE, ..._INTERCHANGE_CHECK,
 * ..._QUERY_INSTR_STATUS, ..._RANGE_CHECK, ..._RECORD_COERCIONS, ..._SIMULATE) into *value as
 * VI_TRUE or VI_FALSE. Property rules above. */
IVI_CONFIG_API ViStatus IviConfig_GetDriverSessionPropertyViBoolean(IviConfigHandle session, ViInt32 propertyId,
                                                                    ViBoolean* value);
/* Reads IVICONFIG_VAL_NAME, IVICONFIG_VAL_DESCRIPTION or
 * IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP of the session. String-read rules above. */
IVI_CONFIG_API ViStatus IviConfig_GetDriverSessionPropertyViString(IviConfigHandle session, ViInt32 propertyId,
                                                                   ViInt32 bufferSize, ViChar value[]);
/* The software module the session refers to into *module; VI_SUCCESS with *module 0 when it
 * names none. IVICONFIG_ERROR_NULL_POINTER for a null module. */
IVI_CONFIG_API ViStatus IviConfig_GetSessionSoftwareModuleReference(IviConfigHandle session, IviConfigHandle* module);
/* The hardware asset the session refers to into *asset; VI_SUCCESS with *asset 0 when it names
 * none. IVICONFIG_ERROR_NULL_POINTER for a null asset. */
IVI_CONFIG_API ViStatus IviConfig_GetSessionHardwareAssetReference(IviConfigHandle session, IviConfigHandle* asset);
/* Reads IVICONFIG_VAL_NAME, IVICONFIG_VAL_DESCRIPTION or
 * IVICONFIG_VAL_HARDWARE_ASSET_IO_RESOURCE_DESCRIPTOR of the asset. String-read rules above. */
IVI_CONFIG_API ViStatus IviConfig_GetHardwareAssetPropertyViString(IviConfigHandle asset, ViInt32 propertyId,
                                                                   ViInt32 bufferSize, ViChar value[]);

/* ---- Software modules ---- */

/* The software modules of a loaded store into *collection. IVICONFIG_ERROR_NULL_POINTER for a
 * null collection; IVICONFIG_ERROR_NOT_LOADED before IviConfig_Deserialize. */
IVI_CONFIG_API ViStatus IviConfig_GetConfigStoreSoftwareModuleCollection(IviConfigHandle store,
                                                                         IviConfigHandle* collection);
/* The module of name in that collection into *module. IVICONFIG_ERROR_NULL_POINTER for a null
 * name or module; IVICONFIG_ERROR_NOT_FOUND when no module has the name. */
IVI_CONFIG_API ViStatus IviConfig_GetSoftwareModuleItemByName(IviConfigHandle collection, ViConstString name,
                                                              IviConfigHandle* module);

/* ---- Data components of a driver session or software module ---- */

/* The data components of component (a driver session or a software module handle; any other
 * kind is IVICONFIG_ERROR_INVALID_HANDLE) into *collection. IVICONFIG_ERROR_NULL_POINTER for a
 * null collection. */
IVI_CONFIG_API ViStatus IviConfig_GetConfigComponentDataComponentCollection(IviConfigHandle component,
                                                                            IviConfigHandle* collection);
/* The data component of name in the collection into *item. IVICONFIG_ERROR_NULL_POINTER for a
 * null name or item; IVICONFIG_ERROR_DATA_COMPONENT_NOT_FOUND when none has the name. */
IVI_CONFIG_API ViStatus IviConfig_GetDataComponentItemByName(IviConfigHandle collection, ViConstString name,
                                                             IviConfigHandle* item);
/* The members of a structure data component into *collection. IVICONFIG_ERROR_NULL_POINTER for
 * a null collection; IVICONFIG_ERROR_TYPE_MISMATCH when the component is no structure. */
IVI_CONFIG_API ViStatus IviConfig_GetStructureDataComponentCollection(IviConfigHandle structure,
                                                                      IviConfigHandle* collection);
/* The number of data components in the collection into *count. IVICONFIG_ERROR_NULL_POINTER
 * for a null count. */
IVI_CONFIG_API ViStatus IviConfig_GetDataComponentCount(IviConfigHandle collection, ViInt32* count);
/* The data component at index (1 to the count) into *item. IVICONFIG_ERROR_NULL_POINTER for a
 * null item; IVICONFIG_ERROR_INDEX_OUT_OF_RANGE outside 1..count. */
IVI_CONFIG_API ViStatus IviConfig_GetDataComponentItemByIndex(IviConfigHandle collection, ViInt32 index,
                                                              IviConfigHandle* item);
/* Reads IVICONFIG_VAL_DATA_COMPONENT_NAME, IVICONFIG_VAL_DESCRIPTION,
 * IVICONFIG_VAL_DATA_COMPONENT_TYPE (the type's name), or IVICONFIG_VAL_DATA_COMPONENT_VALUE of
 * a string component. String-read rules above; the value of a component of another type, or of
 * a structure, is IVICONFIG_ERROR_TYPE_MISMATCH. */
IVI_CONFIG_API ViStatus IviConfig_GetDataComponentPropertyViString(IviConfigHandle item, ViInt32 propertyId,
                                                                   ViInt32 bufferSize, ViChar value[]);
/* Reads IVICONFIG_VAL_DATA_COMPONENT_VALUE of an integer component into *value.
 * IVICONFIG_ERROR_TYPE_MISMATCH for a component of another type or a string property; property
 * rules above. */
IVI_CONFIG_API ViStatus IviConfig_GetDataComponentPropertyViInt32(IviConfigHandle item, ViInt32 propertyId,
                                                                  ViInt32* value);
/* Reads IVICONFIG_VAL_DATA_COMPONENT_VALUE of a real component into *value.
 * IVICONFIG_ERROR_TYPE_MISMATCH for a component of another type or a string property; property
 * rules above. */
IVI_CONFIG_API ViStatus IviConfig_GetDataComponentPropertyViReal64(IviConfigHandle item, ViInt32 propertyId,
                                                                   ViReal64* value);
/* Reads IVICONFIG_VAL_DATA_COMPONENT_VALUE of a boolean component into *value (VI_TRUE or
 * VI_FALSE). IVICONFIG_ERROR_TYPE_MISMATCH for a component of another type or a string
 * property; property rules above. */
IVI_CONFIG_API ViStatus IviConfig_GetDataComponentPropertyViBoolean(IviConfigHandle item, ViInt32 propertyId,
                                                                    ViBoolean* value);

/* ---- Virtual names of a driver session, and their ranges ---- */

/* The virtual names of the session into *collection. IVICONFIG_ERROR_NULL_POINTER for a null
 * collection. */
IVI_CONFIG_API ViStatus IviConfig_GetSessionVirtualNameCollection(IviConfigHandle session, IviConfigHandle* collection);
/* The number of virtual names in the collection into *count. IVICONFIG_ERROR_NULL_POINTER for
 * a null count. */
IVI_CONFIG_API ViStatus IviConfig_GetVirtualNameCount(IviConfigHandle collection, ViInt32* count);
/* The virtual name at index (1 to the count) into *item. IVICONFIG_ERROR_NULL_POINTER for a
 * null item; IVICONFIG_ERROR_INDEX_OUT_OF_RANGE outside 1..count. */
IVI_CONFIG_API ViStatus IviConfig_GetVirtualNameItemByIndex(IviConfigHandle collection, ViInt32 index,
                                                            IviConfigHandle* item);
/* Reads IVICONFIG_VAL_VIRTUAL_NAME_NAME or IVICONFIG_VAL_VIRTUAL_NAME_MAP_TO of the virtual
 * name. String-read rules above. */
IVI_CONFIG_API ViStatus IviConfig_GetVirtualNamePropertyViString(IviConfigHandle item, ViInt32 propertyId,
                                                                 ViInt32 bufferSize, ViChar value[]);
/* The ranges of the virtual name into *collection. IVICONFIG_ERROR_NULL_POINTER for a null
 * collection. */
IVI_CONFIG_API ViStatus IviConfig_GetVirtualNameVirtualRangeCollection(IviConfigHandle virtualName,
                                                                       IviConfigHandle* collection);
/* The number of ranges in the collection into *count. IVICONFIG_ERROR_NULL_POINTER for a null
 * count. */
IVI_CONFIG_API ViStatus IviConfig_GetVirtualRangeCount(IviConfigHandle collection, ViInt32* count);
/* The range at index (1 to the count) into *item. IVICONFIG_ERROR_NULL_POINTER for a null item;
 * IVICONFIG_ERROR_INDEX_OUT_OF_RANGE outside 1..count. */
IVI_CONFIG_API ViStatus IviConfig_GetVirtualRangeItemByIndex(IviConfigHandle collection, ViInt32 index,
                                                             IviConfigHandle* item);
/* Reads IVICONFIG_VAL_VIRTUAL_RANGE_MIN, ..._MAX or ..._STARTING_PHYSICAL_INDEX of the range
 * into *value. Property rules above. */
IVI_CONFIG_API ViStatus IviConfig_GetVirtualRangePropertyViInt32(IviConfigHandle item, ViInt32 propertyId,
                                                                 ViInt32* value);

/* ---- Physical names of a software module ---- */

/* The physical names of the module into *collection. IVICONFIG_ERROR_NULL_POINTER for a null
 * collection. */
IVI_CONFIG_API ViStatus IviConfig_GetSoftwareModulePhysicalNameCollection(IviConfigHandle module,
                                                                          IviConfigHandle* collection);
/* The number of physical names in the collection into *count. IVICONFIG_ERROR_NULL_POINTER for
 * a null count. */
IVI_CONFIG_API ViStatus IviConfig_GetPhysicalNameCount(IviConfigHandle collection, ViInt32* count);
/* The physical name at index (1 to the count) into *item. IVICONFIG_ERROR_NULL_POINTER for a
 * null item; IVICONFIG_ERROR_INDEX_OUT_OF_RANGE outside 1..count. */
IVI_CONFIG_API ViStatus IviConfig_GetPhysicalNameItemByIndex(IviConfigHandle collection, ViInt32 index,
                                                             IviConfigHandle* item);
/* Reads IVICONFIG_VAL_PHYSICAL_NAME_NAME or IVICONFIG_VAL_PHYSICAL_NAME_RC_NAME (the repeated
 * capability it belongs to) of the physical name. String-read rules above. */
IVI_CONFIG_API ViStatus IviConfig_GetPhysicalNamePropertyViString(IviConfigHandle item, ViInt32 propertyId,
                                                                  ViInt32 bufferSize, ViChar value[]);

#ifdef __cplusplus
}
#endif

#endif /* IVI_CONFIG_H */
