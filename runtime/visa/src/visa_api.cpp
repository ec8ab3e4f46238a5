// The exported C functions. Each one runs the common frame (Frame below): it validates its
// arguments, looks the session number up in the table, delegates, and turns any exception into
// a negative status; the frame traces the call when ZXVISA_TRACE asks for it and hands a
// failure to the session's exception handlers.
#include <cstdio>
#include <cstring>
#include <new>

#include "session/async_io.hpp"
#include "session/file_transfer.hpp"
#include "names/find_resources.hpp"
#include "session/instrument_session.hpp"
#include "names/resource_info.hpp"
#include "names/resource_name.hpp"
#include "names/resource_registry.hpp"
#include "core/session_table.hpp"
#include "core/io_trace.hpp"
#include "core/status_text.hpp"
#include "vi_visa.h"

using zxvisa::AttrType;
using zxvisa::AttrValue;
using zxvisa::FindList;
using zxvisa::InstrumentSession;
using zxvisa::ResourceManager;
using zxvisa::SessionTable;
using zxvisa::TraceLine;
using zxvisa::VisaObject;

namespace {

template <typename Body>
ViStatus Guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return VI_ERROR_ALLOC;
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

// A handler's own failing calls raise no further exception events: that could only recurse.
thread_local bool insideExceptionHandler = false;

// Hands a failure of an operation on vi to the exception handlers of its session, if any.
void DeliverException(const char* operation, ViObject vi, ViStatus status) noexcept {
    if (insideExceptionHandler) return;
    (void)Guarded([&]() -> ViStatus {
        const auto session = std::dynamic_pointer_cast<InstrumentSession>(SessionTable::Instance().Find(vi));
        if (!session) return VI_SUCCESS;
        insideExceptionHandler = true;
        struct Reset {
            ~Reset() { insideExceptionHandler = false; }
        } reset;
        session->Events().HandleException(operation, status);
        return VI_SUCCESS;
    });
}

// The frame of every exported call. describe adds the call's arguments and results to its trace
// line once the body has run; it is called only while the trace is on.
template <typename Body, typename Describe>
ViStatus Frame(const char* operation, ViObject vi, Body&& body, Describe&& describe) noexcept {
    ViStatus st;
    if (!zxvisa::TraceEnabled()) {
        st = Guarded(body);
    } else {
        TraceLine line(operation, vi);
        st = Guarded(body);
        (void)Guarded([&]() -> ViStatus {
            describe(line);
            line.Finish(st);
            return VI_SUCCESS;
        });
    }
    if (st < VI_SUCCESS && zxvisa::AnyExceptionHandlerEnabled()) DeliverException(operation, vi, st);
    return st;
}

template <typename Body>
ViStatus Frame(const char* operation, ViObject vi, Body&& body) noexcept {
    return Frame(operation, vi, body, [](TraceLine&) {});
}

// Runs body on the instrument session behind vi; the shared pointer keeps the session
// alive while the call runs, even if another thread closes it meanwhile.
template <typename Body>
ViStatus WithInstrument(ViSession vi, Body&& body) {
    const std::shared_ptr<VisaObject> object = SessionTable::Instance().Find(vi);
    if (!object) return VI_ERROR_INV_OBJECT;
    auto* session = dynamic_cast<InstrumentSession*>(object.get());
    if (!session) return VI_ERROR_NSUP_OPER;  // a resource manager does no I/O
    return body(*session);
}

// Writes exactly the width of T through an untyped pointer. A value of 300 stored as ViUInt16
// touches two bytes; copying all eight of the uint64_t would overwrite whatever follows the
// caller's variable. memcpy also copes with an address that is not aligned for T.
template <typename T>
void StoreAs(void* out, uint64_t v) {
    const T typed = static_cast<T>(v);
    std::memcpy(out, &typed, sizeof typed);
}

// The width comes from value.type alone. Nothing tells how large the caller's variable is, so it
// must have the type that belongs to the attribute.
void WriteAttribute(const AttrValue& value, void* out) {
    switch (value.type) {
        case AttrType::kUInt8:
            StoreAs<ViUInt8>(out, value.number);
            break;
        case AttrType::kUInt16:
            StoreAs<ViUInt16>(out, value.number);
            break;
        case AttrType::kUInt32:
            StoreAs<ViUInt32>(out, value.number);
            break;
        case AttrType::kBoolean:
            StoreAs<ViBoolean>(out, value.number);
            break;
        case AttrType::kUInt64:
            StoreAs<ViUInt64>(out, value.number);
            break;
        case AttrType::kAddr:
            StoreAs<ViAttrState>(out, value.number);
            break;
        case AttrType::kString: {
            // String attributes fill a caller's buffer of VI_FIND_BUFLEN (256) bytes.
            const size_t n = value.text.size() < VI_FIND_BUFLEN - 1 ? value.text.size() : VI_FIND_BUFLEN - 1;
            // n is at most 255, which leaves the last of the 256 bytes for the terminator: a text
            // of 300 characters loses 45.
            std::memcpy(out, value.text.data(), n);
            static_cast<char*>(out)[n] = '\0';
            break;
        }
    }
}

// Copies text into one of the caller's 256-byte buffers, cut to fit; a null buffer is skipped.
void CopyOut(const std::string& text, ViChar* out) {
    if (!out) return;
    // Same limit as for string attributes: a name of 256 characters loses its last one, and the
    // result is terminated in every case.
    const size_t n = text.size() < VI_FIND_BUFLEN - 1 ? text.size() : VI_FIND_BUFLEN - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Only a check: VI_SUCCESS if rm names a resource manager. The pointer is let go on return, so the
// manager is not kept alive for the caller's further work.
ViStatus WithResourceManager(ViSession rm) {
    const std::shared_ptr<VisaObject> object = SessionTable::Instance().Find(rm);
    if (!object) return VI_ERROR_INV_OBJECT;
    return dynamic_cast<ResourceManager*>(object.get()) ? VI_SUCCESS : VI_ERROR_NSUP_OPER;
}

// The register, memory and bus operations: no message-based session has them. Nothing is
// written through the caller's pointers.
ViStatus Unsupported(const char* operation, ViObject vi) noexcept {
    return Frame(operation, vi, [&]() -> ViStatus {
        return SessionTable::Instance().Find(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
    });
}

ViStatus CloseObject(ViObject object) {
    const auto removed = SessionTable::Instance().Remove(object);
    if (removed.empty()) return VI_ERROR_INV_OBJECT;
    ViStatus result = VI_SUCCESS;
    for (const auto& o : removed) {
        const ViStatus st = o->Close();
        if (st < 0 && result >= 0) result = VI_ERROR_CLOSING_FAILED;
    }
    return result;
}

// Starts an asynchronous job on the instrument session behind vi.
template <typename Start>
ViStatus StartJob(ViSession vi, ViJobId* jobId, Start&& start) {
    auto session = std::dynamic_pointer_cast<InstrumentSession>(SessionTable::Instance().Find(vi));
    if (!session) return SessionTable::Instance().Find(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
    ViJobId job = VI_NULL_JOB_ID;
    const ViStatus st = start(session, &job);
    if (jobId) *jobId = job;
    return st;
}

ViStatus ReadBytes(const char* operation, ViSession vi, ViPBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    ViUInt32 got = 0;
    return Frame(
        operation, vi,
        [&]() -> ViStatus {
            if (returnCount) *returnCount = 0;
            if (!buffer && count > 0) return VI_ERROR_INV_PARAMETER;
            return WithInstrument(vi, [&](InstrumentSession& s) {
                const ViStatus st = s.Read(buffer, count, &got);
                if (returnCount) *returnCount = got;
                return st;
            });
        },
        [&](TraceLine& t) {
            t.Number("count", count);
            t.Number("retCount", got);
            t.Bytes("read", buffer, got);
        });
}

ViStatus WriteBytes(const char* operation, ViSession vi, ViConstBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    ViUInt32 written = 0;
    return Frame(
        operation, vi,
        [&]() -> ViStatus {
            if (returnCount) *returnCount = 0;
            if (!buffer && count > 0) return VI_ERROR_INV_PARAMETER;
            return WithInstrument(vi, [&](InstrumentSession& s) {
                const ViStatus st = s.Write(buffer, count, &written);
                if (returnCount) *returnCount = written;
                return st;
            });
        },
        [&](TraceLine& t) {
            t.Bytes("write", buffer, count);
            t.Number("count", count);
            t.Number("retCount", written);
        });
}

// viReadToFile and viWriteFromFile: one message between the session and a file.
using FileTransfer = ViStatus (*)(InstrumentSession& session, const char* path, ViUInt32 count, ViUInt32* total);
ViStatus TransferFile(const char* operation, ViSession vi, ViConstString fileName, ViUInt32 count,
                      ViUInt32* returnCount, FileTransfer transfer) {
    ViUInt32 total = 0;
    return Frame(
        operation, vi,
        [&]() -> ViStatus {
            if (returnCount) *returnCount = 0;
            if (!fileName) return VI_ERROR_INV_PARAMETER;
            return WithInstrument(vi, [&](InstrumentSession& s) {
                const ViStatus st = transfer(s, fileName, count, &total);
                if (returnCount) *returnCount = total;
                return st;
            });
        },
        [&](TraceLine& t) {
            t.Text("file", fileName);
            t.Number("count", count);
            t.Number("retCount", total);
        });
}

// va_list is an array type on some ABIs: only a local copy can be passed on by address.
ViStatus VPrintf(const char* operation, ViSession vi, ViConstString format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const ViStatus st = Frame(
        operation, vi,
        [&]() -> ViStatus {
            if (!format) return VI_ERROR_INV_PARAMETER;
            return WithInstrument(vi, [&](InstrumentSession& s) { return s.Printf(format, &copy); });
        },
        [&](TraceLine& t) { t.Text("format", format); });
    va_end(copy);
    return st;
}

ViStatus VScanf(const char* operation, ViSession vi, ViConstString format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const ViStatus st = Frame(
        operation, vi,
        [&]() -> ViStatus {
            if (!format) return VI_ERROR_INV_PARAMETER;
            return WithInstrument(vi, [&](InstrumentSession& s) { return s.Scanf(format, &copy); });
        },
        [&](TraceLine& t) { t.Text("format", format); });
    va_end(copy);
    return st;
}

ViStatus VQueryf(const char* operation, ViSession vi, ViConstString writeFormat, ViConstString readFormat,
                 va_list args) {
    va_list copy;
    va_copy(copy, args);
    const ViStatus st = Frame(
        operation, vi,
        [&]() -> ViStatus {
            if (!writeFormat || !readFormat) return VI_ERROR_INV_PARAMETER;
            return WithInstrument(vi, [&](InstrumentSession& s) { return s.Queryf(writeFormat, readFormat, &copy); });
        },
        [&](TraceLine& t) {
            t.Text("writeFormat", writeFormat);
            t.Text("readFormat", readFormat);
        });
    va_end(copy);
    return st;
}

ViStatus ParseResource(const char* operation, ViSession rm, ViConstRsrc name, ViUInt16* intfType, ViUInt16* intfNum,
                       ViChar rsrcClass[], ViChar expandedUnaliasedName[], ViChar aliasIfExists[]) {
    return Frame(
        operation, rm,
        [&]() -> ViStatus {
            if (!name) return VI_ERROR_INV_RSRC_NAME;
            const ViStatus owner = WithResourceManager(rm);
            if (owner < 0) return owner;
            const std::string resolved = zxvisa::ResolveAlias(name);
            zxvisa::ResourceInfo info;
            const ViStatus st = zxvisa::DescribeResource(resolved, &info);
            if (st < 0) return st;
            const std::string alias = resolved != name ? std::string(name) : zxvisa::AliasOf(info.canonical);
            if (intfType) *intfType = info.intfType;
            if (intfNum) *intfNum = info.intfNum;
            CopyOut(info.rsrcClass, rsrcClass);
            CopyOut(info.canonical, expandedUnaliasedName);
            CopyOut(alias, aliasIfExists);
            return VI_SUCCESS;
        },
        [&](TraceLine& t) { t.Text("name", name); });
}

}  // namespace

extern "C" {

ViStatus viOpenDefaultRM(ViSession* rm) {
    return Frame(
        "viOpenDefaultRM", VI_NULL,
        [&]() -> ViStatus {
            if (!rm) return VI_ERROR_INV_PARAMETER;
            *rm = VI_NULL;
            return SessionTable::Instance().Add(std::make_shared<ResourceManager>(), 0, rm);
        },
        [&](TraceLine& t) { t.Number("rm", rm ? *rm : 0); });
}

ViStatus viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 openTimeout, ViSession* vi) {
    return Frame(
        "viOpen", rm,
        [&]() -> ViStatus {
            if (!vi) return VI_ERROR_INV_PARAMETER;
            *vi = VI_NULL;
            if (!name) return VI_ERROR_INV_RSRC_NAME;
            const std::shared_ptr<VisaObject> owner = SessionTable::Instance().Find(rm);
            if (!owner || !dynamic_cast<ResourceManager*>(owner.get())) return VI_ERROR_INV_OBJECT;
            if (mode & ~static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK | VI_LOAD_CONFIG))
                return VI_ERROR_INV_ACC_MODE;
            if ((mode & VI_EXCLUSIVE_LOCK) && (mode & VI_SHARED_LOCK)) return VI_ERROR_INV_ACC_MODE;
            zxvisa::ResourceName parsed;
            ViStatus st = zxvisa::ParseResourceName(zxvisa::ResolveAlias(name), &parsed);
            if (st < 0) return st;
            std::shared_ptr<InstrumentSession> session;
            st = InstrumentSession::Open(parsed, openTimeout, &session);
            if (st < 0) return st;
            st = SessionTable::Instance().Add(session, rm, vi);
            if (st < 0) {
                session->Close();
                return st;
            }
            session->Attach(*vi);
            if (mode & (VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK)) {
                // The lock is part of the open: it waits within the open time-out, and a lock
                // that is not granted leaves nothing open.
                char key[VI_FIND_BUFLEN] = {};
                const ViAccessMode type = (mode & VI_EXCLUSIVE_LOCK) ? VI_EXCLUSIVE_LOCK : VI_SHARED_LOCK;
                st = session->Lock(type, openTimeout, nullptr, key);
                if (st < 0) {
                    (void)CloseObject(*vi);
                    *vi = VI_NULL;
                    return st;
                }
            }
            return VI_SUCCESS;
        },
        [&](TraceLine& t) {
            t.Text("name", name);
            t.Hex("mode", mode);
            t.Number("timeout", openTimeout);
            t.Number("session", vi ? *vi : 0);
        });
}

ViStatus viClose(ViObject object) {
    return Frame("viClose", object, [&]() -> ViStatus {
        if (object == VI_NULL) return VI_WARN_NULL_OBJECT;
        return CloseObject(object);
    });
}

ViStatus viRead(ViSession vi, ViPBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    return ReadBytes("viRead", vi, buffer, count, returnCount);
}

ViStatus viWrite(ViSession vi, ViConstBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    return WriteBytes("viWrite", vi, buffer, count, returnCount);
}

ViStatus viVPrintf(ViSession vi, ViConstString writeFormat, va_list args) {
    return VPrintf("viVPrintf", vi, writeFormat, args);
}

ViStatus viPrintf(ViSession vi, ViConstString writeFormat, ...) {
    va_list args;
    va_start(args, writeFormat);
    const ViStatus st = VPrintf("viPrintf", vi, writeFormat, args);
    va_end(args);
    return st;
}

ViStatus viVScanf(ViSession vi, ViConstString readFormat, va_list args) {
    return VScanf("viVScanf", vi, readFormat, args);
}

ViStatus viScanf(ViSession vi, ViConstString readFormat, ...) {
    va_list args;
    va_start(args, readFormat);
    const ViStatus st = VScanf("viScanf", vi, readFormat, args);
    va_end(args);
    return st;
}

ViStatus viVQueryf(ViSession vi, ViConstString writeFormat, ViConstString readFormat, va_list args) {
    return VQueryf("viVQueryf", vi, writeFormat, readFormat, args);
}

ViStatus viQueryf(ViSession vi, ViConstString writeFormat, ViConstString readFormat, ...) {
    va_list args;
    va_start(args, readFormat);
    const ViStatus st = VQueryf("viQueryf", vi, writeFormat, readFormat, args);
    va_end(args);
    return st;
}

ViStatus viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value) {
    return Frame(
        "viSetAttribute", object,
        [&]() -> ViStatus {
            const std::shared_ptr<VisaObject> o = SessionTable::Instance().Find(object);
            if (!o) return VI_ERROR_INV_OBJECT;
            return o->SetAttribute(attribute, value);
        },
        [&](TraceLine& t) {
            t.Hex("attribute", attribute);
            t.Hex("value", value);
        });
}

ViStatus viGetAttribute(ViObject object, ViAttr attribute, void* value) {
    AttrValue v;
    bool got = false;
    return Frame(
        "viGetAttribute", object,
        [&]() -> ViStatus {
            if (!value) return VI_ERROR_INV_PARAMETER;
            const std::shared_ptr<VisaObject> o = SessionTable::Instance().Find(object);
            if (!o) return VI_ERROR_INV_OBJECT;
            const ViStatus st = o->GetAttribute(attribute, &v);
            if (st < 0) return st;
            WriteAttribute(v, value);
            got = true;
            return st;
        },
        [&](TraceLine& t) {
            t.Hex("attribute", attribute);
            if (!got) return;
            if (v.type == AttrType::kString) {
                t.Text("value", v.text.c_str());
            } else {
                t.Hex("value", v.number);
            }
        });
}

ViStatus viFlush(ViSession vi, ViUInt16 mask) {
    return Frame(
        "viFlush", vi, [&]() { return WithInstrument(vi, [&](InstrumentSession& s) { return s.Flush(mask); }); },
        [&](TraceLine& t) { t.Hex("mask", mask); });
}

ViStatus viReadSTB(ViSession vi, ViUInt16* status) {
    return Frame(
        "viReadSTB", vi,
        [&]() -> ViStatus {
            if (!status) return VI_ERROR_INV_PARAMETER;
            return WithInstrument(vi, [&](InstrumentSession& s) { return s.ReadStb(status); });
        },
        [&](TraceLine& t) { t.Hex("status", status ? *status : 0); });
}

ViStatus viClear(ViSession vi) {
    return Frame("viClear", vi, [&]() { return WithInstrument(vi, [&](InstrumentSession& s) { return s.Clear(); }); });
}

ViStatus viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    return Frame(
        "viInstallHandler", vi,
        [&]() {
            return WithInstrument(
                vi, [&](InstrumentSession& s) { return s.InstallHandler(eventType, handler, userHandle); });
        },
        [&](TraceLine& t) { t.Hex("event", eventType); });
}

