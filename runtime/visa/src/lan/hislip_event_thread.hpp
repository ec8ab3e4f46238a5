// The process's one HiSLIP thread, started with the first HiSLIP session: it polls every
// session's asynchronous channel and calls the service-request callbacks. A callback may call
// any VISA function; a request it makes on its own session reads the channel itself (see
// HislipAsyncChannel::AwaitReply), since this thread is then busy in the callback. With no
// session left it waits in poll; it is never stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "transport/unique_fd.hpp"
#include "vi_types.h"

namespace zxvisa {

class HislipAsyncChannel;

class HislipEventThread {
public:
    // Never destroyed: sessions may be closed from static destructors of the caller.
    static HislipEventThread& Instance();

    // True on the thread itself (inside a callback).
    bool OnThread() const { return started_ && std::this_thread::get_id() == threadId_; }

    // Watches the channel from now on, starting the thread with the first one. false when the
    // thread or its wake-up descriptor cannot be made.
    bool Add(const std::shared_ptr<HislipAsyncChannel>& channel);

    // After Remove returns, no callback of the channel is running or will run, and the
    // thread polls its descriptor no more (so it may be closed), unless Remove is called from
    // that very callback.
    void Remove(const std::shared_ptr<HislipAsyncChannel>& channel);

    // Waits until no callback of the channel is running (at once on this thread).
    void Quiesce(const HislipAsyncChannel* channel);

    // Requests seen while a callback was busy on this thread, for delivery after it.
    void Defer(HislipAsyncChannel* channel, ViUInt16 stb);

private:
    HislipEventThread();

    void Wake();
    void Run();
    void Deliver(const std::shared_ptr<HislipAsyncChannel>& channel, ViUInt16 stb);
    void DeliverDeferred(const std::vector<std::shared_ptr<HislipAsyncChannel>>& watched);

    UniqueFd wake_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::shared_ptr<HislipAsyncChannel>> channels_;
    std::vector<std::pair<HislipAsyncChannel*, ViUInt16>> deferred_;
    HislipAsyncChannel* dispatching_ = nullptr;
    uint64_t generation_ = 0;  // counts the poll sets built: a removed channel is out of the next
    std::thread thread_;
    std::thread::id threadId_;
    std::atomic<bool> started_{false};
};

}  // namespace zxvisa
