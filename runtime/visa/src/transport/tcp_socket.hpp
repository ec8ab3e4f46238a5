// TCPIP::host::port::SOCKET: a raw TCP stream. It carries no END indicator.
#pragma once

#include <cerrno>
#include <memory>
#include <string>

#include "transport/transport.hpp"
#include "transport/unique_fd.hpp"

namespace zxvisa {

// Whether a socket call's errno says the peer is gone (reset, closed, or timed out by TCP).
inline bool IsConnectionLoss(int err) {
    return err == ECONNRESET || err == EPIPE || err == ENOTCONN || err == ETIMEDOUT;
}

// The numeric address ("127.0.0.1", "::1") of a connected socket's peer, or of its own end;
// empty when the socket has none.
std::string NumericPeerAddress(int fd);
std::string NumericLocalAddress(int fd);

// Resolves host (names, IPv4, IPv6) and connects to port on the first address that accepts
// before the deadline, with Nagle off; *out receives the descriptor (non-blocking, close on
// exec) and *address the numeric address connected to. An address that refuses, or whose
// family this host cannot open, is passed over. waiter may be null; given, its Cancel() ends
// the wait. VI_ERROR_RSRC_NFOUND when the name does not resolve or no address accepts,
// VI_ERROR_SYSTEM_ERROR when no socket could be made for any address, VI_ERROR_TMO on
// time-out, VI_ERROR_ABORT when cancelled, VI_ERROR_IO when the wait itself fails.
ViStatus ConnectTcp(const std::string& host, ViUInt16 port, const Deadline& deadline, UniqueFd* out,
                    std::string* address, const IoWaiter* waiter = nullptr);

// VI_ATTR_TCPIP_NODELAY and VI_ATTR_TCPIP_KEEPALIVE of the TCP socket fd, as every TCP line
// shows them. VI_ERROR_NSUP_ATTR for another attribute, VI_ERROR_NSUP_ATTR_STATE for a value
// that is not a VISA boolean, VI_ERROR_SYSTEM_ERROR when the socket refuses.
ViStatus GetTcpOption(int fd, ViAttr attribute, AttrValue* value);
ViStatus SetTcpOption(int fd, ViAttr attribute, ViAttrState value);

class TcpSocket final : public Transport {
public:
    // A connection made by ConnectTcp, with its statuses.
    static ViStatus Connect(const std::string& host, ViUInt16 port, const Deadline& deadline,
                            std::unique_ptr<Transport>* out);

    ViStatus ReadSome(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got) override;
    ViStatus WriteAll(const uint8_t* data, size_t length, const Deadline& deadline, size_t* written) override;
    ViStatus DiscardPendingInput() override;
    ViStatus DrainOutput(const Deadline&) override { return VI_SUCCESS; }
    ViStatus DiscardPendingOutput() override { return VI_SUCCESS; }
    size_t PendingInputBytes() const override;
    ViStatus GetAttribute(ViAttr attribute, AttrValue* value) const override;
    ViStatus SetAttribute(ViAttr attribute, ViAttrState value) override;
    void Cancel() override { waiter_.Cancel(); }
    void Close() override;

private:
    TcpSocket(UniqueFd fd, std::string host, ViUInt16 port, std::string address);

    UniqueFd fd_;
    IoWaiter waiter_;
    std::string host_;
    ViUInt16 port_;
    std::string address_;
};

}  // namespace zxvisa
