#include "server/usbtmc_device.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace zxsim {
namespace {

// Notifications nobody has asked for yet are kept this many at most (the oldest go).
constexpr std::size_t kMaxNotifications = 16;

}  // namespace

UsbtmcDevice::UsbtmcDevice(EventLoop& loop, Instrument& instrument, WireLog& log, Bus bus)
    : loop_(loop), instrument_(instrument), log_(log), bus_(std::move(bus)) {
    // The host's reply that waited for a trigger another transport carried.
    client_ = instrument_.AddClient([this](const std::string& bytes, bool end) {
        Deliver(bytes, end);
        bus_.bulkInReady();
    });
}

UsbtmcDevice::~UsbtmcDevice() {
    instrument_.RemoveClient(client_);
    if (busyTimer_ != 0) loop_.Cancel(busyTimer_);
}

void UsbtmcDevice::Attach() {
    Reset();
    attached_ = true;
    log_.Event("usbtmc open");
}

void UsbtmcDevice::Detach(const char* why) {
    attached_ = false;
    ren_ = false;  // REN is the host's line
    log_.Event(std::string("usbtmc host gone: ") + why);
    const std::string partial = framer_.TakePartial();
    if (!partial.empty()) log_.Received(partial);
    instrument_.ConnectionClosed(partial, client_);
    Reset();
}

bool UsbtmcDevice::BulkOut(std::string_view bytes) {
    // A halted endpoint takes nothing until CLEAR_HALT, which starts the stream afresh: what
    // a host sends meanwhile is refused, not kept.
    if (bulkOutHalted_) return false;
    bulkOut_.append(bytes);
    return ConsumeBulkOut();
}

std::optional<std::string> UsbtmcDevice::BulkIn(std::uint32_t capacity) {
    StageBulkIn();
    if (stagedAt_ == staged_.size()) return std::nullopt;
    const std::size_t n = std::min<std::size_t>(capacity, staged_.size() - stagedAt_);
    std::string piece = staged_.substr(stagedAt_, n);
    stagedAt_ += n;
    if (stagedAt_ == staged_.size()) {
        staged_.clear();
        stagedAt_ = 0;
    }
    return piece;
}

std::optional<std::string> UsbtmcDevice::InterruptIn(std::uint32_t capacity) {
    if (notifications_.empty()) return std::nullopt;
    const std::array<std::uint8_t, 2> note = notifications_.front();
    notifications_.pop_front();
    const std::size_t n = std::min<std::size_t>(capacity, note.size());
    return std::string(reinterpret_cast<const char*>(note.data()), n);
}

std::optional<std::string> UsbtmcDevice::Control(const ControlSetup& setup) {
    const std::uint8_t request = setup.request;
    const std::uint16_t value = setup.value;
    const bool abort = request >= kInitiateAbortBulkOut && request <= kCheckAbortBulkInStatus;
    const bool addressed =
        abort ? setup.requestType == kRequestTypeEndpoint &&
                    setup.index == (request <= kCheckAbortBulkOutStatus ? kUsbBulkOutEndpoint : kUsbBulkInEndpoint)
              : setup.requestType == kRequestTypeInterface && setup.index == kUsbInterfaceNumber;
    std::string reply;
    auto status = [&reply](std::uint8_t s) { reply.push_back(static_cast<char>(s)); };
    switch (addressed ? request : 0) {
        case kGetCapabilities:
            reply = EncodeCapabilities();
            break;
        case kReadStatusByte: {
            if (value < 2 || value > 127) {
                status(kUsbtmcStatusFailed);
                reply.push_back(static_cast<char>(value & 0xFF));
                reply.push_back(0);
                break;
            }
            const int stb = instrument_.ReadStatusByte();
            log_.Event("usbtmc read status byte " + std::to_string(stb));
            status(kUsbtmcStatusSuccess);
            reply.push_back(static_cast<char>(value));
            reply.push_back(0);  // the byte itself comes on Interrupt-IN
            Notify(static_cast<std::uint8_t>(0x80 | value), static_cast<std::uint8_t>(stb & 0xFF));
            break;
        }
        case kInitiateClear:
            log_.Event("usbtmc device clear");
            Reset();
            instrument_.DeviceClear(client_);
            status(kUsbtmcStatusSuccess);
            break;
        case kCheckClearStatus:
            status(kUsbtmcStatusSuccess);
            reply.push_back(0);  // nothing left in the FIFO
            break;
        case kInitiateAbortBulkIn: {
            const std::uint8_t tag = static_cast<std::uint8_t>(value & 0xFF);
            const bool inProgress = AbortBulkIn(tag);
            status(inProgress ? kUsbtmcStatusSuccess : kUsbtmcStatusTransferNotInProgress);
            reply.push_back(static_cast<char>(inProgress ? tag : lastInTag_));
            break;
        }
        case kCheckAbortBulkInStatus:
        case kCheckAbortBulkOutStatus:
            status(kUsbtmcStatusSuccess);
            reply.append(3, '\0');  // bmAbortBulkIn: the FIFO is empty
            AppendU32(reply, 0);    // NBYTES_RXD / NBYTES_TXD
            break;
        case kInitiateAbortBulkOut:
            bulkOut_.clear();
            status(kUsbtmcStatusSuccess);
            reply.push_back(static_cast<char>(value & 0xFF));
            break;
        case kIndicatorPulse:
            log_.Event("usbtmc indicator pulse");
            status(kUsbtmcStatusSuccess);
            break;
        case kRenControl:
            ren_ = (value & 0xFF) != 0;
            if (!ren_) instrument_.SetRemote(false);
            log_.Event(std::string("usbtmc ren ") + (ren_ ? "asserted" : "released"));
            status(kUsbtmcStatusSuccess);
            break;
        case kGoToLocal:
            instrument_.SetRemote(false);
            log_.Event("usbtmc go to local");
            status(kUsbtmcStatusSuccess);
            break;
        case kLocalLockout:
            log_.Event("usbtmc local lockout");
            status(kUsbtmcStatusSuccess);
            break;
        default:
            // A real device stalls the control pipe on a request it does not know.
            log_.Event("usbtmc control request " + std::to_string(request) + " stalled");
            return std::nullopt;
    }
    if (reply.size() > setup.length) reply.resize(setup.length);
    return reply;
}

