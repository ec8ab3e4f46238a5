/*
 * ZX4127.h - IVI-C specific instrument driver (IviDmm class) for the ZX4127
 * family of bench multimeters (models "ZX4127" and "ZX4127E").
 *
 * Link against libZX4127_64.so in a 64-bit process, libZX4127.so in a 32-bit
 * one. Every function returns a ViStatus: 0 for success, a positive warning
 * (VISA's, or 4096 from ZX4127_GetAttributeViString, see there), a negative
 * code for failure. No function throws; a failed allocation inside the driver
 * becomes IVI_ERROR_OUT_OF_MEMORY, any other internal failure
 * VI_ERROR_SYSTEM_ERROR.
 *
 * Sessions. ZX4127_init / ZX4127_InitWithOptions give a session number; every
 * other function takes it. Calls on one session are serialised; any thread may
 * call any function. A number is never reused within a process, so a number
 * that was closed answers IVI_ERROR_INVALID_SESSION_HANDLE.
 *
 * Errors. Some failures are also recorded on the session as a code and a
 * description; ZX4127_GetError reads the last record. A failed open records
 * its reason on the calling thread's VI_NULL record, so
 * ZX4127_GetError(VI_NULL, ...) tells why ZX4127_InitWithOptions failed.
 * ZX4127_error_message gives the text of the driver's own codes.
 *
 * Booleans: a ViBoolean input counts as true only when it equals VI_TRUE (1).
 * Strings handed back are cut to the buffer size given and NUL-terminated.
 */
#ifndef ZX4127_H
#define ZX4127_H

#include "vi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZX4127_BUILD)
#define ZX4127_API __attribute__((visibility("default")))
#else
#define ZX4127_API
#endif

/* ---------------------------------------------------------------- attributes */

/* Inherent attributes (session options and identity). */
#define ZX4127_ATTR_RANGE_CHECK ((ViAttr)1050002u)                              /* ViBoolean, RW */
#define ZX4127_ATTR_QUERY_INSTRUMENT_STATUS ((ViAttr)1050003u)                  /* ViBoolean, RW */
#define ZX4127_ATTR_CACHE ((ViAttr)1050004u)                                    /* ViBoolean, RW */
#define ZX4127_ATTR_SIMULATE ((ViAttr)1050005u)                                 /* ViBoolean, RW */
#define ZX4127_ATTR_RECORD_COERCIONS ((ViAttr)1050006u)                         /* ViBoolean, RW */
#define ZX4127_ATTR_DRIVER_SETUP ((ViAttr)1050007u)                             /* ViString, R */
#define ZX4127_ATTR_INTERCHANGE_CHECK ((ViAttr)1050021u)                        /* ViBoolean, RW */
#define ZX4127_ATTR_SPECIFIC_DRIVER_PREFIX ((ViAttr)1050302u)                   /* ViString, R */
#define ZX4127_ATTR_IO_RESOURCE_DESCRIPTOR ((ViAttr)1050304u)                   /* ViString, R */
#define ZX4127_ATTR_LOGICAL_NAME ((ViAttr)1050305u)                             /* ViString, R */
#define ZX4127_ATTR_SUPPORTED_INSTRUMENT_MODELS ((ViAttr)1050327u)              /* ViString, R */
#define ZX4127_ATTR_GROUP_CAPABILITIES ((ViAttr)1050401u)                       /* ViString, R */
#define ZX4127_ATTR_INSTRUMENT_FIRMWARE_REVISION ((ViAttr)1050510u)             /* ViString, R */
#define ZX4127_ATTR_INSTRUMENT_MANUFACTURER ((ViAttr)1050511u)                  /* ViString, R */
#define ZX4127_ATTR_INSTRUMENT_MODEL ((ViAttr)1050512u)                         /* ViString, R */
#define ZX4127_ATTR_SPECIFIC_DRIVER_VENDOR ((ViAttr)1050513u)                   /* ViString, R */
#define ZX4127_ATTR_SPECIFIC_DRIVER_DESCRIPTION ((ViAttr)1050514u)              /* ViString, R */
#define ZX4127_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION ((ViAttr)1050515u) /* ViInt32, R */
#define ZX4127_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION ((ViAttr)1050516u) /* ViInt32, R */
#define ZX4127_ATTR_SPECIFIC_DRIVER_REVISION ((ViAttr)1050551u)                 /* ViString, R */

