// Cuts the received byte stream into program messages: each ends with a line feed, and a
// carriage return before it is dropped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zxsim {

class MessageFramer {
public:
    static constexpr std::size_t kDefaultLimit = 64 * 1024;
    explicit MessageFramer(std::size_t limit = kDefaultLimit) : limit_(limit) {}

    void Append(std::string_view bytes);
    // The next complete message, terminator included in `raw` and stripped in `message`.
    bool Next(std::string& message, std::string& raw);
    // True once for each message that outgrew the limit and was thrown away.
    bool TakeOverrun();
    // What came after the last terminator; the framer is empty afterwards.
    std::string TakePartial();

private:
    std::size_t limit_;
    std::string buffer_;
    bool discarding_ = false;  // dropping the rest of an oversized message
    bool overrun_ = false;
};

}  // namespace zxsim
