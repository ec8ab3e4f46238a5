#include "server/mdns_responder.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "server/net.hpp"

namespace zxsim {
namespace {

constexpr int kPort = 5353;
constexpr std::uint32_t kGroup = 0xE00000FBu;  // 224.0.0.251, host order
// Host records live 120 s, the others 75 minutes; answers to one-shot queries at most 10 s.
constexpr std::uint32_t kHostTtl = 120;
constexpr std::uint32_t kServiceTtl = 4500;
constexpr std::uint32_t kOneShotTtl = 10;

dnswire::Name Labels(std::initializer_list<std::string> labels) { return dnswire::Name(labels); }

dnswire::Name TypeName(const std::string& type) {
    const std::size_t dot = type.find('.');
    return Labels({type.substr(0, dot), type.substr(dot + 1), "local"});
}

dnswire::Name InstanceName(const std::string& instance, const std::string& type) {
    dnswire::Name name = TypeName(type);
    name.insert(name.begin(), instance);
    return name;
}

std::string HostLabel(const std::string& serial) {
    std::string label = "zx4127-";
    for (char c : serial) {
        const unsigned char u = static_cast<unsigned char>(c);
        label.push_back(std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '-');
    }
    return label.substr(0, 63);
}

}  // namespace

MdnsResponder::~MdnsResponder() {
    if (!socket_.valid()) return;
    Announce(0);  // goodbye: caches drop the records now rather than when they expire
    loop_.Unwatch(socket_.get());
    if (announceTimer_ != 0) loop_.Cancel(announceTimer_);
}

bool MdnsResponder::Open(const MdnsOptions& options) {
    options_ = options;
    unsigned bound = 0;
    if (!ParseIpv4(options.bindAddress, bound)) return false;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return ReportFailure("getifaddrs");
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP) ||
            !(i->ifa_flags & IFF_MULTICAST))
            continue;
        const std::uint32_t address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        if (bound != 0 && address != bound) continue;
        interfaces_.push_back({::if_nametoindex(i->ifa_name), address});
    }
    ::freeifaddrs(list);
    if (interfaces_.empty()) {
        std::fprintf(stderr, "zx4127-sim: --mdns: no interface with multicast has %s\n", options.bindAddress.c_str());
        return false;
    }
    socket_ = Fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket_.valid()) return ReportFailure("mdns socket");
    const int yes = 1;
    const int ttl = 255;
    // Other responders of this host (avahi-daemon, another simulator) keep port 5353 too.
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    ::setsockopt(socket_.get(), IPPROTO_IP, IP_PKTINFO, &yes, sizeof yes);
    ::setsockopt(socket_.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    ::setsockopt(socket_.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &yes, sizeof yes);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(kPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket_.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return ReportFailure("mdns bind");
    for (const Interface& i : interfaces_) {
        ip_mreqn join{};
        join.imr_multiaddr.s_addr = htonl(kGroup);
        join.imr_address.s_addr = i.address;
        join.imr_ifindex = static_cast<int>(i.index);
        if (::setsockopt(socket_.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0)
            return ReportFailure("mdns group");
    }
    instance_ = options.model + " " + options.serialNumber;
    host_ = Labels({HostLabel(options.serialNumber), "local"});
    loop_.Watch(socket_.get(), POLLIN, [this](short) { OnReadable(); });
    Announce(kHostTtl);
    announceTimer_ = loop_.After(1000, [this] {
        announceTimer_ = 0;
        Announce(kHostTtl);
    });
    std::printf("MDNS %s\n", instance_.c_str());
    std::fflush(stdout);
    return true;
}

std::vector<dnswire::Answer> MdnsResponder::ServiceRecords(const MdnsService& s, bool withPtr) const {
    std::vector<dnswire::Answer> records;
    const dnswire::Name instance = InstanceName(instance_, s.type);
    if (withPtr) records.push_back({TypeName(s.type), dnswire::kPtr, false, kServiceTtl, instance, 0, {}, 0});
    records.push_back({instance, dnswire::kSrv, true, kHostTtl, host_, static_cast<std::uint16_t>(s.port), {}, 0});
    records.push_back({instance,
                       dnswire::kTxt,
                       true,
                       kServiceTtl,
                       {},
                       0,
                       {"txtvers=1", "Manufacturer=" + options_.manufacturer, "Model=" + options_.model,
                        "SerialNumber=" + options_.serialNumber, "FirmwareVersion=" + options_.firmware},
                       0});
    return records;
}

void MdnsResponder::Announce(std::uint32_t ttl) {
    for (const Interface& i : interfaces_) {
        std::vector<dnswire::Answer> answers;
        for (const MdnsService& s : options_.services)
            for (dnswire::Answer& a : ServiceRecords(s, true)) answers.push_back(std::move(a));
        answers.push_back({host_, dnswire::kA, true, kHostTtl, {}, 0, {}, i.address});
        for (dnswire::Answer& a : answers) a.ttl = ttl == 0 ? 0 : a.ttl;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(kPort);
        to.sin_addr.s_addr = htonl(kGroup);
        Send(dnswire::BuildResponse(0, {}, answers, {}), to, i.index);
    }
}

std::vector<dnswire::Answer> MdnsResponder::RecordsFor(const dnswire::Query::Question& q, std::uint32_t address,
                                                       std::vector<dnswire::Answer>& additional) const {
    std::vector<dnswire::Answer> answers;
    if (q.qclass != dnswire::kIn && q.qclass != dnswire::kAny) return answers;
    const bool any = q.type == dnswire::kAny;
    const dnswire::Answer hostA{host_, dnswire::kA, true, kHostTtl, {}, 0, {}, address};
    if ((q.type == dnswire::kPtr || any) &&
        dnswire::SameName(q.name, Labels({"_services", "_dns-sd", "_udp", "local"}))) {
        for (const MdnsService& s : options_.services)
            answers.push_back({q.name, dnswire::kPtr, false, kServiceTtl, TypeName(s.type), 0, {}, 0});
        return answers;
    }
    for (const MdnsService& s : options_.services) {
        if ((q.type == dnswire::kPtr || any) && dnswire::SameName(q.name, TypeName(s.type))) {
            std::vector<dnswire::Answer> records = ServiceRecords(s, true);
            answers.push_back(records[0]);
            additional.insert(additional.end(), records.begin() + 1, records.end());
            additional.push_back(hostA);
        } else if (dnswire::SameName(q.name, InstanceName(instance_, s.type))) {
            for (const dnswire::Answer& r : ServiceRecords(s, false))
                if (any || r.type == q.type) answers.push_back(r);
            if (!answers.empty()) additional.push_back(hostA);
        }
    }
    if ((q.type == dnswire::kA || any) && dnswire::SameName(q.name, host_)) answers.push_back(hostA);
    return answers;
}

void MdnsResponder::OnReadable() {
    // A bounded number per wake-up, so that a flood cannot hold the loop.
    for (int n = 0; n < 64; ++n) {
        std::uint8_t buffer[9000];
        Datagram datagram;
        const ssize_t got = ReceiveDatagram(socket_.get(), buffer, sizeof buffer, 0, datagram);
        if (got < 0) return;
        if (datagram.truncated) continue;
        const sockaddr_in& from = datagram.from;
        const unsigned arrivedOn = static_cast<unsigned>(datagram.arrival.ipi_ifindex);
        Answer(buffer, static_cast<std::size_t>(got), from, arrivedOn);
    }
}

void MdnsResponder::Answer(const std::uint8_t* data, std::size_t length, const sockaddr_in& from, unsigned arrivedOn) {
    dnswire::Query query;
    if (!dnswire::ParseQuery(data, length, query) || query.isResponse) return;
    const Interface* via = nullptr;
    for (const Interface& i : interfaces_)
        if (i.index == arrivedOn) via = &i;
    if (via == nullptr) return;  // an interface the servers do not listen on
    const bool oneShot = ntohs(from.sin_port) != kPort;
    std::vector<dnswire::Answer> answers, additional;
    bool unicast = oneShot;
    for (const dnswire::Query::Question& q : query.questions) {
        std::vector<dnswire::Answer> some = RecordsFor(q, via->address, additional);
        if (!some.empty() && q.unicastResponse) unicast = true;
        answers.insert(answers.end(), some.begin(), some.end());
    }
    if (answers.empty()) return;
    if (oneShot) {
        // A querier that is no full mDNS participant gets a plain DNS answer: its id, its
        // questions, short lifetimes and no cache-flush bits.
        for (auto* list : {&answers, &additional})
            for (dnswire::Answer& a : *list) {
                a.cacheFlush = false;
                if (a.ttl > kOneShotTtl) a.ttl = kOneShotTtl;
            }
    }
    const std::vector<std::uint8_t> response = dnswire::BuildResponse(
        oneShot ? query.id : 0, oneShot ? query.questions : std::vector<dnswire::Query::Question>{}, answers,
        additional);
    sockaddr_in to = from;
    if (!unicast) {
        to.sin_port = htons(kPort);
        to.sin_addr.s_addr = htonl(kGroup);
    }
    Send(response, to, via->index);
}

void MdnsResponder::Send(const std::vector<std::uint8_t>& message, const sockaddr_in& to, unsigned viaInterface) {
    ip_mreqn via{};
    via.imr_ifindex = static_cast<int>(viaInterface);
    ::setsockopt(socket_.get(), IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
    ::sendto(socket_.get(), message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

}  // namespace zxsim
