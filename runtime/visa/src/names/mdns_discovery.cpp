/*
 * Asks the local links for LXI services over multicast DNS and turns the answers into VISA
 * resource names. DiscoverMdnsInstruments runs one find: an MdnsQuerier sends the first query,
 * then feeds each decoded datagram to an MdnsAnswers and sends the questions it still has, until
 * the deadline; Instruments finally joins services, hosts and TXT data. An MdnsAnswers belongs to
 * one find and has no lock. The map of remembered details outlives finds and is shared between
 * threads, so it is used under detailsMutex; a find does not fill it, RememberDiscovered does.
 */
#include "names/mdns_discovery.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <random>

#include "transport/io_wait.hpp"
#include "transport/unique_fd.hpp"

namespace zxvisa {
namespace {

constexpr uint16_t kMdnsPort = 5353;
constexpr int kMaxDatagrams = 4096;  // per find, whatever the responders send
constexpr size_t kMaxDetails = 1024;

const char* const kHislip = "_hislip._tcp.local";
const char* const kVxi11 = "_vxi-11._tcp.local";
const char* const kScpiRaw = "_scpi-raw._tcp.local";
// Asked for only because its TXT record identifies the instrument; ResourceFor makes no name from
// it.
const char* const kLxi = "_lxi._tcp.local";

std::string Lower(std::string s) {
    // The cast matters: tolower on a negative char, such as a UTF-8 byte in an instance name, is
    // undefined.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The service type an instance name ends in ("<instance>._hislip._tcp.local"), or "".
std::string ServiceOf(const std::string& instance) {
    // With "Scope._hislip._tcp.local" (24 characters) and a type of 18, the dot is expected at
    // index 5. The size test demands at least one character before that dot, so a bare service
    // type is not an instance.
    for (const std::string& type : MdnsServiceTypes()) {
        if (instance.size() > type.size() + 1 && instance[instance.size() - type.size() - 1] == '.' &&
            dns::SameName(instance.substr(instance.size() - type.size()), type)) {
            // The '.' before the type must be a separator, not an escaped part of a label.
            size_t backslashes = 0;
            // One backslash escapes the dot; two are an escaped backslash followed by a real
            // separator. An even count, zero included, therefore passes.
            for (size_t i = instance.size() - type.size() - 1; i > 0 && instance[i - 1] == '\\'; --i) ++backslashes;
            if (backslashes % 2 == 0) return type;
        }
    }
    return "";
}

// Global unicast or unique local IPv6 only: a link-local address needs its interface, which
// a resource name cannot carry.
bool UsableIpv6(const uint8_t* a) { return !(a[0] == 0xFE && (a[1] & 0xC0) == 0x80) && a[0] != 0xFF; }

// Builds the name a client would open, or "" when the service gives none, as for LXI or a raw
// socket without a port. HiSLIP on 4880 becomes plain hislip0, while 4881 becomes hislip0,4881,
// the form DescribeResource reads back.
std::string ResourceFor(const std::string& type, const std::string& address, uint16_t port) {
    if (type == kHislip) {
        return "TCPIP0::" + address + (port == 4880 ? "::hislip0" : "::hislip0," + std::to_string(port)) + "::INSTR";
    }
    if (type == kVxi11) return "TCPIP0::" + address + "::inst0::INSTR";  // the port is the portmapper's
    if (type == kScpiRaw && port != 0) return "TCPIP0::" + address + "::" + std::to_string(port) + "::SOCKET";
    return "";
}

std::string FirstLabel(const std::string& name) {
    const std::vector<std::string> labels = dns::SplitName(name);
    return labels.empty() ? std::string() : labels.front();
}

// Guards the map in Details(); hold it for as long as a reference or iterator into the map is in
// use.
std::mutex detailsMutex;
std::map<std::string, MdnsInstrument>& Details() {
    static std::map<std::string, MdnsInstrument> details;
    return details;
}

// Makes map keys independent of case, so "tcpip0::..." finds what was stored as "TCPIP0::...".
std::string UpperKey(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

const std::vector<std::string>& MdnsServiceTypes() {
    static const std::vector<std::string> types = {kHislip, kVxi11, kScpiRaw, kLxi};
    return types;
}

std::vector<uint8_t> EncodeMdnsQuery(uint16_t id) {
    std::vector<dns::Question> questions;
    for (const std::string& type : MdnsServiceTypes()) questions.push_back({type, dns::kTypePtr, dns::kClassIn, true});
    return dns::EncodeQuery(id, questions);
}

// Returns null for an unknown name that may not be added: creation is off, the table is full, or
// the name ends in none of the service types. Instances already known are still found and updated
// when the table is full. The pointer leads into instances_, so it must not be used after a later
// call that creates an instance.
MdnsAnswers::Instance* MdnsAnswers::FindInstance(const std::string& name, bool create) {
    for (Instance& i : instances_)
        if (dns::SameName(i.name, name)) return &i;
    if (!create || instances_.size() >= kMaxInstances || ServiceOf(name).empty()) return nullptr;
    instances_.emplace_back();
    instances_.back().name = name;
    return &instances_.back();
}

// Works like FindInstance, with the same limit on how long the pointer is good, but accepts any
// host name. Add creates hosts only for SRV targets, which keeps unrelated machines out of the
// table.
MdnsAnswers::Host* MdnsAnswers::FindHost(const std::string& name, bool create) {
    for (auto& h : hosts_)
        if (dns::SameName(h.first, name)) return &h.second;
    if (!create || hosts_.size() >= kMaxHosts) return nullptr;
    hosts_.emplace_back(name, Host());
    return &hosts_.back().second;
}

// Three passes make the order of records within a message irrelevant: PTR records create
// instances, SRV and TXT records fill them and name hosts, and address records attach to those
// hosts. An A record placed before its SRV is thus still used.
void MdnsAnswers::Add(const dns::Message& message, const std::string& sourceIpv4) {
    if (!message.IsResponse()) return;
    // Instances first, so that an SRV or TXT of the same message finds its instance.
    for (const dns::Record& r : message.records) {
        // A TTL of 0 is an mDNS goodbye. Such records are skipped here and in the later passes;
        // they do not remove what an earlier message said.
        if (r.rclass != dns::kClassIn || r.type != dns::kTypePtr || r.ttl == 0) continue;
        if (ServiceOf(r.target).empty()) continue;
        const std::string type = ServiceOf(r.target);
        if (!dns::SameName(r.name, type)) continue;  // a PTR of one type may not name another's instance
        FindInstance(r.target, true);
    }
    for (const dns::Record& r : message.records) {
        if (r.rclass != dns::kClassIn || r.ttl == 0) continue;
        if (r.type == dns::kTypeSrv) {
            // An SRV or TXT record can create its instance too, so an answer to a follow-up
            // question does not depend on a PTR in the same message.
            Instance* i = FindInstance(r.name, true);
            if (i == nullptr || r.target.empty()) continue;
            i->host = r.target;
            i->port = r.port;
            i->haveSrv = true;
            // Kept as the fallback address for Instruments; it is "" when the answer came over
            // IPv6.
            i->source = sourceIpv4;
            FindHost(r.target, true);
        } else if (r.type == dns::kTypeTxt) {
            Instance* i = FindInstance(r.name, true);
            if (i == nullptr) continue;
            // Set even if no string below is usable, so that FollowUps does not ask again for a
            // TXT record that has already come.
            i->haveTxt = true;
            // A newer TXT record replaces the whole set; keys found only in the older one do not
            // linger.
            i->txt.clear();
            size_t kept = 0;
            for (const std::string& text : r.texts) {
                std::string key, value;
                // Only stored keys count towards the limit, so malformed strings and repeats use
                // up none of it. Keys go in as lower case because Instruments looks them up that
                // way: "Model=X" is found as "model".
                if (kept >= kMaxTexts || !dns::SplitTxt(text, &key, &value)) continue;
                // The first occurrence of a key counts; later ones are ignored.
                if (i->txt.emplace(Lower(key), value).second) ++kept;
            }
        }
    }
    for (const dns::Record& r : message.records) {
        if (r.rclass != dns::kClassIn || r.ttl == 0 || (r.type != dns::kTypeA && r.type != dns::kTypeAaaa)) continue;
        // Looks up without creating: hosts come from SRV records alone.
        Host* h = FindHost(r.name, false);
        if (h == nullptr) continue;  // an address of a host no service named
        char text[INET6_ADDRSTRLEN] = {};
        if (r.type == dns::kTypeA) {
            if (!::inet_ntop(AF_INET, r.address.data(), text, sizeof text)) continue;
            // Addresses stay in order of arrival, and Instruments takes the front one, so the
            // first address heard is the one that ends up in the name.
            if (h->ipv4.size() < kMaxAddresses && std::find(h->ipv4.begin(), h->ipv4.end(), text) == h->ipv4.end())
                h->ipv4.push_back(text);
        } else if (UsableIpv6(r.address.data())) {
            if (!::inet_ntop(AF_INET6, r.address.data(), text, sizeof text)) continue;
            // The brackets keep the colons of the address apart from the "::" separators of a
            // resource name.
            const std::string bracketed = std::string("[") + text + "]";
            if (h->ipv6.size() < kMaxAddresses && std::find(h->ipv6.begin(), h->ipv6.end(), bracketed) == h->ipv6.end())
                h->ipv6.push_back(bracketed);
        }
    }
}

// Marks each question as asked when it hands it out, so the caller must send what it gets. Without
// asked_, every datagram would bring the same unanswered questions back and multiply the traffic.
std::vector<dns::Question> MdnsAnswers::FollowUps() {
    std::vector<dns::Question> questions;
    auto ask = [&](const std::string& name, uint16_t type) {
        // The key joins type and name, e.g. "33 scope._hislip._tcp.local" for an SRV question; the
        // lower case makes two spellings of a name one question.
        const std::string key = std::to_string(type) + " " + Lower(name);
        if (std::find(asked_.begin(), asked_.end(), key) != asked_.end()) return;
        asked_.push_back(key);
        questions.push_back({name, type, dns::kClassIn, true});
    };
    for (const Instance& i : instances_) {
        if (!i.haveSrv) ask(i.name, dns::kTypeSrv);
        if (!i.haveTxt) ask(i.name, dns::kTypeTxt);
    }
    for (const auto& h : hosts_) {
        // An address of either family is enough; a host that has only IPv6 is not asked for IPv4.
        if (h.second.ipv4.empty() && h.second.ipv6.empty()) {
            ask(h.first, dns::kTypeA);
            ask(h.first, dns::kTypeAaaa);
        }
    }
    return questions;
}

// Joins the tables only at the end, since host addresses and LXI identities may arrive after the
// instance they belong to. An instance without an SRV record, a usable address or a resource form
// is left out.
std::vector<MdnsInstrument> MdnsAnswers::Instruments() const {
    std::vector<MdnsInstrument> found;
    auto identityOf = [&](const Instance& instance, MdnsInstrument* out) {
        // The instance's own TXT first, then any other instance of the same host (_lxi._tcp).
        const Instance* sources[2] = {&instance, nullptr};
        // The second source is the first other instance on the same host, until an _lxi._tcp one
        // is met and takes its place.
        for (const Instance& other : instances_)
            if (&other != &instance && other.haveSrv && dns::SameName(other.host, instance.host) &&
                (sources[1] == nullptr || ServiceOf(other.name) == kLxi))
                sources[1] = &other;
        // Each field is filled on its own, so the manufacturer may come from the instance and the
        // model from the second source. An empty value counts as missing, and the next source is
        // tried.
        auto take = [&](std::string* field, const char* key) {
            for (const Instance* s : sources) {
                if (s == nullptr || !field->empty()) continue;
                const auto it = s->txt.find(key);
                if (it != s->txt.end()) *field = it->second;
            }
        };
        take(&out->manufacturer, "manufacturer");
        take(&out->model, "model");
        take(&out->serialNumber, "serialnumber");
        take(&out->firmware, "firmwareversion");
    };
    for (const Instance& i : instances_) {
        if (!i.haveSrv) continue;
        std::string address;
        // Host names are unique in hosts_ by the same comparison, so at most one entry matches.
        for (const auto& h : hosts_) {
            if (!dns::SameName(h.first, i.host)) continue;
            if (!h.second.ipv4.empty())
                address = h.second.ipv4.front();
            else if (!h.second.ipv6.empty())
                address = h.second.ipv6.front();
        }
        // The sender of the SRV record stands in for a host without address records. If that is
        // empty as well, the instance is skipped below.
        if (address.empty()) address = i.source;
        const std::string resource = ResourceFor(ServiceOf(i.name), address, i.port);
        if (address.empty() || resource.empty()) continue;
        MdnsInstrument instrument;
        instrument.resource = resource;
        instrument.instance = FirstLabel(i.name);
        identityOf(i, &instrument);
        found.push_back(std::move(instrument));
    }
    return found;
}

namespace {

// One IPv4 and one IPv6 socket on ephemeral ports, asking on every interface with multicast.
class MdnsQuerier {
public:
    // Either socket may fail to open, as on a system without IPv6; the other then works alone.
    // Neither is bound here: the first send gives each its ephemeral port, and unicast answers
    // come back to it.
    MdnsQuerier()
        : v4_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)),
          v6_(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
        // Multicast DNS packets go out with hop limit 255, so a receiver can tell they are
        // from its own link.
        const int hops = 255;
        const int on = 1;
        // Room for the answers of many instruments that all answer at once.
        const int buffer = 1 << 20;
        for (const UniqueFd* fd : {&v4_, &v6_})
            if (fd->Valid()) ::setsockopt(fd->Get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        if (v4_.Valid()) ::setsockopt(v4_.Get(), IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops);
        // V6ONLY keeps the two families on separate sockets, each with its own multicast options.
        if (v6_.Valid()) {
            ::setsockopt(v6_.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            ::setsockopt(v6_.Get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
        }
    }

    // Sends the message on every interface that is up and has multicast; the number of
    // interfaces and families it went out on.
    int Send(const std::vector<uint8_t>& message) {
        if (message.empty()) return 0;
        ifaddrs* interfaces = nullptr;
        if (::getifaddrs(&interfaces) != 0) return 0;
        int sent = 0;
        // getifaddrs lists an interface once per address. IPv6 is sent by index alone, so a second
        // address would only repeat the query; IPv4 is sent once for each address, with that
        // address as source.
        std::vector<unsigned> v6Done;
        for (const ifaddrs* i = interfaces; i; i = i->ifa_next) {
            if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST)) continue;
            // Index 0 means the lookup failed, for instance because the interface has gone since
            // it was listed.
            const unsigned index = ::if_nametoindex(i->ifa_name);
            if (index == 0) continue;
            if (i->ifa_addr->sa_family == AF_INET && v4_.Valid()) {
                ip_mreqn via{};
                via.imr_address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
                via.imr_ifindex = static_cast<int>(index);
                // The outgoing interface is a setting of the socket, so it is set anew before each
                // send. If that fails, the datagram would leave by the interface used before,
                // hence the skip.
                if (::setsockopt(v4_.Get(), IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via) != 0) continue;
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(kMdnsPort);
                to.sin_addr.s_addr = htonl(0xE00000FBu);  // 224.0.0.251
                if (::sendto(v4_.Get(), message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to),
                             sizeof to) >= 0)
                    ++sent;
            } else if (i->ifa_addr->sa_family == AF_INET6 && v6_.Valid() &&
                       std::find(v6Done.begin(), v6Done.end(), index) == v6Done.end()) {
                v6Done.push_back(index);
                if (::setsockopt(v6_.Get(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0) continue;
                sockaddr_in6 to{};
                to.sin6_family = AF_INET6;
                to.sin6_port = htons(kMdnsPort);
                ::inet_pton(AF_INET6, "ff02::fb", &to.sin6_addr);
                // ff02::fb is link-local and exists on each link, so the scope id must say which
                // one is meant.
                to.sin6_scope_id = index;
                if (::sendto(v6_.Get(), message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to),
                             sizeof to) >= 0)
                    ++sent;
            }
        }
        ::freeifaddrs(interfaces);
        return sent;
    }

    // Collects responses until the deadline, asking again for what they left open.
    void Collect(const Deadline& deadline, uint16_t id, MdnsAnswers* answers) {
        std::vector<uint8_t> datagram(9216);  // the largest multicast DNS message, and a margin
        // The count rises per datagram read, not per round, because one poll can have both sockets
        // ready. Rejected datagrams count as well, which bounds the work under a flood.
        for (int count = 0; count < kMaxDatagrams && !deadline.Expired();) {
            // A socket that did not open has a negative descriptor, which poll ignores; the loop
            // below skips it too.
            pollfd p[2] = {{v4_.Get(), POLLIN, 0}, {v6_.Get(), POLLIN, 0}};
            const int ready = RetryOnEintr([&] { return ::poll(p, 2, deadline.PollTimeoutMs()); });
            if (ready <= 0) break;
            for (const pollfd& one : p) {
                if (one.fd < 0 || !(one.revents & POLLIN)) continue;
                ++count;
                sockaddr_storage from{};
                socklen_t fromLength = sizeof from;
                // MSG_TRUNC makes recvfrom return the real length of the datagram even when it
                // exceeds the buffer, so a truncated one can be told from one that just fits.
                const ssize_t n = ::recvfrom(one.fd, datagram.data(), datagram.size(), MSG_TRUNC,
                                             reinterpret_cast<sockaddr*>(&from), &fromLength);
                if (n <= 0 || static_cast<size_t>(n) > datagram.size()) continue;  // cut short: not whole
                std::string source;
                // Multicast DNS responders send from port 5353; a datagram from another port is no
                // such answer.
                if (!FromMdnsPort(from, &source)) continue;
                dns::Message message;
                if (!dns::DecodeMessage(datagram.data(), static_cast<size_t>(n), &message)) continue;
                // Unicast answers repeat the query's id; multicast ones carry 0.
                if (message.id != id && message.id != 0) continue;
                answers->Add(message, source);
            }
            // Asking within the loop leaves time for the replies under the same deadline. A PTR
            // alone leads to SRV and TXT questions; the SRV answer then names a host, which leads
            // to A and AAAA questions.
            const std::vector<dns::Question> more = answers->FollowUps();
            // Several small queries rather than one that might not fit a datagram.
            for (size_t i = 0; i < more.size(); i += 16) {
                const std::vector<dns::Question> part(more.begin() + i, more.begin() + std::min(more.size(), i + 16));
                Send(dns::EncodeQuery(id, part));
            }
        }
    }

private:
    // Fills in the address for an IPv4 sender only. An IPv6 sender leaves it empty, since a
    // link-local source could not be used in a name.
    static bool FromMdnsPort(const sockaddr_storage& from, std::string* ipv4) {
        if (from.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&from);
            if (ntohs(a->sin_port) != kMdnsPort) return false;
            char text[INET_ADDRSTRLEN] = {};
            if (::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) *ipv4 = text;
            return true;
        }
        return from.ss_family == AF_INET6 &&
               ntohs(reinterpret_cast<const sockaddr_in6*>(&from)->sin6_port) == kMdnsPort;
    }

    UniqueFd v4_;
    UniqueFd v6_;
};

}  // namespace

std::vector<MdnsInstrument> DiscoverMdnsInstruments(unsigned timeMs) {
    if (timeMs == 0) return {};
    MdnsQuerier querier;
    std::random_device seed;
    const uint16_t id = static_cast<uint16_t>(seed() | 1);  // never 0, which multicast answers carry
    // With no interface to ask on, the find ends at once instead of waiting out the time.
    if (querier.Send(EncodeMdnsQuery(id)) == 0) return {};
    MdnsAnswers answers;
    // The deadline is made here, after the query went out, so sending takes nothing from the
    // listening time.
    querier.Collect(Deadline::AfterMs(timeMs), id, &answers);
    return answers.Instruments();
}

// The entry is copied out under the lock, so a later find cannot change what the caller holds.
// When nothing is known, out keeps its old content.
bool DiscoveredDetails(const std::string& canonical, MdnsInstrument* out) {
    std::lock_guard<std::mutex> lock(detailsMutex);
    const auto it = Details().find(UpperKey(canonical));
    if (it == Details().end()) return false;
    *out = it->second;
    return true;
}

void RememberDiscovered(const std::vector<MdnsInstrument>& found) {
    std::lock_guard<std::mutex> lock(detailsMutex);
    auto& details = Details();
    // The sum also counts names already stored, so it may clear early but does not let the map
    // pass the limit through gradual growth. With 1000 remembered and 30 found, 1030 exceeds 1024:
    // the old entries go and the 30 new ones stay. One find yields at most 256 entries, so it fits
    // whole after clearing.
    if (details.size() + found.size() > kMaxDetails) details.clear();
    for (const MdnsInstrument& f : found) details[UpperKey(f.resource)] = f;
}

}  // namespace zxvisa
