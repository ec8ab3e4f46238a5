// TCPIP::host::hislip<n>[,port]::INSTR: two TCP connections to one server. The synchronous
// channel carries the messages (Data / DataEnd) and Trigger; the asynchronous one carries the
// status byte, locks, device clear and service requests. We speak protocol version 1.0 in
// synchronized mode.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "protocols/hislip_message.hpp"
#include "transport/message_transport.hpp"
#include "transport/unique_fd.hpp"

namespace zxvisa {

// The asynchronous channel of one session (hislip_async_channel.hpp), read by the library's
// one HiSLIP event thread (hislip_event_thread.hpp).
class HislipAsyncChannel;

class HislipTransport final : public MessageTransport {
public:
    struct Target {
        std::string host;
        ViUInt16 port = hislip::kDefaultPort;
        std::string subAddress = "hislip0";
        ViUInt32 maxMessageKb = 1024;  // what we accept from the server
    };

    // Initialize, AsyncInitialize, then the maximum message size exchange, all before the
    // deadline. VI_ERROR_RSRC_NFOUND when the server refuses or rejects the sub-address,
    // VI_ERROR_RSRC_BUSY when it has too many clients, VI_ERROR_TMO, VI_ERROR_IO for a reply
    // that is not HiSLIP. Nothing stays open on failure.
    static ViStatus Open(const Target& target, const Deadline& deadline, std::unique_ptr<HislipTransport>* out);
    ~HislipTransport() override;

    // Payload bytes of the current reply; *end when the last byte delivered ended a DataEnd.
    // A reply of zero bytes gives *got == 0 with *end set.
    ViStatus ReadChunk(uint8_t* buf, size_t capacity, const ReadTermination& rules, const Deadline& deadline,
                       size_t* got, bool* end) override;

    ViStatus WriteMessage(const uint8_t* data, size_t length, const WriteEnd& end, const Deadline& deadline,
                          size_t* written) override;
    ViStatus DiscardPendingInput() override;
    ViStatus GetAttribute(ViAttr attribute, AttrValue* value) const override;
    ViStatus SetAttribute(ViAttr attribute, ViAttrState value) override;
    void Cancel() override;
    void Close() override;

    // The 488.2 operations of the line.
    ViStatus ReadStatusByte(const Deadline& deadline, ViUInt16* status) override;
    ViStatus DeviceClear(const Deadline& deadline) override;
    ViStatus AssertTrigger(const Deadline& deadline) override;
    // An empty name asks for the exclusive lock. VI_ERROR_TMO when the server could not grant
    // it within lockTimeoutMs.
    ViStatus LockShared(const std::string& sharedName, ViUInt32 lockTimeoutMs, const Deadline& deadline);
    ViStatus LockDevice(ViUInt32 lockTimeoutMs, const Deadline& deadline) override {
        return LockShared(std::string(), lockTimeoutMs, deadline);
    }
    ViStatus UnlockDevice(const Deadline& deadline) override;
    ViStatus LockDeviceShared(const std::string& key, ViUInt32 lockTimeoutMs, const Deadline& deadline) override {
        return LockShared(key, lockTimeoutMs, deadline);
    }
    // One release message serves both: the server drops the exclusive lock first.
    ViStatus UnlockDeviceShared(const Deadline& deadline) override { return UnlockDevice(deadline); }
    // AsyncRemoteLocalControl with the remote/local code of the request.
    ViStatus SetRemoteLocal(RemoteLocal mode, const Deadline& deadline) override;
    // Service requests raise VI_EVENT_SERVICE_REQ on the sink, from the library's HiSLIP event
    // thread; the handler reads the status byte with viReadSTB as on any line.
    ViStatus EnableServiceRequests(const std::weak_ptr<EventSink>& sink, bool enable,
                                   const Deadline& deadline) override;
    // Called on the library's HiSLIP event thread with the status byte of each service
    // request; an empty function stops the calls, and once this returns the old one is not
    // running any more (unless this is called from it).
    void SetServiceRequestCallback(std::function<void(ViUInt16)> callback);

    // True once the last reply was read to its end (nothing of it is left to drop).
    bool ReplyComplete() const { return !inMessage_; }
    bool NewMessageDropsUnreadReply() const override { return true; }

private:
    HislipTransport();
    // Some bytes of the synchronous channel, through a small buffer of what was received ahead.
    ViStatus RecvSync(uint8_t* buf, size_t capacity, const Deadline& deadline, size_t* got);
    ViStatus ReadSyncExactly(uint8_t* buf, size_t n, const Deadline& deadline);
    ViStatus ReadSyncHeader(const Deadline& deadline, hislip::Header* header);
    ViStatus DropSyncPayload(uint64_t length, const Deadline& deadline);
    ViStatus SendSync(uint8_t type, uint8_t control, uint32_t parameter, const uint8_t* payload, size_t length,
                      const Deadline& deadline);
    // A broken stream: tells the server why, closes both channels, answers VI_ERROR_IO.
    ViStatus Fail(uint8_t fatalCode);
    ViStatus ExchangeMaximumSize(const Deadline& deadline);
    uint8_t RmtControl();
    uint32_t TakeMessageId();
    // Whether a Data / DataEnd with this id belongs to the reply now awaited.
    bool AcceptsReply(uint32_t id) const { return !replyDropped_ && (!anySent_ || id == replyId_); }
    // The session is over: the stream broke on either channel (the server's FatalError, a
    // header that breaks the protocol, a lost connection); every later call fails.
    bool Ended() const;

    UniqueFd sync_;
    IoWaiter waiter_;
    std::shared_ptr<HislipAsyncChannel> async_;
    std::string host_;
    std::string address_;
    ViUInt16 port_ = hislip::kDefaultPort;
    std::string subAddress_;

    uint16_t version_ = 0;  // what both sides speak
    uint16_t sessionId_ = 0;
    uint16_t serverVendor_ = 0;
    ViUInt32 maxMessageKb_ = 1024;
    uint64_t serverMaximum_ = 0;  // payload bytes per message the server accepts
    bool transferred_ = false;    // the maximum size is fixed after the first transfer
    bool broken_ = false;

    uint32_t nextId_ = hislip::kFirstMessageId;
    uint32_t lastSentId_ = hislip::kFirstMessageId - 2;
    uint32_t replyId_ = 0;  // the id a reply must carry: that of the last Data / DataEnd sent
    bool anySent_ = false;
    bool replyDropped_ = false;  // the caller discarded the reply: drop it as it arrives
    bool rmtDelivered_ = false;

    uint8_t rx_[4096];
    size_t rxBegin_ = 0;
    size_t rxEnd_ = 0;

    // The message being read on the synchronous channel.
    bool inMessage_ = false;
    bool messageIsEnd_ = false;
    uint32_t messageId_ = 0;
    uint64_t messageLeft_ = 0;
};

}  // namespace zxvisa
