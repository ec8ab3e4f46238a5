// Drives the in-process instrument model one message at a time.
#pragma once

#include <cstdlib>
#include <string>

#include "core/instrument.hpp"

namespace zxsim::simtest {

struct Exchange {
    std::string wire;  // every byte sent, in order
    bool closed = false;
    int delayMs = 0;
};

inline Exchange Send(Instrument& instrument, const std::string& message) {
    Exchange out;
    for (const Action& action : instrument.ProcessMessage(message)) {
        if (action.kind == Action::kSend) out.wire += action.bytes;
        if (action.kind == Action::kDelay) out.delayMs += action.delayMs;
        if (action.kind == Action::kClose) {
            out.closed = true;
            break;
        }
    }
    return out;
}

inline std::string Ask(Instrument& instrument, const std::string& message) { return Send(instrument, message).wire; }

// The number of the oldest queued error (0 when none), removing it.
inline int NextError(Instrument& instrument) {
    return static_cast<int>(std::strtol(Ask(instrument, "SYST:ERR?").c_str(), nullptr, 10));
}

}  // namespace zxsim::simtest