ViStatus viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    return Frame(
        "viUninstallHandler", vi,
        [&]() {
            return WithInstrument(
                vi, [&](InstrumentSession& s) { return s.UninstallHandler(eventType, handler, userHandle); });
        },
        [&](TraceLine& t) { t.Hex("event", eventType); });
}

ViStatus viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViEventFilter context) {
    return Frame(
        "viEnableEvent", vi,
        [&]() {
            return WithInstrument(vi,
                                  [&](InstrumentSession& s) { return s.EnableEvent(eventType, mechanism, context); });
        },
        [&](TraceLine& t) {
            t.Hex("event", eventType);
            t.Hex("mechanism", mechanism);
        });
}

ViStatus viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
    return Frame(
        "viDisableEvent", vi,
        [&]() {
            return WithInstrument(vi, [&](InstrumentSession& s) { return s.DisableEvent(eventType, mechanism); });
        },
        [&](TraceLine& t) {
            t.Hex("event", eventType);
            t.Hex("mechanism", mechanism);
        });
}

ViStatus viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
    return Frame(
        "viDiscardEvents", vi,
        [&]() {
            return WithInstrument(vi, [&](InstrumentSession& s) { return s.DiscardEvents(eventType, mechanism); });
        },
        [&](TraceLine& t) {
            t.Hex("event", eventType);
            t.Hex("mechanism", mechanism);
        });
}

