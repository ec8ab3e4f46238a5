// One TCP connection that carries ONC RPC records: records in, record-marked messages out,
// one call at a time while paused.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "server/connection.hpp"
#include "server/event_loop.hpp"
#include "server/fd.hpp"
#include "server/rpc.hpp"

namespace zxsim {

class RpcChannel {
public:
    static constexpr std::size_t kRecordLimit = 1024 * 1024 + 4096;

    using RecordHandler = std::function<void(RpcChannel& channel, std::string record)>;
    using CloseHandler = std::function<void(RpcChannel& channel, const char* why)>;

    // Watches `fd` (connected, or still connecting when `connecting`). The handlers run on
    // the loop; after onClose the channel must not be used again except to destroy it.
    RpcChannel(EventLoop& loop, Fd fd, RecordHandler onRecord, CloseHandler onClose, bool connecting = false);
    RpcChannel(const RpcChannel&) = delete;
    RpcChannel& operator=(const RpcChannel&) = delete;

    void Send(const std::string& message) { connection_.Send(RecordMark(message)); }
    // Closes now; onClose runs. Destroy the channel later, from the loop, never inside its handlers.
    void Close(const char* why) { connection_.Close(why); }
    // While paused no record is handed out (one call at a time, as the protocol has it).
    void Pause(bool paused);
    bool open() const { return connection_.usable(); }

private:
    void Dispatch();

    RecordHandler onRecord_;
    CloseHandler onClose_;
    RecordAssembler assembler_{kRecordLimit};
    bool paused_ = false;
    bool dispatching_ = false;
    Connection connection_;  // last: its handlers use the members above
};

}  // namespace zxsim
