/*
 * Turns a status code into a fixed English sentence by searching a constant table from top to
 * bottom. The table holds literals and is never written afterwards, so StatusText takes no lock,
 * allocates nothing and can run in several threads at once. The pointers it gives out refer to
 * string literals, which live as long as the library stays loaded; callers neither free nor modify
 * them. A code without a row gives a null pointer, which has to be tested before the result is
 * used as a string.
 */
#include "core/status_text.hpp"

#include "vi_visa.h"

namespace zxvisa {
namespace {

// Rows are filled by position, status first and text second, so swapping the fields means swapping
// every row too. Nothing checks that a code appears only once: with two rows for one code the
// earlier would win and the later would never be reached. The name at the start of a text is typed
// by hand, not derived from the status, so a renamed or copied row needs both parts changed.
struct StatusEntry {
    // Compared for exact equality. No row stands for a range of codes, so success codes and
    // warnings need rows of their own just as errors do.
    ViStatus status;
    // Filled in every row, so a null result from StatusText can only mean that no row matched, not
    // that a row lacks its text.
    const char* text;
};

// Each text starts with the status's name, so a log line names the code as well as the cause.
const StatusEntry kStatusTexts[] = {
    {VI_SUCCESS, "VI_SUCCESS: Operation completed successfully."},
    {VI_SUCCESS_EVENT_EN, "VI_SUCCESS_EVENT_EN: The event was already enabled for at least one mechanism."},
    {VI_SUCCESS_EVENT_DIS, "VI_SUCCESS_EVENT_DIS: The event was already disabled for the mechanisms given."},
    {VI_SUCCESS_QUEUE_EMPTY, "VI_SUCCESS_QUEUE_EMPTY: The event queue was already empty."},
    {VI_SUCCESS_TERM_CHAR, "VI_SUCCESS_TERM_CHAR: The read ended at the termination character."},
    {VI_SUCCESS_MAX_CNT, "VI_SUCCESS_MAX_CNT: The number of bytes requested was transferred."},
    {VI_WARN_QUEUE_OVERFLOW, "VI_WARN_QUEUE_OVERFLOW: Events were lost because the event queue was full."},
    {VI_WARN_CONFIG_NLOADED, "VI_WARN_CONFIG_NLOADED: The configuration could not be loaded."},
    {VI_SUCCESS_DEV_NPRESENT, "VI_SUCCESS_DEV_NPRESENT: The session is open, but the device did not answer."},
    {VI_SUCCESS_QUEUE_NEMPTY, "VI_SUCCESS_QUEUE_NEMPTY: The event queue still holds events."},
    {VI_WARN_NULL_OBJECT, "VI_WARN_NULL_OBJECT: The object reference is VI_NULL; nothing was done."},
    {VI_WARN_NSUP_ATTR_STATE, "VI_WARN_NSUP_ATTR_STATE: The attribute state is not supported, but was accepted."},
    {VI_WARN_UNKNOWN_STATUS, "VI_WARN_UNKNOWN_STATUS: The status code is not known to this library."},
    {VI_WARN_NSUP_BUF, "VI_WARN_NSUP_BUF: The buffer keeps its fixed size; the request was accepted."},
    {VI_SUCCESS_NCHAIN, "VI_SUCCESS_NCHAIN: The handler asked that no further handlers be called."},
    {VI_SUCCESS_NESTED_SHARED,
     "VI_SUCCESS_NESTED_SHARED: The shared lock was granted; the session now holds it more than once."},
    {VI_SUCCESS_NESTED_EXCLUSIVE,
     "VI_SUCCESS_NESTED_EXCLUSIVE: The exclusive lock was granted; the session now holds it more than once."},
    {VI_SUCCESS_SYNC, "VI_SUCCESS_SYNC: The asynchronous operation completed synchronously."},
    {VI_ERROR_SYSTEM_ERROR, "VI_ERROR_SYSTEM_ERROR: An unexpected failure of the operating system or the library."},
    {VI_ERROR_INV_OBJECT, "VI_ERROR_INV_OBJECT: The session or object reference is not open."},
    {VI_ERROR_RSRC_LOCKED, "VI_ERROR_RSRC_LOCKED: Another session holds a lock on the resource."},
    {VI_ERROR_INV_EXPR, "VI_ERROR_INV_EXPR: The search expression is not valid."},
    {VI_ERROR_RSRC_NFOUND, "VI_ERROR_RSRC_NFOUND: No such resource, or nothing matched the expression."},
    {VI_ERROR_INV_RSRC_NAME, "VI_ERROR_INV_RSRC_NAME: The resource name is malformed."},
    {VI_ERROR_INV_ACC_MODE, "VI_ERROR_INV_ACC_MODE: The access mode is not valid."},
    {VI_ERROR_TMO, "VI_ERROR_TMO: The time-out expired before the operation completed."},
    {VI_ERROR_CLOSING_FAILED, "VI_ERROR_CLOSING_FAILED: The session could not be closed cleanly."},
    {VI_ERROR_NSUP_ATTR, "VI_ERROR_NSUP_ATTR: The attribute is not supported by this session."},
    {VI_ERROR_NSUP_ATTR_STATE, "VI_ERROR_NSUP_ATTR_STATE: The attribute does not take this value."},
    {VI_ERROR_ATTR_READONLY, "VI_ERROR_ATTR_READONLY: The attribute is read-only."},
    {VI_ERROR_INV_DEGREE, "VI_ERROR_INV_DEGREE: The degree of termination is not valid."},
    {VI_ERROR_INV_JOB_ID, "VI_ERROR_INV_JOB_ID: The job id is not that of an operation in progress."},
    {VI_ERROR_INV_LOCK_TYPE, "VI_ERROR_INV_LOCK_TYPE: The lock type is not valid."},
    {VI_ERROR_INV_ACCESS_KEY, "VI_ERROR_INV_ACCESS_KEY: The access key is not valid or does not match the lock."},
    {VI_ERROR_INV_EVENT, "VI_ERROR_INV_EVENT: The event type is not valid for this session."},
    {VI_ERROR_INV_MECH, "VI_ERROR_INV_MECH: The event mechanism is not valid."},
    {VI_ERROR_HNDLR_NINSTALLED, "VI_ERROR_HNDLR_NINSTALLED: No handler is installed for the event."},
    {VI_ERROR_INV_HNDLR_REF, "VI_ERROR_INV_HNDLR_REF: The handler reference is not valid or not installed."},
    {VI_ERROR_INV_CONTEXT, "VI_ERROR_INV_CONTEXT: The event context is not valid."},
    {VI_ERROR_QUEUE_OVERFLOW, "VI_ERROR_QUEUE_OVERFLOW: The event queue is full."},
    {VI_ERROR_NENABLED, "VI_ERROR_NENABLED: The event is not enabled for the mechanism."},
    {VI_ERROR_ABORT, "VI_ERROR_ABORT: The operation was aborted (the session was closed or the job terminated)."},
    {VI_ERROR_RAW_WR_PROT_VIOL, "VI_ERROR_RAW_WR_PROT_VIOL: A protocol violation in a raw write."},
    {VI_ERROR_RAW_RD_PROT_VIOL, "VI_ERROR_RAW_RD_PROT_VIOL: A protocol violation in a raw read."},
    {VI_ERROR_OUTP_PROT_VIOL, "VI_ERROR_OUTP_PROT_VIOL: The device reported an output protocol error."},
    {VI_ERROR_INP_PROT_VIOL, "VI_ERROR_INP_PROT_VIOL: The device reported an input protocol error."},
    {VI_ERROR_BERR, "VI_ERROR_BERR: A bus error occurred."},
    {VI_ERROR_IN_PROGRESS, "VI_ERROR_IN_PROGRESS: Another operation of the session is in progress."},
    {VI_ERROR_INV_SETUP, "VI_ERROR_INV_SETUP: The settings of the session contradict each other."},
    {VI_ERROR_QUEUE_ERROR, "VI_ERROR_QUEUE_ERROR: The event could not be queued."},
    {VI_ERROR_ALLOC, "VI_ERROR_ALLOC: Not enough memory for the operation."},
    {VI_ERROR_INV_MASK, "VI_ERROR_INV_MASK: The buffer mask is not valid."},
    {VI_ERROR_IO, "VI_ERROR_IO: An I/O error occurred, or the device's reply could not be understood."},
    {VI_ERROR_INV_FMT, "VI_ERROR_INV_FMT: The format string is not valid."},
    {VI_ERROR_NSUP_FMT, "VI_ERROR_NSUP_FMT: The format string uses a conversion that is not supported."},
    {VI_ERROR_NSUP_MODE, "VI_ERROR_NSUP_MODE: The mode is not supported by this session."},
    {VI_ERROR_NSUP_OPER, "VI_ERROR_NSUP_OPER: The operation is not supported by this session or resource class."},
    {VI_ERROR_ASRL_PARITY, "VI_ERROR_ASRL_PARITY: A parity error on the serial line."},
    {VI_ERROR_ASRL_FRAMING, "VI_ERROR_ASRL_FRAMING: A framing error on the serial line."},
    {VI_ERROR_ASRL_OVERRUN, "VI_ERROR_ASRL_OVERRUN: Input was lost on the serial line (overrun)."},
    {VI_ERROR_RSRC_BUSY, "VI_ERROR_RSRC_BUSY: The resource is in use and cannot be opened now."},
    {VI_ERROR_INV_PARAMETER, "VI_ERROR_INV_PARAMETER: A parameter is not valid (for example a null pointer)."},
    {VI_ERROR_INV_PROT, "VI_ERROR_INV_PROT: The protocol is not valid."},
    {VI_ERROR_INV_SIZE, "VI_ERROR_INV_SIZE: The size is not valid."},
    {VI_ERROR_NIMPL_OPER, "VI_ERROR_NIMPL_OPER: The operation is not implemented."},
    {VI_ERROR_INV_LENGTH, "VI_ERROR_INV_LENGTH: The length is not valid."},
    {VI_ERROR_INV_MODE, "VI_ERROR_INV_MODE: The mode is not valid."},
    {VI_ERROR_SESN_NLOCKED, "VI_ERROR_SESN_NLOCKED: The session holds no lock on the resource."},
    {VI_ERROR_LIBRARY_NFOUND, "VI_ERROR_LIBRARY_NFOUND: A library the operation needs could not be found."},
    {VI_ERROR_FILE_ACCESS, "VI_ERROR_FILE_ACCESS: The file could not be opened."},
    {VI_ERROR_FILE_IO, "VI_ERROR_FILE_IO: Reading or writing the file failed."},
    {VI_ERROR_NSUP_MECH, "VI_ERROR_NSUP_MECH: The event mechanism is not supported for this event."},
    {VI_ERROR_CONN_LOST, "VI_ERROR_CONN_LOST: The connection to the device was lost."},
    {VI_ERROR_NPERM, "VI_ERROR_NPERM: Access to the resource is denied (no permission to open the device)."},
};

}  // namespace

// The code is looked up as it is, without first sorting it into success, warning or error by its
// sign. VI_ERROR_TMO, for example, passes over the rows for successes and warnings, reaches the
// row with the equal status and returns the text that begins with "VI_ERROR_TMO:". The whole text
// is returned, name included, so a caller that prints the name as well would show it twice.
const char* StatusText(ViStatus status) {
    // The linear scan leaves the rows free to stand in any order; a binary search would need them
    // sorted by numeric status, which nothing here enforces. A new status therefore only needs a
    // new row, wherever it reads best.
    for (const auto& e : kStatusTexts)
        if (e.status == status) return e.text;
    // No substitute text is made up here, so the caller can tell an unknown code from a known one.
    // The row for VI_WARN_UNKNOWN_STATUS describes that code itself and is not a fallback for
    // others.
    return nullptr;
}

}  // namespace zxvisa
