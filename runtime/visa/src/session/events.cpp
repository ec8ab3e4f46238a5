#include "session/events.hpp"

#include <atomic>

#include "core/session_table.hpp"
#include "vi_visa.h"

namespace zxvisa {
namespace {

constexpr ViUInt16 kAllMechanisms = VI_QUEUE | VI_HNDLR | VI_SUSPEND_HNDLR;
// Events waiting for a slow handler are bounded too, so a flood cannot exhaust memory.
constexpr size_t kMaxWaitingForHandler = 1024;

bool ValidMechanism(ViUInt16 m) {
    // VI_HNDLR and VI_SUSPEND_HNDLR exclude each other.
    if (m == 0 || (m & ~kAllMechanisms) != 0) return false;
    return (m & (VI_HNDLR | VI_SUSPEND_HNDLR)) != (VI_HNDLR | VI_SUSPEND_HNDLR);
}

std::atomic<int> sessionsWithExceptionHandlers{0};

bool Matches(ViEventType wanted, ViEventType type) { return wanted == VI_ALL_ENABLED_EVENTS || wanted == type; }

template <typename Queue>
size_t DropType(Queue& q, ViEventType type) {
    size_t dropped = 0;
    for (auto it = q.begin(); it != q.end();) {
        if (Matches(type, it->type)) {
            it = q.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    return dropped;
}

}  // namespace

bool SupportedEventType(ViEventType type) {
    return type == VI_EVENT_SERVICE_REQ || type == VI_EVENT_IO_COMPLETION || type == VI_EVENT_EXCEPTION;
}

bool AnyExceptionHandlerEnabled() { return sessionsWithExceptionHandlers.load(std::memory_order_relaxed) > 0; }

ViStatus EventObject::GetAttribute(ViAttr attribute, AttrValue* value) {
    if (attribute == VI_ATTR_EVENT_TYPE) {
        *value = AttrValue::U32(type_);
        return VI_SUCCESS;
    }
    for (const auto& a : attributes_) {
        if (a.first == attribute) {
            *value = a.second;
            return VI_SUCCESS;
        }
    }
    return VI_ERROR_NSUP_ATTR;
}

ViStatus EventObject::SetAttribute(ViAttr attribute, ViAttrState) {
    if (attribute == VI_ATTR_EVENT_TYPE) return VI_ERROR_ATTR_READONLY;
    for (const auto& a : attributes_)
        if (a.first == attribute) return VI_ERROR_ATTR_READONLY;
    return VI_ERROR_NSUP_ATTR;
}

SessionEvents::~SessionEvents() {
    // Shutdown joins the thread; a thread still running here was detached by its own handler.
    if (thread_.joinable()) thread_.detach();
}

void SessionEvents::SetSessionNumber(ViSession vi) {
    std::lock_guard<std::mutex> lock(mutex_);
    vi_ = vi;
}

void SessionEvents::SetMaxQueueLength(ViUInt32 n) {
    std::lock_guard<std::mutex> lock(mutex_);
    maxQueueLength_ = n;
}

ViUInt32 SessionEvents::MaxQueueLength() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return maxQueueLength_;
}

ViUInt16 SessionEvents::EnabledLocked(ViEventType type) const {
    const auto it = enabled_.find(type);
    return it == enabled_.end() ? 0 : it->second;
}

ViUInt16 SessionEvents::Mechanisms(ViEventType type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return EnabledLocked(type);
}

ViStatus SessionEvents::InstallHandler(ViEventType type, ViHndlr handler, ViAddr userHandle) {
    if (!SupportedEventType(type)) return VI_ERROR_INV_EVENT;
    if (!handler) return VI_ERROR_INV_HNDLR_REF;
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutdown_) return VI_ERROR_INV_OBJECT;
    handlers_.push_back(Handler{type, handler, userHandle});
    return VI_SUCCESS;
}

ViStatus SessionEvents::UninstallHandler(ViEventType type, ViHndlr handler, ViAddr userHandle) {
    if (!SupportedEventType(type)) return VI_ERROR_INV_EVENT;
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutdown_) return VI_ERROR_INV_OBJECT;
    const size_t before = handlers_.size();
    for (auto it = handlers_.begin(); it != handlers_.end();) {
        // VI_ANY_HNDLR removes every handler of the event, whatever its user handle.
        const bool match =
            it->type == type && (handler == VI_ANY_HNDLR || (it->handler == handler && it->userHandle == userHandle));
        it = match ? handlers_.erase(it) : it + 1;
    }
    if (handlers_.size() == before) return VI_ERROR_INV_HNDLR_REF;
    return VI_SUCCESS;
}

