/*
 * vi_visa.h - the VISA C API (VPP-4.3 names, signatures and values) as our VISA
 * library implements it. A program compiled against this header may be linked
 * against any VISA library that exports the standard names.
 */
#ifndef VI_VISA_H
#define VI_VISA_H

#include <stdarg.h>

#include "vi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VI_VISA_BUILD)
#define VI_VISA_API __attribute__((visibility("default")))
#else
#define VI_VISA_API
#endif

/* Completion and warning codes. */
#define VI_SUCCESS_EVENT_EN ((ViStatus)0x3FFF0002)
#define VI_SUCCESS_EVENT_DIS ((ViStatus)0x3FFF0003)
#define VI_SUCCESS_QUEUE_EMPTY ((ViStatus)0x3FFF0004)
#define VI_SUCCESS_TERM_CHAR ((ViStatus)0x3FFF0005)
#define VI_SUCCESS_MAX_CNT ((ViStatus)0x3FFF0006)
#define VI_WARN_QUEUE_OVERFLOW ((ViStatus)0x3FFF000C)
#define VI_WARN_CONFIG_NLOADED ((ViStatus)0x3FFF0077)
#define VI_SUCCESS_DEV_NPRESENT ((ViStatus)0x3FFF007D)
#define VI_SUCCESS_QUEUE_NEMPTY ((ViStatus)0x3FFF0080)
#define VI_WARN_NULL_OBJECT ((ViStatus)0x3FFF0082)
#define VI_WARN_NSUP_ATTR_STATE ((ViStatus)0x3FFF0084)
#define VI_WARN_UNKNOWN_STATUS ((ViStatus)0x3FFF0085)
#define VI_WARN_NSUP_BUF ((ViStatus)0x3FFF0088)
#define VI_SUCCESS_NCHAIN ((ViStatus)0x3FFF0098)
#define VI_SUCCESS_NESTED_SHARED ((ViStatus)0x3FFF0099)
#define VI_SUCCESS_NESTED_EXCLUSIVE ((ViStatus)0x3FFF009A)

/* Error codes. */
#define VI_ERROR_SYSTEM_ERROR VI_STATUS_FROM_U32(0xBFFF0000u)
#define VI_ERROR_INV_OBJECT VI_STATUS_FROM_U32(0xBFFF000Eu)
#define VI_ERROR_INV_SESSION VI_ERROR_INV_OBJECT
#define VI_ERROR_RSRC_LOCKED VI_STATUS_FROM_U32(0xBFFF000Fu)
#define VI_ERROR_INV_EXPR VI_STATUS_FROM_U32(0xBFFF0010u)
#define VI_ERROR_RSRC_NFOUND VI_STATUS_FROM_U32(0xBFFF0011u)
#define VI_ERROR_INV_RSRC_NAME VI_STATUS_FROM_U32(0xBFFF0012u)
#define VI_ERROR_INV_ACC_MODE VI_STATUS_FROM_U32(0xBFFF0013u)
#define VI_ERROR_TMO VI_STATUS_FROM_U32(0xBFFF0015u)
#define VI_ERROR_CLOSING_FAILED VI_STATUS_FROM_U32(0xBFFF0016u)
#define VI_ERROR_NSUP_ATTR VI_STATUS_FROM_U32(0xBFFF001Du)
#define VI_ERROR_NSUP_ATTR_STATE VI_STATUS_FROM_U32(0xBFFF001Eu)
#define VI_ERROR_ATTR_READONLY VI_STATUS_FROM_U32(0xBFFF001Fu)
#define VI_ERROR_INV_LOCK_TYPE VI_STATUS_FROM_U32(0xBFFF0020u)
#define VI_ERROR_INV_ACCESS_KEY VI_STATUS_FROM_U32(0xBFFF0021u)
#define VI_ERROR_INV_EVENT VI_STATUS_FROM_U32(0xBFFF0026u)
#define VI_ERROR_INV_MECH VI_STATUS_FROM_U32(0xBFFF0027u)
#define VI_ERROR_HNDLR_NINSTALLED VI_STATUS_FROM_U32(0xBFFF0028u)
#define VI_ERROR_INV_HNDLR_REF VI_STATUS_FROM_U32(0xBFFF0029u)
#define VI_ERROR_INV_CONTEXT VI_STATUS_FROM_U32(0xBFFF002Au)
#define VI_ERROR_QUEUE_OVERFLOW VI_STATUS_FROM_U32(0xBFFF002Du)
#define VI_ERROR_NENABLED VI_STATUS_FROM_U32(0xBFFF002Fu)
#define VI_ERROR_ABORT VI_STATUS_FROM_U32(0xBFFF0030u)
#define VI_ERROR_RAW_WR_PROT_VIOL VI_STATUS_FROM_U32(0xBFFF0034u)
#define VI_ERROR_RAW_RD_PROT_VIOL VI_STATUS_FROM_U32(0xBFFF0035u)
#define VI_ERROR_OUTP_PROT_VIOL VI_STATUS_FROM_U32(0xBFFF0036u)
#define VI_ERROR_INP_PROT_VIOL VI_STATUS_FROM_U32(0xBFFF0037u)
#define VI_ERROR_BERR VI_STATUS_FROM_U32(0xBFFF0038u)
#define VI_ERROR_IN_PROGRESS VI_STATUS_FROM_U32(0xBFFF0039u)
#define VI_ERROR_INV_SETUP VI_STATUS_FROM_U32(0xBFFF003Au)
#define VI_ERROR_QUEUE_ERROR VI_STATUS_FROM_U32(0xBFFF003Bu)
#define VI_ERROR_ALLOC VI_STATUS_FROM_U32(0xBFFF003Cu)
#define VI_ERROR_INV_MASK VI_STATUS_FROM_U32(0xBFFF003Du)
#define VI_ERROR_IO VI_STATUS_FROM_U32(0xBFFF003Eu)
#define VI_ERROR_INV_FMT VI_STATUS_FROM_U32(0xBFFF003Fu)
#define VI_ERROR_NSUP_FMT VI_STATUS_FROM_U32(0xBFFF0041u)
#define VI_ERROR_NSUP_MODE VI_STATUS_FROM_U32(0xBFFF0046u)
#define VI_ERROR_NSUP_OPER VI_STATUS_FROM_U32(0xBFFF0067u)
#define VI_ERROR_ASRL_PARITY VI_STATUS_FROM_U32(0xBFFF006Au)
#define VI_ERROR_ASRL_FRAMING VI_STATUS_FROM_U32(0xBFFF006Bu)
#define VI_ERROR_ASRL_OVERRUN VI_STATUS_FROM_U32(0xBFFF006Cu)
#define VI_ERROR_RSRC_BUSY VI_STATUS_FROM_U32(0xBFFF0072u)
#define VI_ERROR_INV_PARAMETER VI_STATUS_FROM_U32(0xBFFF0078u)
#define VI_ERROR_INV_PROT VI_STATUS_FROM_U32(0xBFFF0079u)
#define VI_ERROR_INV_SIZE VI_STATUS_FROM_U32(0xBFFF007Bu)
#define VI_ERROR_NIMPL_OPER VI_STATUS_FROM_U32(0xBFFF0081u)
#define VI_ERROR_INV_LENGTH VI_STATUS_FROM_U32(0xBFFF0083u)
#define VI_ERROR_INV_MODE VI_STATUS_FROM_U32(0xBFFF0091u)
#define VI_ERROR_LIBRARY_NFOUND VI_STATUS_FROM_U32(0xBFFF009Eu)
#define VI_ERROR_NSUP_MECH VI_STATUS_FROM_U32(0xBFFF00A4u)
#define VI_ERROR_SESN_NLOCKED VI_STATUS_FROM_U32(0xBFFF009Cu)
#define VI_ERROR_CONN_LOST VI_STATUS_FROM_U32(0xBFFF00A6u)
#define VI_ERROR_NPERM VI_STATUS_FROM_U32(0xBFFF00A8u)

