// `zx4127 panel` through its HTTP interface, as the page uses it: settings applied and read back,
// refused settings, the token, Origin and Host checks, the reading stream, Stop, the CSV.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/fd.hpp"
#include "support/simulator_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A panel as a child process, on a free loopback port; the URL is its first line.
class Panel {
public:
    // unsetEnv: variables the panel must not see (by default the store of the test's caller).
    explicit Panel(std::vector<std::string> args, std::vector<std::string> unsetEnv = {"IVI_CONFIG_STORE"}) {
        // The command goes in front of the caller's options. Port 0 asks for a free port, so the
        // number really taken has to be read back from the URL line below.
        args.insert(args.begin(), {ZX_CLI_PATH, "panel", "--port", "0"});
        child_ = std::make_unique<zxtest::ChildProcess>(args, unsetEnv);
        // A start that fails does not throw: both early returns leave port_ at 0, so a test has to
        // assert Ready() before it uses the port or the token.
        if (!child_->WaitForOutput("\n", 10s)) return;
        // The line feed at the end of the pattern keeps a half-received line from matching, and
        // the fixed length of 32 digits is what lets a test index the token's last digit as [31].
        const std::regex url(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32})\n)");
        std::smatch m;
        const std::string out = child_->out();
        if (!std::regex_search(out, m, url)) return;
        port_ = std::stoi(m[1]);
        token_ = m[2];
    }

    // port_ leaves its 0 only after the URL line has matched, so a true answer vouches for the
    // token too.
    bool Ready() const { return port_ > 0; }
    int port() const { return port_; }
    const std::string& token() const { return token_; }
    // child_ is set before the first early return, so the output of the process can be printed
    // even when Ready() is false.
    zxtest::ChildProcess& child() { return *child_; }

    // A client that sends the token in its header, as the page's script does.
    std::unique_ptr<httplib::Client> Client(bool withToken = true) const {
        // A new client per call means that the helpers below share no connection, so a state
        // request can go out while another thread still holds the stream open.
        auto client = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client->set_connection_timeout(5);
        client->set_read_timeout(10);
        // Default headers go with each request of this client. A test about a missing token has to
        // pass false, or the header would let the request through.
        if (withToken) client->set_default_headers({{"X-Panel-Token", token_}});
        return client;
    }

    json Get(const std::string& path) const {
        auto r = Client()->Get(path.c_str());
        // Parsing with exceptions off turns a malformed body into a discarded value, and a failed
        // request or empty body gives null. contains() is false for both, so the polling loops
        // below simply try again.
        return r && !r->body.empty() ? json::parse(r->body, nullptr, false) : json();
    }

    // POST with form parameters; returns the HTTP status and the JSON answer.
    std::pair<int, json> Post(const std::string& path, const httplib::Params& params = {}) const {
        auto r = Client()->Post(path.c_str(), params);
        // Status 0 stands for "no HTTP answer at all"; no server sends it, so a comparison with
        // 200 or 409 fails on it as it should.
        if (!r) return {0, json()};
        return {r->status, json::parse(r->body, nullptr, false)};
    }

    // Polls the state until done(state) holds (bounded: 10 s).
    bool WaitState(const std::function<bool(const json&)>& done) const {
        // 200 rounds with 50 ms of sleep make the 10 s; the time the requests take comes on top.
        for (int i = 0; i < 200; ++i) {
            const json state = Get("/api/state");
            // An answer without a state counts as "not yet", so `done` sees just the inner state
            // object and need not check for it.
            if (state.contains("state") && done(state["state"])) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Polls the state until the run has ended (bounded: 10 s).
    bool WaitStopped() const {
        for (int i = 0; i < 200; ++i) {
            const json state = Get("/api/state");
            // A run that completed, failed or was stopped ends this wait alike. The caller has to
            // look at the message and the count to learn which it was.
            if (state.contains("state") && !state["state"]["running"].get<bool>()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    std::unique_ptr<zxtest::ChildProcess> child_;
    int port_ = 0;
    std::string token_;
};

// The panel on the simulator over TCP, so that the instrument's own refusals show.
class PanelOnSimulator : public testing::Test {
protected:
    void SetUp() override {
        sim_ =
            std::make_unique<zxtest::SimulatorProcess>(std::vector<std::string>{"--port", "0", "--input", "res=470"});
        // A fatal failure in SetUp keeps the test body from running, so the tests can use sim_ and
        // panel_ without checking them again.
        ASSERT_TRUE(sim_->Ready());
        panel_ = std::make_unique<Panel>(std::vector<std::string>{"-r", sim_->SocketResource()});
        ASSERT_TRUE(panel_->Ready()) << panel_->child().out();
    }
    void TearDown() override {
        // The panel is the simulator's client, so it goes first and does not see its instrument
        // vanish while it shuts down.
        panel_.reset();
        sim_.reset();
    }

    std::unique_ptr<zxtest::SimulatorProcess> sim_;
    std::unique_ptr<Panel> panel_;
};

TEST_F(PanelOnSimulator, PageStateCarriesIdentityFunctionsAndSettings) {
    const json state = panel_->Get("/api/state");
    // Get() gives null when the request fails, and indexing a const null value throws; this check
    // turns that into a readable failure.
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["identity"]["model"], "ZX4127");
    EXPECT_EQ(state["identity"]["serial"], "SN000123");  // without the line feed the instrument sends
    EXPECT_EQ(state["identity"]["simulate"], false);
    // Fatal because index 4 is read next, and reading past the end of a const JSON array is
    // undefined.
    ASSERT_EQ(state["functions"].size(), 12u);
    EXPECT_EQ(state["functions"][4]["name"], "res");
    EXPECT_EQ(state["functions"][4]["unit"], "\xCE\xA9");
    EXPECT_EQ(state["settings"]["function"], "dcv");
    EXPECT_EQ(state["state"]["running"], false);
}

TEST_F(PanelOnSimulator, SettingsAreAppliedAndReadBack) {
    // The rows run in order on one panel and build on each other: range 1000 is applied while
    // "res" is selected. They also fix what the parser takes: "AUTO" in capitals, a hexadecimal
    // "0x2" for 2, and a function by its number, where 7 reads back as "freq".
    const struct {
        httplib::Params change;
        const char* field;
        json expected;
    } cases[] = {
        {{{"function", "res"}, {"range", "auto"}}, "function", "res"},
        {{{"range", "1000"}}, "range", 1000.0},
        {{{"range", "AUTO"}}, "range", "auto"},
        {{{"resolution", "0.001"}}, "resolution", 0.001},
        {{{"trigger_source", "software"}}, "trigger_source", "software"},
        {{{"trigger_delay", "0.25"}}, "trigger_delay", 0.25},
        {{{"trigger_count", "3"}}, "trigger_count", 3},
        {{{"sample_count", "0x2"}}, "sample_count", 2},
        {{{"function", "7"}}, "function", "freq"},
    };
    for (const auto& c : cases) {
        const auto [status, body] = panel_->Post("/api/settings", c.change);
        EXPECT_EQ(status, 200) << c.field << ": " << body.dump();
        EXPECT_EQ(body["settings"][c.field], c.expected) << c.field;
        // The same field is asked for again in a separate request, so an answer that merely echoed
        // the posted value would not pass.
        EXPECT_EQ(panel_->Get("/api/state")["settings"][c.field], c.expected) << c.field;
    }
    // The instrument holds them too: a software-triggered measurement of frequency completes.
    const auto [status, body] = panel_->Post("/api/single");
    ASSERT_EQ(status, 200) << body.dump();
    // The POST answers when the measurement has started, not when it is done, so the results can
    // be read only after this wait.
    ASSERT_TRUE(panel_->WaitStopped());
    const json state = panel_->Get("/api/state")["state"];
    EXPECT_EQ(state["message"], "");
    // The rows above left 3 triggers of 2 samples each, yet the count is 1: a Single adds one
    // entry to the statistics, whatever its trigger and sample counts are.
    EXPECT_EQ(state["stats"]["count"], 1);
}

TEST_F(PanelOnSimulator, RefusedSettingsShowWhyAndChangeNothing) {
    // Taken once before the loop: since no row may change anything, the same snapshot serves for
    // them all.
    const json before = panel_->Get("/api/state")["settings"];
    // Status 422 means that the value was well formed and was refused further down; 400 means that
    // the panel itself turned it away. So "10" as a function number gives 422 but "volts" 400.
    // 4294967297 is 2^32 + 1, which would become a valid 1 if it were cut to 32 bits, and the 65
    // digits are one more than the limit of 64.
    const struct {
        httplib::Params change;
        int status;
        const char* field;
        const char* text;
    } cases[] = {
        // The instrument refuses these (its error queue), the driver those with a status.
        {{{"range", "2000"}}, 422, "range", "-222 Data out of range"},
        {{{"trigger_delay", "5000"}}, 422, "trigger_delay", "-222 Data out of range"},
        {{{"trigger_count", "0"}}, 422, "trigger_count", "status 0xBFFA6001: "},
        {{{"sample_count", "-5"}}, 422, "sample_count", "status 0xBFFA6001: "},
        {{{"function", "10"}}, 422, "function", "status 0xBFFA6001: "},
        {{{"trigger_source", "4"}}, 422, "trigger_source", "status 0xBFFA6001: "},
        // The panel refuses these before the driver sees them.
        {{{"range", "ten"}}, 400, "range", "range must be"},
        {{{"range", "-1"}}, 400, "range", "range must be"},
        {{{"range", "nan"}}, 400, "range", "range must be"},
        {{{"resolution", "-0.1"}}, 400, "resolution", "resolution must be"},
        {{{"trigger_delay", "1e999"}}, 400, "trigger_delay", "trigger delay must be"},
        {{{"trigger_count", "1.5"}}, 400, "trigger_count", "whole number"},
        {{{"sample_count", "4294967297"}}, 400, "sample_count", "whole number"},
        // Counts above what the instrument takes would have a Single trigger for hours.
        {{{"trigger_count", "50001"}}, 400, "trigger_count", "at most 50000"},
        {{{"trigger_source", "software"}, {"trigger_count", "2147483647"}}, 400, "trigger_count", "at most 50000"},
        {{{"sample_count", "2147483647"}}, 400, "sample_count", "at most 50000"},
        {{{"function", "volts"}}, 400, "function", "function must be one of dcv, acv"},
        {{{"trigger_source", "bus"}}, 400, "trigger_source", "trigger source must be"},
        {{{"slope", "1"}}, 400, "slope", "unknown setting \"slope\""},
        {{{"range", std::string(65, '1')}}, 400, "range", "longer than 64"},
        {{}, 400, "", "no setting given"},
    };
    for (const auto& c : cases) {
        const auto [status, body] = panel_->Post("/api/settings", c.change);
        EXPECT_EQ(status, c.status) << body.dump();
        ASSERT_TRUE(body.contains("error")) << body.dump();
        EXPECT_EQ(body["error"]["field"], c.field);
        const std::string text = body["error"]["text"];
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        // The whole settings object is compared, not just the refused field, so a side effect on
        // another setting shows up as well.
        EXPECT_EQ(body["settings"], before) << "after " << body.dump();
    }
    // The body is written out as text so that the repeated name goes over exactly as it stands;
    // the panel has to refuse it rather than pick one of the two values.
    auto r = panel_->Client()->Post("/api/settings", "range=1&range=10", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find("given twice"), std::string::npos) << r->body;

    // The refusals are in the error log once, and the panel still measures.
    const json status = panel_->Post("/api/status").second;
    // Of the refusals above, two came from the instrument's error queue: range 2000 and trigger
    // delay 5000. Those two are the log; the driver's status codes and the panel's own 400 answers
    // do not enter it.
    ASSERT_EQ(status["log"].size(), 2u) << status.dump();
    EXPECT_EQ(status["status_byte"], 0);
    ASSERT_EQ(panel_->Post("/api/single").first, 200);
    ASSERT_TRUE(panel_->WaitStopped());
    EXPECT_EQ(panel_->Get("/api/state")["state"]["stats"]["count"], 1);
}

TEST_F(PanelOnSimulator, StopEndsASingleThatIsStillSendingTriggers) {
    // The most triggers the instrument takes: the Single would send them for seconds.
    ASSERT_EQ(panel_->Post("/api/settings", {{"trigger_source", "software"}, {"trigger_count", "50000"}}).first, 200);
    ASSERT_EQ(panel_->Post("/api/single").first, 200);
    // Stop is sent without waiting for the triggers to begin, so it may overtake the measuring
    // thread; that is why two messages are accepted below.
    ASSERT_EQ(panel_->Post("/api/stop").first, 200);
    ASSERT_TRUE(panel_->WaitStopped());
    json state = panel_->Get("/api/state")["state"];
    // A Single that was cut short adds nothing to the statistics, although some of its triggers
    // may have gone out.
    EXPECT_EQ(state["stats"]["count"], 0);
    // (Empty when the Stop came before the thread began to send.)
    EXPECT_TRUE(state["message"] == "stopped before the measurement was complete" || state["message"] == "")
        << state.dump();
    // The instrument's measurement was ended too: the next one completes.
    ASSERT_EQ(panel_->Post("/api/settings", {{"trigger_count", "2"}}).first, 200);
    // The trigger source is still "software" from the start of the test; just the count was cut to
    // 2, so this Single goes the same way and ends quickly.
    ASSERT_EQ(panel_->Post("/api/single").first, 200);
    ASSERT_TRUE(panel_->WaitStopped());
    state = panel_->Get("/api/state")["state"];
    EXPECT_EQ(state["message"], "") << state.dump();
    EXPECT_EQ(state["stats"]["count"], 1);
}

TEST_F(PanelOnSimulator, AStuckInstrumentLeavesThePanelInControlAndALostOneIsReconnected) {
    // One complete measurement first: it gives the count of 1 on which the later expectations of 2
    // and 3 are built.
    ASSERT_EQ(panel_->Post("/api/single").first, 200);
    ASSERT_TRUE(panel_->WaitStopped());
    // Frozen, the simulator answers nothing: the page learns how long the reading has waited.
    ASSERT_EQ(::kill(sim_->Pid(), SIGSTOP), 0);
    // The panel itself is not frozen, so it accepts the request at once and the wait happens in
    // the background.
    ASSERT_EQ(panel_->Post("/api/single").first, 200);
    // Waiting for a full second proves that the reading is really stuck before Stop is sent;
    // otherwise Stop might come ahead of the call to the instrument.
    ASSERT_TRUE(panel_->WaitState([](const json& s) { return s["waiting_s"].get<double>() >= 1; }));
    // Stop ends the run at once; the call still out keeps a new one from starting.
    const auto [stopStatus, stopBody] = panel_->Post("/api/stop");
    // Three flags describe this moment: the run is over for the page (running false), its call has
    // not returned yet (stopping true), and the value on show is not current (stale true).
    EXPECT_EQ(stopStatus, 200);
    EXPECT_EQ(stopBody["state"]["running"], false) << stopBody.dump();
    EXPECT_EQ(stopBody["state"]["stopping"], true) << stopBody.dump();
    EXPECT_EQ(stopBody["state"]["stale"], true) << stopBody.dump();
    const auto [runStatus, runBody] = panel_->Post("/api/run");
    EXPECT_EQ(runStatus, 409);
    EXPECT_NE(runBody["error"].get<std::string>().find("still stopping"), std::string::npos) << runBody.dump();
    // Requests that need the instrument answer that it is busy instead of waiting with it.
    const json status = panel_->Post("/api/status").second;
    // value() supplies an empty text when the key is missing, so a status byte that was read after
    // all fails the expectation instead of throwing.
    EXPECT_NE(status.value("status_byte_error", "").find("busy"), std::string::npos) << status.dump();
    ASSERT_EQ(::kill(sim_->Pid(), SIGCONT), 0);
    // The pending call can return now that the simulator answers again. Until stopping is false a
    // new Single would be refused, as the Run above was.
    ASSERT_TRUE(panel_->WaitState([](const json& s) { return !s["stopping"].get<bool>(); }));
    ASSERT_EQ(panel_->Post("/api/single").first, 200);
    ASSERT_TRUE(panel_->WaitStopped());
    json state = panel_->Get("/api/state")["state"];
    // The first Single and this one make 2; the one that was stopped in between does not count.
    EXPECT_EQ(state["stats"]["count"], 2) << state.dump();  // the answer that came after Stop is dropped
    EXPECT_EQ(state["stale"], false);

    // The instrument goes away: the reading fails, the panel waits for it to come back.
    const std::string port = std::to_string(sim_->Port());
    sim_.reset();
    ASSERT_EQ(panel_->Post("/api/single").first, 200);
    ASSERT_TRUE(panel_->WaitStopped());
    state = panel_->Get("/api/state")["state"];
    EXPECT_EQ(state["connected"], false) << state.dump();
    EXPECT_EQ(state["stale"], true);
    EXPECT_NE(state["message"].get<std::string>().find("reconnects"), std::string::npos) << state.dump();
    // Without a connection a start is refused with 409, the same status as for a start during a
    // run.
    EXPECT_EQ(panel_->Post("/api/run").first, 409);
    // The new simulator has to take the port of the old one, because the panel reconnects to the
    // resource string it was started with, and that names the port.
    sim_ = std::make_unique<zxtest::SimulatorProcess>(std::vector<std::string>{"--port", port, "--input", "res=470"});
    ASSERT_TRUE(sim_->Ready());
    ASSERT_TRUE(panel_->WaitState([](const json& s) { return s["connected"].get<bool>(); }));
    // The reconnection leaves this message in the state; the next successful Single clears it, as
    // checked below.
    EXPECT_EQ(panel_->Get("/api/state")["state"]["message"], "reconnected to the instrument");
    ASSERT_EQ(panel_->Post("/api/single").first, 200);
    ASSERT_TRUE(panel_->WaitStopped());
    state = panel_->Get("/api/state")["state"];
    EXPECT_EQ(state["message"], "") << state.dump();
    EXPECT_EQ(state["stats"]["count"], 3);  // the record was kept
}

TEST(PanelCommand, AnIoTimeoutBoundsTheWaitForASilentInstrument) {
    zxtest::SimulatorProcess sim({"--port", "0"});
    ASSERT_TRUE(sim.Ready());
    // Given in the caller's DriverSetup, and as --timeout for a session of the store.
    zxtest::TempDir dir;
    // The store holds one asset, the simulator's socket, and two sessions: "Bench" on that asset,
    // and "Simulated", which has no asset and picks its model in its DriverSetup.
    const std::string store =
        dir.Write("store.json", R"({"softwareModules": [{"name": "ZX4127"}], "hardwareAssets": [{"name": "A", )"
                                R"("ioResourceDescriptor": ")" +
                                    sim.SocketResource() +
                                    R"("}], "driverSessions": [{"name": "Bench", "softwareModule": "ZX4127", )"
                                    R"("hardwareAsset": "A"}, {"name": "Simulated", "softwareModule": "ZX4127", )"
                                    R"("simulate": true, "driverSetup": "Model:ZX4127E"}]})");
    ::setenv("IVI_CONFIG_STORE", store.c_str(), 1);
    // The same time-out reaches the driver in two ways: inside an option string with the resource
    // given directly, and as a command-line option beside a session named in the store.
    const struct {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"DriverSetup", {"-r", sim.SocketResource(), "-o", "DriverSetup=IoTimeout=1500"}},
        {"--timeout and the store", {"-r", "Bench", "--timeout", "1500"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty second argument matters: by default Panel removes IVI_CONFIG_STORE from the
        // child's environment, and the name "Bench" could not be looked up.
        Panel panel(c.args, {});
        ASSERT_TRUE(panel.Ready()) << panel.child().out();
        // The simulator is frozen only after the panel is ready, since opening the session needs
        // its answers.
        ASSERT_EQ(::kill(sim.Pid(), SIGSTOP), 0);
        // The measurement's configuration waits for *OPC? no longer than the I/O time-out.
        ASSERT_EQ(panel.Post("/api/single").first, 200);
        // The result is kept and asserted further down, so that the simulator is woken even when
        // the wait failed; a fatal assertion here would leave it frozen.
        const bool ended = panel.WaitStopped();
        // Read before the instrument wakes: a reconnection then says "reconnected" instead.
        const json state = ended ? panel.Get("/api/state")["state"] : json::object();
        ::kill(sim.Pid(), SIGCONT);
        ASSERT_TRUE(ended);
        // The message has to carry both the wait in plain words and the name of the VISA status.
        EXPECT_NE(state["message"].get<std::string>().find("no answer from the instrument after"), std::string::npos)
            << state.dump();
        EXPECT_NE(state["message"].get<std::string>().find("VI_ERROR_TMO"), std::string::npos) << state.dump();
        // The time-out cost the connection, so the next Single has to wait until the panel has it
        // back.
        ASSERT_TRUE(panel.WaitState([](const json& s) { return s["connected"].get<bool>(); }));
        ASSERT_EQ(panel.Post("/api/single").first, 200);
        ASSERT_TRUE(panel.WaitStopped());
        // The Single that timed out left no entry, so the one after the reconnection is the first.
        EXPECT_EQ(panel.Get("/api/state")["state"]["stats"]["count"], 1);
    }
    // The store's own DriverSetup stays beside the panel's IoTimeout: a simulated E model.
    EXPECT_EQ(Panel({"-r", "Simulated"}, {}).Get("/api/state")["identity"]["model"], "ZX4127E");
    ::unsetenv("IVI_CONFIG_STORE");
}

// A panel on the simulated driver for the checks that need no instrument.
class PanelSimulated : public testing::Test {
protected:
    void SetUp() override {
        // No simulator process is needed here. The stream test wants 500 readings within 10 s, so
        // the rate allowed must be well above 50 a second.
        panel_ = std::make_unique<Panel>(std::vector<std::string>{"--simulate", "--max-rate", "2000"});
        ASSERT_TRUE(panel_->Ready()) << panel_->child().out();
    }
    std::unique_ptr<Panel> panel_;
};

TEST_F(PanelSimulated, EveryRequestNeedsTheToken) {
    std::string wrong = panel_->token();
    // Just the last digit is changed, so the wrong token has the right length and alphabet and
    // differs as late as possible; a comparison that stopped early would let it pass.
    wrong[31] = wrong[31] == '0' ? '1' : '0';
    const std::string& token = panel_->token();
    // The rows fix the rule for several tokens: one right token is not enough when another that
    // came along is wrong, be it twice in the query or once in the query and once in the header.
    // Tokens of 31 and 33 digits stand for a prefix and an overlong value.
    const struct {
        std::string path;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"/", {}, 403},
        {"/panel.js", {}, 403},
        {"/chart.js", {}, 403},
        {"/api/state", {}, 403},
        {"/api/state?token=" + wrong, {}, 403},
        {"/api/state?token=" + token.substr(0, 31), {}, 403},
        {"/api/state?token=" + token + "0", {}, 403},
        {"/api/state?token=" + wrong + "&token=" + token, {}, 403},
        {"/api/state", {{"X-Panel-Token", wrong}}, 403},
        {"/api/state", {{"X-Panel-Token", ""}}, 403},
        {"/api/state?token=" + wrong, {{"X-Panel-Token", token}}, 403},
        {"/api/state?token=" + token, {{"X-Panel-Token", wrong}}, 403},
        {"/api/state?token=" + token, {{"X-Panel-Token", token}}, 200},
        {"/api/readings.csv", {}, 403},
        {"/api/state?token=" + token, {}, 200},
        {"/api/state", {{"X-Panel-Token", token}}, 200},
        {"/?token=" + token, {}, 200},
        {"/panel.css?token=" + token, {}, 200},
    };
    // This client has no default token, so what a row lists is exactly what the panel gets.
    auto client = panel_->Client(false);
    for (const auto& c : cases) {
        auto r = client->Get(c.path.c_str(), c.headers);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, c.status) << c.path;
        if (c.status == 403) {
            EXPECT_NE(r->body.find("token"), std::string::npos) << r->body;
        }
    }
    // Nothing changes without the token either.
    auto r = client->Post("/api/run", "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    // Asked with the right token, the state shows that the refused POST had no effect, not merely
    // that it was answered with 403.
    EXPECT_EQ(panel_->Get("/api/state")["state"]["running"], false);
}

TEST_F(PanelSimulated, PageCarriesTheTokenInItsLinksAndOnlyItsOwnFilesExist) {
    auto client = panel_->Client();
    auto page = client->Get(("/?token=" + panel_->token()).c_str());
    ASSERT_TRUE(page);
    // The page's own files need the token as well, so the links in the page have to carry it or
    // the browser would get 403 for the script.
    EXPECT_NE(page->body.find("panel.js?token=" + panel_->token()), std::string::npos);
    // The placeholder must be gone from the whole page; one left over would be a link that is
    // refused.
    EXPECT_EQ(page->body.find("{{TOKEN}}"), std::string::npos);
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
    // The client sends the right token, so a 404 here speaks about the path itself and is not
    // hidden behind a 403. "%2e%2e" is ".." in percent-encoding, which tests the path after
    // decoding.
    for (const char* path : {"/index.html", "/../etc/passwd", "/panel.js/../../etc/passwd", "/usr/share/javascript",
                             "/api/nothing", "/%2e%2e/etc/passwd"}) {
        auto r = client->Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
    }
}

TEST_F(PanelSimulated, ForeignOriginAndUnexpectedHostAreRefused) {
    // The port belongs to an origin and to the Host header, so the accepted values can be built
    // only once the panel has chosen it.
    const std::string port = std::to_string(panel_->port());
    // The second row begins with the right origin and goes on, so comparing just the start would
    // accept it; the third differs in the scheme alone. A Host without the port is refused, while
    // the case of "localhost" does not matter.
    const struct {
        httplib::Headers headers;
        int status;
    } cases[] = {
        {{{"Origin", "http://evil.example"}}, 403},
        {{{"Origin", "http://127.0.0.1:" + port + ".evil.example"}}, 403},
        {{{"Origin", "https://127.0.0.1:" + port}}, 403},
        {{{"Origin", "null"}}, 403},
        {{{"Origin", "http://127.0.0.1:1"}}, 403},
        {{{"Sec-Fetch-Site", "cross-site"}}, 403},
        {{{"Host", "evil.example:" + port}}, 403},
        {{{"Host", "127.0.0.1"}}, 403},
        {{{"Host", "127.0.0.2:" + port}}, 403},
        {{{"Origin", "http://127.0.0.1:" + port}}, 200},
        {{{"Origin", "http://localhost:" + port}, {"Host", "localhost:" + port}}, 200},
        {{{"Host", "LOCALHOST:" + port}}, 200},
    };
    for (const auto& c : cases) {
        // Client() sends the right token, so a 403 can come only from the Origin, Sec-Fetch-Site
        // or Host check. A Host given in the row replaces the one the library would add.
        auto r = panel_->Client()->Get("/api/state", c.headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.headers.begin()->first << ": " << c.headers.begin()->second;
    }
    // A cross-site page cannot start a run.
    auto r = panel_->Client()->Post("/api/run", {{"Origin", "http://evil.example"}}, "", "text/plain");
    // A browser sends text/plain to another site without asking that site first, so the refusal
    // has to come from the panel's own check of the origin.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(panel_->Get("/api/state")["state"]["running"], false);
}

// The events of the stream, read until `enough` says so or 10 s pass.
std::vector<json> ReadStream(const Panel& panel, const std::function<bool(const std::vector<json>&)>& enough) {
    std::vector<json> events;
    // Holds what has arrived of an event that is not complete yet; it has to outlive the single
    // call of the receiver.
    std::string pending;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto client = panel.Client();
    client->Get(("/api/stream?token=" + panel.token()).c_str(), [&](const char* data, std::size_t size) {
        pending.append(data, size);
        // A chunk may hold several events or end in the middle of one. From "data: 1\n\nda" the
        // loop takes "data: 1", erases it with its two line feeds, and leaves "da" for the next
        // chunk to complete.
        for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
            const std::string event = pending.substr(0, end);
            pending.erase(0, end + 2);
            // rfind at position 0 is a test for the prefix. Blocks that do not begin with "data: "
            // are passed over, and substr(6) drops those six characters before the JSON.
            if (event.rfind("data: ", 0) == 0) events.push_back(json::parse(event.substr(6)));
        }
        // Returning false makes the client drop the connection. This is evaluated when data
        // arrives; on a silent stream the client's own read time-out of 10 s ends the call.
        return !enough(events) && std::chrono::steady_clock::now() < deadline;
    });
    return events;
}

std::size_t CountReadings(const std::vector<json>& events) {
    std::size_t n = 0;
    // An event can carry several readings or none, so the number of events says nothing about the
    // number of readings.
    for (const json& e : events) n += e["readings"].size();
    return n;
}

TEST_F(PanelSimulated, StreamCarriesEveryReadingInOrderAndStopStopsIt) {
    ASSERT_EQ(panel_->Post("/api/run").first, 200);
    EXPECT_EQ(panel_->Post("/api/run").first, 409);  // one run at a time
    EXPECT_EQ(panel_->Post("/api/single").first, 409);
    // The reader leaves after enough readings while the run goes on, so these events are the
    // beginning of a run that is still under way.
    const std::vector<json> events =
        ReadStream(*panel_, [](const std::vector<json>& e) { return CountReadings(e) >= 500; });
    // At least 500, not exactly: the reader stops between events, and the last one may bring more
    // than were missing.
    ASSERT_GE(CountReadings(events), 500u);
    // Readings of one record, numbered without gaps, values as the simulated driver steps them.
    std::uint64_t last = 0;
    std::set<double> values;
    for (const json& e : events) {
        EXPECT_EQ(e["record"], 1);
        for (const json& r : e["readings"]) {
            // Numbers begin above 0, so 0 means that no reading was seen yet. The first one just
            // sets the start, and from there each must be one higher, across the borders of events
            // too.
            if (last != 0) {
                EXPECT_EQ(r[0].get<std::uint64_t>(), last + 1);
            }
            last = r[0];
            values.insert(r[2].get<double>());
            // Accepts 7.6199 to 7.6211. The set then has to hold exactly ten different values, so
            // the simulated driver must repeat its steps instead of drifting.
            EXPECT_NEAR(r[2].get<double>(), 7.6205, 0.0006);
        }
    }
    EXPECT_EQ(values.size(), 10u);
    // The last event still says running, which shows that the reader ended the stream and not the
    // run.
    EXPECT_TRUE(events.back()["running"].get<bool>());

    ASSERT_EQ(panel_->Post("/api/stop").first, 200);
    ASSERT_TRUE(panel_->WaitStopped());
    const json stopped = panel_->Get("/api/state")["state"];
    // Time for a late reading to come in; the count must be the same afterwards, or Stop would
    // have left something measuring.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(panel_->Get("/api/state")["state"]["stats"]["count"], stopped["stats"]["count"]);
    // A stream opened after the run still gets an event, so a page that connects late learns the
    // state at once.
    const std::vector<json> after = ReadStream(*panel_, [](const std::vector<json>& e) { return !e.empty(); });
    ASSERT_FALSE(after.empty());
    EXPECT_FALSE(after[0]["running"].get<bool>());

    // The CSV holds each reading of the run, in the columns of `read --csv`.
    auto csv = panel_->Client()->Get("/api/readings.csv");
    ASSERT_TRUE(csv);
    EXPECT_EQ(csv->get_header_value("Content-Type"), "text/csv");
    std::istringstream lines(csv->body);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "timestamp,elapsed_s,reading");
    std::size_t rows = 0;
    // A time in UTC to the millisecond, the elapsed seconds with three decimals, and the reading;
    // the pattern must match the whole line, so an extra column fails.
    const std::regex row(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z,\d+\.\d{3},7\.62\d*)");
    while (std::getline(lines, line)) {
        EXPECT_TRUE(std::regex_match(line, row)) << line;
        ++rows;
    }
    // Compared with the count taken after Stop, not with the events above: the reader left before
    // the run ended, so the CSV holds more than it saw.
    EXPECT_EQ(rows, stopped["stats"]["count"].get<std::size_t>());

    // Run starts a new record; Single adds to it.
    ASSERT_EQ(panel_->Post("/api/single").first, 200);
    ASSERT_TRUE(panel_->WaitStopped());
    // The Single after the run went into the same record: its entry comes on top of the rows of
    // the CSV.
    EXPECT_EQ(panel_->Get("/api/state")["state"]["stats"]["count"], rows + 1);
    ASSERT_EQ(panel_->Post("/api/run").first, 200);
    ASSERT_EQ(panel_->Post("/api/stop").first, 200);
    ASSERT_TRUE(panel_->WaitStopped());
    // The first Run made record 1, the Single stayed in it, and the second Run opened record 2,
    // even though it was stopped right away.
    EXPECT_EQ(panel_->Get("/api/state")["state"]["record"], 2);
}