/* Instrument-specific attributes. */
#define ZX4127_ATTR_SYSTEM_SERIAL_NUMBER ((ViAttr)1150003u)                   /* ViString, R */
#define ZX4127_ATTR_STATUS_SERVICE_REQUEST_ENABLE_REGISTER ((ViAttr)1150009u) /* ViInt32, RW */
#define ZX4127_ATTR_STATUS_STANDARD_EVENT_ENABLE_REGISTER ((ViAttr)1150017u)  /* ViInt32, RW */
#define ZX4127_ATTR_FREQUENCY_VOLTAGE_RANGE ((ViAttr)1150047u)                /* ViReal64, RW */

/* IviDmm class attributes. */
#define ZX4127_ATTR_FUNCTION ((ViAttr)1250001u)            /* ViInt32, RW: ZX4127_VAL_<function> */
#define ZX4127_ATTR_RANGE ((ViAttr)1250002u)               /* ViReal64, RW: <= 0 means auto-range */
#define ZX4127_ATTR_TRIGGER_SOURCE ((ViAttr)1250004u)      /* ViInt32, RW: ZX4127_VAL_<source> */
#define ZX4127_ATTR_TRIGGER_DELAY ((ViAttr)1250005u)       /* ViReal64, RW: seconds */
#define ZX4127_ATTR_RESOLUTION_ABSOLUTE ((ViAttr)1250008u) /* ViReal64, RW: <= 0 means default */
#define ZX4127_ATTR_SAMPLE_COUNT ((ViAttr)1250301u)        /* ViInt32, RW: > 0 */
#define ZX4127_ATTR_TRIGGER_COUNT ((ViAttr)1250304u)       /* ViInt32, RW: > 0 */
#define ZX4127_ATTR_TRIGGER_SLOPE ((ViAttr)1250334u)       /* ViInt32, RW: ZX4127_VAL_<slope> */

/* ------------------------------------------------------------------- values */

/* Measurement functions (ZX4127_ATTR_FUNCTION, ZX4127_ConfigureMeasurement). */
#define ZX4127_VAL_DC_VOLTS 1
#define ZX4127_VAL_AC_VOLTS 2
#define ZX4127_VAL_DC_CURRENT 3
#define ZX4127_VAL_AC_CURRENT 4
#define ZX4127_VAL_2_WIRE_RES 5
#define ZX4127_VAL_4_WIRE_RES 6
#define ZX4127_VAL_FREQ 7
#define ZX4127_VAL_PERIOD 8
#define ZX4127_VAL_TEMPERATURE 9
#define ZX4127_VAL_CONTINUITY 12
#define ZX4127_VAL_DIODE 13
#define ZX4127_VAL_CAPACITANCE 14

/* Trigger sources (ZX4127_ATTR_TRIGGER_SOURCE). */
#define ZX4127_VAL_IMMEDIATE 1
#define ZX4127_VAL_EXTERNAL 2
#define ZX4127_VAL_SOFTWARE_TRIG 3

/* Trigger slopes (ZX4127_ATTR_TRIGGER_SLOPE). */
#define ZX4127_VAL_POSITIVE 0
#define ZX4127_VAL_NEGATIVE 1

/* Event types (ZX4127_SystemRegisterEventHandler). */
#define ZX4127_VAL_EVENT_SERVICE_REQUEST 1

/* The size ZX4127_GetAttributeViString asks for when a value did not fit. */
#define ZX4127_STRING_BUFFER_SIZE 4096

