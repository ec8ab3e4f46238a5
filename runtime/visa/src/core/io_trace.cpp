/*
 * Builds one text line per traced call and appends it to the target named by ZXVISA_TRACE. The
 * constructor starts the line with time, thread and object, the argument methods add name=value
 * pairs, and Finish closes it with status and duration. The text stays in line_ until Finish hands
 * it to the one Sink that all threads share.
 */
#include "core/io_trace.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/status_text.hpp"

namespace zxvisa {
namespace {

// Where the lines go: a descriptor opened once at load and kept to the end of the process
// (calls may still run during exit).
struct Sink {
    // Stays -1, with tracing left disabled, when the variable is unset or empty or the file can't
    // be opened.
    int fd = -1;
    std::mutex mutex;

    Sink() {
        const char* target = std::getenv("ZXVISA_TRACE");
        if (!target || !*target) return;
        if (std::strcmp(target, "stderr") == 0) {
            fd = STDERR_FILENO;
        } else {
            // O_APPEND puts each write at the current end of the file, so earlier traces are kept
            // and processes sharing the file don't overwrite each other.
            fd = ::open(target, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd < 0) {
                std::fprintf(stderr, "zxvisa: ZXVISA_TRACE: cannot open %s: %s; no trace\n", target,
                             std::strerror(errno));
                return;
            }
        }
        trace_detail::enabled = true;
    }

    void Write(const std::string& line) {
        // Held over the whole loop, because a line may need several partial writes and another
        // thread's text must not land between them.
        std::lock_guard<std::mutex> lock(mutex);
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a trace never makes a call fail
            done += static_cast<size_t>(n);
        }
    }
};

Sink& TheSink() {
    static Sink* sink = new Sink;  // never destroyed: calls may trace during exit
    return *sink;
}

// Read while the library loads.
const bool kLoaded = (TheSink(), true);

// Keeps a trace entry on one line of printable ASCII: other bytes become two hex digits, so 0x1B
// is written as \x1B. Quotes and backslashes are escaped too, which keeps the closing quote
// unambiguous.
void AppendEscaped(std::string* out, const uint8_t* data, size_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < count; ++i) {
        const uint8_t c = data[i];
        switch (c) {
            case '\n':
                *out += "\\n";
                break;
            case '\r':
                *out += "\\r";
                break;
            case '\t':
                *out += "\\t";
                break;
            case '\\':
                *out += "\\\\";
                break;
            case '"':
                *out += "\\\"";
                break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    *out += static_cast<char>(c);
                } else {
                    *out += "\\x";
                    *out += kHex[c >> 4];
                    *out += kHex[c & 0xF];
                }
        }
    }
}

}  // namespace

namespace trace_detail {
// A constant initializer, so it is applied before the Sink constructor runs at load and can't
// reset the true set there.
bool enabled = false;
}

TraceLine::TraceLine(const char* operation, ViObject object) : start_(std::chrono::steady_clock::now()) {
    (void)kLoaded;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    char head[96];
    // Nanoseconds are cut to six digits of microseconds: 1234567 ns prints as .001234.
    std::snprintf(head, sizeof head, "%02d:%02d:%02d.%06ld %ld %s(vi=%" PRIu32, local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<long>(now.tv_nsec / 1000), static_cast<long>(::syscall(SYS_gettid)),
                  operation, static_cast<uint32_t>(object));
    line_ = head;
    // The head already holds vi=, so even the first added argument needs a comma before it.
    firstArgument_ = false;
}

void TraceLine::Name(const char* name) {
    line_ += firstArgument_ ? "" : ", ";
    firstArgument_ = false;
    line_ += name;
    line_ += '=';
}

void TraceLine::Number(const char* name, uint64_t value) {
    Name(name);
    line_ += std::to_string(value);
}

void TraceLine::Hex(const char* name, uint64_t value) {
    Name(name);
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIX64, value);
    line_ += text;
}

void TraceLine::Text(const char* name, const char* text) {
    Name(name);
    if (!text) {
        line_ += "NULL";
        return;
    }
    line_ += '"';
    AppendEscaped(&line_, reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    line_ += '"';
}

void TraceLine::Bytes(const char* name, const void* data, size_t count) {
    Name(name);
    if (!data) {
        line_ += "NULL";
        return;
    }
    // Only the start of a large buffer is shown; with ten bytes over kMaxShownBytes the text ends
    // in "...+10 bytes".
    const size_t shown = count < kMaxShownBytes ? count : kMaxShownBytes;
    line_ += '"';
    AppendEscaped(&line_, static_cast<const uint8_t*>(data), shown);
    line_ += '"';
    if (shown < count) line_ += "...+" + std::to_string(count - shown) + " bytes";
}

void TraceLine::Finish(ViStatus status) {
    // Measured on the steady clock, so setting the system time during a call doesn't distort the
    // duration.
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_);
    const char* text = StatusText(status);
    const char* colon = text ? std::strchr(text, ':') : nullptr;
    char tail[128];
    // Prints only the part of the status text before its colon; without a text or a colon the
    // precision is 0 and just the code appears. The cast shows negative statuses as eight hex
    // digits, -1 as 0xFFFFFFFF.
    std::snprintf(tail, sizeof tail, ") = %.*s 0x%08" PRIX32 " %lld us\n", colon ? static_cast<int>(colon - text) : 0,
                  text ? text : "", static_cast<uint32_t>(status), static_cast<long long>(took.count()));
    line_ += tail;
    TheSink().Write(line_);
}

}  // namespace zxvisa
