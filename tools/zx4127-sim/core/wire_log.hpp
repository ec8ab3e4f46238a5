// The wire-traffic log: one line per received message ("> ") and per sent reply ("< "),
// bytes escaped so that every entry stays on one line; "# " lines for connection events.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace zxsim {

// "\n" -> "\\n", "\r" -> "\\r", "\t" -> "\\t", "\\" -> "\\\\", other bytes outside
// 0x20..0x7E -> "\\xHH".
std::string EscapeBytes(std::string_view bytes);

class WireLog {
public:
    WireLog() = default;
    ~WireLog();
    WireLog(const WireLog&) = delete;
    WireLog& operator=(const WireLog&) = delete;

    // Opens (truncating) the text log and/or the raw capture; an empty path leaves it off.
    bool Open(const std::string& textPath, const std::string& rawPath);
    void Received(std::string_view bytes);     // a message (or what was left at a hang-up)
    void RawReceived(std::string_view bytes);  // every byte as read, for the raw capture
    void Sent(std::string_view bytes);
    void Event(std::string_view text);

private:
    void Line(const char* tag, std::string_view text);
    std::FILE* text_ = nullptr;
    std::FILE* raw_ = nullptr;
};

}  // namespace zxsim
