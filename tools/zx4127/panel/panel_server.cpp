// panel: serves the page, its API and the reading stream on one port, for one driver session.

#include "panel/panel_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "common/command_support.hpp"
#include "common/driver_session.hpp"
#include "common/interrupt_watch.hpp"
#include "common/text_util.hpp"
#include "panel/panel_assets.hpp"
#include "panel/panel_command.hpp"
#include "panel/panel_http.hpp"
#include "panel/panel_instrument.hpp"

namespace zxcli {

namespace {

using nlohmann::json;

// Each stream holds a server thread for as long as it is open, so 4 of them take 4 of the 32
// threads at most. A fifth is refused with 503.
constexpr std::size_t kMaxStreams = 4;
// The most readings put in one stream event; a client further behind skips to the newest 5000.
constexpr std::size_t kMaxBatch = 5000;
constexpr std::size_t kMaxBody = 16 * 1024;
// A larger file is treated like a missing one: the panel runs without charts.
constexpr std::size_t kMaxChartLibrary = 8 * 1024 * 1024;
// Streams and the browser's keep-alive connections each hold one; more than the connections one
// address may have, so that a stranger's connections leave room for the page's.
constexpr int kServerThreads = 32;
const char* const kTokenHeader = "X-Panel-Token";

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) reaches the IPv4 address it maps, so it is
// judged as that address.
bool AsIpv4(const std::string& address, in_addr& v4) {
    // inet_pton returns 1 only for a well-formed address and writes it in network byte order,
    // which is why callers use ntohl or htonl on it.
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return true;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1 || !IN6_IS_ADDR_V4MAPPED(&v6)) return false;
    // The mapped IPv4 address is the last 4 of the 16 bytes, already in network order, so it is
    // copied without swapping.
    std::memcpy(&v4, v6.s6_addr + 12, sizeof v4);
    return true;
}

bool IsLoopback(const std::string& address) {
    in_addr v4{};
    if (AsIpv4(address, v4)) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool IsWildcard(const std::string& address) {
    in_addr v4{};
    if (AsIpv4(address, v4)) return v4.s_addr == htonl(INADDR_ANY);
    in6_addr v6{};
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_UNSPECIFIED(&v6);
}

// Names are refused, "localhost" included. RunPanel checks this first, so the helpers that parse
// the listen address later do not report a malformed one.
bool IsAddress(const std::string& address) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, address.c_str(), &v4) == 1 || inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}

// An IPv6 address as a browser writes it in Host: hexadecimal groups, the longest run of two
// or more zero groups as "::" (so ::ffff:127.0.0.1 becomes ::ffff:7f00:1).
std::string BrowserFormOfIpv6(const in6_addr& v6) {
    unsigned groups[8];
    // The first byte of each pair is the high one: 0x20, 0x01 becomes 0x2001.
    for (int i = 0; i < 8; ++i) groups[i] = (unsigned{v6.s6_addr[2 * i]} << 8) | v6.s6_addr[2 * i + 1];
    // Starting at length 1 keeps a single zero group written as "0". The strict comparison below
    // keeps the first of two equal runs: 2001:db8:0:0:1:0:0:1 becomes 2001:db8::1:0:0:1.
    int bestStart = -1, bestLength = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        // Jumps past a zero run, or one group on when there was none; without the second case the
        // loop would stand still at a non-zero group.
        i = j > i ? j : i + 1;
    }
    std::string text;
    char hex[8];
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += "::";
            // One less than the run, because the loop's own ++i takes the last step.
            i += bestLength - 1;
            continue;
        }
        if (!text.empty() && text.back() != ':') text += ':';
        std::snprintf(hex, sizeof hex, "%x", groups[i]);
        text += hex;
    }
    return text;
}

// The brackets keep the colons of an IPv6 address apart from the one before the port, in the
// printed URL as in Host.
std::string HostPart(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Texts from the instrument may hold any bytes: invalid UTF-8 is replaced, not thrown at.
std::string Dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

void SendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(Dump(body), "application/json");
}

// The error here is a plain string, while Settings answers with an object of field and text; a
// client of the API has to handle both.
void SendError(httplib::Response& res, int status, const std::string& text) {
    SendJson(res, status, json{{"error", text}});
}

// The I/O time-out of the panel's session, for the driver's own queries and waits, unless
// --timeout or the caller's DriverSetup gives one: a silent instrument shows within seconds.
constexpr int kPanelIoTimeoutMs = 10000;