ViStatus viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout, ViEventType* outEventType,
                       ViEvent* outContext) {
    return Frame(
        "viWaitOnEvent", vi,
        [&]() {
            if (outEventType) *outEventType = 0;
            if (outContext) *outContext = VI_NULL;
            return WithInstrument(vi, [&](InstrumentSession& s) {
                return s.WaitOnEvent(inEventType, timeout, outEventType, outContext);
            });
        },
        [&](TraceLine& t) {
            t.Hex("event", inEventType);
            t.Number("timeout", timeout);
            t.Hex("outEvent", outEventType ? *outEventType : 0);
        });
}

ViStatus viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey, ViKeyId accessKey) {
    return Frame(
        "viLock", vi,
        [&]() {
            return WithInstrument(
                vi, [&](InstrumentSession& s) { return s.Lock(lockType, timeout, requestedKey, accessKey); });
        },
        [&](TraceLine& t) {
            t.Hex("type", lockType);
            t.Number("timeout", timeout);
            t.Text("requestedKey", requestedKey);
        });
}

ViStatus viUnlock(ViSession vi) {
    return Frame("viUnlock", vi,
                 [&]() { return WithInstrument(vi, [&](InstrumentSession& s) { return s.Unlock(); }); });
}

ViStatus viAssertTrigger(ViSession vi, ViUInt16 protocol) {
    return Frame(
        "viAssertTrigger", vi,
        [&]() { return WithInstrument(vi, [&](InstrumentSession& s) { return s.AssertTrigger(protocol); }); },
        [&](TraceLine& t) { t.Hex("protocol", protocol); });
}