TEST_F(PanelSimulated, OverlappingStartsRunOneAndRefuseTheOthers) {
    // Two clients start at the same moment, again and again: each gets 200 or 409, never a
    // failed request, and the panel lives on.
    auto first = panel_->Client();
    auto second = panel_->Client();
    int started = 0;
    // HasFailure ends the loop at the first failed pair, so one fault is not reported up to 1000
    // times.
    for (int pair = 0; pair < 1000 && !HasFailure(); ++pair) {
        // Pairs 3, 7, 11 and so on start a Run, which makes 250 of the 1000; the rest start
        // Singles.
        const char* path = pair % 4 == 3 ? "/api/run" : "/api/single";
        int other = 0;
        // Each thread has its own client, and `other` is written before join() and read after it,
        // so no lock is needed.
        std::thread racer([&] {
            auto r = second->Post(path);
            other = r ? r->status : 0;
        });
        auto r = first->Post(path);
        racer.join();
        const int mine = r ? r->status : 0;
        // A request without an answer shows here as 0 and fails. The racer has been joined by now,
        // so a fatal assertion can leave the test without a running thread.
        for (int status : {mine, other}) {
            ASSERT_TRUE(status == 200 || status == 409) << "pair " << pair << ": " << status;
        }
        if (std::string(path) == "/api/run") {  // a Single may end before the other comes
            // A Run lasts until Stop, so of two at the same moment at most one can have been
            // accepted; for Singles 200 twice is fine when they follow each other.
            ASSERT_FALSE(mine == 200 && other == 200) << "pair " << pair << ": two runs";
        }
        started += (mine == 200) + (other == 200);
        if (std::string(path) == "/api/run") {
            // Ends the Run before the next pair, which would otherwise get 409 twice from then on.
            ASSERT_EQ(first->Post("/api/stop")->status, 200);
        }
    }
    // Two times 409 is allowed in a pair, for instance while the last run is still stopping; this
    // keeps a panel that refused everything from passing.
    EXPECT_GT(started, 0);
    ASSERT_TRUE(panel_->WaitStopped());
    ::kill(panel_->child().pid(), SIGINT);
    const zxtest::ProcessResult done = panel_->child().Finish(10s);
    // Ctrl-C is the normal way to end the panel, so after all the races it must still give exit
    // code 0.
    EXPECT_EQ(done.exitCode, 0) << done.err;
}