// The options the panel opens with: the caller's, with IoTimeout=<ms> (--timeout, else the
// panel's own) merged into their DriverSetup or the store's.
std::string PanelOptionString(const SessionOptions& options) {
    SessionOptions opened = options;
    // Zero and negative values both count as not given. The change is made in a copy, so the
    // caller's options stay as they are.
    if (opened.timeoutMs <= 0) opened.timeoutMs = kPanelIoTimeoutMs;
    return SessionOptionString(opened);
}

bool ReadChartLibrary(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) return false;
    content = text.str();
    // content is already filled when a file is refused for its size, so a caller must clear it
    // after false, as RunPanel does.
    return !content.empty() && content.size() <= kMaxChartLibrary;
}

// Handlers run on several pool threads at once, so what they share is constant after Bind, atomic,
// or left to PanelInstrument. The order is Bind, then Listen, which blocks, then Stop from another
// thread.
class PanelServer {
public:
    PanelServer(PanelInstrument& instrument, std::string token, std::string chart)
        : instrument_(instrument), token_(std::move(token)), chart_(std::move(chart)), server_(Limits()) {
        // httplib calls this when it starts to listen and owns the pool it gets, so the bare new
        // is not matched by a delete here.
        server_.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
        // The token travels in URLs: no referrer leaves the page, and nothing is cached.
        server_.set_default_headers({
            {"Cache-Control", "no-store"},
            {"X-Content-Type-Options", "nosniff"},
            {"X-Frame-Options", "DENY"},
            {"Referrer-Policy", "no-referrer"},
            {"Content-Security-Policy",
             "default-src 'self'; img-src 'self' data:; style-src 'self'; frame-ancestors 'none'; "
             "form-action 'none'; base-uri 'none'"},
        });
        // Runs ahead of the routing for each request, so a route added later is covered by the
        // same checks without code of its own.
        server_.set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) { return Admit(req, res); });
        Routes();
    }

    // The Host names to accept depend on the port bound, so they are set here, before Listen.
    int Bind(const std::string& address, int port) {
        const int bound = server_.BindTo(address, port);
        // Uses the port that was bound, which need not be the one asked for when that was 0. After
        // a failed bind the list stays empty, and an empty list admits no Host.
        if (bound > 0) hosts_ = AllowedHosts(address, bound);
        return bound;
    }
    bool Listen() { return server_.listen_after_bind(); }
    void Stop() {
        // The flag is set before the wake-up, so a woken stream sees it and ends. In the other
        // order it could find the flag still false and go back to waiting.
        cancelled_ = true;
        instrument_.WakeStreams();
        server_.stop();
    }

