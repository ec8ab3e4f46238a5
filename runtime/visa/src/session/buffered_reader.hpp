// The session's one read buffer, shared by viRead and the formatted reads. It ends reads at
// the termination character or END, and keeps what follows for the next read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "transport/transport.hpp"

namespace zxvisa {

class BufferedReader {
public:
    static constexpr size_t kCapacity = 4096;

    explicit BufferedReader(Transport& transport) : transport_(transport), buffer_(kCapacity) {}

    // VI_SUCCESS (END), VI_SUCCESS_TERM_CHAR, VI_SUCCESS_MAX_CNT, or the failure of the line
    // (VI_ERROR_TMO, VI_ERROR_CONN_LOST, ...) with *got bytes delivered either way. When the
    // last byte carries both END and the termination character, END decides (VI_SUCCESS).
    ViStatus Read(uint8_t* out, size_t count, const ReadTermination& rules, const Deadline& deadline, size_t* got);

    // Byte access for formatted reads: Peek waits for a byte (*byte = -1 at an empty message
    // that ended with END), Advance consumes it and tells whether it carried END.
    ViStatus Peek(const ReadTermination& rules, const Deadline& deadline, int* byte);
    bool Advance();

    size_t Buffered() const { return end_ - begin_; }
    void Discard() {
        begin_ = end_ = 0;
        endMark_ = false;
    }

private:
    ViStatus Fill(const ReadTermination& rules, const Deadline& deadline);
    // Large reads of a message-based line go straight into the caller's buffer.
    ViStatus ReadDirect(uint8_t* out, size_t count, const ReadTermination& rules, const Deadline& deadline,
                        size_t* got);

    Transport& transport_;
    std::vector<uint8_t> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool endMark_ = false;  // END came with the byte at end_ - 1 (or, with nothing buffered, alone)
    bool connectionLost_ = false;
};

}  // namespace zxvisa