/* ------------------------------------------------------------- status codes */

/* The driver's own codes; ZX4127_error_message gives their texts. */
#define ZX4127_ERROR_INVALID_VALUE VI_STATUS_FROM_U32(0xBFFA6001u)
#define ZX4127_ERROR_UNSUPPORTED_FUNCTION VI_STATUS_FROM_U32(0xBFFA6002u)
#define ZX4127_ERROR_IO_TIMEOUT VI_STATUS_FROM_U32(0xBFFA6003u)
#define ZX4127_ERROR_INSTRUMENT_ERROR VI_STATUS_FROM_U32(0xBFFA6004u)
#define ZX4127_ERROR_NOT_INITIALIZED VI_STATUS_FROM_U32(0xBFFA6005u)
#define ZX4127_ERROR_TRIGGER_NOT_SOFTWARE VI_STATUS_FROM_U32(0xBFFA6006u)
/* A measurement reply that holds no number where the reading should start. */
#define ZX4127_ERROR_INVALID_READING VI_STATUS_FROM_U32(0xBFFA6007u)

/* IVI codes the driver returns. */
#ifndef IVI_ERROR_CANNOT_RECOVER
#define IVI_ERROR_CANNOT_RECOVER VI_STATUS_FROM_U32(0xBFFA0000u)
#endif
#ifndef IVI_ERROR_INSTRUMENT_STATUS
#define IVI_ERROR_INSTRUMENT_STATUS VI_STATUS_FROM_U32(0xBFFA0001u)
#endif
#ifndef IVI_ERROR_INVALID_ATTRIBUTE
#define IVI_ERROR_INVALID_ATTRIBUTE VI_STATUS_FROM_U32(0xBFFA000Cu)
#endif
#ifndef IVI_ERROR_IVI_ATTR_NOT_WRITABLE
#define IVI_ERROR_IVI_ATTR_NOT_WRITABLE VI_STATUS_FROM_U32(0xBFFA000Du)
#endif
#ifndef IVI_ERROR_IVI_ATTR_NOT_READABLE
#define IVI_ERROR_IVI_ATTR_NOT_READABLE VI_STATUS_FROM_U32(0xBFFA000Eu)
#endif
#ifndef IVI_ERROR_INVALID_VALUE
#define IVI_ERROR_INVALID_VALUE VI_STATUS_FROM_U32(0xBFFA0010u)
#endif
#ifndef IVI_ERROR_VALUE_NOT_SUPPORTED
#define IVI_ERROR_VALUE_NOT_SUPPORTED VI_STATUS_FROM_U32(0xBFFA0013u)
#endif
#ifndef IVI_ERROR_TYPES_DO_NOT_MATCH
#define IVI_ERROR_TYPES_DO_NOT_MATCH VI_STATUS_FROM_U32(0xBFFA0015u)
#endif
#ifndef IVI_ERROR_BAD_OPTION_NAME
#define IVI_ERROR_BAD_OPTION_NAME VI_STATUS_FROM_U32(0xBFFA004Bu)
#endif
#ifndef IVI_ERROR_BAD_OPTION_VALUE
#define IVI_ERROR_BAD_OPTION_VALUE VI_STATUS_FROM_U32(0xBFFA004Cu)
#endif
#ifndef IVI_ERROR_OUT_OF_MEMORY
#define IVI_ERROR_OUT_OF_MEMORY VI_STATUS_FROM_U32(0xBFFA0056u)
#endif
#ifndef IVI_ERROR_NULL_POINTER
#define IVI_ERROR_NULL_POINTER VI_STATUS_FROM_U32(0xBFFA0058u)
#endif
#ifndef IVI_ERROR_ID_QUERY_FAILED
#define IVI_ERROR_ID_QUERY_FAILED VI_STATUS_FROM_U32(0xBFFA005Eu)
#endif
#ifndef IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE
#define IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE VI_STATUS_FROM_U32(0xBFFA0062u)
#endif
#ifndef IVI_ERROR_INVALID_SESSION_HANDLE
#define IVI_ERROR_INVALID_SESSION_HANDLE VI_STATUS_FROM_U32(0xBFFA1190u)
#endif

