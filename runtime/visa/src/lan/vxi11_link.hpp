// TCPIP[board]::host[::device]::INSTR over VXI-11: a link on the instrument's core channel.
//
// Time-outs: every VISA call has one deadline. Each RPC sends what remains of it as the
// device's io_timeout and waits for the reply until the deadline plus a short grace (so that
// the device's own time-out answer is not cut off). After a read or write that timed out,
// the next write first sends device_clear: the instrument drops the reply it may still be
// producing, so the next query never receives the stale one. Late RPC replies on the stream
// are recognised by their xid and dropped (rpc_channel.h).
//
// Cancellation: Cancel() wakes a blocked call at once (VI_ERROR_ABORT). Close() then asks
// the device to abort the call on the abort channel, destroys the link within a short bound
// and closes every descriptor.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "lan/rpc_channel.hpp"
#include "transport/message_transport.hpp"
#include "transport/unique_fd.hpp"
#include "lan/vxi11_interrupts.hpp"

namespace zxvisa {

class Vxi11Link final : public MessageTransport {
public:
    // Asks the portmapper of host for the core channel, connects and creates the link to
    // device, all before the deadline. VI_ERROR_RSRC_NFOUND when nothing answers or the
    // device is unknown, VI_ERROR_TMO on time-out, VI_ERROR_IO for a broken server.
    static ViStatus Open(const std::string& host, const std::string& device, const Deadline& deadline,
                         std::unique_ptr<Transport>* out);
    // The portmapper's port: 111, or ZXVISA_VXI11_PORTMAPPER_PORT when set to 1-65535.
    static uint16_t PortmapperPort();

    ~Vxi11Link() override;

    ViStatus ReadChunk(uint8_t* buf, size_t capacity, const ReadTermination& rules, const Deadline& deadline,
                       size_t* got, bool* end) override;
    ViStatus WriteMessage(const uint8_t* data, size_t length, const WriteEnd& end, const Deadline& deadline,
                          size_t* written) override;

    ViStatus ReadStatusByte(const Deadline& deadline, ViUInt16* status) override;
    ViStatus DeviceClear(const Deadline& deadline) override;
    ViStatus AssertTrigger(const Deadline& deadline) override;
    ViStatus LockDevice(ViUInt32 lockTimeoutMs, const Deadline& deadline) override;
    ViStatus UnlockDevice(const Deadline& deadline) override;
    ViStatus SetRemoteLocal(RemoteLocal mode, const Deadline& deadline) override;
    ViStatus EnableServiceRequests(const std::weak_ptr<EventSink>& sink, bool enable,
                                   const Deadline& deadline) override;

    ViStatus GetAttribute(ViAttr attribute, AttrValue* value) const override;
    ViStatus SetAttribute(ViAttr attribute, ViAttrState value) override;
    void Cancel() override;
    void Close() override;

private:
    Vxi11Link(UniqueFd core, std::string host, std::string address, std::string device);
    // One core-channel call; *error receives the Device_Error code of the result.
    ViStatus CoreCall(uint32_t procedure, const std::vector<uint8_t>& args, size_t maxReply, const Deadline& deadline,
                      std::vector<uint8_t>* record, size_t* results);
    ViStatus Generic(uint32_t procedure, const Deadline& deadline);
    ViStatus StopServiceRequests(const Deadline& deadline);
    void SendAbort(const Deadline& deadline);

    IoWaiter waiter_;
    RpcChannel core_;
    const std::string host_;
    const std::string address_;  // numeric address of the instrument
    const std::string device_;
    int32_t lid_ = 0;
    uint16_t abortPort_ = 0;
    uint32_t maxRecvSize_ = 0;
    bool linked_ = false;
    bool clearBeforeWrite_ = false;  // a read or write timed out: its reply must not reach the next query
    bool intrChannel_ = false;
    InterruptServer::Registration srq_;
    std::atomic<bool> inCall_{false};
    std::atomic<bool> callCancelled_{false};
};

}  // namespace zxvisa
