// zx4127 list: the resources VISA finds, one a line, through the VISA library's own C API
// (the driver's API opens resources but does not search for them).
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_line.hpp"
#include "vi_visa.h"

namespace zxcli {
namespace {

// The tool's failure line: what failed, the status in hex, then its text.
void Report(ViObject object, const char* what, ViStatus st) {
    char text[VI_FIND_BUFLEN] = {};
    viStatusDesc(object, st, text);
    std::fprintf(stderr, "zx4127: %s: status 0x%08X: %s\n", what, static_cast<unsigned>(st), text);
}

// What `list --idn` learns of one resource.
struct Found {
    std::string name;
    std::string alias;
    std::string identity;  // the *IDN? answer, or why there is none
    bool done = false;
};

// One name of the find, with the identity its mDNS announcement gave ("" without one).
struct Listed {
    std::string name;
    std::string announced;
};

// "Manufacturer Model" as the find list reports them for the name it handed out last.
std::string AnnouncedIdentity(ViFindList list) {
    char manufacturer[VI_FIND_BUFLEN] = {}, model[VI_FIND_BUFLEN] = {};
    if (viGetAttribute(list, VI_ATTR_MANF_NAME, manufacturer) < 0) manufacturer[0] = '\0';
    if (viGetAttribute(list, VI_ATTR_MODEL_NAME, model) < 0) model[0] = '\0';
    const std::string first = manufacturer, second = model;
    return first.empty() || second.empty() ? first + second : first + " " + second;
}

constexpr int kDefaultIdentityTimeoutMs = 2000;
constexpr std::size_t kMaxResources = 256;  // a runaway resource list must not start a thread each

std::string StatusName(ViStatus st) {
    char text[VI_FIND_BUFLEN] = {};
    viStatusDesc(VI_NULL, st, text);
    const std::string desc = text;
    return desc.substr(0, desc.find(':'));
}

// One "*IDN?" exchange on a session of its own: the answer without its line end.
std::string AskIdentity(ViSession rm, const std::string& name, int timeoutMs) {
    ViSession vi = VI_NULL;
    ViStatus st = viOpen(rm, name.c_str(), VI_NULL, static_cast<ViUInt32>(timeoutMs), &vi);
    if (st < 0) return "no identity: " + StatusName(st);
    viSetAttribute(vi, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(timeoutMs));
    viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE);
    static const char query[] = "*IDN?\n";
    ViUInt32 count = 0;
    st = viWrite(vi, reinterpret_cast<ViConstBuf>(query), sizeof query - 1, &count);
    char reply[512] = {};
    if (st >= 0) st = viRead(vi, reinterpret_cast<ViBuf>(reply), sizeof reply - 1, &count);
    viClose(vi);
    if (st < 0) return "no identity: " + StatusName(st);
    std::string answer(reply, count);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    return answer;
}

// Prints "<resource>\t<alias or ->\t<identity>" for each, asking every instrument at once;
// the whole takes about one time-out, however many answer late or not at all. Where an
// instrument gives no identity, what its announcement said follows the reason.
int PrintIdentities(ViSession rm, const std::vector<Listed>& listed, int timeoutMs) {
    const int limit = timeoutMs > 0 ? timeoutMs : kDefaultIdentityTimeoutMs;
    std::vector<std::string> names;
    for (const Listed& l : listed) names.push_back(l.name);
    auto found = std::make_shared<std::vector<Found>>(names.size());
    auto lock = std::make_shared<std::mutex>();
    auto changed = std::make_shared<std::condition_variable>();
    for (std::size_t i = 0; i < names.size(); ++i) {
        (*found)[i].name = names[i];
        ViUInt16 type = 0, number = 0;
        char cls[VI_FIND_BUFLEN] = {}, expanded[VI_FIND_BUFLEN] = {}, alias[VI_FIND_BUFLEN] = {};
        if (viParseRsrcEx(rm, names[i].c_str(), &type, &number, cls, expanded, alias) >= 0) (*found)[i].alias = alias;
    }
    std::vector<std::thread> askers;
    for (std::size_t i = 0; i < names.size(); ++i) {
        askers.emplace_back([=] {
            std::string identity = AskIdentity(rm, names[i], limit);
            std::lock_guard<std::mutex> hold(*lock);
            (*found)[i].identity = identity;
            (*found)[i].done = true;
            changed->notify_all();
        });
    }
    // The open and the exchange each have the time-out; a connection that hangs past both
    // (an unreachable host) is given up on, not waited for.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * limit + 500);
    bool all = false;
    {
        std::unique_lock<std::mutex> hold(*lock);
        all = changed->wait_until(hold, deadline, [&] {
            for (const Found& f : *found)
                if (!f.done) return false;
            return true;
        });
        for (std::size_t i = 0; i < found->size(); ++i) {
            const Found& f = (*found)[i];
            std::string identity = f.done ? f.identity : "no identity within " + std::to_string(limit) + " ms";
            if (identity.rfind("no identity", 0) == 0 && !listed[i].announced.empty())
                identity += "; announced as " + listed[i].announced;
            std::printf("%s\t%s\t%s\n", f.name.c_str(), f.alias.empty() ? "-" : f.alias.c_str(), identity.c_str());
        }
    }
    if (!all) {
        // A thread still inside VISA: leave without tearing the library down under it.
        std::fflush(stdout);
        ::_exit(std::ferror(stdout) ? kExitFailure : kExitOk);
    }
    for (std::thread& asker : askers) asker.join();
    return kExitOk;
}

// The resources viFindRsrc finds for pattern, one a line; with identities, each resource's
// "*IDN?" answer (asked in parallel, each bounded by timeoutMs, 2000 ms when 0).
int RunList(const std::string& pattern, bool identities, int timeoutMs) {
    ViSession rm = VI_NULL;
    ViStatus st = viOpenDefaultRM(&rm);
    if (st < 0) {
        Report(VI_NULL, "viOpenDefaultRM", st);
        return kExitFailure;
    }
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    char name[VI_FIND_BUFLEN] = {};
    st = viFindRsrc(rm, pattern.c_str(), &list, &count, name);
    int exitStatus = kExitOk;
    std::vector<Listed> names;
    if (st == VI_ERROR_RSRC_NFOUND) {
        // Nothing found is an answer, not a failure: the list is empty.
    } else if (st < 0) {
        Report(rm, ("list \"" + pattern + "\"").c_str(), st);
        exitStatus = st == VI_ERROR_INV_EXPR ? kExitUsage : kExitFailure;
    } else {
        names.push_back({name, AnnouncedIdentity(list)});
        for (ViUInt32 i = 1; i < count && (!identities || names.size() < kMaxResources) && viFindNext(list, name) >= 0;
             ++i)
            names.push_back({name, AnnouncedIdentity(list)});
    }
    if (identities && !names.empty()) {
        exitStatus = PrintIdentities(rm, names, timeoutMs);
    } else {
        // The name alone, or the name, a tab and the identity its announcement gave.
        for (const Listed& n : names)
            std::printf("%s%s%s\n", n.name.c_str(), n.announced.empty() ? "" : "\t", n.announced.c_str());
    }
    viClose(rm);  // closes the find list too
    return exitStatus;
}

struct ListArgs {
    std::string pattern = "?*";
    bool identities = false;
};

}  // namespace

void AddListCommand(CommandLine& line) {
    auto args = std::make_shared<ListArgs>();
    CLI::App* list =
        line.app().add_subcommand("list",
                                  "the VISA resources found: serial ports, VXI-11 instruments answering a broadcast, "
                                  "the resource list (ZX4127_VISA_RESOURCES)");
    list->add_option("pattern", args->pattern, "VISA search expression, e.g. \"?*::INSTR\" or \"TCPIP?*\"")
        ->capture_default_str();
    list->add_flag("--idn", args->identities,
                   "ask each instrument for its identity (in parallel, bounded by --timeout)");
    list->callback([&line, args] {
        line.run() = [&line, args] { return RunList(args->pattern, args->identities, line.session().timeoutMs); };
    });
}

}  // namespace zxcli
