/*
 * Writes a readable log of the traffic and, separately, a raw copy of the received bytes. Messages
 * and replies are escaped before they reach the common line writer, whereas event text is written
 * as given. Either file may be off: its handle is then null and writes to it do nothing.
 */
#include "core/wire_log.hpp"

namespace zxsim {

std::string EscapeBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Plain char may be signed, so a byte such as 0xE9 would be negative and break both the
        // range test and the table index. As unsigned it splits into 14 and 9 and comes out as
        // "\\xE9".
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (byte < 0x20 || byte > 0x7E) {
                    static const char kHex[] = "0123456789ABCDEF";
                    out += "\\x";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

WireLog::~WireLog() {
    if (text_ != nullptr) std::fclose(text_);
    if (raw_ != nullptr) std::fclose(raw_);
}

// When the second file fails, the first stays open until the destructor closes it. The caller
// reads errno for the reason.
bool WireLog::Open(const std::string& textPath, const std::string& rawPath) {
    if (!textPath.empty() && (text_ = std::fopen(textPath.c_str(), "w")) == nullptr) return false;
    if (!rawPath.empty() && (raw_ = std::fopen(rawPath.c_str(), "wb")) == nullptr) return false;
    return true;
}

void WireLog::Line(const char* tag, std::string_view text) {
    if (text_ == nullptr) return;
    std::fputs(tag, text_);
    std::fwrite(text.data(), 1, text.size(), text_);
    std::fputc('\n', text_);
    std::fflush(text_);  // readable by a test while the simulator runs
}

void WireLog::Received(std::string_view bytes) { Line("> ", EscapeBytes(bytes)); }
void WireLog::Sent(std::string_view bytes) { Line("< ", EscapeBytes(bytes)); }
void WireLog::Event(std::string_view text) { Line("# ", text); }

void WireLog::RawReceived(std::string_view bytes) {
    if (raw_ == nullptr) return;
    std::fwrite(bytes.data(), 1, bytes.size(), raw_);
    std::fflush(raw_);
}

}  // namespace zxsim