/* VISA codes callers commonly compare against (all others pass through unchanged). */
#ifndef VI_ERROR_SYSTEM_ERROR
#define VI_ERROR_SYSTEM_ERROR VI_STATUS_FROM_U32(0xBFFF0000u)
#endif
#ifndef VI_ERROR_INV_OBJECT
#define VI_ERROR_INV_OBJECT VI_STATUS_FROM_U32(0xBFFF000Eu)
#endif
#ifndef VI_ERROR_RSRC_NFOUND
#define VI_ERROR_RSRC_NFOUND VI_STATUS_FROM_U32(0xBFFF0011u)
#endif
#ifndef VI_ERROR_INV_RSRC_NAME
#define VI_ERROR_INV_RSRC_NAME VI_STATUS_FROM_U32(0xBFFF0012u)
#endif
#ifndef VI_ERROR_TMO
#define VI_ERROR_TMO VI_STATUS_FROM_U32(0xBFFF0015u)
#endif
#ifndef VI_ERROR_NSUP_OPER
#define VI_ERROR_NSUP_OPER VI_STATUS_FROM_U32(0xBFFF0067u)
#endif
#ifndef VI_ERROR_INV_PARAMETER
#define VI_ERROR_INV_PARAMETER VI_STATUS_FROM_U32(0xBFFF0078u)
#endif
#ifndef VI_ERROR_CONN_LOST
#define VI_ERROR_CONN_LOST VI_STATUS_FROM_U32(0xBFFF00A6u)
#endif

/* A service-request callback: the session number and the status byte (0-255). */
typedef void (*ZX4127_ServiceRequestCallback)(ViSession vi, ViInt32 statusByte);

/* ------------------------------------------------------------------ session */

/*
 * Opens a session to the instrument named by resourceName: a logical name or
 * driver-session name of the IVI configuration store, or a VISA resource
 * descriptor such as "TCPIP::192.0.2.7::5025::SOCKET" or "ASRL1::INSTR".
 *
 * idQuery: VI_TRUE checks that the instrument is a supported model.
 * reset:   VI_TRUE resets the instrument after it was identified.
 * optionString (InitWithOptions only): comma-separated inherent options
 *   ("Simulate=1, Cache=0, RangeCheck=1, QueryInstrStatus=0,
 *   RecordCoercions=0, InterchangeCheck=0"), optionally followed by a last
 *   "DriverSetup=Model:ZX4127E" part. They override the store's settings.
 *   VI_NULL counts as the empty text. On a serial resource, "Baud=N" anywhere
 *   in the text sets the baud rate. "IoTimeout=N" (usually in the DriverSetup
 *   part, 1 to 3600000 ms; default 60000) is the VISA time-out of the
 *   driver's own queries and waits: the identity at open, "*OPC?", the error
 *   queue, the status queries; any other value is IVI_ERROR_BAD_OPTION_VALUE.
 * vi: receives the session number, or 0 on failure.
 *
 * Statuses: VI_SUCCESS (or a positive VISA warning); IVI_ERROR_NULL_POINTER
 * for a null vi or resourceName (nothing recorded); IVI_ERROR_BAD_OPTION_NAME,
 * IVI_ERROR_BAD_OPTION_VALUE, IVI_ERROR_CANNOT_RECOVER (an option given
 * twice), IVI_ERROR_ID_QUERY_FAILED, IVI_ERROR_INSTRUMENT_STATUS,
 * ZX4127_ERROR_INSTRUMENT_ERROR, the configuration store's status, or VISA's.
 * Every failure leaves no I/O open and its description readable through
 * ZX4127_GetError(VI_NULL, ...) on the calling thread.
 */
