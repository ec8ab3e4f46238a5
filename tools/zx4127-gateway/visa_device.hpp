// An instrument reached through our VISA library, as a device of the LAN protocol servers.
// One worker thread owns the VISA session and runs one job at a time, in the order the
// clients' requests arrived: a message and its reply are one job, so exchanges of different
// clients never interleave. Results come back to the event loop through a pipe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "core/wire_log.hpp"
#include "server/device.hpp"
#include "server/event_loop.hpp"
#include "server/fd.hpp"

namespace zxgw {

struct VisaDeviceOptions {
    std::string resource;    // a VISA resource name or an alias of the resource list
    int ioTimeoutMs = 5000;  // each VISA call on the instrument
    int pollMs = 500;        // status-byte polling for service requests (0: off)
    std::size_t maxReply = 16 * 1024 * 1024;
    std::size_t maxQueuedPerClient = 64;  // jobs; a client past it is dropped
};

class VisaDevice : public zxsim::Device {
public:
    VisaDevice(zxsim::EventLoop& loop, zxsim::WireLog& log, VisaDeviceOptions options);
    ~VisaDevice() override;
    VisaDevice(const VisaDevice&) = delete;
    VisaDevice& operator=(const VisaDevice&) = delete;

    // Starts the worker and opens the instrument (a failure is logged; it is tried again
    // before each job). False when the pipe or thread cannot be made.
    bool Start();

    zxsim::ClientId AddClient(Client client) override;
    void RemoveClient(zxsim::ClientId id) override;
    void Write(zxsim::ClientId id, std::string_view bytes, bool end) override;
    void WantReply(zxsim::ClientId id) override;
    void ReadStatusByte(zxsim::ClientId id, Done done) override;
    void Clear(zxsim::ClientId id, Done done) override;
    void Trigger(zxsim::ClientId id, Done done) override;
    void SetRemote(zxsim::ClientId id, bool remote, Done done) override;
    void AddServiceRequestListener(std::function<void(int)> listener) override;

private:
    // What the worker hands back: a status of the VISA call (0 or negative), a value, bytes.
    struct Outcome {
        int result = 0;
        std::string reply;
        bool hasReply = false;
        bool instrumentLost = false;
    };
    struct Job {
        zxsim::ClientId client = 0;
        std::function<Outcome(std::uint32_t session)> work;
        std::function<void(const Outcome&)> finish;  // on the loop
    };
    struct Peer {
        Client client;
        std::string input;  // of the message not ended yet
        std::size_t queued = 0;
        std::size_t pendingReplies = 0;
        std::uint64_t clears = 0;  // a reply read before the latest clear is dropped
    };

    void Enqueue(zxsim::ClientId id, std::function<Outcome(std::uint32_t)> work,
                 std::function<void(const Outcome&)> finish);
    void WorkerLoop();
    bool EnsureOpen();
    void CloseInstrument();
    void OnWake();
    void Post(std::function<void()> callback);
    Outcome ReadUntilEnd(std::uint32_t session);
    void PollStatus();
    void ReadRequestingStatus();
    void Notify(int statusByte);
    static std::int32_t OnInstrumentRequest(std::uint32_t session, std::uint32_t eventType, std::uint32_t event,
                                            void* user);
    void OnStatus(int stb);

    zxsim::EventLoop& loop_;
    zxsim::WireLog& log_;
    VisaDeviceOptions options_;
    std::map<zxsim::ClientId, Peer> peers_;
    zxsim::ClientId nextClient_ = 1;
    std::vector<std::function<void(int)>> srqListeners_;
    bool serviceRequested_ = false;  // the request bit as last seen
    std::uint64_t notified_ = 0;     // service requests forwarded
    zxsim::EventLoop::TimerId pollTimer_ = 0;
    bool pollQueued_ = false;

    // Shared with the worker.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::deque<std::function<void()>> done_;
    bool stopping_ = false;
    zxsim::Fd wakeRead_, wakeWrite_;
    std::thread worker_;

    // The worker's alone.
    std::uint32_t rm_ = 0;
    std::uint32_t session_ = 0;
    bool lineFeedEnds_ = false;  // a socket or serial line: END is a line feed
};

}  // namespace zxgw
