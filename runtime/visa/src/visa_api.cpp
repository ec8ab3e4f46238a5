// The exported C functions. Each one validates its arguments, looks the session number up
// in the table, delegates, and turns any exception into a negative status.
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
#include "core/status_text.hpp"
#include "vi_visa.h"

using zxvisa::AttrType;
using zxvisa::AttrValue;
using zxvisa::FindList;
using zxvisa::InstrumentSession;
using zxvisa::ResourceManager;
using zxvisa::SessionTable;
using zxvisa::VisaObject;

namespace {

template <typename Body>
ViStatus Guarded(Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return VI_ERROR_ALLOC;
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

// Runs body on the instrument session behind vi; the shared pointer keeps the session
// alive while the call runs, even if another thread closes it meanwhile.
template <typename Body>
ViStatus WithInstrument(ViSession vi, Body body) noexcept {
    return Guarded([&]() -> ViStatus {
        const std::shared_ptr<VisaObject> object = SessionTable::Instance().Find(vi);
        if (!object) return VI_ERROR_INV_OBJECT;
        auto* session = dynamic_cast<InstrumentSession*>(object.get());
        if (!session) return VI_ERROR_NSUP_OPER;  // a resource manager does no I/O
        return body(*session);
    });
}

template <typename T>
void StoreAs(void* out, uint64_t v) {
    const T typed = static_cast<T>(v);
    std::memcpy(out, &typed, sizeof typed);
}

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
            std::memcpy(out, value.text.data(), n);
            static_cast<char*>(out)[n] = '\0';
            break;
        }
    }
}