ZX4127_API ViStatus ZX4127_init(ViRsrc resourceName, ViBoolean idQuery, ViBoolean reset, ViSession* vi);
ZX4127_API ViStatus ZX4127_InitWithOptions(ViRsrc resourceName, ViBoolean idQuery, ViBoolean reset,
                                           ViConstString optionString, ViSession* vi);

/*
 * Closes the session: closes the I/O (its failure does not stop the close) and
 * releases the number. Returns VI_SUCCESS, or IVI_ERROR_INVALID_SESSION_HANDLE
 * for a number that is not open (also the second time a number is closed).
 */
ZX4127_API ViStatus ZX4127_close(ViSession vi);

/*
 * Reads the last error recorded for vi: its code into *errorCode (may be
 * VI_NULL) and its description, cut to bufferSize - 1 characters, into
 * description. With bufferSize 0 or a null description only the size needed
 * is returned, as a positive value; a cut description also returns the size
 * needed. vi = VI_NULL, a number never allocated, or a closed number read the
 * calling thread's VI_NULL record, which holds the reason of the last failed
 * ZX4127_init / ZX4127_InitWithOptions on that thread. A failure that came
 * from VISA is recorded with VISA's text for its status (viStatusDesc) as the
 * whole description. Takes no lock; returns what the session services
 * return.
 */
ZX4127_API ViStatus ZX4127_GetError(ViSession vi, ViStatus* errorCode, ViInt32 bufferSize, ViChar description[]);

/*
 * Copies the text of one of the driver's own codes (ZX4127_ERROR_*,
 * IVI_ERROR_INSTRUMENT_STATUS, IVI_ERROR_ID_QUERY_FAILED) into errorMessage
 * (256 bytes). Any other code, success included, returns
 * IVI_ERROR_INVALID_VALUE, leaves errorMessage unchanged and, when vi is not
 * VI_NULL, records that on vi. A null errorMessage records and returns
 * IVI_ERROR_NULL_POINTER. vi is not checked and not locked.
 */
ZX4127_API ViStatus ZX4127_error_message(ViSession vi, ViStatus errorCode, ViChar errorMessage[256]);

/* --------------------------------------------------------------- attributes */

/*
 * Read and write attributes by id. channelName is accepted (also VI_NULL) and
 * not used. Each records and returns IVI_ERROR_INVALID_ATTRIBUTE for an
 * unknown id, IVI_ERROR_TYPES_DO_NOT_MATCH when the attribute has another type,
 * IVI_ERROR_IVI_ATTR_NOT_WRITABLE for a read-only attribute (Set), and
 * IVI_ERROR_NULL_POINTER for a null attributeValue (the three non-string Gets,
 * checked before the id). A session number that is not open returns
 * IVI_ERROR_INVALID_SESSION_HANDLE. Setters may return the instrument's
 * statuses (ZX4127_ERROR_INVALID_VALUE, VISA statuses, ...).
 */
ZX4127_API ViStatus ZX4127_GetAttributeViBoolean(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                 ViBoolean* attributeValue);
ZX4127_API ViStatus ZX4127_GetAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                               ViInt32* attributeValue);
ZX4127_API ViStatus ZX4127_GetAttributeViReal64(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                ViReal64* attributeValue);
/*
 * String attributes: the value is cut to bufferSize - 1 characters. Returns
 * 4096 (ZX4127_STRING_BUFFER_SIZE), the size to pass, when bufferSize is 0
 * (nothing is read; a null buffer is then allowed) or when the value filled the
 * buffer, cut or not. A negative bufferSize reads into the buffer as if it held
 * 4096 bytes. A null buffer with a size other than 0 is IVI_ERROR_NULL_POINTER.
 */
ZX4127_API ViStatus ZX4127_GetAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                ViInt32 bufferSize, ViChar attributeValue[]);
ZX4127_API ViStatus ZX4127_SetAttributeViBoolean(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                 ViBoolean attributeValue);
ZX4127_API ViStatus ZX4127_SetAttributeViInt32(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                               ViInt32 attributeValue);
ZX4127_API ViStatus ZX4127_SetAttributeViReal64(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                ViReal64 attributeValue);
/* No string attribute is writable: always one of the errors above. */
ZX4127_API ViStatus ZX4127_SetAttributeViString(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                                ViConstString attributeValue);