/* Attributes. */
#define VI_ATTR_RSRC_CLASS ((ViAttr)0xBFFF0001u)
#define VI_ATTR_RSRC_NAME ((ViAttr)0xBFFF0002u)
#define VI_ATTR_TMO_VALUE ((ViAttr)0x3FFF001Au)
#define VI_ATTR_INTF_TYPE ((ViAttr)0x3FFF0171u)
#define VI_ATTR_INTF_NUM ((ViAttr)0x3FFF0176u)
#define VI_ATTR_TERMCHAR ((ViAttr)0x3FFF0018u)
#define VI_ATTR_TERMCHAR_EN ((ViAttr)0x3FFF0038u)
#define VI_ATTR_SEND_END_EN ((ViAttr)0x3FFF0016u)
#define VI_ATTR_SUPPRESS_END_EN ((ViAttr)0x3FFF0036u)
#define VI_ATTR_IO_PROT ((ViAttr)0x3FFF001Cu)
#define VI_ATTR_ASRL_BAUD ((ViAttr)0x3FFF0021u)
#define VI_ATTR_ASRL_DATA_BITS ((ViAttr)0x3FFF0022u)
#define VI_ATTR_ASRL_PARITY ((ViAttr)0x3FFF0023u)
#define VI_ATTR_ASRL_STOP_BITS ((ViAttr)0x3FFF0024u)
#define VI_ATTR_ASRL_FLOW_CNTRL ((ViAttr)0x3FFF0025u)
#define VI_ATTR_ASRL_END_IN ((ViAttr)0x3FFF00B3u)
#define VI_ATTR_ASRL_END_OUT ((ViAttr)0x3FFF00B4u)
#define VI_ATTR_ASRL_AVAIL_NUM ((ViAttr)0x3FFF00ACu)
#define VI_ATTR_TCPIP_ADDR ((ViAttr)0xBFFF0195u)
#define VI_ATTR_TCPIP_HOSTNAME ((ViAttr)0xBFFF0196u)
#define VI_ATTR_TCPIP_PORT ((ViAttr)0x3FFF0197u)
#define VI_ATTR_TCPIP_DEVICE_NAME ((ViAttr)0xBFFF0199u)
#define VI_ATTR_TCPIP_NODELAY ((ViAttr)0x3FFF019Au)
#define VI_ATTR_TCPIP_KEEPALIVE ((ViAttr)0x3FFF019Bu)
/* HiSLIP sessions (TCPIP::host::hislip<n>::INSTR). */
#define VI_ATTR_TCPIP_HISLIP_OVERLAP_EN ((ViAttr)0x3FFF0300u)
#define VI_ATTR_TCPIP_HISLIP_VERSION ((ViAttr)0x3FFF0301u)
#define VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB ((ViAttr)0x3FFF0302u)
#define VI_ATTR_TCPIP_IS_HISLIP ((ViAttr)0x3FFF0303u)
#define VI_ATTR_RD_BUF_SIZE ((ViAttr)0x3FFF002Bu)
#define VI_ATTR_WR_BUF_SIZE ((ViAttr)0x3FFF002Eu)
#define VI_ATTR_RD_BUF_OPER_MODE ((ViAttr)0x3FFF002Au)
#define VI_ATTR_WR_BUF_OPER_MODE ((ViAttr)0x3FFF002Du)
#define VI_ATTR_DMA_ALLOW_EN ((ViAttr)0x3FFF001Eu)
#define VI_ATTR_INTF_INST_NAME ((ViAttr)0xBFFF00E9u)
#define VI_ATTR_TRIG_ID ((ViAttr)0x3FFF0177u)
/* Serial modem lines and line settings. */
#define VI_ATTR_ASRL_CTS_STATE ((ViAttr)0x3FFF00AEu)
#define VI_ATTR_ASRL_DCD_STATE ((ViAttr)0x3FFF00AFu)
#define VI_ATTR_ASRL_DISCARD_NULL ((ViAttr)0x3FFF00B0u)
#define VI_ATTR_ASRL_DSR_STATE ((ViAttr)0x3FFF00B1u)
#define VI_ATTR_ASRL_DTR_STATE ((ViAttr)0x3FFF00B2u)
#define VI_ATTR_ASRL_REPLACE_CHAR ((ViAttr)0x3FFF00BEu)
#define VI_ATTR_ASRL_RI_STATE ((ViAttr)0x3FFF00BFu)
#define VI_ATTR_ASRL_RTS_STATE ((ViAttr)0x3FFF00C0u)
#define VI_ATTR_ASRL_XON_CHAR ((ViAttr)0x3FFF00C1u)
#define VI_ATTR_ASRL_XOFF_CHAR ((ViAttr)0x3FFF00C2u)
#define VI_ATTR_ASRL_CONNECTED ((ViAttr)0x3FFF01BBu)
#define VI_ATTR_ASRL_BREAK_STATE ((ViAttr)0x3FFF01BCu)
#define VI_ATTR_ASRL_BREAK_LEN ((ViAttr)0x3FFF01BDu)
#define VI_ATTR_ASRL_ALLOW_TRANSMIT ((ViAttr)0x3FFF01BEu)
#define VI_ATTR_ASRL_WIRE_MODE ((ViAttr)0x3FFF01BFu)
#if UINTPTR_MAX > 0xFFFFFFFFu
#define VI_ATTR_USER_DATA ((ViAttr)0x3FFF000Au)
#else
#define VI_ATTR_USER_DATA ((ViAttr)0x3FFF0007u)
#endif
#define VI_ATTR_MAX_QUEUE_LENGTH ((ViAttr)0x3FFF0005u)
#define VI_ATTR_EVENT_TYPE ((ViAttr)0x3FFF4010u)
#define VI_ATTR_RSRC_LOCK_STATE ((ViAttr)0x3FFF0004u)
#define VI_ATTR_GPIB_PRIMARY_ADDR ((ViAttr)0x3FFF0172u)
#define VI_ATTR_GPIB_SECONDARY_ADDR ((ViAttr)0x3FFF0173u)

