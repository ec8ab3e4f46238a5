// The exported C functions. Each one validates its arguments, looks the session number up
// in the table, delegates, and turns any exception into a negative status.
#include <cstring>
#include <new>

#include "instrument_session.h"
#include "resource_name.h"
#include "session_table.h"
#include "vi_visa.h"

using zxvisa::AttrType;
using zxvisa::AttrValue;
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
        ViStatus st = zxvisa::ParseResourceName(name, &parsed);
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

}  // extern "C"
