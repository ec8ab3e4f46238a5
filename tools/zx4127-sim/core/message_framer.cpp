/*
 * Collects received bytes in a buffer from which Next takes finished messages one at a time, and
 * throws away an unfinished message that outgrows the limit.
 */
#include "core/message_framer.hpp"

namespace zxsim {

void MessageFramer::Append(std::string_view bytes) {
    while (!bytes.empty()) {
        if (discarding_) {
            const std::size_t end = bytes.find('\n');
            if (end == std::string_view::npos) return;
            discarding_ = false;
            bytes.remove_prefix(end + 1);
            continue;
        }
        buffer_.append(bytes.data(), bytes.size());
        bytes = {};
        // Only the bytes after the last line feed count against the limit, so finished messages
        // waiting for Next do not use it up.
        const std::size_t lastEnd = buffer_.rfind('\n');
        const std::size_t pending = lastEnd == std::string::npos ? buffer_.size() : buffer_.size() - lastEnd - 1;
        if (pending > limit_) {
            // Cuts off just the unfinished tail; later bytes are then skipped up to and including
            // the next line feed.
            buffer_.resize(buffer_.size() - pending);
            discarding_ = true;
            overrun_ = true;
        }
    }
}

bool MessageFramer::Next(std::string& message, std::string& raw) {
    const std::size_t end = buffer_.find('\n');
    if (end == std::string::npos) return false;
    raw.assign(buffer_, 0, end + 1);
    message.assign(buffer_, 0, end);
    if (!message.empty() && message.back() == '\r') message.pop_back();
    buffer_.erase(0, end + 1);
    return true;
}

bool MessageFramer::TakeOverrun() {
    const bool was = overrun_;
    overrun_ = false;
    return was;
}

std::string MessageFramer::TakePartial() {
    std::string partial;
    partial.swap(buffer_);
    // Otherwise the next bytes appended would be lost up to their first line feed.
    discarding_ = false;
    return partial;
}

}  // namespace zxsim
