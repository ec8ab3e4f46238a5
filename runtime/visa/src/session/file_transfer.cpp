/*
 * Moves message data between a session and a local file by handing InstrumentSession a callback:
 * ReadChunks pushes each received piece into one, WriteChunks pulls pieces from the other, and the
 * descriptor stays open until the transfer returns.
 */
#include "session/file_transfer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "transport/io_wait.hpp"
#include "transport/unique_fd.hpp"
#include "vi_visa.h"

namespace zxvisa {

ViStatus ReadToFile(InstrumentSession& session, const char* path, ViUInt32 count, ViUInt32* total) {
    const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (session.FileAppend() ? O_APPEND : O_TRUNC);
    // The open comes before any device I/O, so without append an existing file is already emptied
    // even if the read then fails.
    UniqueFd fd(RetryOnEintr([&] { return ::open(path, mode, 0666); }));
    if (!fd.Valid()) return VI_ERROR_FILE_ACCESS;
    return session.ReadChunks(
        count,
        [&](const uint8_t* data, size_t length) -> ViStatus {
            // write() may take only part of a piece, so the rest is offered again; an error here
            // ends ReadChunks with that piece left out of *total.
            while (length > 0) {
                const ssize_t n = RetryOnEintr([&] { return ::write(fd.Get(), data, length); });
                if (n <= 0) return VI_ERROR_FILE_IO;
                data += n;
                length -= static_cast<size_t>(n);
            }
            return VI_SUCCESS;
        },
        total);
}

ViStatus WriteFromFile(InstrumentSession& session, const char* path, ViUInt32 count, ViUInt32* total) {
    UniqueFd fd(RetryOnEintr([&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY); }));
    if (!fd.Valid()) return VI_ERROR_FILE_ACCESS;
    ViUInt32 remaining = count;
    return session.WriteChunks(
        [&](uint8_t* buffer, size_t capacity, size_t* length) -> ViStatus {
            *length = 0;
            // Short reads are topped up, since only a zero length ends the message: a count of
            // 100000 from a long enough file gives 65536, 34464, then 0.
            while (remaining > 0 && *length < capacity) {
                const size_t want = capacity - *length < remaining ? capacity - *length : remaining;
                const ssize_t n = RetryOnEintr([&] { return ::read(fd.Get(), buffer + *length, want); });
                if (n < 0) return VI_ERROR_FILE_IO;
                if (n == 0) {
                    // Later calls then yield zero bytes without reading again.
                    remaining = 0;  // the file is shorter than count
                    break;
                }
                *length += static_cast<size_t>(n);
                remaining -= static_cast<ViUInt32>(n);
            }
            return VI_SUCCESS;
        },
        total);
}

}  // namespace zxvisa
