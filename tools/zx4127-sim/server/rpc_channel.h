#pragma once
// One TCP connection that carries ONC RPC records, served by the event loop: records in,
// record-marked messages out through a non-blocking output buffer.

#include <cstddef>
#include <functional>
#include <string>

#include "server/event_loop.h"
#include "server/fd.h"
#include "server/rpc.h"

namespace zxsim {

class RpcChannel {
public:
    static constexpr std::size_t kRecordLimit = 1024 * 1024 + 4096;
    // A peer that lets this much output pile up is not reading its replies: it is closed.
    static constexpr std::size_t kOutputLimit = 8 * 1024 * 1024;

    using RecordHandler = std::function<void(RpcChannel& channel, std::string record)>;
    using CloseHandler = std::function<void(RpcChannel& channel, const char* why)>;

    // Watches `fd` (connected, or still connecting when `connecting`). The handlers run on
    // the loop; after onClose the channel must not be used again except to destroy it.
    RpcChannel(EventLoop& loop, Fd fd, RecordHandler onRecord, CloseHandler onClose, bool connecting = false);
    ~RpcChannel();
    RpcChannel(const RpcChannel&) = delete;
    RpcChannel& operator=(const RpcChannel&) = delete;

    void Send(const std::string& message);
    // Closes now; onClose runs. Destroy the channel later, from the loop, never inside its handlers.
    void Close(const char* why) { Fail(why); }
    // While paused no record is handed out (one call at a time, as the protocol has it).
    void Pause(bool paused);
    int fd() const { return fd_.get(); }
    bool open() const { return fd_.valid(); }

private:
    void OnEvents(short revents);
    void Dispatch();
    void Flush();
    void Fail(const char* why);
    void UpdateEvents();

    EventLoop& loop_;
    Fd fd_;
    RecordHandler onRecord_;
    CloseHandler onClose_;
    RecordAssembler assembler_{kRecordLimit};
    std::string output_;
    std::size_t outputSent_ = 0;
    bool paused_ = false;
    bool connecting_ = false;
    bool dispatching_ = false;
};

}  // namespace zxsim
