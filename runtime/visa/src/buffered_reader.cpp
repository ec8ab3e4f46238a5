/*
 * Serves incoming bytes from a buffer in which begin_ to end_ marks what has arrived but is not
 * yet consumed. Read and Peek call Fill only once that range is empty; Peek leaves begin_ alone,
 * so the next Read returns the same byte.
 */
#include "buffered_reader.h"

#include "vi_visa.h"

namespace zxvisa {

ViStatus BufferedReader::Fill(const Deadline& deadline) {
    // With nothing pending, both indexes go back to zero so the transport is offered the whole
    // buffer.
    if (begin_ == end_) begin_ = end_ = 0;
    // Once the peer has gone, later reads fail at once instead of waiting for the time-out.
    if (connectionLost_) return VI_ERROR_CONN_LOST;
    size_t got = 0;
    const ViStatus st = transport_.ReadSome(buffer_.data() + end_, buffer_.size() - end_, deadline, &got);
    if (st == VI_ERROR_CONN_LOST) connectionLost_ = true;
    if (st < 0) return st;
    end_ += got;
    return VI_SUCCESS;
}

ViStatus BufferedReader::Read(uint8_t* out, size_t count, const ReadTermination& rules, const Deadline& deadline,
                              size_t* got) {
    *got = 0;
    for (;;) {
        while (begin_ < end_ && *got < count) {
            const uint8_t b = buffer_[begin_++];
            out[(*got)++] = b;
            // Tested before the count, so a termination character that also fills out gives
            // VI_SUCCESS_TERM_CHAR, not VI_SUCCESS_MAX_CNT.
            if (rules.IsTermchar(b)) return VI_SUCCESS_TERM_CHAR;
            if (rules.IsEnd(b)) return VI_SUCCESS;
        }
        if (*got == count) return VI_SUCCESS_MAX_CNT;
        const ViStatus st = Fill(deadline);
        if (st < 0) return st;
    }
}

ViStatus BufferedReader::Peek(const Deadline& deadline, uint8_t* byte) {
    if (begin_ == end_) {
        const ViStatus st = Fill(deadline);
        if (st < 0) return st;
    }
    *byte = buffer_[begin_];
    return VI_SUCCESS;
}

}  // namespace zxvisa
