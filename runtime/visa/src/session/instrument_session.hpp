// One open resource: its line, its read buffer, its attributes and its events.
// Every I/O operation runs under the session's own mutex, so sessions never wait on each
// other. Events have their own lock (events.h), so a service request is queued and handled
// while an I/O call of the same session is blocked.
#pragma once

#include <atomic>
#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "session/buffered_reader.hpp"
#include "session/events.hpp"
#include "names/resource_name.hpp"
#include "transport/transport.hpp"
#include "core/visa_object.hpp"

namespace zxvisa {

class InstrumentSession final : public VisaObject {
public:
    static ViStatus Open(const ResourceName& name, ViUInt32 openTimeoutMs, std::shared_ptr<InstrumentSession>* out);

    ViStatus Read(ViPBuf buffer, ViUInt32 count, ViUInt32* returnCount);
    ViStatus Write(ViConstBuf buffer, ViUInt32 count, ViUInt32* returnCount);
    ViStatus Printf(const char* format, va_list* args);
    ViStatus Scanf(const char* format, va_list* args);
    ViStatus Queryf(const char* writeFormat, const char* readFormat, va_list* args);
    ViStatus Flush(ViUInt16 mask);
    ViStatus ReadStb(ViUInt16* status);
    ViStatus Clear();
    ViStatus AssertTrigger(ViUInt16 protocol);
    ViStatus GpibControlRen(ViUInt16 mode);
    ViStatus Lock(ViAccessMode type, ViUInt32 timeoutMs, const char* requestedKey, char* accessKey);
    ViStatus Unlock();
    ViStatus InstallHandler(ViEventType eventType, ViHndlr handler, ViAddr userHandle);
    ViStatus UninstallHandler(ViEventType eventType, ViHndlr handler, ViAddr userHandle);
    ViStatus EnableEvent(ViEventType eventType, ViUInt16 mechanism, ViEventFilter context);
    ViStatus DisableEvent(ViEventType eventType, ViUInt16 mechanism);
    ViStatus DiscardEvents(ViEventType eventType, ViUInt16 mechanism);
    ViStatus WaitOnEvent(ViEventType eventType, ViUInt32 timeoutMs, ViEventType* outType, ViEvent* outEvent);

    // The session's number in the table, given once it has one (handlers receive it).
    void Attach(ViSession vi) { events_->SetSessionNumber(vi); }
    // Where other parts of the library deliver events of this session (asynchronous I/O
    // completion, for example): queued and handled by every mechanism enabled for the type.
    SessionEvents& Events() { return *events_; }

    // Reads up to count bytes as one viRead does, under one time-out, handing each piece to
    // sink as it arrives; a failing sink ends the read with its status.
    using ChunkSink = std::function<ViStatus(const uint8_t* data, size_t length)>;
    ViStatus ReadChunks(ViUInt32 count, const ChunkSink& sink, ViUInt32* total);
    // Writes one message whose bytes source hands out piece by piece (0 bytes: no more), with
    // END after the last piece only, under one time-out.
    using ChunkSource = std::function<ViStatus(uint8_t* buffer, size_t capacity, size_t* length)>;
    ViStatus WriteChunks(const ChunkSource& source, ViUInt32* total);
    // viRead for an asynchronous job: the wait is cut into short slices so that stop (set by
    // viTerminate) ends it within one slice with VI_ERROR_ABORT.
    ViStatus ReadStoppable(ViPBuf buffer, ViUInt32 count, ViUInt32* returnCount, const std::atomic<bool>& stop);
    bool FileAppend() {
        std::lock_guard<std::mutex> lock(mutex_);
        return fileAppend_;
    }

    ViStatus GetAttribute(ViAttr attribute, AttrValue* value) override;
    ViStatus SetAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus Close() override;

private:
    InstrumentSession(const ResourceName& name, std::unique_ptr<Transport> transport);
    Deadline IoDeadline() const { return Deadline::AfterMs(timeoutMs_); }
    ReadTermination Termination() const;
    WriteEnd End() const { return WriteEnd{sendEndEnabled_, termchar_}; }
    ViStatus WriteLocked(const uint8_t* data, size_t length, const Deadline& deadline, size_t* written);
    ViStatus WriteText(const char* text, const Deadline& deadline);
    ViStatus Access() const;
    ViStatus PrintfLocked(const char* format, va_list* args, const Deadline& deadline);
    ViStatus ScanfLocked(const char* format, va_list* args, const Deadline& deadline);
    // Drops the read buffer; the line is drained only when it may hold stale input (or `line`
    // asks for it), so a discard between complete exchanges costs no system call.
    void DiscardInputLocked(bool line);
    // Remembers that a read ended before its message did: the rest may still come.
    void NoteReadEnd(ViStatus st) {
        if (st < 0 || st == VI_SUCCESS_MAX_CNT) {
            staleInput_ = true;
        } else if (reader_.Buffered() == 0) {
            wroteSinceReplyEnd_ = false;
        }
    }
    // Drops what arrives until the line has been quiet for a while (a socket's clear).
    void DrainUntilQuietLocked(const Deadline& deadline);

    std::mutex mutex_;
    bool closed_ = false;
    // Set by Close before it takes mutex_, so that a lock wait outside mutex_ ends at once.
    std::atomic<bool> closing_{false};
    const ResourceName name_;
    const std::string lockKey_;  // the resource's name in the lock table
    const std::unique_ptr<Transport> transport_;
    BufferedReader reader_;
    // The line may hold input no read asked for: set by a read that ended early (time-out,
    // abort, count, error), by a clear and at open; cleared when the line is drained.
    bool staleInput_ = true;
    // Something was written since a read last ended at a message end: a reply may be on its way.
    bool wroteSinceReplyEnd_ = false;

    ViUInt32 timeoutMs_ = 2000;
    uint8_t termchar_ = 0x0A;
    bool termcharEnabled_;
    bool sendEndEnabled_ = true;
    ViUInt16 ioProtocol_ = 1;  // VI_PROT_NORMAL
    uintptr_t userData_ = 0;
    const std::shared_ptr<SessionEvents> events_;
    bool fileAppend_ = false;  // VI_ATTR_FILE_APPEND_EN
};

}  // namespace zxvisa