// Copies text into one of the caller's 256-byte buffers, cut to fit; a null buffer is skipped.
void CopyOut(const std::string& text, ViChar* out) {
    if (!out) return;
    const size_t n = text.size() < VI_FIND_BUFLEN - 1 ? text.size() : VI_FIND_BUFLEN - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

ViStatus WithResourceManager(ViSession rm) {
    const std::shared_ptr<VisaObject> object = SessionTable::Instance().Find(rm);
    if (!object) return VI_ERROR_INV_OBJECT;
    return dynamic_cast<ResourceManager*>(object.get()) ? VI_SUCCESS : VI_ERROR_NSUP_OPER;
}

// The register, memory and bus operations: no message-based session has them. Nothing is
// written through the caller's pointers.
ViStatus Unsupported(ViObject vi) noexcept {
    return Guarded(
        [&]() -> ViStatus { return SessionTable::Instance().Find(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT; });
}

template <typename Start>
// Starts an asynchronous job on the instrument session behind vi.
ViStatus StartJob(ViSession vi, ViJobId* jobId, Start start) noexcept {
    if (jobId) *jobId = VI_NULL_JOB_ID;
    return Guarded([&]() -> ViStatus {
        auto session = std::dynamic_pointer_cast<InstrumentSession>(SessionTable::Instance().Find(vi));
        if (!session) return SessionTable::Instance().Find(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
        ViJobId job = VI_NULL_JOB_ID;
        const ViStatus st = start(session, &job);
        if (jobId) *jobId = job;
        return st;
    });
}

}  // namespace

extern "C" {

ViStatus viOpenDefaultRM(ViSession* rm) {
    if (!rm) return VI_ERROR_INV_PARAMETER;
    *rm = VI_NULL;
    return Guarded(
        [&]() -> ViStatus { return SessionTable::Instance().Add(std::make_shared<ResourceManager>(), 0, rm); });
}

ViStatus viOpen(ViSession rm, ViConstRsrc name, ViAccessMode mode, ViUInt32 openTimeout, ViSession* vi) {
    if (!vi) return VI_ERROR_INV_PARAMETER;
    *vi = VI_NULL;
    if (!name) return VI_ERROR_INV_RSRC_NAME;
    return Guarded([&]() -> ViStatus {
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
                (void)viClose(*vi);
                *vi = VI_NULL;
                return st;
            }
        }
        return VI_SUCCESS;
    });
}

ViStatus viClose(ViObject object) {
    if (object == VI_NULL) return VI_WARN_NULL_OBJECT;
    return Guarded([&]() -> ViStatus {
        const auto removed = SessionTable::Instance().Remove(object);
        if (removed.empty()) return VI_ERROR_INV_OBJECT;
        ViStatus result = VI_SUCCESS;
        for (const auto& o : removed) {
            const ViStatus st = o->Close();
            if (st < 0 && result >= 0) result = VI_ERROR_CLOSING_FAILED;
        }
        return result;
    });
}

ViStatus viRead(ViSession vi, ViPBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    if (returnCount) *returnCount = 0;
    if (!buffer && count > 0) return VI_ERROR_INV_PARAMETER;
    return WithInstrument(vi, [&](InstrumentSession& s) {
        ViUInt32 got = 0;
        const ViStatus st = s.Read(buffer, count, &got);
        if (returnCount) *returnCount = got;
        return st;
    });
}

ViStatus viWrite(ViSession vi, ViConstBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    if (returnCount) *returnCount = 0;
    if (!buffer && count > 0) return VI_ERROR_INV_PARAMETER;
    return WithInstrument(vi, [&](InstrumentSession& s) {
        ViUInt32 written = 0;
        const ViStatus st = s.Write(buffer, count, &written);
        if (returnCount) *returnCount = written;
        return st;
    });
}

// va_list is an array type on some ABIs: only a local copy can be passed on by address.
ViStatus viVPrintf(ViSession vi, ViConstString writeFormat, va_list args) {
    if (!writeFormat) return VI_ERROR_INV_PARAMETER;
    va_list copy;
    va_copy(copy, args);
    const ViStatus st = WithInstrument(vi, [&](InstrumentSession& s) { return s.Printf(writeFormat, &copy); });
    va_end(copy);
    return st;
}

ViStatus viPrintf(ViSession vi, ViConstString writeFormat, ...) {
    va_list args;
    va_start(args, writeFormat);
    const ViStatus st = viVPrintf(vi, writeFormat, args);
    va_end(args);
    return st;
}

ViStatus viVScanf(ViSession vi, ViConstString readFormat, va_list args) {
    if (!readFormat) return VI_ERROR_INV_PARAMETER;
    va_list copy;
    va_copy(copy, args);
    const ViStatus st = WithInstrument(vi, [&](InstrumentSession& s) { return s.Scanf(readFormat, &copy); });
    va_end(copy);
    return st;
}

ViStatus viScanf(ViSession vi, ViConstString readFormat, ...) {
    va_list args;
    va_start(args, readFormat);
    const ViStatus st = viVScanf(vi, readFormat, args);
    va_end(args);
    return st;
}

ViStatus viVQueryf(ViSession vi, ViConstString writeFormat, ViConstString readFormat, va_list args) {
    if (!writeFormat || !readFormat) return VI_ERROR_INV_PARAMETER;
    va_list copy;
    va_copy(copy, args);
    const ViStatus st =
        WithInstrument(vi, [&](InstrumentSession& s) { return s.Queryf(writeFormat, readFormat, &copy); });
    va_end(copy);
    return st;
}

ViStatus viQueryf(ViSession vi, ViConstString writeFormat, ViConstString readFormat, ...) {
    va_list args;
    va_start(args, readFormat);
    const ViStatus st = viVQueryf(vi, writeFormat, readFormat, args);
    va_end(args);
    return st;
}

ViStatus viSetAttribute(ViObject object, ViAttr attribute, ViAttrState value) {
    return Guarded([&]() -> ViStatus {
        const std::shared_ptr<VisaObject> o = SessionTable::Instance().Find(object);
        if (!o) return VI_ERROR_INV_OBJECT;
        return o->SetAttribute(attribute, value);
    });
}

ViStatus viGetAttribute(ViObject object, ViAttr attribute, void* value) {
    if (!value) return VI_ERROR_INV_PARAMETER;
    return Guarded([&]() -> ViStatus {
        const std::shared_ptr<VisaObject> o = SessionTable::Instance().Find(object);
        if (!o) return VI_ERROR_INV_OBJECT;
        AttrValue v;
        const ViStatus st = o->GetAttribute(attribute, &v);
        if (st < 0) return st;
        WriteAttribute(v, value);
        return st;
    });
}

ViStatus viFlush(ViSession vi, ViUInt16 mask) {
    return WithInstrument(vi, [&](InstrumentSession& s) { return s.Flush(mask); });
}

ViStatus viReadSTB(ViSession vi, ViUInt16* status) {
    if (!status) return VI_ERROR_INV_PARAMETER;
    return WithInstrument(vi, [&](InstrumentSession& s) { return s.ReadStb(status); });
}

ViStatus viClear(ViSession vi) {
    return WithInstrument(vi, [&](InstrumentSession& s) { return s.Clear(); });
}

ViStatus viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    return WithInstrument(vi, [&](InstrumentSession& s) { return s.InstallHandler(eventType, handler, userHandle); });
}

ViStatus viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr userHandle) {
    return WithInstrument(vi, [&](InstrumentSession& s) { return s.UninstallHandler(eventType, handler, userHandle); });
}