/* Interface types. */
#define VI_INTF_GPIB 1
#define VI_INTF_VXI 2
#define VI_INTF_GPIB_VXI 3
#define VI_INTF_ASRL 4
#define VI_INTF_PXI 5
#define VI_INTF_TCPIP 6
#define VI_INTF_USB 7

/* Serial line settings. */
#define VI_ASRL_PAR_NONE 0
#define VI_ASRL_PAR_ODD 1
#define VI_ASRL_PAR_EVEN 2
#define VI_ASRL_PAR_MARK 3
#define VI_ASRL_PAR_SPACE 4
#define VI_ASRL_STOP_ONE 10
#define VI_ASRL_STOP_ONE5 15
#define VI_ASRL_STOP_TWO 20
#define VI_ASRL_FLOW_NONE 0
#define VI_ASRL_FLOW_XON_XOFF 1
#define VI_ASRL_FLOW_RTS_CTS 2
#define VI_ASRL_FLOW_DTR_DSR 4
#define VI_ASRL_END_NONE 0
#define VI_ASRL_END_LAST_BIT 1
#define VI_ASRL_END_TERMCHAR 2
#define VI_ASRL_END_BREAK 3
/* Line states (ViInt16) and serial wire modes. */
#define VI_STATE_ASSERTED 1
#define VI_STATE_UNASSERTED 0
#define VI_STATE_UNKNOWN (-1)
#define VI_ASRL_WIRE_232_DTE 128
/* Formatted-I/O buffer modes, software trigger. */
#define VI_FLUSH_ON_ACCESS 1
#define VI_FLUSH_WHEN_FULL 2
#define VI_FLUSH_DISABLE 3
#define VI_TRIG_SW (-1)

/* viFlush masks. */
#define VI_READ_BUF 1
#define VI_WRITE_BUF 2
#define VI_READ_BUF_DISCARD 4
#define VI_WRITE_BUF_DISCARD 8
#define VI_IO_IN_BUF 16
#define VI_IO_OUT_BUF 32
#define VI_IO_IN_BUF_DISCARD 64
#define VI_IO_OUT_BUF_DISCARD 128

/* Access modes and time-outs. */
#define VI_NO_LOCK 0
#define VI_EXCLUSIVE_LOCK 1
#define VI_SHARED_LOCK 2
#define VI_LOAD_CONFIG 4
#define VI_TMO_IMMEDIATE 0u
#define VI_TMO_INFINITE 0xFFFFFFFFu

/* Events and mechanisms. */
#define VI_EVENT_IO_COMPLETION ((ViEventType)0x3FFF2009u)
#define VI_EVENT_TRIG ((ViEventType)0xBFFF200Au)
#define VI_EVENT_SERVICE_REQ ((ViEventType)0x3FFF200Bu)
#define VI_EVENT_CLEAR ((ViEventType)0x3FFF200Du)
#define VI_EVENT_EXCEPTION ((ViEventType)0xBFFF200Eu)
#define VI_ALL_ENABLED_EVENTS ((ViEventType)0x3FFF7FFFu)
#define VI_QUEUE 1
#define VI_HNDLR 2
#define VI_SUSPEND_HNDLR 4
#define VI_ALL_MECH 0xFFFF
#define VI_ANY_HNDLR 0

/* I/O protocols. */
#define VI_PROT_NORMAL 1
#define VI_PROT_FDC 2
#define VI_PROT_HS488 3
#define VI_PROT_4882_STRS 4
#define VI_PROT_USBTMC_VENDOR 5

/* viAssertTrigger protocols. */
#define VI_TRIG_PROT_DEFAULT 0
#define VI_TRIG_PROT_ON 1
#define VI_TRIG_PROT_OFF 2
#define VI_TRIG_PROT_SYNC 5

/* viGpibControlREN modes. */
#define VI_GPIB_REN_DEASSERT 0
#define VI_GPIB_REN_ASSERT 1
#define VI_GPIB_REN_DEASSERT_GTL 2
#define VI_GPIB_REN_ASSERT_ADDRESS 3
#define VI_GPIB_REN_ASSERT_LLO 4
#define VI_GPIB_REN_ASSERT_ADDRESS_LLO 5
#define VI_GPIB_REN_ADDRESS_GTL 6

