// VXI-11 over ONC RPC: the portmapper (TCP and UDP), the core channel with its links, the
// abort channel, and the interrupt channel on which the simulator calls the client back for
// service requests. Every link shares the one device; each has its own buffers.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/wire_log.hpp"
#include "server/device.hpp"
#include "server/event_loop.hpp"
#include "server/fd.hpp"
#include "server/rpc_channel.hpp"

namespace zxsim {

struct Vxi11Options {
    std::string bindAddress = "127.0.0.1";
    int portmapPort = 111;
    int corePort = 0;  // 0: any free port
};

class Vxi11Server {
public:
    // The largest device_write data the simulator accepts in one call.
    static constexpr std::uint32_t kMaxRecvSize = 256 * 1024;
    // Replies a link has not read wait here; past this, further replies to it are dropped.
    static constexpr std::size_t kOutputLimit = 64 * 1024;
    // Links of all clients, and of one core connection: one connection cannot take them all.
    static constexpr std::size_t kMaxLinks = 64;
    static constexpr std::size_t kMaxLinksPerConnection = 8;

    Vxi11Server(EventLoop& loop, WireLog& log);
    ~Vxi11Server();

    // Binds everything; prints "PORTMAP n" and "VXI11 n" (the core channel). False after
    // printing why.
    bool Open(const Vxi11Options& options);
    // Serves `device` to links made with `name` (e.g. "inst0"); an empty name serves every
    // name that no other device has. Locks are in the device's lock table, which
    // the HiSLIP server of the same device uses too.
    void Serve(const std::string& name, Device& device);
    // The portmapper's port, once open.
    int portmapPort() const { return portmapPort_; }

private:
    struct Link {
        std::uint32_t id = 0;
        int connection = 0;               // the core connection that created it
        std::deque<std::string> replies;  // each ends with END
        std::size_t replyOffset = 0;      // into replies.front()
        bool srqEnabled = false;
        std::string srqHandle;
        Device* device = nullptr;
        ClientId client = 0;  // this link as the device's client
    };
    // A device operation of a waiting call: its result comes now or later from the device.
    struct DeviceOp {
        bool started = false;  // false while the device call runs: a result then is immediate
        std::optional<int> result;
    };
    struct Waiting {
        RpcCall call;
        std::uint64_t serial = 0;  // tells a late device result from a later call's
        std::string record;        // owns the bytes call.args points into
        bool started = false;
        EventLoop::Clock::time_point lockDeadline{};  // set on the first run
        EventLoop::Clock::time_point ioDeadline{};
        EventLoop::TimerId timer = 0;
        std::shared_ptr<DeviceOp> op;
    };
    struct Connection {
        int id = 0;
        std::unique_ptr<RpcChannel> channel;
        std::unique_ptr<RpcChannel> interrupt;  // the client's interrupt-channel server
        std::uint32_t peerAddress = 0;          // network order
        std::optional<Waiting> waiting;         // the call that waits for a lock or a reply
        std::uint32_t nextXid = 1;
        std::size_t links = 0;              // links it created that still exist
        EventLoop::TimerId setupTimer = 0;  // until its first link
    };
    // A call's outcome: a reply body, an RPC-level refusal, or a wait until `until` (or
    // until a change of state makes the call worth running again).
    struct Outcome {
        enum Kind { kReply, kGarbage, kNoProcedure, kWait } kind = kReply;
        std::string body;
        EventLoop::Clock::time_point until{};
    };

    bool OpenTcp(Fd& listener, int port, int& bound, const char* what);
    void AcceptCore();
    void AcceptAbort();
    void AcceptPortmap();
    void ServeUdpPortmap(int fd, bool broadcastOnly);
    void OpenBroadcastListener();
    std::string Portmap(const RpcCall& call, bool& known);

    void OnCoreRecord(int connection, std::string record);
    void OnAbortRecord(RpcChannel& channel, const std::string& record);
    // Runs the call, now or again after a wait; `expired` when its deadline passed.
    void Run(int connection, Waiting waiting, bool expired);
    Outcome Call(int connection, Waiting& waiting, bool expired);
    static Outcome Reply(std::string body);
    void RetryWaiting();
    void CloseConnection(int connection, const char* why);
    // Destroys a portmapper or abort connection from the loop, after its handler returned.
    void Bury(RpcChannel& channel);
    void ScheduleReap();

    // Device operations.
    bool LockedByOther(std::uint32_t lid) const;
    bool LockHeldBy(std::uint32_t lid) const;
    std::string ReadReply(Link& link, std::uint32_t requestSize, bool termCharSet, char termChar);
    // Starts the device operation of a waiting call; its result, if it came at once, is in op.
    void StartDeviceOp(int connection, Waiting& waiting, std::uint32_t lid);
    void ResumeDeviceOp(int connection, std::uint64_t serial);
    void Deliver(Link& link, const std::string& bytes);
    void OnServiceRequest(const Device& device, int statusByte);
    void DestroyLink(std::uint32_t lid);

    EventLoop& loop_;
    WireLog& log_;
    std::string bindAddress_;
    std::map<std::string, Device*> devices_;  // by device name
    Fd portmapTcp_;
    Fd portmapUdp_;
    Fd broadcastUdp_;
    unsigned bindAddressNetwork_ = 0;
    Fd coreListener_;
    Fd abortListener_;
    int portmapPort_ = 0;
    int corePort_ = 0;
    int abortPort_ = 0;
    std::map<int, Connection> connections_;
    std::map<RpcChannel*, std::unique_ptr<RpcChannel>> others_;  // portmapper and abort connections
    std::map<std::uint32_t, Link> links_;
    std::uint32_t nextLink_ = 1;
    int nextConnection_ = 1;
    std::uint64_t nextWaiting_ = 1;
    // Channels closed inside their own handlers are destroyed from the loop afterwards.
    std::vector<std::unique_ptr<RpcChannel>> graveyard_;
    bool reapScheduled_ = false;
};

}  // namespace zxsim