private:
    // Static because it runs in the constructor's initializer list, before the object is complete.
    static HttpLimits Limits() {
        HttpLimits limits;
        limits.maxBodyBytes = kMaxBody;
        return limits;
    }

    // Handled ends the request with the response set here; Unhandled lets it go on to its route.
    // The checks go from where the request came from to what it carries.
    httplib::Server::HandlerResponse Admit(const httplib::Request& req, httplib::Response& res) {
        const std::string why = CheckHostAndOrigin(hosts_, req.get_header_value("Host"), req.has_header("Origin"),
                                                   req.get_header_value("Origin"));
        if (!why.empty()) {
            SendError(res, 403, why);
            return httplib::Server::HandlerResponse::Handled;
        }
        // A browser marks requests that another site's page makes.
        if (req.get_header_value("Sec-Fetch-Site") == "cross-site") {
            SendError(res, 403, "request from another site refused");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Every token the request carries must be the right one: a right header beside a wrong
        // query parameter is two different tokens.
        std::vector<std::string> given;
        if (req.has_header(kTokenHeader)) given.push_back(req.get_header_value(kTokenHeader));
        for (std::size_t i = 0; i < req.get_param_value_count("token"); ++i) {
            given.push_back(req.get_param_value("token", i));
        }
        // get_header_value gives only the first header of a name, so a repeated token header is
        // refused rather than left partly unchecked. No token at all fails too.
        bool matches = !given.empty() && req.get_header_value_count(kTokenHeader) <= 1;
        // TokenMatches stands left of && so that it runs for every token, also after one has
        // failed.
        for (const std::string& token : given) matches = TokenMatches(token, token_) && matches;
        if (!matches) {
            SendError(res, 403, "missing or wrong token: open the URL that zx4127 panel printed");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void Routes() {
        for (const PanelAsset& asset : PanelAssets()) {
            // The handler keeps a reference to asset, so the table behind PanelAssets() must live
            // as long as the server does.
            server_.Get(asset.path, [this, &asset](const httplib::Request&, httplib::Response& res) {
                std::string body = asset.body;
                // Only the page itself is a template: its links carry the token.
                if (std::string(asset.path) == "/") {
                    // The placeholder is 9 characters long. Searching from the start each time
                    // still ends, because a token of hexadecimal digits cannot contain the
                    // placeholder.
                    for (std::size_t at; (at = body.find("{{TOKEN}}")) != std::string::npos;) {
                        body.replace(at, 9, token_);
                    }
                }
                res.set_content(body, std::string(asset.contentType) + "; charset=utf-8");
            });
        }
        server_.Get("/chart.js", [this](const httplib::Request&, httplib::Response& res) {
            // The page can learn this beforehand from "charts" in /api/state, which is false in
            // the same case.
            if (chart_.empty()) return SendError(res, 404, "chart library not installed (libjs-chart.js)");
            res.set_content(chart_, "text/javascript");
        });
        server_.Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
            SendJson(res, 200,
                     json{{"identity", instrument_.Identity()},
                          {"settings", instrument_.Settings()},
                          {"functions", PanelInstrument::FunctionTable()},
                          {"state", instrument_.State()},
                          {"charts", !chart_.empty()}});
        });
        server_.Post("/api/settings",
                     [this](const httplib::Request& req, httplib::Response& res) { Settings(req, res); });
        // Run and single share Start and differ only in its flag: true for continuous readings,
        // false for one.
        server_.Post("/api/run", [this](const httplib::Request&, httplib::Response& res) { Start(true, res); });
        server_.Post("/api/single", [this](const httplib::Request&, httplib::Response& res) { Start(false, res); });
        server_.Post("/api/stop", [this](const httplib::Request&, httplib::Response& res) {
            instrument_.Stop();
            SendJson(res, 200, json{{"state", instrument_.State()}});
        });
        server_.Post("/api/status", [this](const httplib::Request&, httplib::Response& res) {
            SendJson(res, 200, instrument_.Status());
        });
        server_.Get("/api/readings.csv", [this](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Disposition", "attachment; filename=\"zx4127-readings.csv\"");
            res.set_content(instrument_.Csv(), "text/csv");
        });
        server_.Get("/api/stream", [this](const httplib::Request&, httplib::Response& res) { Stream(res); });
    }

    void Settings(const httplib::Request& req, httplib::Response& res) {
        std::map<std::string, std::string> changes;
        for (const auto& param : req.params) {
            // The token may come as a query parameter and then stands among the settings; Admit
            // has dealt with it.
            if (param.first == "token") continue;
            // params can hold a name several times. For range=1&range=10 the second emplace fails
            // and the request gets 400 before anything is applied.
            if (!changes.emplace(param.first, param.second).second) {
                return SendError(res, 400, "setting \"" + param.first + "\" given twice");
            }
        }
        const ApplyOutcome outcome = instrument_.Apply(changes);
        // Read after Apply and sent with errors as well, so the page can show the settings that
        // hold now instead of those it asked for.
        json body = {{"settings", instrument_.Settings()}};
        if (outcome.httpStatus != 200) body["error"] = {{"field", outcome.field}, {"text", outcome.text}};
        SendJson(res, outcome.httpStatus, body);
    }

    void Start(bool continuous, httplib::Response& res) {
        std::string why;
        if (!instrument_.Start(continuous, why)) return SendError(res, 409, why);
        SendJson(res, 200, json{{"state", instrument_.State()}});
    }

    void Stream(httplib::Response& res) {
        // fetch_add returns the count before this stream: with 4 open it gives 4, and the addition
        // is taken back. Counting first keeps two simultaneous requests from both taking the last
        // place. The release callback below gives the place back when the stream ends.
        if (streams_.fetch_add(1) >= kMaxStreams) {
            streams_.fetch_sub(1);
            return SendError(res, 503, "too many open streams");
        }
        // The provider is called again and again after Stream has returned, so its position lives
        // in shared objects and not on the stack. Zero is below the first sequence number, so a
        // new client starts with the readings already in the record.
        auto after = std::make_shared<std::uint64_t>(0);
        auto version = std::make_shared<std::uint64_t>(~std::uint64_t{0});  // the first event goes at once
        auto idle = std::make_shared<int>(0);
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, after, version, idle](std::size_t, httplib::DataSink& sink) {
                // done() ends the response in good order. Returning false would instead report a
                // broken connection.
                if (cancelled_) {
                    sink.done();
                    return true;
                }
                // Readings takes both positions by reference and may move them; the old values are
                // kept to tell afterwards whether there is news.
                const std::uint64_t seenVersion = *version;
                const std::uint64_t seenAfter = *after;
                json event =
                    instrument_.Readings(*after, *version, kMaxBatch, std::chrono::milliseconds(250), cancelled_);
                // Checked again because the wait may have ended through Stop and not through a
                // reading.
                if (cancelled_) {
                    sink.done();
                    return true;
                }
                std::string text;
                if (seenVersion != *version || seenAfter != *after) {
                    // An event ends at the blank line. Dump writes no line breaks and JSON escapes
                    // those inside strings, so the data stays on one line.
                    text = "data: " + Dump(event) + "\n\n";
                    *idle = 0;
                } else if (++*idle >= 60) {
                    // A line that starts with a colon is a comment in an event stream, and the
                    // browser ignores it.
                    text = ": idle\n\n";  // every 15 s: shows a vanished client, keeps proxies open
                    *idle = 0;
                }
                // With nothing to send, true makes httplib call again. A failed write returns
                // false, which ends the stream.
                return text.empty() || sink.write(text.data(), text.size());
            },
            [this](bool) { streams_.fetch_sub(1); });
    }

    // Not owned: the instrument must outlive this server.
    PanelInstrument& instrument_;
    const std::string token_;
    // Written in Bind before any handler runs and only read afterwards, so it needs no lock.
    std::vector<std::string> hosts_;
    const std::string chart_;
    BoundedHttpServer server_;
    std::atomic<bool> cancelled_{false};
    std::atomic<std::size_t> streams_{0};
};

}  // namespace