#define VI_FIND_BUFLEN 256
#define VI_NO_SEC_ADDR 0xFFFF

/* An access key of a shared lock: a text of fewer than 256 characters. */
typedef ViString ViKeyId;
typedef ViConstString ViConstKeyId;

/*
 * Every function returns a ViStatus: negative values are errors, 0 and positive values
 * success (positive with a qualifier). A session, event or resource-manager number that is
 * not open answers VI_ERROR_INV_OBJECT; a required pointer that is null answers
 * VI_ERROR_INV_PARAMETER unless said otherwise. No function throws or aborts.
 */

/* Statuses, attributes and values of the find, parse, file, buffer and asynchronous functions. */
#define VI_SUCCESS_SYNC ((ViStatus)0x3FFF009B)
#define VI_ERROR_INV_DEGREE VI_STATUS_FROM_U32(0xBFFF001Bu)
#define VI_ERROR_INV_JOB_ID VI_STATUS_FROM_U32(0xBFFF001Cu)
#define VI_ERROR_FILE_ACCESS VI_STATUS_FROM_U32(0xBFFF00A1u)
#define VI_ERROR_FILE_IO VI_STATUS_FROM_U32(0xBFFF00A2u)

#define VI_ATTR_RSRC_IMPL_VERSION ((ViAttr)0x3FFF0003u)
#define VI_ATTR_RSRC_SPEC_VERSION ((ViAttr)0x3FFF0170u)
#define VI_ATTR_RSRC_MANF_NAME ((ViAttr)0xBFFF0174u)
#define VI_ATTR_RSRC_MANF_ID ((ViAttr)0x3FFF0175u)
#define VI_ATTR_FILE_APPEND_EN ((ViAttr)0x3FFF0192u)
#define VI_ATTR_MANF_ID ((ViAttr)0x3FFF00D9u)
#define VI_ATTR_MODEL_CODE ((ViAttr)0x3FFF00DFu)
#define VI_ATTR_USB_SERIAL_NUM ((ViAttr)0xBFFF01A0u)
#define VI_ATTR_USB_INTFC_NUM ((ViAttr)0x3FFF01A1u)
/* Read-only attributes of a USB INSTR session besides the four above (ids, serial number and
 * interface number of the name): VI_ATTR_USB_PROTOCOL (ViInt16) 0 for USBTMC, 1 for USB488;
 * VI_ATTR_USB_MAX_INTR_SIZE (ViUInt16) the packet size of the Interrupt-IN endpoint, 0 without
 * one; VI_ATTR_MANF_NAME and VI_ATTR_MODEL_NAME (strings) the device's manufacturer and product
 * strings, "" where the device has none. On a LAN session (VXI-11, HiSLIP, SOCKET) the same two
 * give what the instrument's mDNS announcement said, where a find of this process heard one, else
 * ""; on a find list, what the announcement of the name handed out last said, else "". */
#define VI_ATTR_USB_PROTOCOL ((ViAttr)0x3FFF01A7u)
#define VI_ATTR_USB_MAX_INTR_SIZE ((ViAttr)0x3FFF01AFu)
#define VI_ATTR_MANF_NAME ((ViAttr)0xBFFF0072u)
#define VI_ATTR_MODEL_NAME ((ViAttr)0xBFFF0077u)
/* Attributes of a VI_EVENT_IO_COMPLETION event. */
#define VI_ATTR_JOB_ID ((ViAttr)0x3FFF4006u)
#define VI_ATTR_STATUS ((ViAttr)0x3FFF4025u)
#define VI_ATTR_RET_COUNT_32 ((ViAttr)0x3FFF4026u)
#define VI_ATTR_BUFFER ((ViAttr)0x3FFF4027u)
#define VI_ATTR_RET_COUNT_64 ((ViAttr)0x3FFF4028u)
#define VI_ATTR_OPER_NAME ((ViAttr)0xBFFF4042u)
#if UINTPTR_MAX > 0xFFFFFFFFu
#define VI_ATTR_RET_COUNT VI_ATTR_RET_COUNT_64
#else
#define VI_ATTR_RET_COUNT VI_ATTR_RET_COUNT_32
#endif

/* The job id that no asynchronous operation ever gets. */
#define VI_NULL_JOB_ID ((ViJobId)0)

typedef ViUInt64 ViBusAddress64;

/* Opens a resource-manager session into *rm (VI_NULL on failure); each call opens a new one.
 * VI_ERROR_INV_PARAMETER for a null rm, VI_ERROR_ALLOC when no number is left. */
VI_VISA_API ViStatus viOpenDefaultRM(ViSession* rm);
/* Opens the resource name (or alias) through resource manager rm into *vi, VI_NULL on failure.
 * mode: VI_NO_LOCK or VI_LOAD_CONFIG, or VI_EXCLUSIVE_LOCK / VI_SHARED_LOCK to take the lock as
 * part of the open; openTimeout (ms) bounds the connection and that lock. VI_ERROR_INV_PARAMETER
 * for a null vi, VI_ERROR_INV_OBJECT when rm is no open resource manager, VI_ERROR_INV_RSRC_NAME
 * for a null or malformed name, VI_ERROR_INV_ACC_MODE, VI_ERROR_RSRC_NFOUND (nothing answers
 * there, or a class this library does not serve), VI_ERROR_TMO, VI_ERROR_RSRC_BUSY (a tty or
 * USB device in use); docs/visa.md lists each transport's own. */
VI_VISA_API ViStatus viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 openTimeout, ViSession* vi);
/* Closes a session, an event, a find list or a resource manager (with every session and list
 * it opened). A call blocked on the session returns VI_ERROR_ABORT; its handlers have returned
 * when this does (unless it is called from one). VI_WARN_NULL_OBJECT for VI_NULL,
 * VI_ERROR_INV_OBJECT for a number that is not open, VI_ERROR_CLOSING_FAILED when an object
 * could not be closed cleanly (its number is released anyway). */
