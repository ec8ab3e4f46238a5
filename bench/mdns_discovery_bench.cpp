// A find over 1, 10 and 100 instruments that answer by mDNS: viFindRsrc through the C API
// (its time is the discovery window plus the work on the answers), and the decoding and
// collecting of the same answers on their own. The answers come from a responder thread
// built on the simulator's DNS writer, on the loopback device of a network namespace this
// program makes for itself (root only; otherwise the find rows are skipped).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "names/mdns_discovery.hpp"
#include "protocols/dns_message.hpp"
#include "server/dns_wire.hpp"
#include "vi_visa.h"

namespace {

namespace wire = zxsim::dnswire;

// The answers of n instruments on 127.0.1.<i>, ten to a datagram as a busy link would
// carry them; each one a HiSLIP service with its identity.
std::vector<std::vector<uint8_t>> Answers(int n, uint16_t id) {
    std::vector<std::vector<uint8_t>> datagrams;
    std::vector<wire::Answer> answers, additional;
    for (int i = 0; i < n; ++i) {
        const std::string label = "Meter " + std::to_string(i);
        const wire::Name type = {"_hislip", "_tcp", "local"};
        const wire::Name instance = {label, "_hislip", "_tcp", "local"};
        const wire::Name host = {"meter-" + std::to_string(i), "local"};
        answers.push_back({type, wire::kPtr, false, 10, instance, 0, {}, 0});
        additional.push_back({instance, wire::kSrv, false, 10, host, 4880, {}, 0});
        additional.push_back(
            {instance,
             wire::kTxt,
             false,
             10,
             {},
             0,
             {"txtvers=1", "Manufacturer=Vantorix", "Model=ZX4127", "SerialNumber=SN" + std::to_string(i)},
             0});
        additional.push_back({host, wire::kA, false, 10, {}, 0, {}, htonl(0x7F000100u + 1 + i)});
        if (answers.size() == 10 || i == n - 1) {
            datagrams.push_back(wire::BuildResponse(id, {}, answers, additional));
            answers.clear();
            additional.clear();
        }
    }
    return datagrams;
}

// The process in a network namespace of its own with loopback up and multicast on it.
bool OwnNetwork() {
    static const bool ready = [] {
        if (::unshare(CLONE_NEWNET) != 0) return false;
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                        (request.ifr_flags |= IFF_UP | IFF_MULTICAST, ::ioctl(fd, SIOCSIFFLAGS, &request) == 0);
        if (fd >= 0) ::close(fd);
        return up;
    }();
    return ready;
}

// Answers every one-shot query with the answers of n instruments until stopped.
class Responder {
public:
    explicit Responder(int n) : n_(n) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(5353);
        ip_mreqn join{};
        join.imr_multiaddr.s_addr = htonl(0xE00000FBu);
        join.imr_address.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
              ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
        thread_ = std::thread([this] { Serve(); });
    }
    ~Responder() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            uint8_t query[9000];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got = ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (got < 12 || ntohs(from.sin_port) == 5353) continue;
            const uint16_t id = static_cast<uint16_t>((query[0] << 8) | query[1]);
            for (const auto& d : Answers(n_, id))
                ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
    }
    int n_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_MdnsFind(benchmark::State& state) {
    if (!OwnNetwork()) {
        state.SkipWithError("needs a network namespace of its own (root)");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    Responder responder(n);
    if (!responder.ok()) {
        state.SkipWithError("cannot serve port 5353 in the namespace");
        return;
    }
    ::setenv("ZX4127_VISA_BROADCAST_MS", "100", 1);
    ::setenv("ZX4127_VISA_RESOURCES", "/dev/null", 1);
    ViSession rm = VI_NULL;
    viOpenDefaultRM(&rm);
    ViUInt32 count = 0;
    char first[VI_FIND_BUFLEN];
    for (auto _ : state) {
        if (viFindRsrc(rm, "TCPIP?*::hislip?*", VI_NULL, &count, first) < 0) count = 0;
    }
    state.counters["found"] = count;
    viClose(rm);
    if (static_cast<int>(count) != n) state.SkipWithError("the find did not name every instrument");
}
BENCHMARK(BM_MdnsFind)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The work on the answers alone: decoding every datagram and collecting the instruments.
void BM_MdnsCollect(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<std::vector<uint8_t>> datagrams = Answers(n, 7);
    size_t found = 0;
    for (auto _ : state) {
        zxvisa::MdnsAnswers answers;
        for (const auto& d : datagrams) {
            zxvisa::dns::Message m;
            if (zxvisa::dns::DecodeMessage(d.data(), d.size(), &m)) answers.Add(m, "127.0.0.1");
        }
        found = answers.Instruments().size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MdnsCollect)->Arg(1)->Arg(10)->Arg(100);

}  // namespace