ViStatus viGpibControlREN(ViSession vi, ViUInt16 mode) {
    return Frame(
        "viGpibControlREN", vi,
        [&]() { return WithInstrument(vi, [&](InstrumentSession& s) { return s.GpibControlRen(mode); }); },
        [&](TraceLine& t) { t.Number("mode", mode); });
}

// ---- resource manager: names, discovery, status texts ----

ViStatus viParseRsrcEx(ViSession rm, ViConstRsrc name, ViUInt16* intfType, ViUInt16* intfNum, ViChar rsrcClass[],
                       ViChar expandedUnaliasedName[], ViChar aliasIfExists[]) {
    return ParseResource("viParseRsrcEx", rm, name, intfType, intfNum, rsrcClass, expandedUnaliasedName, aliasIfExists);
}

ViStatus viParseRsrc(ViSession rm, ViConstRsrc name, ViUInt16* intfType, ViUInt16* intfNum) {
    return ParseResource("viParseRsrc", rm, name, intfType, intfNum, VI_NULL, VI_NULL, VI_NULL);
}

ViStatus viFindRsrc(ViSession rm, ViConstString expression, ViFindList* findList, ViUInt32* retCount,
                    ViChar instrDesc[]) {
    ViUInt32 found = 0;
    return Frame(
        "viFindRsrc", rm,
        [&]() -> ViStatus {
            if (findList) *findList = VI_NULL;
            if (retCount) *retCount = 0;
            if (!expression) return VI_ERROR_INV_EXPR;
            const ViStatus owner = WithResourceManager(rm);
            if (owner < 0) return owner;
            std::vector<std::string> names;
            ViStatus st = zxvisa::FindResources(expression, &names);
            if (st < 0) return st;
            if (names.empty()) return VI_ERROR_RSRC_NFOUND;
            const std::string first = names.front();
            found = static_cast<ViUInt32>(names.size());
            if (findList) {
                st = SessionTable::Instance().Add(std::make_shared<FindList>(std::move(names)), rm, findList);
                if (st < 0) return st;
            }
            if (retCount) *retCount = found;
            CopyOut(first, instrDesc);
            return VI_SUCCESS;
        },
        [&](TraceLine& t) {
            t.Text("expression", expression);
            t.Number("count", found);
        });
}

