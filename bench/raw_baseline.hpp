// A hand-written C socket client: the baseline the driver and our VISA library are measured
// against. It sends each command as one send() and reads each reply with recv() up to its line
// feed, as a careful raw client would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace rawbench {

inline int Connect(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends every command; a command ending in "?\n" waits for its reply line. False on any failure.
inline bool Exchange(int fd, const std::vector<std::string>& commands, std::string* lastReply) {
    char buffer[4096];
    for (const std::string& command : commands) {
        if (::send(fd, command.data(), command.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(command.size()))
            return false;
        if (command.size() < 2 || command[command.size() - 2] != '?') continue;
        lastReply->clear();
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            lastReply->append(buffer, static_cast<std::size_t>(n));
            if (buffer[n - 1] == '\n') break;
        }
    }
    return true;
}

}  // namespace rawbench