VI_VISA_API ViStatus viClose(ViObject object);
/* Reads up to count bytes into buffer (null only when count is 0) within VI_ATTR_TMO_VALUE.
 * *returnCount (may be null) is the number read, also on failure. VI_SUCCESS when the message
 * ended (END), VI_SUCCESS_TERM_CHAR at the termination character (VI_ATTR_TERMCHAR_EN),
 * VI_SUCCESS_MAX_CNT when count bytes came first; VI_ERROR_TMO, VI_ERROR_CONN_LOST,
 * VI_ERROR_RSRC_LOCKED (another session holds the lock), VI_ERROR_ABORT (closed meanwhile),
 * VI_ERROR_IO; VI_ERROR_NSUP_OPER for a resource manager. A read that returns VI_SUCCESS_MAX_CNT
 * or VI_SUCCESS_TERM_CHAR leaves the rest of the message for the next read. */
VI_VISA_API ViStatus viRead(ViSession vi, ViPBuf buffer, ViUInt32 count, ViUInt32* returnCount);
/* Writes count bytes of buffer (null only when count is 0) as one message within
 * VI_ATTR_TMO_VALUE, END after the last byte when VI_ATTR_SEND_END_EN is set. *returnCount
 * (may be null) is the number written, also on failure. VI_ERROR_TMO, VI_ERROR_CONN_LOST,
 * VI_ERROR_RSRC_LOCKED, VI_ERROR_IO; VI_ERROR_NSUP_OPER for a resource manager. */
VI_VISA_API ViStatus viWrite(ViSession vi, ViConstBuf buffer, ViUInt32 count, ViUInt32* returnCount);
/* Formats the arguments by writeFormat (VISA's conversions, docs/visa.md) and writes the text
 * as viWrite does; the formatted buffer never outlives the call. VI_ERROR_INV_PARAMETER for a
 * null format, VI_ERROR_INV_FMT / VI_ERROR_NSUP_FMT for a format it cannot carry out, else
 * viWrite's statuses. */
VI_VISA_API ViStatus viPrintf(ViSession vi, ViConstString writeFormat, ...);
/* viPrintf with the arguments as a va_list (copied: the caller's list is left as it was). */
VI_VISA_API ViStatus viVPrintf(ViSession vi, ViConstString writeFormat, va_list args);
/* Reads as viRead does and converts the text by readFormat into the pointers that follow.
 * VI_ERROR_INV_PARAMETER for a null format, VI_ERROR_INV_FMT / VI_ERROR_NSUP_FMT for a format it
 * cannot carry out, else viRead's failures. Formatted and plain reads share one buffer. */
VI_VISA_API ViStatus viScanf(ViSession vi, ViConstString readFormat, ...);
/* viScanf with the arguments as a va_list (copied). */
VI_VISA_API ViStatus viVScanf(ViSession vi, ViConstString readFormat, va_list args);
/* viPrintf of writeFormat with the first arguments, then viScanf of readFormat with the
 * rest, under one lock of the session, each step with the whole VI_ATTR_TMO_VALUE.
 * VI_ERROR_INV_PARAMETER when either format is null; the first failure of the two otherwise. */
VI_VISA_API ViStatus viQueryf(ViSession vi, ViConstString writeFormat, ViConstString readFormat, ...);
/* viQueryf with the arguments as a va_list (copied). */
VI_VISA_API ViStatus viVQueryf(ViSession vi, ViConstString writeFormat, ViConstString readFormat, va_list args);
/* Sets attribute of a session, resource manager, event or find list to value. VI_ERROR_INV_OBJECT
 * for a number that is not open, VI_ERROR_NSUP_ATTR for an attribute the object does not have,
 * VI_ERROR_NSUP_ATTR_STATE for a value it does not take, VI_ERROR_ATTR_READONLY. */
VI_VISA_API ViStatus viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value);
/* Reads attribute into value, which must point to the attribute's type (a 256-byte buffer for
 * a string attribute). VI_ERROR_INV_PARAMETER for a null value, VI_ERROR_INV_OBJECT,
 * VI_ERROR_NSUP_ATTR; nothing is written on failure. */
VI_VISA_API ViStatus viGetAttribute(ViObject object, ViAttr attribute, void* value);
/* Flushes or discards the session's buffers by mask: VI_READ_BUF(_DISCARD) drops unread input,
 * VI_IO_IN_BUF(_DISCARD) also what waits on the line; VI_WRITE_BUF / VI_IO_OUT_BUF send what is
 * pending within VI_ATTR_TMO_VALUE, their _DISCARD forms drop it. VI_ERROR_INV_MASK for 0,
 * unknown bits or a flush and a discard of the same buffer; VI_ERROR_TMO, VI_ERROR_RSRC_LOCKED. */
VI_VISA_API ViStatus viFlush(ViSession vi, ViUInt16 mask);
/* The status byte into *status: a serial poll on VXI-11, HiSLIP and USB488; on SOCKET and
 * serial sessions with VI_ATTR_IO_PROT VI_PROT_4882_STRS the number of a "*STB?" reply
 * (VI_ERROR_IO for a reply without one), else VI_ERROR_NSUP_OPER. VI_ERROR_INV_PARAMETER for a
 * null status; VI_ERROR_TMO within VI_ATTR_TMO_VALUE, VI_ERROR_CONN_LOST, VI_ERROR_RSRC_LOCKED. */
VI_VISA_API ViStatus viReadSTB(ViSession vi, ViUInt16* status);
/* Device clear, and the session's unread input is dropped: VXI-11 device_clear, HiSLIP's and
 * USBTMC's clear sequences. A SOCKET or serial session drops its pending input and, with
 * VI_PROT_4882_STRS, its pending output and sends "*CLS"; a serial line otherwise sends a
 * break. VI_ERROR_TMO within VI_ATTR_TMO_VALUE, VI_ERROR_CONN_LOST, VI_ERROR_RSRC_LOCKED. */
VI_VISA_API ViStatus viClear(ViSession vi);
/* Adds handler with userHandle for eventType (see the event functions below); handlers
 * installed later run first. VI_ERROR_INV_EVENT for an event type this library does not raise,
 * VI_ERROR_INV_HNDLR_REF for a null handler, VI_ERROR_NSUP_OPER for a resource manager. */
