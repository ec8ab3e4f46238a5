/*
 * Opens TCP connections and moves bytes over them without blocking in the socket calls themselves.
 * ConnectTcp tries the resolved addresses in turn, and TcpSocket::Connect wraps the resulting
 * descriptor and peer address in a transport. Reads and writes try the system call first and turn
 * to the IoWaiter only when it would block, so time-outs and Cancel() take effect in that wait.
 * Name, port and address are answered from stored copies, while the two socket options are asked
 * of the kernel each time. Once Close() has run, the byte-moving methods see an invalid descriptor
 * and return early.
 */
#include "transport/tcp_socket.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "vi_visa.h"

namespace zxvisa {
namespace {

// Resolution results are released on every path.
struct AddrInfoList {
    addrinfo* head = nullptr;
    ~AddrInfoList() {
        // head stays null when resolution fails, and freeaddrinfo is not required to accept null.
        if (head) ::freeaddrinfo(head);
    }
};

// The numeric text of a socket's own address (local) or its peer's; empty when it has none.
std::string NumericAddress(int fd, bool local) {
    // Large enough for an IPv4 or an IPv6 address, so the family need not be known beforehand.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    sockaddr* sa = reinterpret_cast<sockaddr*>(&ss);
    // len goes in as the size of the buffer and comes back as the size of the address, which
    // getnameinfo needs.
    if ((local ? ::getsockname(fd, sa, &len) : ::getpeername(fd, sa, &len)) != 0) return {};
    char host[NI_MAXHOST] = {};
    // NI_NUMERICHOST formats the address itself, so no reverse name lookup can delay the call.
    if (::getnameinfo(sa, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
    return host;
}

// The socket option behind a TCP attribute; false for an attribute that is none.
bool TcpOption(ViAttr attribute, int* level, int* name) {
    switch (attribute) {
        case VI_ATTR_TCPIP_NODELAY:
            *level = IPPROTO_TCP;
            *name = TCP_NODELAY;
            return true;
        case VI_ATTR_TCPIP_KEEPALIVE:
            *level = SOL_SOCKET;
            *name = SO_KEEPALIVE;
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string NumericPeerAddress(int fd) { return NumericAddress(fd, false); }

std::string NumericLocalAddress(int fd) { return NumericAddress(fd, true); }

ViStatus ConnectTcp(const std::string& host, ViUInt16 port, const Deadline& deadline, UniqueFd* out,
                    std::string* address, const IoWaiter* waiter) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service string is the decimal port, so no service-name lookup is needed.
    hints.ai_flags = AI_NUMERICSERV;
    AddrInfoList list;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list.head) != 0 || !list.head)
        return VI_ERROR_RSRC_NFOUND;
    std::optional<IoWaiter> own;  // a wait nobody cancels, for a caller without a waiter
    // The optional lives until the function returns, so the pointer stays good for every address
    // tried.
    if (!waiter) waiter = &own.emplace();
    bool anySocket = false;
    for (const addrinfo* ai = list.head; ai; ai = ai->ai_next) {
        // An address of a family this host cannot open is passed over like one that refuses.
        UniqueFd fd(::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol));
        // Each continue in this loop also destroys fd, so a failed attempt is closed before the
        // next address is tried.
        if (!fd.Valid()) continue;
        anySocket = true;
        if (::connect(fd.Get(), ai->ai_addr, ai->ai_addrlen) != 0) {
            // An interrupted connect goes on in the background like one in progress; calling it
            // again would not restart it, so both cases wait for the outcome.
            if (errno != EINPROGRESS && errno != EINTR) continue;
            // The wait ends the whole call: time, cancellation and a failing poll are not the address's.
            short revents = 0;
            const WaitResult w = waiter->Wait(fd.Get(), POLLOUT, deadline, &revents);
            if (w != WaitResult::kReady) return WaitStatus(w);
            int err = 0;
            socklen_t len = sizeof err;
            // Writability says only that the attempt has ended. SO_ERROR tells how: 0 means
            // connected, while ECONNREFUSED, for example, moves on to the next address.
            if (::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) continue;
        }
        const int one = 1;
        ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        *address = NumericPeerAddress(fd.Get());
        *out = std::move(fd);
        return VI_SUCCESS;
    }
    // No socket at all: the system is out of descriptors (or memory), not the instrument absent.
    return anySocket ? VI_ERROR_RSRC_NFOUND : VI_ERROR_SYSTEM_ERROR;
}

ViStatus GetTcpOption(int fd, ViAttr attribute, AttrValue* value) {
    int level = 0, name = 0;
    if (!TcpOption(attribute, &level, &name)) return VI_ERROR_NSUP_ATTR;
    // The kernel may report an enabled option as any non-zero number, so the result is reduced to
    // a boolean rather than passed on.
    int v = 0;
    socklen_t len = sizeof v;
    if (::getsockopt(fd, level, name, &v, &len) != 0) return VI_ERROR_SYSTEM_ERROR;
    *value = AttrValue::Bool(v != 0);
    return VI_SUCCESS;
}

ViStatus SetTcpOption(int fd, ViAttr attribute, ViAttrState value) {
    int level = 0, name = 0;
    // The attribute is checked before the value, so an unknown attribute with a bad value gives
    // VI_ERROR_NSUP_ATTR.
    if (!TcpOption(attribute, &level, &name)) return VI_ERROR_NSUP_ATTR;
    if (!IsBooleanState(value)) return VI_ERROR_NSUP_ATTR_STATE;
    const int v = value == VI_TRUE ? 1 : 0;
    if (::setsockopt(fd, level, name, &v, sizeof v) != 0) return VI_ERROR_SYSTEM_ERROR;
    return VI_SUCCESS;
}

ViStatus TcpSocket::Connect(const std::string& host, ViUInt16 port, const Deadline& deadline,
                            std::unique_ptr<Transport>* out) {
    UniqueFd fd;
    std::string address;
    // No waiter is passed because the transport whose Cancel() would wake it does not exist yet;
    // only the deadline bounds the connection wait.
    const ViStatus st = ConnectTcp(host, port, deadline, &fd, &address);
    if (st < 0) return st;
    std::unique_ptr<TcpSocket> s(new TcpSocket(std::move(fd), host, port, std::move(address)));
    // A failure here destroys s, which closes the new connection, and leaves *out untouched.
    if (!s->waiter_.Valid()) return VI_ERROR_SYSTEM_ERROR;
    *out = std::move(s);
    return VI_SUCCESS;
}

TcpSocket::TcpSocket(UniqueFd fd, std::string host, ViUInt16 port, std::string address)
    : fd_(std::move(fd)), host_(std::move(host)), port_(port), address_(std::move(address)) {}

ViStatus TcpSocket::ReadSome(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) {
    *got = 0;
    if (!fd_.Valid()) return VI_ERROR_CONN_LOST;
    for (;;) {
        // Trying recv before waiting returns data that has already arrived even when the deadline
        // has passed.
        const ssize_t n = RetryOnEintr([&] { return ::recv(fd_.Get(), buf, capacity, MSG_DONTWAIT); });
        if (n > 0) {
            *got = static_cast<size_t>(n);
            return VI_SUCCESS;
        }
        // Zero means the peer has finished sending. A capacity of 0 would give the same result, so
        // callers must offer at least one byte.
        if (n == 0) return VI_ERROR_CONN_LOST;
        if (IsConnectionLoss(errno)) return VI_ERROR_CONN_LOST;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return VI_ERROR_IO;
        short revents = 0;
        const ViStatus waited = WaitStatus(waiter_.Wait(fd_.Get(), POLLIN, deadline, &revents));
        // Readiness is only a hint, so the loop calls recv again; the same deadline is reused, and
        // repeated wake-ups do not extend the time allowed.
        if (waited < VI_SUCCESS) return waited;
    }
}

ViStatus TcpSocket::WriteAll(const uint8_t* data, size_t length, const Deadline& deadline, size_t* written) {
    *written = 0;
    if (!fd_.Valid()) return VI_ERROR_CONN_LOST;
    // A send may take only part of the data: with length 10 and 6 bytes accepted, the next call
    // starts at data + 6 with 4 left. *written keeps that count on failure, and a length of 0
    // succeeds without sending.
    while (*written < length) {
        // MSG_NOSIGNAL: a closed peer must give a status, never SIGPIPE.
        const ssize_t n = RetryOnEintr(
            [&] { return ::send(fd_.Get(), data + *written, length - *written, MSG_NOSIGNAL | MSG_DONTWAIT); });
        if (n > 0) {
            *written += static_cast<size_t>(n);
            continue;
        }
        // errno means something only when send returned a negative value, hence the n < 0 in both
        // tests.
        if (n < 0 && IsConnectionLoss(errno)) return VI_ERROR_CONN_LOST;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return VI_ERROR_IO;
        short revents = 0;
        const ViStatus waited = WaitStatus(waiter_.Wait(fd_.Get(), POLLOUT, deadline, &revents));
        if (waited < VI_SUCCESS) return waited;
    }
    return VI_SUCCESS;
}

ViStatus TcpSocket::DiscardPendingInput() {
    if (!fd_.Valid()) return VI_SUCCESS;
    uint8_t sink[4096];
    // Only what is already readable: the loop ends at EAGAIN, EOF or an error.
    for (;;) {
        const ssize_t n = RetryOnEintr([&] { return ::recv(fd_.Get(), sink, sizeof sink, MSG_DONTWAIT); });
        // The peer's close also ends up here as success; the next ReadSome meets it again and
        // reports the loss.
        if (n <= 0) return VI_SUCCESS;
    }
}

size_t TcpSocket::PendingInputBytes() const {
    int n = 0;
    // A closed descriptor or a failed query also yields 0, so 0 does not prove that the line is
    // alive.
    if (!fd_.Valid() || ::ioctl(fd_.Get(), FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

ViStatus TcpSocket::GetAttribute(ViAttr attribute, AttrValue* value) const {
    switch (attribute) {
        case VI_ATTR_TCPIP_ADDR:
            *value = AttrValue::Text(address_);
            return VI_SUCCESS;
        case VI_ATTR_TCPIP_HOSTNAME:
            *value = AttrValue::Text(host_);
            return VI_SUCCESS;
        case VI_ATTR_TCPIP_PORT:
            *value = AttrValue::U16(port_);
            return VI_SUCCESS;
        case VI_ATTR_TCPIP_NODELAY:
        case VI_ATTR_TCPIP_KEEPALIVE:
            return GetTcpOption(fd_.Get(), attribute, value);
        default:
            return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus TcpSocket::SetAttribute(ViAttr attribute, ViAttrState value) {
    switch (attribute) {
        case VI_ATTR_TCPIP_ADDR:
        case VI_ATTR_TCPIP_HOSTNAME:
        case VI_ATTR_TCPIP_PORT:
            // Known but fixed by the connection, so the status differs from that of an unknown
            // attribute.
            return VI_ERROR_ATTR_READONLY;
        case VI_ATTR_TCPIP_NODELAY:
        case VI_ATTR_TCPIP_KEEPALIVE:
            return SetTcpOption(fd_.Get(), attribute, value);
        default:
            return VI_ERROR_NSUP_ATTR;
    }
}

// Releases only the descriptor. The waiter stays alive for a Cancel() from another thread, and a
// repeated call does nothing.
void TcpSocket::Close() { fd_.Reset(); }

}  // namespace zxvisa
