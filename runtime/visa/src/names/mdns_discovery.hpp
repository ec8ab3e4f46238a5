// LAN instruments that announce themselves by multicast DNS service discovery: one query for
// the LXI service types, sent from an ephemeral port (never 5353, so a system mDNS daemon
// keeps its port) to 224.0.0.251 and ff02::fb on every interface with multicast; responders
// answer such a query by unicast to that port. What they say becomes resource names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "protocols/dns_message.hpp"

namespace zxvisa {

// One instrument service an answer described, as a resource name, with what its TXT record
// (or the host's _lxi._tcp TXT record) tells of the instrument.
struct MdnsInstrument {
    std::string resource;  // TCPIP0::<address>::hislip0::INSTR and the like
    std::string instance;  // the service instance name, as announced
    std::string manufacturer;
    std::string model;
    std::string serialNumber;
    std::string firmware;
};

// What the answers of one find said, bounded in everything a responder can make it keep.
// Pure: the querier feeds it decoded messages; tests feed it too.
class MdnsAnswers {
public:
    static constexpr size_t kMaxInstances = 256;
    static constexpr size_t kMaxHosts = 256;
    static constexpr size_t kMaxAddresses = 4;  // per host and family
    static constexpr size_t kMaxTexts = 32;     // TXT strings kept per instance

    // Takes the records of a response; sourceIpv4 (dotted, or "") is where it came from, the
    // address used for a host that no A or AAAA record names.
    void Add(const dns::Message& message, const std::string& sourceIpv4);
    // Questions for what the answers left open (an instance without SRV or TXT, a host
    // without an address), each asked once per find.
    std::vector<dns::Question> FollowUps();
    // Every instance whose service maps to a resource name and whose host has an address,
    // in the order the instances were first named; IPv4 addresses before IPv6 ones.
    std::vector<MdnsInstrument> Instruments() const;

private:
    struct Instance {
        std::string name;
        std::string host;
        uint16_t port = 0;
        bool haveSrv = false;
        bool haveTxt = false;
        std::string source;
        std::map<std::string, std::string> txt;  // keys in lower case
    };
    struct Host {
        std::vector<std::string> ipv4;
        std::vector<std::string> ipv6;
    };
    Instance* FindInstance(const std::string& name, bool create);
    Host* FindHost(const std::string& name, bool create);

    std::vector<Instance> instances_;
    std::vector<std::pair<std::string, Host>> hosts_;
    std::vector<std::string> asked_;
};

// The service types asked for, e.g. "_hislip._tcp.local".
const std::vector<std::string>& MdnsServiceTypes();

// The query message for the service types: PTR questions, each asking for a unicast answer.
std::vector<uint8_t> EncodeMdnsQuery(uint16_t id);

// Sends the query and collects answers for timeMs milliseconds (0: nothing is sent).
std::vector<MdnsInstrument> DiscoverMdnsInstruments(unsigned timeMs);

// The details of the last find that named this canonical resource; false when none did.
bool DiscoveredDetails(const std::string& canonical, MdnsInstrument* out);
// Records what a find learnt (the names canonical), replacing nothing older than this find.
void RememberDiscovered(const std::vector<MdnsInstrument>& found);

}  // namespace zxvisa
