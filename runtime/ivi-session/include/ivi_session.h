/*
 * ivi_session.h - IVI session services: session numbers, the data pointer bound
 * to each number, a per-number lock and a per-number error record.
 *
 * Numbers are never reused within a process. The lock of a number is
 * re-entrant for the thread that holds it. The error record of VI_NULL is kept
 * per calling thread; when a number whose record holds an error is disposed,
 * that record moves into the VI_NULL record of the disposing thread, so the
 * reason a driver failed to open a session stays readable. A number that was
 * never allocated, or was disposed, reads the calling thread's VI_NULL record
 * in IviSession_GetError; IviSession_SetError refuses it, so a stale number
 * never overwrites that reason. A record whose code is VI_SUCCESS holds no
 * error and is not carried over.
 */
#ifndef IVI_SESSION_H
#define IVI_SESSION_H

#include "vi_types.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(IVI_SESSION_BUILD)
#define IVI_SESSION_API __attribute__((visibility("default")))
#else
#define IVI_SESSION_API
#endif

#ifndef IVI_ERROR_INVALID_SESSION_HANDLE
#define IVI_ERROR_INVALID_SESSION_HANDLE VI_STATUS_FROM_U32(0xBFFA1190u)
#endif
#ifndef IVI_ERROR_NULL_POINTER
#define IVI_ERROR_NULL_POINTER VI_STATUS_FROM_U32(0xBFFA0058u)
#endif
#ifndef IVI_ERROR_OUT_OF_MEMORY
#define IVI_ERROR_OUT_OF_MEMORY VI_STATUS_FROM_U32(0xBFFA0056u)
#endif
#ifndef IVI_ERROR_INVALID_VALUE
#define IVI_ERROR_INVALID_VALUE VI_STATUS_FROM_U32(0xBFFA0010u)
#endif
/* A lock waiter whose number was disposed while it waited. */
#ifndef IVI_ERROR_SESSION_CLOSED
#define IVI_ERROR_SESSION_CLOSED IVI_ERROR_INVALID_SESSION_HANDLE
#endif
/* IviSession_Unlock by a thread that does not hold the lock of the number. */
#ifndef IVI_ERROR_LOCK_NOT_HELD
#define IVI_ERROR_LOCK_NOT_HELD VI_STATUS_FROM_U32(0xBFFA1191u)
#endif
/* An unexpected internal failure (other than memory) inside a service call. */
#ifndef IVI_ERROR_CANNOT_RECOVER
#define IVI_ERROR_CANNOT_RECOVER VI_STATUS_FROM_U32(0xBFFA0000u)
#endif

/* The longest description a record keeps, without its NUL. */
#define IVI_SESSION_MAX_DESCRIPTION 1023

/* Allocates a new session number into *vi: numbers count up from 1, VI_NULL is
 * never given and a number is given at most once per process. The new number
 * has no data pointer, an unheld lock and a VI_SUCCESS record with an empty
 * description. Returns IVI_ERROR_NULL_POINTER for a null vi,
 * IVI_ERROR_OUT_OF_MEMORY when no number can be had (memory, or all 2^32 - 1
 * numbers used); *vi is then left unchanged. */
IVI_SESSION_API ViStatus IviSession_New(ViSession* vi);

/* Releases a number, whether or not its lock is held. A thread blocked in
 * IviSession_Lock on it wakes with IVI_ERROR_SESSION_CLOSED; a thread that
 * holds its lock keeps nothing but a dead lock, whose Unlock fails harmlessly.
 * A record holding an error (code != VI_SUCCESS) moves into the VI_NULL record
 * of the calling thread. Returns IVI_ERROR_INVALID_SESSION_HANDLE for a number
 * that is not allocated (never allocated, or already disposed). */
IVI_SESSION_API ViStatus IviSession_Dispose(ViSession vi);

/* Binds (or, with VI_NULL, unbinds) the caller's object to a number. Needs no
 * lock. IVI_ERROR_INVALID_SESSION_HANDLE for a number that is not allocated. */
IVI_SESSION_API ViStatus IviSession_SetDataPtr(ViSession vi, ViAddr data);

/* Reads the object bound to a number; *data is set to VI_NULL on failure.
 * IVI_ERROR_NULL_POINTER for a null data, IVI_ERROR_INVALID_SESSION_HANDLE for
 * a number that is not allocated. */
IVI_SESSION_API ViStatus IviSession_GetDataPtr(ViSession vi, ViAddr* data);

/* Takes the lock of a number, waiting as long as it takes. Re-entrant: the
 * thread that holds the lock may take it again and must release it as often.
 * callerHasLock may be VI_NULL; when given, it is set to VI_TRUE on success
 * and a lock already held per *callerHasLock (== VI_TRUE) is not taken again.
 * IVI_ERROR_INVALID_SESSION_HANDLE for a number that is not allocated;
 * IVI_ERROR_SESSION_CLOSED when the number is disposed while waiting. On
 * failure *callerHasLock is unchanged. */
IVI_SESSION_API ViStatus IviSession_Lock(ViSession vi, ViBoolean* callerHasLock);

/* Releases the lock once. callerHasLock may be VI_NULL; when given and
 * VI_FALSE (any value other than VI_TRUE), nothing is released; when given
 * and VI_TRUE, it is set to VI_FALSE once the lock is released.
 * IVI_ERROR_INVALID_SESSION_HANDLE for a number that is not allocated;
 * IVI_ERROR_LOCK_NOT_HELD when the calling thread does not hold the lock.
 * On failure nothing changes, *callerHasLock included. */
IVI_SESSION_API ViStatus IviSession_Unlock(ViSession vi, ViBoolean* callerHasLock);

/* Records code and description (cut to 1023 characters, counted in bytes;
 * VI_NULL counts as the empty text) on the number, or on the calling thread's
 * VI_NULL record when vi is VI_NULL. Returns VI_SUCCESS, or
 * IVI_ERROR_INVALID_SESSION_HANDLE (nothing stored) for a number never
 * allocated or disposed. A later record replaces the earlier one. */
IVI_SESSION_API ViStatus IviSession_SetError(ViSession vi, ViStatus code, ViConstString description);

/* Copies the last record of a number (or of the calling thread's VI_NULL
 * record for VI_NULL, a number never allocated or disposed); reading does not clear
 * it. code may be VI_NULL; when given it is always set, also when only the
 * size is asked for. With bufferSize 0, or a null description,
 * nothing is copied and the size needed (length + 1) is returned as a positive
 * value; a description longer than bufferSize - 1 is cut and the size needed
 * is returned. Otherwise VI_SUCCESS. A negative bufferSize is
 * IVI_ERROR_INVALID_VALUE. */
IVI_SESSION_API ViStatus IviSession_GetError(ViSession vi, ViInt32 bufferSize, ViStatus* code, ViChar description[]);

#ifdef __cplusplus
}
#endif

#endif /* IVI_SESSION_H */