ViStatus viFindNext(ViFindList findList, ViChar instrDesc[]) {
    return Frame(
        "viFindNext", findList,
        [&]() -> ViStatus {
            if (!instrDesc) return VI_ERROR_INV_PARAMETER;
            const std::shared_ptr<VisaObject> object = SessionTable::Instance().Find(findList);
            auto* list = dynamic_cast<FindList*>(object.get());
            if (!list) return VI_ERROR_INV_OBJECT;
            std::string name;
            const ViStatus st = list->Next(&name);
            if (st >= 0) CopyOut(name, instrDesc);
            return st;
        },
        [&](TraceLine&) {});
}

ViStatus viStatusDesc(ViObject object, ViStatus status, ViChar description[]) {
    return Frame(
        "viStatusDesc", object,
        [&]() -> ViStatus {
            if (!description) return VI_ERROR_INV_PARAMETER;
            // VI_NULL is accepted: a failed viOpenDefaultRM leaves no session to ask with.
            if (object != VI_NULL && !SessionTable::Instance().Find(object)) return VI_ERROR_INV_OBJECT;
            const char* text = zxvisa::StatusText(status);
            if (text) {
                CopyOut(text, description);
                return VI_SUCCESS;
            }
            char unknown[64];
            std::snprintf(unknown, sizeof unknown, "Unknown status 0x%08X.", static_cast<unsigned>(status));
            CopyOut(unknown, description);
            return VI_WARN_UNKNOWN_STATUS;
        },
        [&](TraceLine& t) { t.Hex("status", static_cast<ViUInt32>(status)); });
}

