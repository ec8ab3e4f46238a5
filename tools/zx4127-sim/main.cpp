// zx4127-sim: the simulated multimeter on a TCP socket and/or a pseudo-terminal.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/instrument.h"
#include "core/line_settings.h"
#include "core/message_framer.h"
#include "core/wire_log.h"

namespace {

using zxsim::Action;
using zxsim::Instrument;

// Owns one file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.Release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// SIGTERM/SIGINT become a readable byte, so every wait of the loop can see them.
int g_signalWrite = -1;
void OnSignal(int) {
    const char byte = 1;
    const ssize_t ignored = ::write(g_signalWrite, &byte, 1);
    (void)ignored;
}

class SignalPipe {
public:
    bool Install() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        read_ = Fd(fds[0]);
        write_ = Fd(fds[1]);
        g_signalWrite = write_.get();
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }
    int fd() const { return read_.get(); }

private:
    Fd read_;
    Fd write_;
};

struct Options {
    std::optional<int> port;
    std::string bind = "127.0.0.1";
    bool pty = false;
    bool once = false;
    std::string logPath;
    std::string rawLogPath;
    std::vector<std::string> inputs;
    std::string dropOn;
    zxsim::SimConfig config;
};

// One peer: the accepted TCP connection or the pty master.
struct Channel {
    Fd fd;
    bool isPty = false;
    zxsim::MessageFramer framer;
};

class Simulator {
public:
    Simulator(const Options& options, Instrument& instrument, zxsim::WireLog& log)
        : options_(options), instrument_(instrument), log_(log) {}

    bool Setup() {
        if (!signals_.Install()) return Fail("signal pipe");
        const bool wantTcp = options_.port.has_value() || !options_.pty;
        if (wantTcp && !OpenListener(options_.port.value_or(5025))) return false;
        if (options_.pty && !OpenPty()) return false;
        instrument_.SetLineSettingsSource([this] { return LineSettings(); });
        std::printf("READY\n");
        std::fflush(stdout);
        return true;
    }

    int Run() {
        while (!stop_) {
            std::vector<pollfd> fds;
            fds.push_back({signals_.fd(), POLLIN, 0});
            int tcpIndex = -1;
            int listenIndex = -1;
            int ptyIndex = -1;
            if (tcp_.fd.valid()) {
                tcpIndex = static_cast<int>(fds.size());
                fds.push_back({tcp_.fd.get(), POLLIN, 0});
            } else if (listener_.valid()) {
                listenIndex = static_cast<int>(fds.size());
                fds.push_back({listener_.get(), POLLIN, 0});
            }
            if (pty_.fd.valid()) {
                ptyIndex = static_cast<int>(fds.size());
                fds.push_back({pty_.fd.get(), POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return Fail("poll") ? 0 : 1;
            }
            if (fds[0].revents != 0) break;
            if (listenIndex >= 0 && fds[listenIndex].revents != 0) Accept();
            if (tcpIndex >= 0 && fds[tcpIndex].revents != 0) ServeTcp();
            if (ptyIndex >= 0 && fds[ptyIndex].revents != 0) ServePty(fds[ptyIndex].revents);
        }
        log_.Event("exit");
        return 0;
    }

private:
    bool Fail(const char* what) {
        std::fprintf(stderr, "zx4127-sim: %s: %s\n", what, std::strerror(errno));
        return false;
    }

    bool OpenListener(int port) {
        listener_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!listener_.valid()) return Fail("socket");
        const int yes = 1;
        ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (::inet_pton(AF_INET, options_.bind.c_str(), &address.sin_addr) != 1) {
            std::fprintf(stderr, "zx4127-sim: not an IPv4 address: %s\n", options_.bind.c_str());
            return false;
        }
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return Fail("bind");
        }
        if (::listen(listener_.get(), 8) != 0) return Fail("listen");
        socklen_t length = sizeof address;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        std::printf("PORT %d\n", ntohs(address.sin_port));
        std::fflush(stdout);
        return true;
    }