// INITIATE_ABORT_BULK_IN: true when the transfer of that bTag was in progress.
bool UsbtmcDevice::AbortBulkIn(std::uint8_t tag) {
    const bool inProgress = (request_ && request_->tag == tag) || (stagedAt_ < staged_.size() && stagedTag_ == tag);
    if (inProgress) {
        log_.Event("usbtmc abort bulk-in " + std::to_string(tag));
        // What the aborted transfer did not carry of its message is dropped with it, so the
        // host's next query does not read the tail of this one.
        if (stagedAt_ < staged_.size() && replyAt_ > 0 && !replies_.empty()) {
            replies_.pop_front();
            replyAt_ = 0;
        }
        request_.reset();
        staged_.clear();
        stagedAt_ = 0;
    }
    if (!inProgress) {
        // Logged too: a host whose abort names the wrong transfer leaves that one pending.
        log_.Event("usbtmc abort bulk-in " + std::to_string(tag) + " refused: not in progress");
    }
    // A reply the busy instrument has yet to give belongs to the read given up on.
    if (busy_) dropBusyReplies_ = true;
    return inProgress;
}

bool UsbtmcDevice::ClearHalt(std::uint8_t endpoint) {
    if (endpoint == kUsbBulkOutEndpoint) {
        bulkOutHalted_ = false;
        bulkOut_.clear();
    } else if (endpoint == kUsbBulkInEndpoint) {
        staged_.clear();
        stagedAt_ = 0;
    } else if (endpoint != kUsbInterruptEndpoint) {
        return false;
    }
    return true;
}

void UsbtmcDevice::ServiceRequest(int stb) {
    log_.Event("usbtmc service request stb " + std::to_string(stb));
    Notify(0x81, static_cast<std::uint8_t>(stb & 0xFF));
}

bool UsbtmcDevice::ConsumeBulkOut() {
    auto halt = [this](const char* why) {
        log_.Event(std::string("usbtmc bulk-out halted: ") + why);
        bulkOutHalted_ = true;
        bulkOut_.clear();
        return false;
    };
    BulkOutHeader header;
    while (true) {
        const BulkOutParse parsed = DecodeBulkOutHeader(bulkOut_, header);
        if (parsed == BulkOutParse::kIncomplete) return true;
        if (parsed == BulkOutParse::kBadTag) return halt("bad bTag");
        if (header.msgId == kDevDepMsgOut) {
            if (header.transferSize > kMaxTransfer) return halt("transfer too large");
            // At most kMaxTransfer and its header: a size_t in either width.
            const std::size_t whole = static_cast<std::size_t>(WholeTransferSize(header.transferSize));
            if (bulkOut_.size() < whole) return true;
            inbox_.push_back(
                Inbound{false, bulkOut_.substr(kBulkHeaderSize, header.transferSize), (header.attributes & 0x01) != 0});
            bulkOut_.erase(0, whole);
        } else if (header.msgId == kRequestDevDepMsgIn) {
            // The device's USB side answers requests while the instrument is busy.
            request_ = InRequest{header.tag, header.transferSize, (header.attributes & 0x02) != 0, header.termChar};
            lastInTag_ = header.tag;
            bulkOut_.erase(0, kBulkHeaderSize);
            bus_.bulkInReady();
        } else if (header.msgId == kTriggerMsg) {
            bulkOut_.erase(0, kBulkHeaderSize);
            inbox_.push_back(Inbound{true, {}, false});
        } else {
            return halt("unknown MsgID");
        }
    }
}

