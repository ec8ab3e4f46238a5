/*
 * Runs one detached thread that polls an eventfd together with a descriptor per registered channel
 * and passes the status bytes it reads to the channels' callbacks. Each pass works on a copy of
 * channels_, so Add and Remove change the list and then write to the eventfd to end the current
 * poll. Callbacks run without mutex_ held; dispatching_ and generation_, signalled through idle_,
 * tell Remove and Quiesce when to stop waiting.
 */
#include "lan/hislip_event_thread.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "lan/hislip_async_channel.hpp"
#include "transport/io_wait.hpp"

namespace zxvisa {

HislipEventThread& HislipEventThread::Instance() {
    static HislipEventThread* instance = new HislipEventThread();
    return *instance;
}

HislipEventThread::HislipEventThread() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

bool HislipEventThread::Add(const std::shared_ptr<HislipAsyncChannel>& channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!wake_.Valid()) return false;
    if (!started_) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (...) {
            return false;
        }
        // The id is read before detach, which clears it, and stored before started_ turns true,
        // because OnThread reads both without the lock.
        threadId_ = thread_.get_id();
        thread_.detach();
        started_ = true;
    }
    channels_.push_back(channel);
    Wake();
    return true;
}

void HislipEventThread::Remove(const std::shared_ptr<HislipAsyncChannel>& channel) {
    std::unique_lock<std::mutex> lock(mutex_);
    channels_.erase(std::remove(channels_.begin(), channels_.end(), channel), channels_.end());
    Wake();
    // Waiting here inside a callback would deadlock: generation_ advances only once that callback
    // has returned.
    if (OnThread()) return;
    const uint64_t removedAt = generation_;
    // If generation_ was 5 at the erase, 6 means the thread has left the old poll set and copied
    // the list without this channel.
    idle_.wait(lock, [&] { return dispatching_ != channel.get() && generation_ > removedAt; });
}

void HislipEventThread::Quiesce(const HislipAsyncChannel* channel) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (OnThread()) return;
    idle_.wait(lock, [&] { return dispatching_ != channel; });
}

void HislipEventThread::Defer(HislipAsyncChannel* channel, ViUInt16 stb) {
    std::lock_guard<std::mutex> lock(mutex_);
    deferred_.push_back({channel, stb});
}

void HislipEventThread::Wake() {
    const uint64_t one = 1;
    (void)RetryOnEintr([&] { return ::write(wake_.Get(), &one, sizeof one); });
}

void HislipEventThread::Run() {
    std::vector<std::shared_ptr<HislipAsyncChannel>> watched;
    std::vector<pollfd> fds;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            watched = channels_;
            ++generation_;
            idle_.notify_all();
        }
        fds.assign(1, pollfd{wake_.Get(), POLLIN, 0});
        // A failed channel's -1 still takes a slot: poll ignores it and reports revents 0, so
        // watched[i] stays matched to fds[i + 1].
        for (const auto& c : watched) fds.push_back(pollfd{c->PollFd(), POLLIN, 0});
        if (RetryOnEintr([&] { return ::poll(fds.data(), fds.size(), -1); }) < 0) continue;
        if (fds[0].revents) {
            uint64_t sink = 0;
            (void)RetryOnEintr([&] { return ::read(wake_.Get(), &sink, sizeof sink); });
        }
        for (size_t i = 0; i < watched.size(); ++i) {
            if (fds[i + 1].revents == 0) continue;
            std::vector<ViUInt16> requests;
            watched[i]->Pump(&requests);
            for (const ViUInt16 stb : requests) Deliver(watched[i], stb);
        }
        DeliverDeferred(watched);
        watched.clear();  // a closed session's channel is released here, not kept to the next wake
    }
}

void HislipEventThread::Deliver(const std::shared_ptr<HislipAsyncChannel>& channel, ViUInt16 stb) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (std::find(channels_.begin(), channels_.end(), channel) == channels_.end()) return;
        // Set under the same lock as the lookup, so a concurrent Remove either erases the channel
        // first or sees it busy and waits.
        dispatching_ = channel.get();
    }
    if (auto callback = channel->Callback()) callback(stb);
    std::lock_guard<std::mutex> lock(mutex_);
    dispatching_ = nullptr;
    idle_.notify_all();
}

void HislipEventThread::DeliverDeferred(const std::vector<std::shared_ptr<HislipAsyncChannel>>& watched) {
    for (int round = 0; round < 64; ++round) {  // bounded: callbacks may defer more
        std::vector<std::pair<HislipAsyncChannel*, ViUInt16>> pending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending.swap(deferred_);
        }
        if (pending.empty()) return;
        for (const auto& p : pending) {
            // The stored pointer is only compared, and the shared_ptr in watched keeps the channel
            // alive; an entry without a match is dropped.
            for (const auto& c : watched)
                if (c.get() == p.first) Deliver(c, p.second);
        }
    }
}

}  // namespace zxvisa
