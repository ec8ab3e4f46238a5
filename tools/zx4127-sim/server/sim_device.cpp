/*
 * Carries protocol clients' input to the one instrument model and its answers back. Write collects
 * bytes per client and cuts them into messages, and Execute runs each message and carries out the
 * resulting actions in order. Both look the client up by id again as they go, because a callback
 * may remove it at any step.
 */
#include "server/sim_device.hpp"

#include <vector>

namespace zxsim {

SimDevice::SimDevice(EventLoop& loop, Instrument& instrument, WireLog& log)
    : loop_(loop), instrument_(instrument), log_(log) {}

SimDevice::~SimDevice() {
    // The handlers given to the instrument in AddClient capture this object, so they are withdrawn
    // before it goes.
    for (const auto& [id, peer] : peers_) instrument_.RemoveClient(id);
}

ClientId SimDevice::AddClient(Client client) {
    // The model hands a reply held for a trigger straight to its client, whoever triggers.
    const auto reply = client.reply;
    const ClientId id = instrument_.AddClient([this, reply](const std::string& bytes, bool end) {
        log_.Sent(bytes);
        reply(bytes, end);
    });
    peers_[id].client = std::move(client);
    return id;
}

void SimDevice::RemoveClient(ClientId id) {
    peers_.erase(id);
    instrument_.RemoveClient(id);
}

void SimDevice::Write(ClientId id, std::string_view bytes, bool end) {
    auto it = peers_.find(id);
    if (it == peers_.end()) return;
    log_.RawReceived(bytes);
    // Unfinished input stays in the framer between calls: "*ID", then "N?" with end set, gives the
    // single message "*IDN?".
    it->second.framer.Append(bytes);
    // END ends the message as a line feed would.
    if (end && !bytes.empty() && bytes.back() != '\n') it->second.framer.Append("\n");
    if (it->second.framer.TakeOverrun()) instrument_.ReportError(kInputBufferOverrun);
    std::string message;
    std::string raw;
    for (;;) {
        it = peers_.find(id);  // a hang-up may have taken the client
        if (it == peers_.end() || !it->second.framer.Next(message, raw)) return;
        log_.Received(raw);
        // False drops the messages still waiting from this write.
        if (!Execute(id, message)) return;
    }
}

bool SimDevice::Execute(ClientId id, std::string_view message) {
    const std::vector<Action> actions = instrument_.ProcessMessage(message, id);
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const Action& action = actions[i];
        // Bytes right before a hang-up are a reply cut off: a client must not see it end.
        const bool cut = i + 1 < actions.size() && actions[i + 1].kind == Action::kClose;
        if (action.kind == Action::kDelay) {
            if (loop_.Sleep(action.delayMs)) return false;
            continue;
        }
        const auto it = peers_.find(id);
        if (action.kind == Action::kClose) {
            if (it != peers_.end()) {
                const auto hangUp = it->second.client.hangUp;  // may remove the client
                hangUp("closed by fault");
            }
            return false;
        }
        // Asked before the peer check, so another client's reply is still passed on when this
        // client has gone.
        if (instrument_.Forward(action, id, !cut)) continue;  // another client's reply
        if (it == peers_.end()) continue;
        log_.Sent(action.bytes);
        // Copied first, since the handler may remove the client and destroy the stored one.
        const auto reply = it->second.client.reply;
        // A send directly followed by a close goes out with end false; with a delay between them,
        // end is true.
        reply(action.bytes, !cut);
    }
    return peers_.count(id) != 0;
}

void SimDevice::ReadStatusByte(ClientId, Done done) { done(instrument_.ReadStatusByte() & 0xFF); }

void SimDevice::Clear(ClientId id, Done done) {
    const auto it = peers_.find(id);
    // A fresh framer drops a half-received message, which would otherwise become the start of the
    // next command.
    if (it != peers_.end()) it->second.framer = MessageFramer();
    instrument_.DeviceClear(id);
    done(0);
}

void SimDevice::Trigger(ClientId id, Done done) {
    // Bypasses the framer, so partly received input stays as it was; done gets 0 whatever Execute
    // returns.
    Execute(id, "*TRG");
    done(0);
}

void SimDevice::SetRemote(ClientId, bool remote, Done done) {
    instrument_.SetRemote(remote);
    done(0);
}

void SimDevice::AddServiceRequestListener(std::function<void(int)> listener) {
    instrument_.AddServiceRequestListener(std::move(listener));
}

}  // namespace zxsim
