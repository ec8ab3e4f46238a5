/*
 * Serves the instrument to one TCP client at a time. Accept hands the socket to the stream peer
 * and stops watching the listener; the peer's close callback runs Close, which releases the
 * connection and watches the listener again. Open comes first, as both rely on its listener.
 */
#include "server/socket_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/net.hpp"

namespace zxsim {

bool SocketServer::Open(const std::string& bindAddress, int port) {
    int bound = 0;
    listener_ = OpenListener(bindAddress, port, SOCK_STREAM, bound);
    if (!listener_.valid()) return false;
    port_ = bound;
    std::printf("PORT %d\n", bound);
    // Stdout to a pipe is block-buffered, so a reader waiting for the port would see nothing yet.
    std::fflush(stdout);
    loop_.Watch(listener_.get(), POLLIN, [this](short) { Accept(); });
    return true;
}

void SocketServer::Accept() {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    Fd client(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    // The listener is still watched here, so a failed accept does not end the service.
    if (!client.valid()) return;
    ConfigureConnection(client.get());
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    log_.Event("connect " + std::string(text) + ":" + std::to_string(ntohs(peer.sin_port)));
    connection_ = std::move(client);
    // One connection at a time: the next client waits in the backlog.
    loop_.Unwatch(listener_.get());
    peer_.Attach(connection_.get());
}

void SocketServer::Close(const char* why) {
    const std::string partial = peer_.TakePartial();
    if (!partial.empty()) log_.Received(partial);
    instrument_.ConnectionClosed(partial, peer_.client());
    // Detach unwatches the descriptor by number, so it must precede the Reset that gives it up.
    peer_.Detach();
    connection_.Reset();
    log_.Event(std::string("disconnect: ") + why);
    if (once_) {
        loop_.Stop();
        return;
    }
    loop_.Watch(listener_.get(), POLLIN, [this](short) { Accept(); });
}

}  // namespace zxsim