VI_VISA_API ViStatus viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle);
/* Removes the handler installed with that userHandle, or every handler of eventType with
 * VI_ANY_HNDLR. VI_ERROR_INV_HNDLR_REF when none matches, VI_ERROR_INV_EVENT. */
VI_VISA_API ViStatus viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle);
/* Enables eventType for mechanism VI_QUEUE (for viWaitOnEvent), VI_HNDLR (the installed
 * handlers) or VI_SUSPEND_HNDLR (held until VI_HNDLR); context must be VI_NULL. Enabling
 * service requests turns them on at the instrument's line. VI_SUCCESS_EVENT_EN when already
 * enabled; VI_ERROR_INV_EVENT, VI_ERROR_INV_MECH, VI_ERROR_INV_CONTEXT, VI_ERROR_HNDLR_NINSTALLED
 * (VI_HNDLR without a handler), or the line's status. */
VI_VISA_API ViStatus viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViEventFilter context);
/* Disables eventType (VI_ALL_ENABLED_EVENTS: all) for mechanism (VI_ALL_MECH: all); events not
 * yet handed to a handler are dropped with VI_HNDLR. VI_SUCCESS_EVENT_DIS when it was not
 * enabled; VI_ERROR_INV_EVENT, VI_ERROR_INV_MECH. */
VI_VISA_API ViStatus viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism);

/*
 * Event functions. Supported event types: VI_EVENT_SERVICE_REQ (raised by VXI-11 instruments;
 * SOCKET and serial sessions accept it and never raise it) and VI_EVENT_IO_COMPLETION.
 * Handlers run on a thread of the library, one per session, with no lock of the library
 * held: a handler may call any function on its own session (viReadSTB included). The event
 * number a handler receives is valid until it returns; it must not close it.
 *
 * viWaitOnEvent: waits up to timeout ms (VI_TMO_IMMEDIATE, VI_TMO_INFINITE) for an event of
 * eventType (or VI_ALL_ENABLED_EVENTS) queued with the VI_QUEUE mechanism. outEventType and
 * outContext may be null; a non-null outContext receives an event number the caller closes
 * with viClose (null: the event is closed at once). VI_SUCCESS, VI_SUCCESS_QUEUE_NEMPTY (more
 * such events wait), VI_ERROR_TMO, VI_ERROR_NENABLED (not enabled for VI_QUEUE),
 * VI_ERROR_INV_EVENT, VI_ERROR_ABORT (the session was closed meanwhile).
 * viDiscardEvents: drops events queued (VI_QUEUE) or held for suspended handlers
 * (VI_SUSPEND_HNDLR), VI_ALL_MECH both. VI_SUCCESS, VI_SUCCESS_QUEUE_EMPTY when there was
 * none, VI_ERROR_INV_EVENT, VI_ERROR_INV_MECH.
 * viGetAttribute(event, VI_ATTR_EVENT_TYPE, &type) reads an event's type; viClose(event)
 * releases it.
 */
VI_VISA_API ViStatus viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout, ViEventType* outEventType,
                                   ViEvent* outContext);
VI_VISA_API ViStatus viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism);

/*
 * viLock: locks the resource against the other sessions of this process (and, on VXI-11, with
 * the device's own lock against other hosts), waiting up to timeout ms. lockType
 * VI_EXCLUSIVE_LOCK (requestedKey and accessKey ignored; accessKey may be null) or
 * VI_SHARED_LOCK: requestedKey null or "" lets the library choose the key, else sessions with
 * the same key share the lock; accessKey (null allowed, else a buffer of 256 characters)
 * receives the key in force. VI_SUCCESS, VI_SUCCESS_NESTED_EXCLUSIVE / _SHARED (held already;
 * each lock needs its own viUnlock), VI_ERROR_TMO (not granted in time),
 * VI_ERROR_INV_LOCK_TYPE, VI_ERROR_INV_ACCESS_KEY (key of 256 characters or more).
 * While a session holds an exclusive lock, I/O of other sessions on the resource answers
 * VI_ERROR_RSRC_LOCKED; a shared lock admits the sessions holding it. viClose releases a
 * session's locks. VI_ATTR_RSRC_LOCK_STATE reads the state (ViAccessMode).
 * viUnlock: releases one level (exclusive first). VI_SUCCESS, VI_SUCCESS_NESTED_EXCLUSIVE /
 * _SHARED (a lock is still held), VI_ERROR_SESN_NLOCKED.
 */
VI_VISA_API ViStatus viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey,
                            ViKeyId accessKey);
VI_VISA_API ViStatus viUnlock(ViSession vi);

/*
 * viAssertTrigger: sends a trigger (VXI-11 device_trigger, HiSLIP Trigger, USB488 TRIGGER where
 * the device accepts it; "*TRG" with VI_PROT_4882_STRS on SOCKET and serial sessions). protocol must be VI_TRIG_PROT_DEFAULT (else VI_ERROR_INV_PROT).
 * VI_ERROR_NSUP_OPER where the resource has no trigger. Within VI_ATTR_TMO_VALUE.
 */
VI_VISA_API ViStatus viAssertTrigger(ViSession vi, ViUInt16 protocol);

/*
 * viGpibControlREN: remote/local of an instrument. VXI-11: VI_GPIB_REN_ASSERT(_ADDRESS) and
 * the _LLO modes → device_remote, VI_GPIB_REN_DEASSERT(_GTL) and VI_GPIB_REN_ADDRESS_GTL →
 * device_local. HiSLIP: AsyncRemoteLocalControl with the mode as its code. USB488, where the
 * device accepts them: DEASSERT → REN_CONTROL(0); ASSERT(_ADDRESS) → REN_CONTROL(1);
 * DEASSERT_GTL → GO_TO_LOCAL then REN_CONTROL(0); the _LLO modes → REN_CONTROL(1) then
 * LOCAL_LOCKOUT; ADDRESS_GTL → GO_TO_LOCAL. VI_ERROR_INV_MODE for other modes,
 * VI_ERROR_NSUP_OPER on SOCKET and serial sessions and USB devices without them.
 */