    bool OpenPty() {
        pty_.fd = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
        pty_.isPty = true;
        if (!pty_.fd.valid()) return Fail("posix_openpt");
        if (::grantpt(pty_.fd.get()) != 0 || ::unlockpt(pty_.fd.get()) != 0) return Fail("unlockpt");
        const char* name = ::ptsname(pty_.fd.get());
        if (name == nullptr) return Fail("ptsname");
        ptyPath_ = name;
        // Holding the slave open keeps the pty usable while clients come and go, and is the
        // only way to see the line settings a client makes (the master does not show them).
        ptySlave_ = Fd(::open(ptyPath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!ptySlave_.valid()) return Fail("open pty slave");
        struct termios settings {};
        if (::tcgetattr(ptySlave_.get(), &settings) == 0) {
            ::cfmakeraw(&settings);
            ::tcsetattr(ptySlave_.get(), TCSANOW, &settings);
        }
        ::fcntl(pty_.fd.get(), F_SETFL, ::fcntl(pty_.fd.get(), F_GETFL) | O_NONBLOCK);
        std::printf("PTY %s\n", ptyPath_.c_str());
        std::fflush(stdout);
        log_.Event("pty " + ptyPath_);
        return true;
    }

    std::string LineSettings() {
        if (!ptySlave_.valid()) return {};
        struct termios settings {};
        if (::tcgetattr(ptySlave_.get(), &settings) != 0) return {};
        return zxsim::DescribeLineSettings(settings);
    }

    void Accept() {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        Fd client(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
        if (!client.valid()) return;
        const int yes = 1;
        ::setsockopt(client.get(), IPPROTO_TCP, 1 /* TCP_NODELAY */, &yes, sizeof yes);
        char text[INET_ADDRSTRLEN] = "?";
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        log_.Event("connect " + std::string(text) + ":" + std::to_string(ntohs(peer.sin_port)));
        tcp_.fd = std::move(client);
        tcp_.framer = zxsim::MessageFramer();
    }

    void ServeTcp() {
        char buffer[4096];
        const ssize_t n = ::recv(tcp_.fd.get(), buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            CloseTcp("peer closed");
            return;
        }
        Feed(tcp_, std::string_view(buffer, static_cast<std::size_t>(n)));
    }

    void ServePty(short revents) {
        char buffer[4096];
        const ssize_t n = ::read(pty_.fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            Feed(pty_, std::string_view(buffer, static_cast<std::size_t>(n)));
            return;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        // With our own slave descriptor open there should be no hang-up; if one shows, do not spin.
        if (revents & (POLLHUP | POLLERR)) Wait(50);
    }

    void Feed(Channel& channel, std::string_view bytes) {
        log_.RawReceived(bytes);
        channel.framer.Append(bytes);
        if (channel.framer.TakeOverrun()) instrument_.ReportError(zxsim::kInputBufferOverrun);
        std::string message;
        std::string raw;
        while (channel.framer.Next(message, raw)) {
            log_.Received(raw);
            if (!Execute(channel, instrument_.ProcessMessage(message))) return;
        }
    }

    // False when the channel went away.
    bool Execute(Channel& channel, const std::vector<Action>& actions) {
        for (const Action& action : actions) {
            switch (action.kind) {
                case Action::kDelay:
                    if (Wait(action.delayMs)) return false;
                    break;
                case Action::kSend:
                    if (!Send(channel, action.bytes)) {
                        if (!channel.isPty) CloseTcp("send failed");
                        return false;
                    }
                    break;
                case Action::kClose:
                    if (channel.isPty) {
                        log_.Event("hang-up ignored on the pty");
                        break;
                    }
                    CloseTcp("closed by fault");
                    return false;
            }
        }
        return true;
    }

    // Writes everything, or gives up after a few seconds of a peer that does not read.
    bool Send(Channel& channel, const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = channel.isPty ? ::write(channel.fd.get(), bytes.data() + done, bytes.size() - done)
                                            : ::send(channel.fd.get(), bytes.data() + done, bytes.size() - done,
                                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                pollfd fds[2] = {{channel.fd.get(), POLLOUT, 0}, {signals_.fd(), POLLIN, 0}};
                if (::poll(fds, 2, 5000) <= 0 || fds[1].revents != 0) break;
                continue;
            }
            break;
        }
        log_.Sent(std::string_view(bytes.data(), done));
        if (done < bytes.size()) log_.Event("reply cut: peer not reading");
        return done == bytes.size() || channel.isPty;
    }

    void CloseTcp(const char* why) {
        const std::string partial = tcp_.framer.TakePartial();
        if (!partial.empty()) log_.Received(partial);
        instrument_.ConnectionClosed(partial);
        tcp_.fd.Reset();
        log_.Event(std::string("disconnect: ") + why);
        if (options_.once) stop_ = true;
    }

    // Sleeps, but wakes for a signal: true when the simulator is to stop.
    bool Wait(int milliseconds) {
        pollfd fd{signals_.fd(), POLLIN, 0};
        if (::poll(&fd, 1, milliseconds) > 0) {
            stop_ = true;
            return true;
        }
        return false;
    }

    const Options& options_;
    Instrument& instrument_;
    zxsim::WireLog& log_;
    SignalPipe signals_;
    Fd listener_;
    Channel tcp_;
    Channel pty_;
    Fd ptySlave_;
    std::string ptyPath_;
    bool stop_ = false;
};

int ParseCommandLine(int argc, char** argv, Options& options) {
    CLI::App app{"ZX4127 multimeter simulator (SCPI over TCP and a pseudo-terminal)"};
    zxsim::SimConfig& c = options.config;
    zxsim::Faults& f = c.faults;
    app.add_option("--port", options.port, "TCP port to listen on (0: any free port); default 5025 without --pty")
        ->check(CLI::Range(0, 65535));
    app.add_option("--bind", options.bind, "IPv4 address to listen on")->capture_default_str();
    app.add_flag("--pty", options.pty, "serve a pseudo-terminal as well (its path is printed)");
    app.add_flag("--once", options.once, "exit after the first TCP connection closes");
    app.add_option("--log", options.logPath, "write the escaped wire traffic to this file");
    app.add_option("--log-raw", options.rawLogPath, "write every received byte to this file");
    app.add_option("--model", c.model, "model in *IDN?")
        ->check(CLI::IsMember({"ZX4127", "ZX4127E"}))
        ->capture_default_str();
    app.add_option("--serial", c.serialNumber, "serial number (*IDN?, SYST:SER?)")->capture_default_str();
    app.add_option("--firmware", c.firmware, "firmware revision in *IDN?")->capture_default_str();
    app.add_option("--seed", c.seed, "seed of the noise and garbage generator")->capture_default_str();
    app.add_option("--noise-ppm", c.noisePpm, "noise (1 sigma) in ppm of the range")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("--input", options.inputs,
                   "simulated input, FUNC=VALUE (dcv acv dci aci res fres freq per temp cont diod cap)");
    app.add_option("--latency-ms", f.latencyMs, "wait this long before every reply")->check(CLI::NonNegativeNumber);
    app.add_option("--close-after", f.closeAfterBytes, "hang up after this many bytes of a reply")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--garbage", f.garbage, "replace reply bytes with random ones");
    app.add_flag("--no-terminator", f.noTerminator, "send replies without their line feed");
    app.add_flag("--mute", f.mute, "never answer queries");
    app.add_option("--selftest-result", f.selfTestResult, "the *TST? answer")->capture_default_str();
    app.add_option("--long-reply", f.longReplyBytes, "pad READ?/FETC? replies with readings to this many bytes");
    app.add_option("--drop-on", options.dropOn, "hang up when this command arrives, e.g. \"READ?\"");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? -1 : 2;
    }
    for (const std::string& item : options.inputs) {
        const std::size_t equals = item.find('=');
        const zxsim::FunctionInfo* info =
            equals == std::string::npos ? nullptr : zxsim::FindFunctionByInputName(item.substr(0, equals));
        char* end = nullptr;
        const double value = info == nullptr ? 0.0 : std::strtod(item.c_str() + equals + 1, &end);
        if (info == nullptr || end == item.c_str() + equals + 1 || *end != '\0') {
            std::fprintf(stderr, "zx4127-sim: --input wants FUNC=VALUE, got \"%s\"\n", item.c_str());
            return 2;
        }
        c.inputs.emplace_back(info->function, value);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Options options;
        const int parsed = ParseCommandLine(argc, argv, options);
        if (parsed != 0) return parsed < 0 ? 0 : parsed;
        Instrument instrument(options.config);
        if (!instrument.SetDropOn(options.dropOn)) {
            std::fprintf(stderr, "zx4127-sim: --drop-on names no command: %s\n", options.dropOn.c_str());
            return 2;
        }
        zxsim::WireLog log;
        if (!log.Open(options.logPath, options.rawLogPath)) {
            std::fprintf(stderr, "zx4127-sim: cannot open the log: %s\n", std::strerror(errno));
            return 1;
        }
        Simulator simulator(options, instrument, log);
        if (!simulator.Setup()) return 1;
        return simulator.Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zx4127-sim: %s\n", e.what());
        return 1;
    }
}