// The resident memory of a process in KiB, from /proc (0 when unreadable).
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // "VmRSS:" has six characters; std::stol skips the blanks after it and stops at the unit,
        // so "VmRSS:   5120 kB" gives 5120.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// A TCP connection to 127.0.0.1:port from the loopback address `from`; -1 on failure.
zxtest::Fd ConnectFrom(const std::string& from, int port) {
    zxtest::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zeroed, so the local port is 0 and the system picks a free one; just the source address is
    // fixed.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    // bind comes before connect because connect would otherwise choose the source address itself,
    // and the panel shares out its connections by that address.
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        return zxtest::Fd();
    }
    return fd;
}

TEST_F(PanelSimulated, OversizedRequestHeadsAreRefusedBeforeTheyAreBuffered) {
    const long before = ResidentKiB(panel_->child().pid());
    // 0 would mean that the memory could not be read, and the comparison at the end would then say
    // nothing.
    ASSERT_GT(before, 0);
    const std::string start = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(panel_->port()) + "\r\n";
    // The three floods grow a head in different ways: in bytes through long fields, in one line
    // that does not end, and in the number of fields while each stays tiny.
    const struct {
        const char* name;
        std::string chunk;  // sent again and again after the start
    } cases[] = {
        {"fields of 1 KiB", "X-Filler: " + std::string(1014, 'a') + "\r\n"},
        {"a line with no end", std::string(1024, 'b')},
        {"many small fields", std::string("A: b\r\n")},
    };
    constexpr std::size_t kFlood = 64u << 20;  // would take the panel past 130 MB when buffered
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zxtest::Fd fd = ConnectFrom("127.0.0.1", panel_->port());
        ASSERT_GE(fd.Get(), 0);
        // The block is filled up to at least 64 KiB so that the flood takes few calls of send; the
        // first block also carries the request line and the Host.
        std::string block = start;
        while (block.size() < 64 * 1024) block += c.chunk;
        std::size_t sent = 0;
        std::string answer;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (sent < kFlood && std::chrono::steady_clock::now() < deadline) {
            // Waits for both directions: the panel may answer in the middle of the flood, and a
            // sender that looked at writing alone would miss it.
            pollfd p{fd.Get(), POLLIN | POLLOUT, 0};
            ASSERT_GE(::poll(&p, 1, 1000), 0);
            // Something to read, or a closed connection, means that the panel has decided; the
            // rest of the flood is not sent.
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) break;
            if (!(p.revents & POLLOUT)) continue;
            // MSG_NOSIGNAL turns writing to a closed connection into an error instead of a signal
            // that would end the test program; MSG_DONTWAIT takes what fits, so n may be less than
            // the block.
            const ssize_t n = ::send(fd.Get(), block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EAGAIN) continue;
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
            // The two are equal after the first successful send alone, since `sent` is larger than
            // n from then on. The request line must not come twice, so later blocks are filler
            // only.
            if (sent == static_cast<std::size_t>(n)) block = block.substr(start.size());  // the start once
        }
        answer = zxtest::ReceiveUntil(fd.Get(), "}", 2000);
        // Reaching kFlood would mean that the panel read on to the end instead of refusing; status
        // 431 says that the header fields are too large.
        EXPECT_LT(sent, kFlood);
        EXPECT_EQ(answer.rfind("HTTP/1.1 431 ", 0), 0u) << answer.substr(0, 200);
    }
    // Both figures are in KiB, so the bound of 64 * 1024 allows 64 MiB of growth over three floods
    // of up to 64 MiB each.
    const long after = ResidentKiB(panel_->child().pid());
    // Generous (the sanitizers add their own); buffering the floods would cost over a gigabyte.
    EXPECT_LT(after - before, 64 * 1024) << before << " KiB before, " << after << " KiB after";
    // An honest client is served as before.
    EXPECT_TRUE(panel_->Get("/api/state").contains("state"));
}

