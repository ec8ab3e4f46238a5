// The base of the message-based instrument protocols (VXI-11, HiSLIP, USBTMC): lines whose
// replies come as messages with an END indicator and that keep no byte stream of their own.
// What a byte stream does for the session (plain reads and writes, its input and output
// buffers) follows here from the protocol's messages, once for all of them.
#pragma once

#include "transport/transport.hpp"

namespace zxvisa {

class MessageTransport : public Transport {
public:
    bool MessageBased() const final { return true; }

    // Reads part of one message; every message-based line implements it.
    ViStatus ReadChunk(uint8_t* buf, size_t capacity, const ReadTermination& rules, const Deadline& deadline,
                       size_t* got, bool* end) override = 0;
    // Writes one message; every message-based line implements it.
    ViStatus WriteMessage(const uint8_t* data, size_t length, const WriteEnd& end, const Deadline& deadline,
                          size_t* written) override = 0;

    // At least one byte of the messages that come, whatever message they belong to (an empty
    // message gives none and is passed over), before the deadline.
    ViStatus ReadSome(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) override {
        bool end = false;
        for (;;) {
            const ViStatus st = ReadChunk(buf, capacity, ReadTermination{}, deadline, got, &end);
            if (st < 0 || *got > 0) return st;
        }
    }
    // The bytes as a message without END.
    ViStatus WriteAll(const uint8_t* data, size_t length, const Deadline& deadline, size_t* written) override {
        return WriteMessage(data, length, WriteEnd{false, 0x0A}, deadline, written);
    }

    // The protocol holds no input beside the session's buffer, and its writes have left when
    // they return: there is nothing to discard, drain or count.
    ViStatus DiscardPendingInput() override { return VI_SUCCESS; }
    ViStatus DrainOutput(const Deadline&) override { return VI_SUCCESS; }
    ViStatus DiscardPendingOutput() override { return VI_SUCCESS; }
    size_t PendingInputBytes() const override { return 0; }
};

}  // namespace zxvisa
