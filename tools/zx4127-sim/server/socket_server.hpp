// The raw SCPI socket: one TCP connection at a time; further clients wait in the listen
// backlog until the current one closes.
#pragma once

#include <string>

#include "core/instrument.hpp"
#include "core/wire_log.hpp"
#include "server/event_loop.hpp"
#include "server/fd.hpp"
#include "server/stream_peer.hpp"

namespace zxsim {

class SocketServer {
public:
    SocketServer(EventLoop& loop, Instrument& instrument, WireLog& log, bool once)
        : loop_(loop),
          instrument_(instrument),
          log_(log),
          once_(once),
          peer_(loop, instrument, log, true, [this](const char* why) { Close(why); }) {}

    // Binds and listens; prints "PORT n". False after printing why.
    bool Open(const std::string& bindAddress, int port);
    // The port it listens on, once open.
    int port() const { return port_; }

private:
    void Accept();
    void Close(const char* why);

    EventLoop& loop_;
    Instrument& instrument_;
    WireLog& log_;
    const bool once_;
    Fd listener_;
    int port_ = 0;
    Fd connection_;
    StreamPeer peer_;
};

}  // namespace zxsim