TEST_F(PanelSimulated, SlowStrangersDoNotStarveTheTokenHolder) {
    // 16 connections from another address that send a head one byte at a time and never finish.
    std::vector<zxtest::Fd> slow;
    for (int i = 0; i < 16; ++i) {
        slow.push_back(ConnectFrom("127.0.0.3", panel_->port()));
        ASSERT_GE(slow.back().Get(), 0);
    }
    // Written by the test and read by the dripping thread, hence atomic.
    std::atomic<bool> done{false};
    std::thread drip([&] {
        // The head lacks the blank line that would end it. Its 233 bytes at 50 ms each last more
        // than 11 s, longer than the 8 s the honest client waits, so the slow connections are
        // still busy during its request.
        const std::string head = "GET /api/state HTTP/1.1\r\nX-Slow: " + std::string(200, 's');
        for (std::size_t at = 0; at < head.size() && !done; ++at) {
            // The result is ignored on purpose: connections the panel has turned away fail here
            // while the others go on.
            for (const zxtest::Fd& fd : slow) ::send(fd.Get(), &head[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(50ms);
        }
    });
    std::this_thread::sleep_for(200ms);  // let them take their threads first
    auto client = panel_->Client();
    client->set_read_timeout(8);
    auto r = client->Get("/api/state");
    // The thread is stopped and joined before the assertions, because leaving the test with a
    // joinable thread would end the program.
    done = true;
    drip.join();
    ASSERT_TRUE(r) << "no answer while the slow connections were open";
    EXPECT_EQ(r->status, 200);
    // Those beyond the address's share were turned away at once.
    int refused = 0;
    for (const zxtest::Fd& fd : slow) {
        if (zxtest::ReceiveUntil(fd.Get(), "}", 100).find(" 503 ") != std::string::npos) ++refused;
    }
    // Of 16 connections 8 were answered with 503, so one address may hold 8 at a time.
    EXPECT_EQ(refused, 8);
}

TEST_F(PanelSimulated, CtrlCEndsThePanelAndClosesItsStreams) {
    ASSERT_EQ(panel_->Post("/api/run").first, 200);
    // The condition is never met, so this reader stays until the panel closes the connection or
    // its own deadline passes.
    std::thread stream([&] { ReadStream(*panel_, [](const std::vector<json>&) { return false; }); });
    // Gives the stream time to open; otherwise the signal might find no open stream to close.
    std::this_thread::sleep_for(200ms);
    ::kill(panel_->child().pid(), SIGINT);
    // Finish is called before the join, so the panel has to end while a reader is still connected
    // to it.
    const zxtest::ProcessResult r = panel_->child().Finish(10s);
    stream.join();  // ends with the connection, well before its own 10 s
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(PanelSimulated, ListensOnLoopbackOnly) {
    // Bound to 127.0.0.1 itself, not to every address: another loopback address finds nothing.
    httplib::Client other("127.0.0.2", panel_->port());
    other.set_connection_timeout(2);
    auto r = other.Get(("/api/state?token=" + panel_->token()).c_str());
    EXPECT_TRUE(!r || r->status != 200);  // (someone else's server there would not know the token)
}

TEST(PanelCommand, ListenServesTheAddressGivenAndChecksHostAgainstIt) {
    // A random address of 127.0.0.0/8, so that parallel runs do not meet.
    std::srand(static_cast<unsigned>(::getpid()));
    const std::string address = "127.0.0." + std::to_string(2 + std::rand() % 250);
    zxtest::ChildProcess panel({ZX_CLI_PATH, "panel", "--simulate", "--port", "0", "--listen", address},
                               {"IVI_CONFIG_STORE"});
    ASSERT_TRUE(panel.WaitForOutput("\n", 10s));
    std::smatch m;
    const std::string out = panel.out();
    // The dots of the address are escaped, as a bare dot in the pattern would match any character.
    ASSERT_TRUE(std::regex_search(out, m,
                                  std::regex("http://" + std::regex_replace(address, std::regex("\\."), "\\.") +
                                             R"(:(\d+)/\?token=([0-9a-f]{32})\n)")))
        << out;
    const int port = std::stoi(m[1]);
    httplib::Client client(address, port);
    client.set_default_headers({{"X-Panel-Token", m[2]}});
    auto r = client.Get("/api/state");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    r = client.Get("/api/state", {{"Host", "localhost:" + std::to_string(port)}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);  // the address is loopback, so its usual name is fine
    r = client.Get("/api/state", {{"Host", "127.0.0.1:" + std::to_string(port)}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    ::kill(panel.pid(), SIGINT);
    EXPECT_EQ(panel.Finish(10s).exitCode, 0);
}

// True when this user may make a network namespace of its own (unshare -rn).
bool CanMakeNetworkNamespace() { return zxtest::Run({"/usr/bin/unshare", "-rn", "/bin/true"}).exitCode == 0; }

TEST(PanelCommand, RefusesWhatItCannotServeSafely) {
    const struct {
        std::vector<std::string> args;
        const char* message;
        bool inNamespace;  // a panel that wrongly started would serve every address: not the machine's
    } cases[] = {
        {{"--listen", "0.0.0.0"}, "not a wildcard", false},
        {{"--listen", "::"}, "not a wildcard", false},
        {{"--listen", "::ffff:0.0.0.0"}, "not a wildcard", true},
        {{"--listen", "localhost"}, "IPv4 or IPv6 address", false},
        {{"--max-rate", "0"}, "max-rate", false},
        {{"--port", "70000"}, "port", false},
    };
    // Asked once before the loop, since the answer costs a child process.
    const bool namespaces = CanMakeNetworkNamespace();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = {ZX_CLI_PATH, "panel", "--simulate"};
        if (c.inNamespace) {
            // Where namespaces are not allowed the row is left out with a note, and the remaining
            // rows still run.
            if (!namespaces) {
                std::printf("skipped %s: no network namespace of our own here\n", c.args.back().c_str());
                continue;
            }
            // In front of the command, so that unshare starts the panel inside a network namespace
            // of its own.
            args.insert(args.begin(), {"/usr/bin/unshare", "-rn"});
        }
        args.insert(args.end(), c.args.begin(), c.args.end());
        const zxtest::ProcessResult r = zxtest::Run(args, {"IVI_CONFIG_STORE"});
        EXPECT_EQ(r.exitCode, 2) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The URL goes to standard output, so empty output shows that no panel announced itself
        // before the refusal.
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST(PanelCommand, AnIpv4MappedLoopbackAddressIsLoopback) {
    zxtest::ChildProcess panel({ZX_CLI_PATH, "panel", "--simulate", "--port", "0", "--listen", "::ffff:127.0.0.1"},
                               {"IVI_CONFIG_STORE"});
    ASSERT_TRUE(panel.WaitForOutput("\n", 10s));
    std::smatch m;
    const std::string out = panel.out();
    // An IPv6 address stands in brackets in a URL, which keeps its colons apart from the one
    // before the port.
    ASSERT_TRUE(
        std::regex_search(out, m, std::regex(R"(http://\[::ffff:127\.0\.0\.1\]:(\d+)/\?token=([0-9a-f]{32})\n)")))
        << out;
    const std::string port = m[1];
    httplib::Client client("127.0.0.1", std::stoi(port));  // the IPv4 address it maps
    client.set_connection_timeout(5);
    client.set_default_headers({{"X-Panel-Token", m[2]}});
    for (const std::string& host :
         {"localhost:" + port, "[::ffff:127.0.0.1]:" + port, "[::ffff:7f00:1]:" + port, "127.0.0.1:" + port}) {
        auto r = client.Get("/api/state", {{"Host", host}});
        ASSERT_TRUE(r) << host;
        EXPECT_EQ(r->status, 200) << host;
    }
    auto r = client.Get("/api/state", {{"Host", "127.0.0.2:" + port}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    ::kill(panel.pid(), SIGINT);
    EXPECT_EQ(panel.Finish(10s).exitCode, 0);
}

TEST(PanelCommand, WithoutTheChartLibraryThePageStillWorks) {
    Panel panel({"--simulate", "--chart-js", "/nonexistent/chart.min.js"});
    ASSERT_TRUE(panel.Ready());
    // Tells the page that there is no chart library to load, so it can do without the charts.
    EXPECT_EQ(panel.Get("/api/state")["charts"], false);
    auto r = panel.Client()->Get("/chart.js");
    ASSERT_TRUE(r);
    // The token was sent, so the 404 means that the file is not there, and not that the request
    // was refused.
    EXPECT_EQ(r->status, 404);
    ::kill(panel.child().pid(), SIGINT);
    // The message is looked for after the process has ended, when its error output is complete.
    const zxtest::ProcessResult done = panel.child().Finish(10s);
    EXPECT_NE(done.err.find("no chart library at /nonexistent/chart.min.js"), std::string::npos) << done.err;
}

}  // namespace