ViStatus viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViEventFilter context) {
    return WithInstrument(vi, [&](InstrumentSession& s) { return s.EnableEvent(eventType, mechanism, context); });
}

ViStatus viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
    return WithInstrument(vi, [&](InstrumentSession& s) { return s.DisableEvent(eventType, mechanism); });
}

ViStatus viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism) {
    return WithInstrument(vi, [&](InstrumentSession& s) { return s.DiscardEvents(eventType, mechanism); });
}

ViStatus viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32 timeout, ViEventType* outEventType,
                       ViEvent* outContext) {
    if (outEventType) *outEventType = 0;
    if (outContext) *outContext = VI_NULL;
    return WithInstrument(
        vi, [&](InstrumentSession& s) { return s.WaitOnEvent(inEventType, timeout, outEventType, outContext); });
}

ViStatus viLock(ViSession vi, ViAccessMode lockType, ViUInt32 timeout, ViConstKeyId requestedKey, ViKeyId accessKey) {
    return WithInstrument(vi, [&](InstrumentSession& s) { return s.Lock(lockType, timeout, requestedKey, accessKey); });
}

ViStatus viUnlock(ViSession vi) {
    return WithInstrument(vi, [&](InstrumentSession& s) { return s.Unlock(); });
}

ViStatus viAssertTrigger(ViSession vi, ViUInt16 protocol) {
    return WithInstrument(vi, [&](InstrumentSession& s) { return s.AssertTrigger(protocol); });
}

ViStatus viGpibControlREN(ViSession vi, ViUInt16 mode) {
    return WithInstrument(vi, [&](InstrumentSession& s) { return s.GpibControlRen(mode); });
}

// ---- resource manager: names, discovery, status texts ----

ViStatus viParseRsrcEx(ViSession rm, ViConstRsrc name, ViUInt16* intfType, ViUInt16* intfNum, ViChar rsrcClass[],
                       ViChar expandedUnaliasedName[], ViChar aliasIfExists[]) {
    if (!name) return VI_ERROR_INV_RSRC_NAME;
    return Guarded([&]() -> ViStatus {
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
    });
}

ViStatus viParseRsrc(ViSession rm, ViConstRsrc name, ViUInt16* intfType, ViUInt16* intfNum) {
    return viParseRsrcEx(rm, name, intfType, intfNum, VI_NULL, VI_NULL, VI_NULL);
}

ViStatus viFindRsrc(ViSession rm, ViConstString expression, ViFindList* findList, ViUInt32* retCount,
                    ViChar instrDesc[]) {
    if (findList) *findList = VI_NULL;
    if (retCount) *retCount = 0;
    if (!expression) return VI_ERROR_INV_EXPR;
    return Guarded([&]() -> ViStatus {
        const ViStatus owner = WithResourceManager(rm);
        if (owner < 0) return owner;
        std::vector<std::string> names;
        ViStatus st = zxvisa::FindResources(expression, &names);
        if (st < 0) return st;
        if (names.empty()) return VI_ERROR_RSRC_NFOUND;
        const std::string first = names.front();
        const ViUInt32 count = static_cast<ViUInt32>(names.size());
        if (findList) {
            st = SessionTable::Instance().Add(std::make_shared<FindList>(std::move(names)), rm, findList);
            if (st < 0) return st;
        }
        if (retCount) *retCount = count;
        CopyOut(first, instrDesc);
        return VI_SUCCESS;
    });
}

ViStatus viFindNext(ViFindList findList, ViChar instrDesc[]) {
    if (!instrDesc) return VI_ERROR_INV_PARAMETER;
    return Guarded([&]() -> ViStatus {
        const std::shared_ptr<VisaObject> object = SessionTable::Instance().Find(findList);
        auto* list = dynamic_cast<FindList*>(object.get());
        if (!list) return VI_ERROR_INV_OBJECT;
        std::string name;
        const ViStatus st = list->Next(&name);
        if (st >= 0) CopyOut(name, instrDesc);
        return st;
    });
}

ViStatus viStatusDesc(ViObject object, ViStatus status, ViChar description[]) {
    if (!description) return VI_ERROR_INV_PARAMETER;
    return Guarded([&]() -> ViStatus {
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
    });
}

// ---- message I/O through files and the formatted-I/O buffers ----

ViStatus viReadToFile(ViSession vi, ViConstString fileName, ViUInt32 count, ViUInt32* returnCount) {
    if (returnCount) *returnCount = 0;
    if (!fileName) return VI_ERROR_INV_PARAMETER;
    return WithInstrument(vi, [&](InstrumentSession& s) {
        ViUInt32 total = 0;
        const ViStatus st = zxvisa::ReadToFile(s, fileName, count, &total);
        if (returnCount) *returnCount = total;
        return st;
    });
}