// ---- message I/O through files and the formatted-I/O buffers ----

ViStatus viReadToFile(ViSession vi, ViConstString fileName, ViUInt32 count, ViUInt32* returnCount) {
    return TransferFile("viReadToFile", vi, fileName, count, returnCount, zxvisa::ReadToFile);
}

ViStatus viWriteFromFile(ViSession vi, ViConstString fileName, ViUInt32 count, ViUInt32* returnCount) {
    return TransferFile("viWriteFromFile", vi, fileName, count, returnCount, zxvisa::WriteFromFile);
}

// Formatted and plain I/O share one read buffer, and formatted writes leave at the end of each
// call, so the buffered transfers are the plain ones.
ViStatus viBufRead(ViSession vi, ViPBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    return ReadBytes("viBufRead", vi, buffer, count, returnCount);
}

ViStatus viBufWrite(ViSession vi, ViConstBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    return WriteBytes("viBufWrite", vi, buffer, count, returnCount);
}

ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
    const ViUInt16 known = VI_READ_BUF | VI_WRITE_BUF | VI_IO_IN_BUF | VI_IO_OUT_BUF;
    return Frame(
        "viSetBuf", vi,
        [&]() {
            return WithInstrument(vi, [&](InstrumentSession&) -> ViStatus {
                if (mask == 0 || (mask & ~known) != 0) return VI_ERROR_INV_MASK;
                return VI_WARN_NSUP_BUF;  // the buffers have a fixed size; the request changes nothing
            });
        },
        [&](TraceLine& t) {
            t.Hex("mask", mask);
            t.Number("size", size);
        });
}

// ---- asynchronous I/O: a job per call, ended by a VI_EVENT_IO_COMPLETION event ----

