// The message a formatted read (viScanf, viQueryf) scans: the bytes of the session's read
// buffer up to the byte that would end a viRead (END or the termination character).
#pragma once

#include <cstdint>

#include "format/formatted_io.hpp"
#include "session/buffered_reader.hpp"
#include "transport/io_wait.hpp"
#include "transport/transport.hpp"

namespace zxvisa {

// Reads through the session's buffer without taking more than the message: what follows its
// end stays for the next read.
class SessionMessage final : public MessageSource {
public:
    SessionMessage(BufferedReader& reader, const ReadTermination& rules, const Deadline& deadline)
        : reader_(reader), rules_(rules), deadline_(deadline) {}

    ViStatus Peek(int* byte) override {
        if (ended_) {
            *byte = -1;
            return VI_SUCCESS;
        }
        int b = 0;
        const ViStatus st = reader_.Peek(rules_, deadline_, &b);
        if (st < 0) return st;
        if (b < 0) {
            ended_ = true;  // an empty message
        } else {
            last_ = static_cast<uint8_t>(b);
        }
        *byte = b;
        return VI_SUCCESS;
    }

    void Advance() override {
        const bool end = reader_.Advance();
        if (end || rules_.EndsMessage(last_)) ended_ = true;
    }

    // True once the message's last byte has been taken (or the message was empty).
    bool Ended() const { return ended_; }

private:
    BufferedReader& reader_;
    const ReadTermination rules_;
    const Deadline deadline_;
    uint8_t last_ = 0;
    bool ended_ = false;
};

}  // namespace zxvisa