// Program messages and triggers in the order they came, each once the instrument is no longer
// busy with the one before (a latency fault).
void UsbtmcDevice::RunMessages() {
    std::string text;
    std::string raw;
    while (!busy_ && !vanishing_ && attached_) {
        if (framer_.Next(text, raw)) {
            log_.Received(raw);
            Execute(text);
            continue;
        }
        if (inbox_.empty()) return;
        Inbound next = std::move(inbox_.front());
        inbox_.pop_front();
        if (next.trigger) {
            log_.Event("usbtmc trigger");
            Execute("*TRG");
            continue;
        }
        // Remote once addressed with REN asserted, as a USB488 device becomes.
        if (ren_) instrument_.SetRemote(true);
        log_.RawReceived(next.data);
        framer_.Append(next.data);
        if (!next.data.empty()) lastByte_ = next.data.back();
        if (next.eom && lastByte_ != '\n') {
            framer_.Append("\n");  // EOM ends the program message
            lastByte_ = '\n';
        }
        if (framer_.TakeOverrun()) instrument_.ReportError(kInputBufferOverrun);
    }
}

void UsbtmcDevice::Execute(std::string_view message) {
    const std::vector<Action> actions = instrument_.ProcessMessage(message, client_);
    RunActions(std::deque<Action>(actions.begin(), actions.end()));
}

// Carries out the instrument's actions. A delay makes the instrument busy for that long on a
// timer: the device's USB side stays responsive meanwhile (requests, cancels, aborts, clear).
void UsbtmcDevice::RunActions(std::deque<Action> actions) {
    while (!actions.empty()) {
        const Action action = std::move(actions.front());
        actions.pop_front();
        if (action.kind == Action::kDelay) {
            busy_ = true;
            busyTimer_ = loop_.After(action.delayMs, [this, rest = std::move(actions)]() mutable {
                busy_ = false;
                busyTimer_ = 0;
                RunActions(std::move(rest));
                RunMessages();
            });
            return;
        }
        if (action.kind == Action::kClose) {
            vanishing_ = true;
            loop_.After(0, [this] { Vanish(); });
            return;
        }
        // Bytes right before a hang-up are a reply cut off: they go without EOM.
        const bool cut = !actions.empty() && actions.front().kind == Action::kClose;
        if (instrument_.Forward(action, client_, !cut)) continue;  // another client's reply
        if (dropBusyReplies_) {
            // The host aborted its read or cleared the device while this reply was on its way.
            log_.Event("reply dropped: read aborted (" + std::to_string(action.bytes.size()) + " bytes)");
            continue;
        }
        Deliver(action.bytes, !cut);
    }
    dropBusyReplies_ = false;
    bus_.bulkInReady();
}

void UsbtmcDevice::Deliver(const std::string& bytes, bool end) {
    std::size_t pending = 0;
    for (const Reply& reply : replies_) pending += reply.bytes.size();
    if (pending - replyAt_ >= kOutputLimit) {
        log_.Event("reply dropped: host not reading (" + std::to_string(bytes.size()) + " bytes)");
        return;
    }
    log_.Sent(bytes);
    replies_.push_back(Reply{bytes, end});
}

// Makes the next Bulk-IN transfer when the last one is handed out, the host has asked for one
// and a reply is there; it goes out in pieces as the host's Bulk-INs take them.
void UsbtmcDevice::StageBulkIn() {
    if (stagedAt_ != staged_.size() || !request_ || replies_.empty()) return;
    const InRequest request = *request_;
    request_.reset();
    const Reply& front = replies_.front();
    std::size_t n = std::min<std::size_t>(front.bytes.size() - replyAt_, request.max);
    bool atTermchar = false;
    if (request.termcharEnabled) {
        const std::size_t found = front.bytes.find(request.termchar, replyAt_);
        if (found != std::string::npos && found < replyAt_ + n) {
            n = found + 1 - replyAt_;
            atTermchar = true;
        }
    }
    const bool last = replyAt_ + n == front.bytes.size();
    const bool eom = last && front.end;
    staged_ = EncodeDevDepMsgIn(request.tag, std::string_view(front.bytes).substr(replyAt_, n), eom, atTermchar);
    stagedAt_ = 0;
    stagedTag_ = request.tag;
    if (last) {
        replies_.pop_front();
        replyAt_ = 0;
    } else {
        replyAt_ += n;
    }
}

void UsbtmcDevice::Notify(std::uint8_t notify1, std::uint8_t notify2) {
    if (notifications_.size() == kMaxNotifications) notifications_.pop_front();
    notifications_.push_back({notify1, notify2});
    bus_.interruptReady();
}

void UsbtmcDevice::Reset() {
    if (busy_) dropBusyReplies_ = true;
    inbox_.clear();
    bulkOut_.clear();
    bulkOutHalted_ = false;
    framer_ = MessageFramer();
    lastByte_ = '\n';
    request_.reset();
    replies_.clear();
    replyAt_ = 0;
    staged_.clear();
    stagedAt_ = 0;
    notifications_.clear();
}

// A hang-up fault: the device leaves the bus. What a pending Bulk-IN can take of a cut reply
// goes first; the host's connections then close, and the device may be opened again.
void UsbtmcDevice::Vanish() {
    vanishing_ = false;
    bus_.bulkInReady();
    log_.Event("usbtmc device gone (fault)");
    if (attached_) bus_.leave("closed by fault");
}

}  // namespace zxsim