ViStatus viReadAsync(ViSession vi, ViPBuf buffer, ViUInt32 count, ViJobId* jobId) {
    return Frame(
        "viReadAsync", vi,
        [&]() -> ViStatus {
            if (jobId) *jobId = VI_NULL_JOB_ID;
            if (!buffer && count > 0) return VI_ERROR_INV_PARAMETER;
            return StartJob(vi, jobId, [&](const std::shared_ptr<InstrumentSession>& s, ViJobId* job) {
                return zxvisa::StartAsyncRead(s, buffer, count, job);
            });
        },
        [&](TraceLine& t) {
            t.Number("count", count);
            t.Hex("job", jobId ? *jobId : 0);
        });
}

ViStatus viWriteAsync(ViSession vi, ViConstBuf buffer, ViUInt32 count, ViJobId* jobId) {
    return Frame(
        "viWriteAsync", vi,
        [&]() -> ViStatus {
            if (jobId) *jobId = VI_NULL_JOB_ID;
            if (!buffer && count > 0) return VI_ERROR_INV_PARAMETER;
            return StartJob(vi, jobId, [&](const std::shared_ptr<InstrumentSession>& s, ViJobId* job) {
                return zxvisa::StartAsyncWrite(s, buffer, count, job);
            });
        },
        [&](TraceLine& t) {
            t.Bytes("write", buffer, count);
            t.Number("count", count);
            t.Hex("job", jobId ? *jobId : 0);
        });
}

ViStatus viTerminate(ViObject vi, ViUInt16 degree, ViJobId jobId) {
    return Frame(
        "viTerminate", vi,
        [&]() {
            return WithInstrument(vi, [&](InstrumentSession& s) -> ViStatus {
                if (degree != VI_NULL) return VI_ERROR_INV_DEGREE;
                return zxvisa::TerminateJob(s, jobId);
            });
        },
        [&](TraceLine& t) { t.Hex("job", jobId); });
}

// ---- operations no message-based session has: VI_ERROR_NSUP_OPER, nothing written ----

