// The pseudo-terminal: the simulator keeps the slave open itself, which keeps the pty usable
// while clients close and reopen it and is the only way to see the line settings a client
// makes (the master does not show them).
#pragma once

#include <string>

#include "core/instrument.hpp"
#include "core/wire_log.hpp"
#include "server/event_loop.hpp"
#include "server/fd.hpp"
#include "server/stream_peer.hpp"

namespace zxsim {

class PtyServer {
public:
    PtyServer(EventLoop& loop, Instrument& instrument, WireLog& log)
        : log_(log), peer_(loop, instrument, log, false, [](const char*) {}) {}

    // Creates the pty in raw mode; prints "PTY /dev/pts/N". False after printing why.
    bool Open();
    // "9600,8,NONE,1,NONE" as the client set the line, or empty.
    std::string LineSettings() const;

private:
    WireLog& log_;
    Fd master_;
    Fd slave_;
    std::string path_;
    StreamPeer peer_;
};

}  // namespace zxsim