ViStatus viWriteFromFile(ViSession vi, ViConstString fileName, ViUInt32 count, ViUInt32* returnCount) {
    if (returnCount) *returnCount = 0;
    if (!fileName) return VI_ERROR_INV_PARAMETER;
    return WithInstrument(vi, [&](InstrumentSession& s) {
        ViUInt32 total = 0;
        const ViStatus st = zxvisa::WriteFromFile(s, fileName, count, &total);
        if (returnCount) *returnCount = total;
        return st;
    });
}

// Formatted and plain I/O share one read buffer, and formatted writes leave at the end of each
// call, so the buffered transfers are the plain ones.
ViStatus viBufRead(ViSession vi, ViPBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    return viRead(vi, buffer, count, returnCount);
}

ViStatus viBufWrite(ViSession vi, ViConstBuf buffer, ViUInt32 count, ViUInt32* returnCount) {
    return viWrite(vi, buffer, count, returnCount);
}

ViStatus viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
    (void)size;
    const ViUInt16 known = VI_READ_BUF | VI_WRITE_BUF | VI_IO_IN_BUF | VI_IO_OUT_BUF;
    return WithInstrument(vi, [&](InstrumentSession&) -> ViStatus {
        if (mask == 0 || (mask & ~known) != 0) return VI_ERROR_INV_MASK;
        return VI_WARN_NSUP_BUF;  // the buffers have a fixed size; the request changes nothing
    });
}

// ---- asynchronous I/O: a job per call, ended by a VI_EVENT_IO_COMPLETION event ----

ViStatus viReadAsync(ViSession vi, ViPBuf buffer, ViUInt32 count, ViJobId* jobId) {
    if (!buffer && count > 0) return VI_ERROR_INV_PARAMETER;
    return StartJob(vi, jobId, [&](const std::shared_ptr<InstrumentSession>& s, ViJobId* job) {
        return zxvisa::StartAsyncRead(s, buffer, count, job);
    });
}

ViStatus viWriteAsync(ViSession vi, ViConstBuf buffer, ViUInt32 count, ViJobId* jobId) {
    if (!buffer && count > 0) return VI_ERROR_INV_PARAMETER;
    return StartJob(vi, jobId, [&](const std::shared_ptr<InstrumentSession>& s, ViJobId* job) {
        return zxvisa::StartAsyncWrite(s, buffer, count, job);
    });
}

ViStatus viTerminate(ViObject vi, ViUInt16 degree, ViJobId jobId) {
    return WithInstrument(vi, [&](InstrumentSession& s) -> ViStatus {
        if (degree != VI_NULL) return VI_ERROR_INV_DEGREE;
        return zxvisa::TerminateJob(s, jobId);
    });
}

// ---- operations no message-based session has: VI_ERROR_NSUP_OPER, nothing written ----