/*
 * Copies the driver revision and the instrument firmware revision ("Sim" and
 * the driver revision while simulating) into two buffers of 256 bytes.
 * A null buffer records and returns IVI_ERROR_NULL_POINTER.
 */
ZX4127_API ViStatus ZX4127_revision_query(ViSession vi, ViChar driverRevision[256],
                                          ViChar instrumentFirmwareRevision[256]);

/* ------------------------------------------------------------- measurement */

/*
 * Stores and sends a measurement configuration. function: ZX4127_VAL_<...>;
 * range <= 0 selects auto-range; resolution <= 0 the instrument's default.
 * With range checking on, an invalid function returns
 * ZX4127_ERROR_INVALID_VALUE and stores nothing; with it off, a code the
 * instrument has no command for is stored and returns
 * ZX4127_ERROR_UNSUPPORTED_FUNCTION. Values stay stored when sending fails.
 */
ZX4127_API ViStatus ZX4127_ConfigureMeasurement(ViSession vi, ViInt32 function, ViReal64 range, ViReal64 resolution);
/* Single-function forms of ZX4127_ConfigureMeasurement (resolution as a whole number). */
ZX4127_API ViStatus ZX4127_DCVoltageConfigure(ViSession vi, ViReal64 range, ViInt32 resolution);
ZX4127_API ViStatus ZX4127_ACVoltageConfigure(ViSession vi, ViReal64 range, ViInt32 resolution);
ZX4127_API ViStatus ZX4127_DCCurrentConfigure(ViSession vi, ViReal64 range, ViInt32 resolution);
ZX4127_API ViStatus ZX4127_ACCurrentConfigure(ViSession vi, ViReal64 range, ViInt32 resolution);
ZX4127_API ViStatus ZX4127_ResistanceConfigure(ViSession vi, ViReal64 range, ViInt32 resolution);
ZX4127_API ViStatus ZX4127_FrequencyConfigure(ViSession vi, ViReal64 range, ViInt32 resolution);
/* Type J thermocouple, auto-range. */
ZX4127_API ViStatus ZX4127_TemperatureConfigure(ViSession vi);

/*
 * Starts a measurement ("INIT"). With Cache on, the stored configuration,
 * trigger and sample settings are sent first.
 */
ZX4127_API ViStatus ZX4127_Initiate(ViSession vi);

/*
 * Takes one reading ("READ?"): the first value of the instrument's reply.
 * maxTime: the longest the whole call may take, in milliseconds: with Cache
 * on, the stored function, range and resolution are sent first, and what
 * sending them and waiting for "*OPC?" takes comes out of maxTime (those
 * waits take no longer than the session's I/O time-out either). 0 or
 * negative: the configuration runs under the session's I/O time-out and the
 * reading gets 60000 ms.
 * A null reading records and returns IVI_ERROR_NULL_POINTER. A time-out
 * returns VI_ERROR_TMO, also when maxTime was spent before "READ?" could be
 * sent (it is then not sent); overload readings (9.9E+37) are returned as
 * they come.
 */
ZX4127_API ViStatus ZX4127_Read(ViSession vi, ViInt32 maxTime, ViReal64* reading);
ZX4127_API ViStatus ZX4127_MeasurementRead(ViSession vi, ViInt32 maxTime, ViReal64* reading);

/* Fetches the reading of the last measurement ("FETC?"), time-out 60000 ms. */
ZX4127_API ViStatus ZX4127_Fetch(ViSession vi, ViReal64* reading);

/* Returns VI_SUCCESS; nothing is sent. */
ZX4127_API ViStatus ZX4127_Abort(ViSession vi);