ViStatus SessionEvents::EnableEvent(ViEventType type, ViUInt16 mechanism, bool* first) {
    *first = false;
    if (!SupportedEventType(type)) return VI_ERROR_INV_EVENT;
    if (!ValidMechanism(mechanism)) return VI_ERROR_INV_MECH;
    // An exception is handled while its operation is still running: there is nothing to queue
    // or to hold back for later.
    if (type == VI_EVENT_EXCEPTION && mechanism != VI_HNDLR) return VI_ERROR_INV_MECH;
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutdown_) return VI_ERROR_INV_OBJECT;
    if (mechanism & (VI_HNDLR | VI_SUSPEND_HNDLR)) {
        bool installed = false;
        for (const auto& h : handlers_) installed = installed || h.type == type;
        if (!installed) return VI_ERROR_HNDLR_NINSTALLED;
    }
    ViUInt16& bits = enabled_[type];
    *first = bits == 0;
    const bool already = (bits & mechanism) == mechanism;
    if (mechanism & (VI_HNDLR | VI_SUSPEND_HNDLR)) bits &= static_cast<ViUInt16>(~(VI_HNDLR | VI_SUSPEND_HNDLR));
    bits |= mechanism;
    NoteExceptionsLocked();
    if (type == VI_EVENT_EXCEPTION) return already ? VI_SUCCESS_EVENT_EN : VI_SUCCESS;
    if (mechanism & VI_HNDLR) {
        // Events held while the handlers were suspended are delivered now.
        for (auto it = suspended_.begin(); it != suspended_.end();) {
            if (it->type == type) {
                toHandle_.push_back(std::move(*it));
                it = suspended_.erase(it);
            } else {
                ++it;
            }
        }
        StartThreadLocked();
        forThread_.notify_one();
    }
    return already ? VI_SUCCESS_EVENT_EN : VI_SUCCESS;
}

ViStatus SessionEvents::DisableEvent(ViEventType type, ViUInt16 mechanism, bool* none) {
    *none = false;
    if (!SupportedEventType(type) && type != VI_ALL_ENABLED_EVENTS) return VI_ERROR_INV_EVENT;
    const ViUInt16 m = mechanism == VI_ALL_MECH ? kAllMechanisms : mechanism;
    if (m == 0 || (m & ~kAllMechanisms) != 0) return VI_ERROR_INV_MECH;
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutdown_) return VI_ERROR_INV_OBJECT;
    bool wasEnabled = false;
    for (auto& entry : enabled_) {
        if (!Matches(type, entry.first)) continue;
        wasEnabled = wasEnabled || (entry.second & m) != 0;
        entry.second &= static_cast<ViUInt16>(~m);
    }
    // Disabling stops calls: events not yet handed to a handler are dropped with it.
    if (m & VI_HNDLR) DropType(toHandle_, type);
    if (m & VI_SUSPEND_HNDLR) DropType(suspended_, type);
    NoteExceptionsLocked();
    bool any = false;
    for (const auto& entry : enabled_) any = any || entry.second != 0;
    *none = !any;
    return wasEnabled ? VI_SUCCESS : VI_SUCCESS_EVENT_DIS;
}

ViStatus SessionEvents::DiscardEvents(ViEventType type, ViUInt16 mechanism) {
    if (!SupportedEventType(type) && type != VI_ALL_ENABLED_EVENTS) return VI_ERROR_INV_EVENT;
    const ViUInt16 m = mechanism == VI_ALL_MECH ? kAllMechanisms : mechanism;
    if (m == 0 || (m & ~kAllMechanisms) != 0) return VI_ERROR_INV_MECH;
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutdown_) return VI_ERROR_INV_OBJECT;
    size_t dropped = 0;
    if (m & VI_QUEUE) dropped += DropType(queue_, type);
    if (m & VI_SUSPEND_HNDLR) dropped += DropType(suspended_, type);
    return dropped == 0 ? VI_SUCCESS_QUEUE_EMPTY : VI_SUCCESS;
}

ViStatus SessionEvents::WaitOnEvent(ViEventType type, ViUInt32 timeoutMs, ViEventType* outType, ViEvent* outEvent) {
    if (outType) *outType = 0;
    if (outEvent) *outEvent = VI_NULL;
    if (!SupportedEventType(type) && type != VI_ALL_ENABLED_EVENTS) return VI_ERROR_INV_EVENT;
    const Deadline deadline = Deadline::AfterMs(timeoutMs);
    Pending event;
    ViSession vi = 0;
    bool more = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        bool queueing = false;
        for (const auto& entry : enabled_)
            queueing = queueing || (Matches(type, entry.first) && (entry.second & VI_QUEUE));
        if (!queueing) return VI_ERROR_NENABLED;
        for (;;) {
            if (shutdown_) return VI_ERROR_ABORT;
            auto it = queue_.begin();
            while (it != queue_.end() && !Matches(type, it->type)) ++it;
            if (it != queue_.end()) {
                event = std::move(*it);
                queue_.erase(it);
                for (const auto& p : queue_) more = more || Matches(type, p.type);
                break;
            }
            if (deadline.Expired()) return VI_ERROR_TMO;
            if (deadline.Infinite()) {
                queued_.wait(lock);
            } else {
                queued_.wait_for(lock, std::chrono::milliseconds(deadline.PollTimeoutMs()));
            }
        }
        vi = vi_;
    }
    if (outType) *outType = event.type;
    if (outEvent) {
        ViEvent number = VI_NULL;
        const ViStatus st = SessionTable::Instance().Add(
            std::make_shared<EventObject>(event.type, std::move(event.attributes)), vi, &number);
        if (st < 0) return st;
        *outEvent = number;
    }
    return more ? VI_SUCCESS_QUEUE_NEMPTY : VI_SUCCESS;
}