ViStatus viGpibControlATN(ViSession vi, ViUInt16) { return Unsupported("viGpibControlATN", vi); }
ViStatus viGpibSendIFC(ViSession vi) { return Unsupported("viGpibSendIFC", vi); }
ViStatus viGpibCommand(ViSession vi, ViConstBuf, ViUInt32, ViUInt32*) { return Unsupported("viGpibCommand", vi); }
ViStatus viGpibPassControl(ViSession vi, ViUInt16, ViUInt16) { return Unsupported("viGpibPassControl", vi); }
ViStatus viAssertUtilSignal(ViSession vi, ViUInt16) { return Unsupported("viAssertUtilSignal", vi); }
ViStatus viAssertIntrSignal(ViSession vi, ViInt16, ViUInt32) { return Unsupported("viAssertIntrSignal", vi); }
ViStatus viMapTrigger(ViSession vi, ViInt16, ViInt16, ViUInt16) { return Unsupported("viMapTrigger", vi); }
ViStatus viUnmapTrigger(ViSession vi, ViInt16, ViInt16) { return Unsupported("viUnmapTrigger", vi); }
ViStatus viUsbControlOut(ViSession vi, ViInt16, ViInt16, ViUInt16, ViUInt16, ViUInt16, ViConstBuf) {
    return Unsupported("viUsbControlOut", vi);
}
ViStatus viUsbControlIn(ViSession vi, ViInt16, ViInt16, ViUInt16, ViUInt16, ViUInt16, ViPBuf, ViUInt16*) {
    return Unsupported("viUsbControlIn", vi);
}
ViStatus viVxiCommandQuery(ViSession vi, ViUInt16, ViUInt32, ViUInt32*) { return Unsupported("viVxiCommandQuery", vi); }
ViStatus viMapAddress(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViBoolean, ViAddr, ViAddr*) {
    return Unsupported("viMapAddress", vi);
}
ViStatus viUnmapAddress(ViSession vi) { return Unsupported("viUnmapAddress", vi); }
ViStatus viMemAlloc(ViSession vi, ViBusSize, ViBusAddress*) { return Unsupported("viMemAlloc", vi); }
ViStatus viMemFree(ViSession vi, ViBusAddress) { return Unsupported("viMemFree", vi); }
ViStatus viMove(ViSession vi, ViUInt16, ViBusAddress, ViUInt16, ViUInt16, ViBusAddress, ViUInt16, ViBusSize) {
    return Unsupported("viMove", vi);
}
ViStatus viMoveAsync(ViSession vi, ViUInt16, ViBusAddress, ViUInt16, ViUInt16, ViBusAddress, ViUInt16, ViBusSize,
                     ViJobId*) {
    return Unsupported("viMoveAsync", vi);
}
ViStatus viIn8(ViSession vi, ViUInt16, ViBusAddress, ViUInt8*) { return Unsupported("viIn8", vi); }
ViStatus viIn16(ViSession vi, ViUInt16, ViBusAddress, ViUInt16*) { return Unsupported("viIn16", vi); }
ViStatus viIn32(ViSession vi, ViUInt16, ViBusAddress, ViUInt32*) { return Unsupported("viIn32", vi); }
ViStatus viIn64(ViSession vi, ViUInt16, ViBusAddress, ViUInt64*) { return Unsupported("viIn64", vi); }
ViStatus viIn8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt8*) { return Unsupported("viIn8Ex", vi); }
ViStatus viIn16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt16*) { return Unsupported("viIn16Ex", vi); }
ViStatus viIn32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt32*) { return Unsupported("viIn32Ex", vi); }
ViStatus viIn64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt64*) { return Unsupported("viIn64Ex", vi); }
ViStatus viOut8(ViSession vi, ViUInt16, ViBusAddress, ViUInt8) { return Unsupported("viOut8", vi); }
ViStatus viOut16(ViSession vi, ViUInt16, ViBusAddress, ViUInt16) { return Unsupported("viOut16", vi); }
ViStatus viOut32(ViSession vi, ViUInt16, ViBusAddress, ViUInt32) { return Unsupported("viOut32", vi); }
ViStatus viOut64(ViSession vi, ViUInt16, ViBusAddress, ViUInt64) { return Unsupported("viOut64", vi); }
ViStatus viOut8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt8) { return Unsupported("viOut8Ex", vi); }
ViStatus viOut16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt16) { return Unsupported("viOut16Ex", vi); }
ViStatus viOut32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt32) { return Unsupported("viOut32Ex", vi); }
ViStatus viOut64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt64) { return Unsupported("viOut64Ex", vi); }
ViStatus viMoveIn8(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViUInt8*) { return Unsupported("viMoveIn8", vi); }
ViStatus viMoveIn16(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViUInt16*) {
    return Unsupported("viMoveIn16", vi);
}
ViStatus viMoveIn32(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViUInt32*) {
    return Unsupported("viMoveIn32", vi);
}
ViStatus viMoveIn64(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViUInt64*) {
    return Unsupported("viMoveIn64", vi);
}
ViStatus viMoveIn8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViUInt8*) {
    return Unsupported("viMoveIn8Ex", vi);
}
ViStatus viMoveIn16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViUInt16*) {
    return Unsupported("viMoveIn16Ex", vi);
}
ViStatus viMoveIn32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViUInt32*) {
    return Unsupported("viMoveIn32Ex", vi);
}
ViStatus viMoveIn64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViUInt64*) {
    return Unsupported("viMoveIn64Ex", vi);
}
ViStatus viMoveOut8(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViUInt8*) { return Unsupported("viMoveOut8", vi); }
ViStatus viMoveOut16(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViUInt16*) {
    return Unsupported("viMoveOut16", vi);
}
ViStatus viMoveOut32(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViUInt32*) {
    return Unsupported("viMoveOut32", vi);
}
ViStatus viMoveOut64(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViUInt64*) {
    return Unsupported("viMoveOut64", vi);
}
ViStatus viMoveOut8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViUInt8*) {
    return Unsupported("viMoveOut8Ex", vi);
}
ViStatus viMoveOut16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViUInt16*) {
    return Unsupported("viMoveOut16Ex", vi);
}
ViStatus viMoveOut32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViUInt32*) {
    return Unsupported("viMoveOut32Ex", vi);
}
ViStatus viMoveOut64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViUInt64*) {
    return Unsupported("viMoveOut64Ex", vi);
}
ViStatus viPeek8(ViSession vi, ViAddr, ViUInt8*) { return Unsupported("viPeek8", vi); }
ViStatus viPeek16(ViSession vi, ViAddr, ViUInt16*) { return Unsupported("viPeek16", vi); }
ViStatus viPeek32(ViSession vi, ViAddr, ViUInt32*) { return Unsupported("viPeek32", vi); }
ViStatus viPeek64(ViSession vi, ViAddr, ViUInt64*) { return Unsupported("viPeek64", vi); }
ViStatus viPoke8(ViSession vi, ViAddr, ViUInt8) { return Unsupported("viPoke8", vi); }
ViStatus viPoke16(ViSession vi, ViAddr, ViUInt16) { return Unsupported("viPoke16", vi); }
ViStatus viPoke32(ViSession vi, ViAddr, ViUInt32) { return Unsupported("viPoke32", vi); }
ViStatus viPoke64(ViSession vi, ViAddr, ViUInt64) { return Unsupported("viPoke64", vi); }

}  // extern "C"
