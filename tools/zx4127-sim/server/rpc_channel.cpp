#include "server/rpc_channel.hpp"

namespace zxsim {

RpcChannel::RpcChannel(EventLoop& loop, Fd fd, RecordHandler onRecord, CloseHandler onClose, bool connecting)
    : onRecord_(std::move(onRecord)),
      onClose_(std::move(onClose)),
      connection_(
          loop, std::move(fd),
          [this](Connection&, std::string_view bytes) {
              assembler_.Append(bytes);
              Dispatch();
          },
          [this](Connection&, const char* why) {
              CloseHandler onClose = onClose_;  // the handler may destroy this channel
              onClose(*this, why);
          },
          connecting) {}

void RpcChannel::Pause(bool paused) {
    paused_ = paused;
    // A paused channel reads nothing more, so a client cannot pile up calls behind a waiting one.
    connection_.Pause(paused);
    if (!paused_) Dispatch();
}

void RpcChannel::Dispatch() {
    if (dispatching_) return;  // a handler that unpauses must not recurse
    dispatching_ = true;
    std::string record;
    while (connection_.usable() && !paused_) {
        const RecordAssembler::Result result = assembler_.Next(record);
        if (result == RecordAssembler::kNone) break;
        if (result == RecordAssembler::kTooLong) {
            dispatching_ = false;
            connection_.Close("record too long");
            return;
        }
        onRecord_(*this, std::move(record));  // may pause, send, or close the channel
    }
    dispatching_ = false;
}

}  // namespace zxsim