std::string MakePanelToken() {
    unsigned char bytes[16];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked for, so the loop goes on behind those it
    // already has.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) return {};
        got += static_cast<std::size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        // High half first: the byte 0xa7 becomes "a7", and 16 bytes make 32 digits.
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

bool TokenMatches(const std::string& given, const std::string& expected) {
    // Every byte of the expected token is compared, whatever the given one holds.
    volatile unsigned char difference = given.size() == expected.size() ? 0 : 1;
    // Differences are only ever OR-ed in, so none can cancel another. volatile keeps the compiler
    // from leaving the loop early once the result is settled.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference = static_cast<unsigned char>(difference | (g ^ static_cast<unsigned char>(expected[i])));
    }
    // An empty expected token matches nothing, not even an empty given one.
    return difference == 0 && !expected.empty();
}

std::vector<std::string> AllowedHosts(const std::string& address, int port) {
    std::vector<std::string> names = {ToLower(HostPart(address))};
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        names.push_back("[" + BrowserFormOfIpv6(v6) + "]");
        in_addr v4{};
        char text[INET_ADDRSTRLEN] = {0};
        if (AsIpv4(address, v4) && inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr) names.push_back(text);
    }
    if (IsLoopback(address)) names.push_back("localhost");
    std::vector<std::string> hosts;
    for (const std::string& name : names) {
        // The given and the browser's form are often the same, as for ::1, and are then listed
        // once.
        if (std::find(hosts.begin(), hosts.end(), name + ":" + std::to_string(port)) != hosts.end()) continue;
        hosts.push_back(name + ":" + std::to_string(port));
        if (port == 80) hosts.push_back(name);
    }
    return hosts;
}

std::string CheckHostAndOrigin(const std::vector<std::string>& allowedHosts, const std::string& host, bool hasOrigin,
                               const std::string& origin) {
    auto allowed = [&](const std::string& name) {
        // Host names do not depend on case. The port is part of the comparison, so localhost:8081
        // fails on a panel at 8080, and so does an empty Host.
        const std::string lower = ToLower(name);
        for (const std::string& h : allowedHosts) {
            if (lower == h) return true;
        }
        return false;
    };
    // A name that is not ours means the page was reached through another name (DNS rebinding).
    if (!allowed(host)) return "unexpected Host \"" + host.substr(0, 100) + "\"";
    if (hasOrigin) {
        const std::string scheme = "http://";
        if (origin.compare(0, scheme.size(), scheme) != 0 || !allowed(origin.substr(scheme.size()))) {
            return "foreign Origin \"" + origin.substr(0, 100) + "\" refused";
        }
    }
    return {};
}