void SessionEvents::NoteExceptionsLocked() {
    const bool enabled = !shutdown_ && (EnabledLocked(VI_EVENT_EXCEPTION) & VI_HNDLR) != 0;
    if (enabled == exceptionsCounted_) return;
    exceptionsCounted_ = enabled;
    sessionsWithExceptionHandlers.fetch_add(enabled ? 1 : -1, std::memory_order_relaxed);
}

void SessionEvents::HandleException(const char* operation, ViStatus status) {
    std::vector<Handler> handlers;
    ViSession vi = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (shutdown_ || !(EnabledLocked(VI_EVENT_EXCEPTION) & VI_HNDLR)) return;
        for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it)
            if (it->type == VI_EVENT_EXCEPTION) handlers.push_back(*it);
        vi = vi_;
    }
    Dispatch(Pending{VI_EVENT_EXCEPTION,
                     {{VI_ATTR_STATUS, AttrValue::U32(static_cast<ViUInt32>(status))},
                      {VI_ATTR_OPER_NAME, AttrValue::Text(operation)}}},
             handlers, vi);
}

void SessionEvents::Post(ViEventType type, EventAttributes attributes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutdown_) return;
    const ViUInt16 bits = EnabledLocked(type);
    if (bits == 0) return;
    // A full queue keeps the oldest events and drops the new one, as a bounded queue does.
    if ((bits & VI_QUEUE) && queue_.size() < maxQueueLength_) {
        queue_.push_back(Pending{type, attributes});
        queued_.notify_all();
    }
    if ((bits & VI_HNDLR) && toHandle_.size() < kMaxWaitingForHandler) {
        toHandle_.push_back(Pending{type, attributes});
        forThread_.notify_one();
    }
    if ((bits & VI_SUSPEND_HNDLR) && suspended_.size() < maxQueueLength_)
        suspended_.push_back(Pending{type, attributes});
}

void SessionEvents::StartThreadLocked() {
    if (thread_.joinable()) return;
    // The thread keeps this object alive; Shutdown ends and joins it.
    std::shared_ptr<SessionEvents> self = shared_from_this();
    thread_ = std::thread([self] { self->DispatchLoop(); });
}

void SessionEvents::DispatchLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        forThread_.wait(lock, [this] { return shutdown_ || !toHandle_.empty(); });
        if (shutdown_) return;
        Pending event = std::move(toHandle_.front());
        toHandle_.pop_front();
        if (!(EnabledLocked(event.type) & VI_HNDLR)) continue;
        // The most recently installed handler runs first.
        std::vector<Handler> handlers;
        for (auto it = handlers_.rbegin(); it != handlers_.rend(); ++it)
            if (it->type == event.type) handlers.push_back(*it);
        const ViSession vi = vi_;
        lock.unlock();
        Dispatch(event, handlers, vi);
        lock.lock();
    }
}

void SessionEvents::Dispatch(const Pending& event, const std::vector<Handler>& handlers, ViSession vi) {
    ViEvent number = VI_NULL;
    try {
        if (SessionTable::Instance().Add(std::make_shared<EventObject>(event.type, event.attributes), vi, &number) < 0)
            return;  // the session has been closed meanwhile
        for (const auto& h : handlers) {
            if (h.handler(vi, event.type, number, h.userHandle) == VI_SUCCESS_NCHAIN) break;
        }
    } catch (...) {
        // Nothing may unwind out of the library's thread.
    }
    // The event lives as long as its handlers run; a handler that closed it anyway is harmless.
    (void)SessionTable::Instance().Remove(number);
}

void SessionEvents::Shutdown() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
        NoteExceptionsLocked();
        handlers_.clear();
        enabled_.clear();
        queue_.clear();
        toHandle_.clear();
        suspended_.clear();
        thread = std::move(thread_);
        queued_.notify_all();
        forThread_.notify_all();
    }
    if (!thread.joinable()) return;
    // A handler running on the event thread is waited for, so that none runs once viClose has
    // returned (its user handle may be gone by then); a caller must not close while holding a
    // lock its handlers take. Closing from inside a handler: the thread ends by itself once the
    // handler returns.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

}  // namespace zxvisa