/*
 * Sends a software trigger ("*TRG"). Returns ZX4127_ERROR_TRIGGER_NOT_SOFTWARE
 * unless the trigger source is ZX4127_VAL_SOFTWARE_TRIG.
 */
ZX4127_API ViStatus ZX4127_SendSoftwareTrigger(ViSession vi);

/* ---------------------------------------------------------- status, events */

/* Clears the instrument's status ("*CLS"). */
ZX4127_API ViStatus ZX4127_StatusClear(ViSession vi);
/* Sets both enable registers back to 0 ("*PSC" then "*CLS"). */
ZX4127_API ViStatus ZX4127_StatusPreset(ViSession vi);
/*
 * Reads the status byte (a serial poll; from the event status register when
 * the resource cannot poll). A null statusByte returns VI_ERROR_INV_PARAMETER.
 */
ZX4127_API ViStatus ZX4127_StatusSerialPoll(ViSession vi, ViInt32* statusByte);
/* Reads (and so clears) the standard event status register ("*ESR?"). */
ZX4127_API ViStatus ZX4127_StatusStandardEventReadEventRegister(ViSession vi, ViInt32* registerValue);
/* Enables service-request events. VI_ERROR_NSUP_OPER on a serial resource. */
ZX4127_API ViStatus ZX4127_StatusEnableServiceRequestEvents(ViSession vi);
/* Device clear of the I/O channel. */
ZX4127_API ViStatus ZX4127_SystemClearIO(ViSession vi);
/* Resets the instrument ("*RST"); the stored settings are kept. */
ZX4127_API ViStatus ZX4127_SystemPreset(ViSession vi);
/*
 * Registers the callback called on each service request (eventType
 * ZX4127_VAL_EVENT_SERVICE_REQUEST only, else ZX4127_ERROR_INVALID_VALUE;
 * a null callback is VI_ERROR_INV_PARAMETER). A later registration replaces
 * the callback. The callback runs on a thread of the VISA library, or, while
 * simulating, inside ZX4127_viWrite of "*OPC" on the caller's thread; it may
 * call the driver, also on the same session. userData is not used.
 * VI_ERROR_NSUP_OPER on a serial resource (the callback is stored all the same).
 */
ZX4127_API ViStatus ZX4127_SystemRegisterEventHandler(ViSession vi, ViInt32 eventType,
                                                      ZX4127_ServiceRequestCallback callback, ViAddr userData);

/* ---------------------------------------------------------------- utilities */

/* Resets the instrument ("*RST") and waits for it; the stored settings are kept. */
ZX4127_API ViStatus ZX4127_reset(ViSession vi);
/*
 * Runs the instrument's self-test ("*TST?"). result (0 = passed) and message
 * (256 bytes) may each be VI_NULL. The code is the reply's leading number (0, passed, when
 * it has none); result holds its low 16 bits, and any code other than 0 is "Self test
 * failed". A failed self-test still returns VI_SUCCESS.
 */
ZX4127_API ViStatus ZX4127_self_test(ViSession vi, ViInt16* result, ViChar message[256]);
/*
 * Reads one entry of the instrument's error queue ("SYST:ERR?"): its number
 * into *errorCode (not null, else VI_ERROR_INV_PARAMETER) and its quoted text
 * into errorMessage (256 bytes, may be VI_NULL).
 */
ZX4127_API ViStatus ZX4127_error_query(ViSession vi, ViInt32* errorCode, ViChar errorMessage[256]);
/*
 * Writes count bytes to the instrument unchanged (no terminator added; only
 * the low 32 bits of count reach VISA). returnCount (may be VI_NULL) receives
 * the number written. count <= 0 or a null buffer is VI_ERROR_INV_PARAMETER.
 */
ZX4127_API ViStatus ZX4127_viWrite(ViSession vi, ViInt64 count, ViConstBuf buffer, ViInt64* returnCount);

#ifdef __cplusplus
}
#endif

#endif /* ZX4127_H */