// Arguments, token and chart file are dealt with before the driver session is opened, so a usage
// error never touches the instrument.
int RunPanel(const SessionOptions& options, const PanelOptions& panel) {
    if (!IsAddress(panel.listen)) return ReportUsage("panel: --listen takes an IPv4 or IPv6 address");
    // Behind a wildcard the page has no one name to check Host against.
    if (IsWildcard(panel.listen))
        return ReportUsage("panel: --listen needs the address the browser uses, not a wildcard");
    if (panel.port < 0 || panel.port > 65535) return ReportUsage("panel: --port takes 0 to 65535");
    if (panel.maxRate < 1 || panel.maxRate > 100000) return ReportUsage("panel: --max-rate takes 1 to 100000");
    const std::string token = MakePanelToken();
    if (token.empty()) {
        std::fprintf(stderr, "zx4127: panel: no random numbers from the kernel for the token\n");
        return kExitFailure;
    }
    std::string chart;
    if (!ReadChartLibrary(panel.chartLibrary, chart)) {
        chart.clear();
        std::fprintf(stderr, "zx4127: panel: no chart library at %s (Debian package libjs-chart.js): no charts\n",
                     panel.chartLibrary.c_str());
    }

    const std::string optionString = PanelOptionString(options);
    std::vector<ViChar> resource(options.resource.begin(), options.resource.end());
    resource.push_back('\0');
    // Used for the first session below and handed to PanelInstrument for later ones. It captures
    // copies, and makes a writable one of the name on each call because the driver takes a
    // non-const pointer.
    SessionOpener open = [resource, optionString](ViSession& vi, std::string& why) {
        std::vector<ViChar> name = resource;
        vi = 0;
        const ViStatus status = ZX4127_InitWithOptions(name.data(), VI_TRUE, VI_FALSE, optionString.c_str(), &vi);
        // There is no session to ask after a failed open, hence VI_NULL. Warnings are positive and
        // count as success.
        if (status < VI_SUCCESS) why = FormatStatus(VI_NULL, status);
        return status;
    };
    ViSession vi = 0;
    std::string why;
    if (open(vi, why) < VI_SUCCESS) {
        std::fprintf(stderr, "zx4127: panel: cannot open \"%s\": %s\n", options.resource.c_str(), why.c_str());
        return kExitFailure;
    }
    const InterruptWatch interrupt;
    int exitCode = kExitOk;
    ViStatus closed = VI_SUCCESS;
    {
        PanelInstrument instrument(vi, open, panel.maxRate);
        // Declared after the instrument it refers to, so it is destroyed first.
        PanelServer server(instrument, token, chart);
        const int port = server.Bind(panel.listen, panel.port);
        if (port <= 0) {
            std::fprintf(stderr, "zx4127: panel: cannot listen on %s port %d\n", panel.listen.c_str(), panel.port);
            exitCode = kExitFailure;
        } else {
            // The URL alone goes to stdout, so a script can read it. The flush is needed because a
            // piped stdout would hold it back while the panel runs.
            std::printf("http://%s:%d/?token=%s\n", HostPart(panel.listen).c_str(), port, token.c_str());
            std::fflush(stdout);
            std::fprintf(stderr, "zx4127: panel: open the URL above in a browser; Ctrl-C ends the panel\n");
            std::thread listener([&server] { server.Listen(); });
            while (!interrupt.SleepFor(std::chrono::seconds(1))) {}
            server.Stop();  // the streams end; a request waiting for the instrument ends with its call
            closed = instrument.Shutdown();
            // The thread uses server by reference, so it must end before this block does.
            // Destroying a thread that was not joined would also terminate the program.
            listener.join();
        }
        // Ctrl-C is the normal end of the panel, so it returns kExitOk unless closing the session
        // fails.
        if (exitCode == kExitOk && closed < VI_SUCCESS) {
            std::fprintf(stderr, "zx4127: panel: close: %s\n", FormatStatus(VI_NULL, closed).c_str());
            exitCode = kExitFailure;
        }
    }
    return exitCode;
}

}  // namespace zxcli
