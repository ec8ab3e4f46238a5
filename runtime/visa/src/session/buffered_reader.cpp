#include "session/buffered_reader.hpp"

#include <cstring>

#include "vi_visa.h"

namespace zxvisa {

ViStatus BufferedReader::Fill(const ReadTermination& rules, const Deadline& deadline) {
    begin_ = end_ = 0;
    endMark_ = false;
    // Once the peer has gone, later reads fail at once instead of waiting for the time-out.
    if (connectionLost_) return VI_ERROR_CONN_LOST;
    if (buffer_.size() != kCapacity) buffer_.resize(kCapacity);
    size_t got = 0;
    bool end = false;
    const ViStatus st = transport_.ReadChunk(buffer_.data(), buffer_.size(), rules, deadline, &got, &end);
    if (st == VI_ERROR_CONN_LOST) connectionLost_ = true;
    if (st < 0) return st;
    end_ = got;
    endMark_ = end;
    return VI_SUCCESS;
}

ViStatus BufferedReader::ReadDirect(uint8_t* out, size_t count, const ReadTermination& rules, const Deadline& deadline,
                                    size_t* got) {
    size_t n = 0;
    bool end = false;
    const ViStatus st = transport_.ReadChunk(out, count, rules, deadline, &n, &end);
    if (st == VI_ERROR_CONN_LOST) connectionLost_ = true;
    if (st < 0) return st;
    for (size_t i = 0; i < n; ++i) {
        if (!rules.EndsMessage(out[i])) continue;
        if (i + 1 == n && end) break;
        // The message ended inside the chunk: what follows waits in the buffer.
        const size_t rest = n - i - 1;
        if (rest > buffer_.size()) buffer_.resize(rest);
        std::memcpy(buffer_.data(), out + i + 1, rest);
        begin_ = 0;
        end_ = rest;
        endMark_ = end;
        *got = i + 1;
        return rules.IsTermchar(out[i]) ? VI_SUCCESS_TERM_CHAR : VI_SUCCESS;
    }
    *got = n;
    if (end) return VI_SUCCESS;
    return VI_SUCCESS_MAX_CNT;  // only a count: the caller goes on reading
}

ViStatus BufferedReader::Read(uint8_t* out, size_t count, const ReadTermination& rules, const Deadline& deadline,
                              size_t* got) {
    *got = 0;
    for (;;) {
        while (begin_ < end_ && *got < count) {
            const uint8_t b = buffer_[begin_++];
            out[(*got)++] = b;
            if (endMark_ && begin_ == end_) {
                endMark_ = false;
                return VI_SUCCESS;
            }
            if (rules.IsTermchar(b)) return VI_SUCCESS_TERM_CHAR;
            if (rules.IsEnd(b)) return VI_SUCCESS;
        }
        if (*got == count) return VI_SUCCESS_MAX_CNT;
        if (begin_ == end_ && endMark_) {
            endMark_ = false;  // an empty message
            return VI_SUCCESS;
        }
        if (transport_.MessageBased() && count - *got >= kCapacity && !connectionLost_) {
            size_t n = 0;
            const ViStatus st = ReadDirect(out + *got, count - *got, rules, deadline, &n);
            *got += n;
            if (st != VI_SUCCESS_MAX_CNT) return st;
            continue;
        }
        const ViStatus st = Fill(rules, deadline);
        if (st < 0) return st;
    }
}

ViStatus BufferedReader::Peek(const ReadTermination& rules, const Deadline& deadline, int* byte) {
    if (begin_ == end_) {
        if (!endMark_) {
            const ViStatus st = Fill(rules, deadline);
            if (st < 0) return st;
        }
        if (begin_ == end_) {
            endMark_ = false;
            *byte = -1;
            return VI_SUCCESS;
        }
    }
    *byte = buffer_[begin_];
    return VI_SUCCESS;
}

bool BufferedReader::Advance() {
    ++begin_;
    if (endMark_ && begin_ == end_) {
        endMark_ = false;
        return true;
    }
    return false;
}

}  // namespace zxvisa