ViStatus viGpibControlATN(ViSession vi, ViUInt16) { return Unsupported(vi); }
ViStatus viGpibSendIFC(ViSession vi) { return Unsupported(vi); }
ViStatus viGpibCommand(ViSession vi, ViConstBuf, ViUInt32, ViUInt32*) { return Unsupported(vi); }
ViStatus viGpibPassControl(ViSession vi, ViUInt16, ViUInt16) { return Unsupported(vi); }
ViStatus viAssertUtilSignal(ViSession vi, ViUInt16) { return Unsupported(vi); }
ViStatus viAssertIntrSignal(ViSession vi, ViInt16, ViUInt32) { return Unsupported(vi); }
ViStatus viMapTrigger(ViSession vi, ViInt16, ViInt16, ViUInt16) { return Unsupported(vi); }
ViStatus viUnmapTrigger(ViSession vi, ViInt16, ViInt16) { return Unsupported(vi); }
ViStatus viUsbControlOut(ViSession vi, ViInt16, ViInt16, ViUInt16, ViUInt16, ViUInt16, ViConstBuf) {
    return Unsupported(vi);
}
ViStatus viUsbControlIn(ViSession vi, ViInt16, ViInt16, ViUInt16, ViUInt16, ViUInt16, ViPBuf, ViUInt16*) {
    return Unsupported(vi);
}
ViStatus viVxiCommandQuery(ViSession vi, ViUInt16, ViUInt32, ViUInt32*) { return Unsupported(vi); }
ViStatus viMapAddress(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViBoolean, ViAddr, ViAddr*) {
    return Unsupported(vi);
}
ViStatus viUnmapAddress(ViSession vi) { return Unsupported(vi); }
ViStatus viMemAlloc(ViSession vi, ViBusSize, ViBusAddress*) { return Unsupported(vi); }
ViStatus viMemFree(ViSession vi, ViBusAddress) { return Unsupported(vi); }
ViStatus viMove(ViSession vi, ViUInt16, ViBusAddress, ViUInt16, ViUInt16, ViBusAddress, ViUInt16, ViBusSize) {
    return Unsupported(vi);
}
ViStatus viMoveAsync(ViSession vi, ViUInt16, ViBusAddress, ViUInt16, ViUInt16, ViBusAddress, ViUInt16, ViBusSize,
                     ViJobId*) {
    return Unsupported(vi);
}
ViStatus viIn8(ViSession vi, ViUInt16, ViBusAddress, ViUInt8*) { return Unsupported(vi); }
ViStatus viIn16(ViSession vi, ViUInt16, ViBusAddress, ViUInt16*) { return Unsupported(vi); }
ViStatus viIn32(ViSession vi, ViUInt16, ViBusAddress, ViUInt32*) { return Unsupported(vi); }
ViStatus viIn64(ViSession vi, ViUInt16, ViBusAddress, ViUInt64*) { return Unsupported(vi); }
ViStatus viIn8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt8*) { return Unsupported(vi); }
ViStatus viIn16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt16*) { return Unsupported(vi); }
ViStatus viIn32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt32*) { return Unsupported(vi); }
ViStatus viIn64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt64*) { return Unsupported(vi); }
ViStatus viOut8(ViSession vi, ViUInt16, ViBusAddress, ViUInt8) { return Unsupported(vi); }
ViStatus viOut16(ViSession vi, ViUInt16, ViBusAddress, ViUInt16) { return Unsupported(vi); }
ViStatus viOut32(ViSession vi, ViUInt16, ViBusAddress, ViUInt32) { return Unsupported(vi); }
ViStatus viOut64(ViSession vi, ViUInt16, ViBusAddress, ViUInt64) { return Unsupported(vi); }
ViStatus viOut8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt8) { return Unsupported(vi); }
ViStatus viOut16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt16) { return Unsupported(vi); }
ViStatus viOut32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt32) { return Unsupported(vi); }
ViStatus viOut64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt64) { return Unsupported(vi); }
ViStatus viMoveIn8(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViUInt8*) { return Unsupported(vi); }
ViStatus viMoveIn16(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViUInt16*) { return Unsupported(vi); }
ViStatus viMoveIn32(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViUInt32*) { return Unsupported(vi); }
ViStatus viMoveIn64(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViUInt64*) { return Unsupported(vi); }
ViStatus viMoveIn8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViUInt8*) { return Unsupported(vi); }
ViStatus viMoveIn16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViUInt16*) { return Unsupported(vi); }
ViStatus viMoveIn32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViUInt32*) { return Unsupported(vi); }
ViStatus viMoveIn64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViUInt64*) { return Unsupported(vi); }
ViStatus viMoveOut8(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViUInt8*) { return Unsupported(vi); }
ViStatus viMoveOut16(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViUInt16*) { return Unsupported(vi); }
ViStatus viMoveOut32(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViUInt32*) { return Unsupported(vi); }
ViStatus viMoveOut64(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViUInt64*) { return Unsupported(vi); }
ViStatus viMoveOut8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViUInt8*) { return Unsupported(vi); }
ViStatus viMoveOut16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViUInt16*) { return Unsupported(vi); }
ViStatus viMoveOut32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViUInt32*) { return Unsupported(vi); }
ViStatus viMoveOut64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViUInt64*) { return Unsupported(vi); }
ViStatus viPeek8(ViSession vi, ViAddr, ViUInt8*) { return Unsupported(vi); }
ViStatus viPeek16(ViSession vi, ViAddr, ViUInt16*) { return Unsupported(vi); }
ViStatus viPeek32(ViSession vi, ViAddr, ViUInt32*) { return Unsupported(vi); }
ViStatus viPeek64(ViSession vi, ViAddr, ViUInt64*) { return Unsupported(vi); }
ViStatus viPoke8(ViSession vi, ViAddr, ViUInt8) { return Unsupported(vi); }
ViStatus viPoke16(ViSession vi, ViAddr, ViUInt16) { return Unsupported(vi); }
ViStatus viPoke32(ViSession vi, ViAddr, ViUInt32) { return Unsupported(vi); }
ViStatus viPoke64(ViSession vi, ViAddr, ViUInt64) { return Unsupported(vi); }

}  // extern "C"
