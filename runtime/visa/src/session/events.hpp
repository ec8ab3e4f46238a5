// Events of one session: the handlers installed, the mechanisms enabled per event type, the
// queue read by viWaitOnEvent and the thread that calls the handlers.
//
// Threads: RaiseEvent may be called from any thread (a protocol's receiving thread, an
// asynchronous I/O worker); it only queues. Handlers run on the session's own event thread,
// started when VI_HNDLR is first enabled, with no lock of the library held, so a handler may
// call any VISA function on the same session. Each session has its own thread, so a slow
// handler of one session never holds up or loses another session's events.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/attributes.hpp"
#include "transport/io_wait.hpp"
#include "transport/transport.hpp"
#include "core/visa_object.hpp"

namespace zxvisa {

// Attributes an event carries besides VI_ATTR_EVENT_TYPE (for example the status and count
// of a completed asynchronous transfer).
using EventAttributes = std::vector<std::pair<ViAttr, AttrValue>>;

// What a ViEvent number stands for. Closing it only removes it from the table.
class EventObject final : public VisaObject {
public:
    EventObject(ViEventType type, EventAttributes attributes) : type_(type), attributes_(std::move(attributes)) {}
    ViEventType Type() const { return type_; }
    ViStatus GetAttribute(ViAttr attribute, AttrValue* value) override;
    ViStatus SetAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus Close() override { return VI_SUCCESS; }

private:
    const ViEventType type_;
    const EventAttributes attributes_;
};

// True for the event types a session accepts in viInstallHandler / viEnableEvent.
bool SupportedEventType(ViEventType type);

// True while some session has its exception handlers enabled: a failing call costs nothing
// more than this test otherwise.
bool AnyExceptionHandlerEnabled();

class SessionEvents final : public EventSink, public std::enable_shared_from_this<SessionEvents> {
public:
    SessionEvents() = default;
    ~SessionEvents() override;

    // The session number handlers receive; set once the session is in the table.
    void SetSessionNumber(ViSession vi);
    void SetMaxQueueLength(ViUInt32 n);
    ViUInt32 MaxQueueLength() const;

    ViStatus InstallHandler(ViEventType type, ViHndlr handler, ViAddr userHandle);
    ViStatus UninstallHandler(ViEventType type, ViHndlr handler, ViAddr userHandle);
    // *first tells that the event type had no mechanism enabled before (so the caller starts
    // the line's delivery), *none after DisableEvent that it has none left.
    ViStatus EnableEvent(ViEventType type, ViUInt16 mechanism, bool* first);
    ViStatus DisableEvent(ViEventType type, ViUInt16 mechanism, bool* none);
    ViStatus DiscardEvents(ViEventType type, ViUInt16 mechanism);
    // The mechanisms enabled for one event type now.
    ViUInt16 Mechanisms(ViEventType type) const;
    // Waits for a queued event; *outEvent receives a new event number (0 when outEvent is null:
    // the event is then closed at once). VI_ERROR_ABORT when the session closes meanwhile.
    ViStatus WaitOnEvent(ViEventType type, ViUInt32 timeoutMs, ViEventType* outType, ViEvent* outEvent);

    // VI_EVENT_EXCEPTION: calls the exception handlers on the calling thread, at once, when
    // they are enabled (the failing operation is still on this thread's stack, as a handler
    // expects). The event carries the status and the operation's name; a handler returning
    // VI_SUCCESS_NCHAIN ends the chain. No lock of the library is held while handlers run.
    void HandleException(const char* operation, ViStatus status);

    // Delivers an event by every mechanism enabled for its type; dropped when none is.
    void RaiseEvent(ViEventType type) override { Post(type, {}); }
    void Post(ViEventType type, EventAttributes attributes);

    // Stops delivery, drops queued events and ends the handler thread, waiting for a handler
    // that is running (at once when called from a handler of this session: the thread then
    // ends after the handler returns).
    void Shutdown();

private:
    struct Handler {
        ViEventType type;
        ViHndlr handler;
        ViAddr userHandle;
    };
    struct Pending {
        ViEventType type;
        EventAttributes attributes;
    };

    ViUInt16 EnabledLocked(ViEventType type) const;
    // Keeps the process-wide count of sessions with exception handlers enabled.
    void NoteExceptionsLocked();
    void StartThreadLocked();
    void DispatchLoop();
    void Dispatch(const Pending& event, const std::vector<Handler>& handlers, ViSession vi);

    mutable std::mutex mutex_;
    std::condition_variable queued_;     // viWaitOnEvent waiters
    std::condition_variable forThread_;  // the handler thread
    ViSession vi_ = 0;
    bool shutdown_ = false;
    bool exceptionsCounted_ = false;
    ViUInt32 maxQueueLength_ = 50;
    std::vector<Handler> handlers_;
    std::map<ViEventType, ViUInt16> enabled_;
    std::deque<Pending> queue_;      // VI_QUEUE
    std::deque<Pending> toHandle_;   // VI_HNDLR, waiting for the handler thread
    std::deque<Pending> suspended_;  // VI_SUSPEND_HNDLR, handled once VI_HNDLR is enabled
    std::thread thread_;
};

}  // namespace zxvisa
