// The simulated instrument behind the LAN protocol servers: each client's input cut into
// program messages, the model's actions carried out (replies, the latency fault's busy
// wait, hang-ups), the wire log kept.
#pragma once

#include <map>
#include <string>

#include "core/instrument.hpp"
#include "core/message_framer.hpp"
#include "core/wire_log.hpp"
#include "server/device.hpp"
#include "server/event_loop.hpp"

namespace zxsim {

class SimDevice : public Device {
public:
    SimDevice(EventLoop& loop, Instrument& instrument, WireLog& log);
    ~SimDevice() override;
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    ClientId AddClient(Client client) override;
    void RemoveClient(ClientId id) override;
    void Write(ClientId id, std::string_view bytes, bool end) override;
    void ReadStatusByte(ClientId id, Done done) override;
    void Clear(ClientId id, Done done) override;
    void Trigger(ClientId id, Done done) override;
    void SetRemote(ClientId id, bool remote, Done done) override;
    void AddServiceRequestListener(std::function<void(int)> listener) override;

private:
    struct Peer {
        Client client;
        MessageFramer framer;
    };
    // Runs one message; false when the client went (hang-up) or the simulator stops.
    bool Execute(ClientId id, std::string_view message);

    EventLoop& loop_;
    Instrument& instrument_;
    WireLog& log_;
    std::map<ClientId, Peer> peers_;
};

}  // namespace zxsim