VI_VISA_API ViStatus viGpibControlREN(ViSession vi, ViUInt16 mode);

/*
 * Resource names and discovery. rm must be a resource-manager session (VI_ERROR_INV_OBJECT
 * for a number that is not open, VI_ERROR_NSUP_OPER for another kind of session). Aliases are
 * those of the resource list (docs/visa.md: ZX4127_VISA_RESOURCES).
 */

/* Interface type and board number of a name or alias, without opening it. Null outputs are
 * skipped. VI_ERROR_INV_RSRC_NAME for a null or malformed name; names of interfaces this library
 * cannot open (GPIB, VXI, PXI) parse too. */
VI_VISA_API ViStatus viParseRsrc(ViSession rm, ViConstRsrc name, ViUInt16* intfType, ViUInt16* intfNum);
/* As viParseRsrc, and also the resource class ("INSTR", "SOCKET", ...), the canonical expanded
 * name and the alias of the resource ("" when it has none), each into a 256-byte buffer; null
 * buffers are skipped. */
VI_VISA_API ViStatus viParseRsrcEx(ViSession rm, ViConstRsrc name, ViUInt16* intfType, ViUInt16* intfNum,
                                   ViChar rsrcClass[], ViChar expandedUnaliasedName[], ViChar aliasIfExists[]);
/* Finds the resources whose canonical name matches expression (VISA's pattern language, with an
 * optional {attribute filter}): serial ports, VXI-11 instruments answering a broadcast and the
 * resource list's entries. On success *retCount is the number found, instrDesc the first
 * name and *findList a list for viFindNext (close it with viClose; it is closed with rm too).
 * findList, retCount and instrDesc may be null. VI_ERROR_RSRC_NFOUND when nothing matches,
 * VI_ERROR_INV_EXPR for a null or malformed expression; *findList is VI_NULL on failure. */
VI_VISA_API ViStatus viFindRsrc(ViSession rm, ViConstString expression, ViFindList* findList, ViUInt32* retCount,
                                ViChar instrDesc[]);
/* The next name of a find list into a 256-byte buffer; VI_ERROR_RSRC_NFOUND after the last.
 * VI_ERROR_INV_PARAMETER for a null buffer, VI_ERROR_INV_OBJECT for a number that is no list. */
VI_VISA_API ViStatus viFindNext(ViFindList findList, ViChar instrDesc[]);
/* A text for status into a 256-byte buffer. object may be VI_NULL or any open object.
 * VI_WARN_UNKNOWN_STATUS (with a generic text) for a status the library never returns;
 * VI_ERROR_INV_PARAMETER for a null buffer. */
VI_VISA_API ViStatus viStatusDesc(ViObject object, ViStatus status, ViChar description[]);

/*
 * Message I/O with files and buffers. vi must be an instrument session; *returnCount (when
 * not null) is the number of bytes transferred, also on failure.
 */

/* Reads up to count bytes as viRead does, under one time-out, into fileName: created (mode
 * 0666 less the umask) and truncated, or appended to when VI_ATTR_FILE_APPEND_EN is VI_TRUE.
 * VI_ERROR_FILE_ACCESS when the file cannot be opened, VI_ERROR_FILE_IO when writing it fails. */
VI_VISA_API ViStatus viReadToFile(ViSession vi, ViConstString fileName, ViUInt32 count, ViUInt32* returnCount);
/* Writes the first count bytes of fileName (all of it when shorter) as one message, END after
 * the last byte when VI_ATTR_SEND_END_EN is set. VI_ERROR_FILE_ACCESS / VI_ERROR_FILE_IO. */
VI_VISA_API ViStatus viWriteFromFile(ViSession vi, ViConstString fileName, ViUInt32 count, ViUInt32* returnCount);
/* The formatted-I/O buffer transfers: formatted and plain reads share one buffer and formatted
 * writes leave at the end of their call, so these behave exactly as viRead and viWrite. */
VI_VISA_API ViStatus viBufRead(ViSession vi, ViPBuf buffer, ViUInt32 count, ViUInt32* returnCount);
VI_VISA_API ViStatus viBufWrite(ViSession vi, ViConstBuf buffer, ViUInt32 count, ViUInt32* returnCount);
/* The buffers have a fixed size: a valid mask (VI_READ_BUF, VI_WRITE_BUF, VI_IO_IN_BUF,
 * VI_IO_OUT_BUF) gives VI_WARN_NSUP_BUF and changes nothing; others VI_ERROR_INV_MASK. */
VI_VISA_API ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size);

/*
 * Asynchronous message I/O. Each call starts a job and returns at once with VI_SUCCESS and its
 * job id (never VI_NULL_JOB_ID; *jobId may be null). When the job ends, the session raises
 * VI_EVENT_IO_COMPLETION (enable it with viEnableEvent first) whose event object carries
 * VI_ATTR_JOB_ID, VI_ATTR_STATUS (the status the synchronous call would have returned),
 * VI_ATTR_RET_COUNT(_32/_64), VI_ATTR_BUFFER and VI_ATTR_OPER_NAME. The buffer must stay valid
 * until then. Jobs of one session run one after another, as their synchronous calls would.
 */
VI_VISA_API ViStatus viReadAsync(ViSession vi, ViPBuf buffer, ViUInt32 count, ViJobId* jobId);
VI_VISA_API ViStatus viWriteAsync(ViSession vi, ViConstBuf buffer, ViUInt32 count, ViJobId* jobId);
/* Ends a running job of vi: a read stops within 50 ms, a write that has not begun is not
 * made; its event then carries VI_ERROR_ABORT. degree must be VI_NULL (else
 * VI_ERROR_INV_DEGREE); VI_ERROR_INV_JOB_ID for a job that is not running on vi. */
VI_VISA_API ViStatus viTerminate(ViObject vi, ViUInt16 degree, ViJobId jobId);

/*
 * Operations of register-based, memory, GPIB-bus, VXI and USB-control sessions, which no
 * session of this library is: each returns VI_ERROR_NSUP_OPER for an open object and
 * VI_ERROR_INV_OBJECT otherwise, and writes nothing through its pointers.
 */
VI_VISA_API ViStatus viGpibControlATN(ViSession vi, ViUInt16 mode);
VI_VISA_API ViStatus viGpibSendIFC(ViSession vi);
VI_VISA_API ViStatus viGpibCommand(ViSession vi, ViConstBuf cmd, ViUInt32 count, ViUInt32* returnCount);
VI_VISA_API ViStatus viGpibPassControl(ViSession vi, ViUInt16 primAddr, ViUInt16 secAddr);
VI_VISA_API ViStatus viAssertUtilSignal(ViSession vi, ViUInt16 line);
VI_VISA_API ViStatus viAssertIntrSignal(ViSession vi, ViInt16 mode, ViUInt32 statusId);
VI_VISA_API ViStatus viMapTrigger(ViSession vi, ViInt16 trigSrc, ViInt16 trigDest, ViUInt16 mode);
VI_VISA_API ViStatus viUnmapTrigger(ViSession vi, ViInt16 trigSrc, ViInt16 trigDest);
VI_VISA_API ViStatus viUsbControlOut(ViSession vi, ViInt16 bmRequestType, ViInt16 bRequest, ViUInt16 wValue,
                                     ViUInt16 wIndex, ViUInt16 wLength, ViConstBuf buf);
VI_VISA_API ViStatus viUsbControlIn(ViSession vi, ViInt16 bmRequestType, ViInt16 bRequest, ViUInt16 wValue,
                                    ViUInt16 wIndex, ViUInt16 wLength, ViPBuf buf, ViUInt16* returnCount);
VI_VISA_API ViStatus viVxiCommandQuery(ViSession vi, ViUInt16 mode, ViUInt32 cmd, ViUInt32* response);
VI_VISA_API ViStatus viMapAddress(ViSession vi, ViUInt16 mapSpace, ViBusAddress mapOffset, ViBusSize mapSize,
                                  ViBoolean access, ViAddr suggested, ViAddr* address);
VI_VISA_API ViStatus viUnmapAddress(ViSession vi);
VI_VISA_API ViStatus viMemAlloc(ViSession vi, ViBusSize size, ViBusAddress* offset);
VI_VISA_API ViStatus viMemFree(ViSession vi, ViBusAddress offset);
VI_VISA_API ViStatus viMove(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth,
                            ViUInt16 destSpace, ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize srcLength);
VI_VISA_API ViStatus viMoveAsync(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth,
                                 ViUInt16 destSpace, ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize srcLength,
                                 ViJobId* jobId);
VI_VISA_API ViStatus viIn8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt8* val8);
VI_VISA_API ViStatus viIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16* val16);
VI_VISA_API ViStatus viIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32* val32);
VI_VISA_API ViStatus viIn64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt64* val64);
VI_VISA_API ViStatus viIn8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt8* val8);
VI_VISA_API ViStatus viIn16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt16* val16);
VI_VISA_API ViStatus viIn32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt32* val32);
VI_VISA_API ViStatus viIn64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt64* val64);
VI_VISA_API ViStatus viOut8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt8 val8);
VI_VISA_API ViStatus viOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt16 val16);
VI_VISA_API ViStatus viOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt32 val32);
VI_VISA_API ViStatus viOut64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViUInt64 val64);
VI_VISA_API ViStatus viOut8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt8 val8);
VI_VISA_API ViStatus viOut16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt16 val16);
VI_VISA_API ViStatus viOut32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt32 val32);
VI_VISA_API ViStatus viOut64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViUInt64 val64);
VI_VISA_API ViStatus viMoveIn8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt8* buf8);
VI_VISA_API ViStatus viMoveIn16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt16* buf16);
VI_VISA_API ViStatus viMoveIn32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt32* buf32);
VI_VISA_API ViStatus viMoveIn64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt64* buf64);
VI_VISA_API ViStatus viMoveIn8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViUInt8* buf8);
VI_VISA_API ViStatus viMoveIn16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                  ViUInt16* buf16);
VI_VISA_API ViStatus viMoveIn32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                  ViUInt32* buf32);
VI_VISA_API ViStatus viMoveIn64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                  ViUInt64* buf64);
VI_VISA_API ViStatus viMoveOut8(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt8* buf8);
VI_VISA_API ViStatus viMoveOut16(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt16* buf16);
VI_VISA_API ViStatus viMoveOut32(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt32* buf32);
VI_VISA_API ViStatus viMoveOut64(ViSession vi, ViUInt16 space, ViBusAddress offset, ViBusSize length, ViUInt64* buf64);
VI_VISA_API ViStatus viMoveOut8Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length, ViUInt8* buf8);
VI_VISA_API ViStatus viMoveOut16Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                   ViUInt16* buf16);
VI_VISA_API ViStatus viMoveOut32Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                   ViUInt32* buf32);
VI_VISA_API ViStatus viMoveOut64Ex(ViSession vi, ViUInt16 space, ViBusAddress64 offset, ViBusSize length,
                                   ViUInt64* buf64);
VI_VISA_API ViStatus viPeek8(ViSession vi, ViAddr address, ViUInt8* val8);
VI_VISA_API ViStatus viPeek16(ViSession vi, ViAddr address, ViUInt16* val16);
VI_VISA_API ViStatus viPeek32(ViSession vi, ViAddr address, ViUInt32* val32);
VI_VISA_API ViStatus viPeek64(ViSession vi, ViAddr address, ViUInt64* val64);
VI_VISA_API ViStatus viPoke8(ViSession vi, ViAddr address, ViUInt8 val8);
VI_VISA_API ViStatus viPoke16(ViSession vi, ViAddr address, ViUInt16 val16);
VI_VISA_API ViStatus viPoke32(ViSession vi, ViAddr address, ViUInt32 val32);
VI_VISA_API ViStatus viPoke64(ViSession vi, ViAddr address, ViUInt64 val64);

#ifdef __cplusplus
}
#endif

#endif /* VI_VISA_H */
