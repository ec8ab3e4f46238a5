/*
 * Builds the command tree for reading and editing a JSON configuration store, together with the
 * bodies behind it. Parsing and running are separate: a subcommand's callback puts a closure into
 * the caller's run, and the work starts when the caller invokes it. The closures share one
 * StoreArgs. Listing and showing validate the store and parse it, while the editing commands hand
 * a lambda to RunEdit, which applies it to a copy and writes the file when the copy differs.
 * Refusals travel as exceptions to Guarded, which turns them into one line on stderr and an exit
 * code.
 */
#include "store/store_command.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/commands.hpp"
#include "common/config_strings.hpp"
#include "ivi_config.h"
#include "store/store_document.hpp"
#include "store/store_file.hpp"

namespace zxcli {
namespace {

// One instance serves all subcommands, so the general fields change meaning with the command:
// second is the resource for add-asset, the field for set and the kind for remove. This works
// because one command line selects one subcommand. CLI11 keeps references to these fields, so the
// object must outlive the parse.
struct StoreArgs {
    std::string file;
    std::string name;
    std::string second;  // RESOURCE, SESSION, FIELD, MAP-TO, ...
    std::string third;
    std::string fourth;
    std::string description;
    NewSession session;
    std::string asset;
    std::string module;
    // Keyed by the JSON field name, not by the option. All six keys exist from registration on, so
    // a key being present does not mean that the option was given; that takes a count on the
    // subcommand.
    std::map<std::string, std::string> flagText;  // as given on the command line
    // Empty when --range was not given, otherwise MIN, MAX and START in that order.
    std::vector<int> range;
    bool force = false;
};

// Hands the exit code back so that a caller can print and leave in one statement.
int Report(const std::string& message, int exitCode) {
    std::fprintf(stderr, "zx4127 store: %s\n", message.c_str());
    return exitCode;
}

void Print(const std::string& line) { std::printf("%s\n", line.c_str()); }

// A missing field and a field that is not a string both read as empty, so the tables can show an
// odd entry instead of failing on it.
std::string Text(const StoreJson& entry, const char* field) {
    const auto it = entry.find(field);
    return (it != entry.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Lets callers loop without asking whether the field exists: a missing field, or one that is no
// array, gives an empty array. The result refers into the store, so the store must stay alive and
// unchanged during the loop.
const StoreJson& Array(const StoreJson& store, const char* field) {
    // Static because the function returns a reference, which would dangle if it named a local
    // object.
    static const StoreJson empty = StoreJson::array();
    const auto it = store.find(field);
    return (it != store.end() && it->is_array()) ? *it : empty;
}

// Columns padded to the widest cell, two spaces apart.
void PrintTable(const std::string& title, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
    Print(title + " (" + std::to_string(rows.size()) + ")");
    if (rows.empty()) return;
    // There is one width for each header cell. A row must not have more cells than the header, as
    // its extra cells would index past this vector. Widths count bytes, not displayed characters.
    std::vector<std::size_t> width(header.size(), 0);
    for (std::size_t c = 0; c < header.size(); ++c) width[c] = header[c].size();
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    }
    auto line = [&](const std::vector<std::string>& cells) {
        std::string text = " ";
        for (std::size_t c = 0; c < cells.size(); ++c) {
            text += " " + cells[c];
            // The next cell brings one leading space itself, so one more is added here. With a
            // width of 7 and the cell "dmm" this appends 7 - 3 + 1 = 5 spaces, the next cell adds
            // its own, and the gap after the widest cell is two. The last cell gets no padding,
            // which avoids trailing blanks.
            if (c + 1 < cells.size()) text += std::string(width[c] - cells[c].size() + 1, ' ');
        }
        Print(text);
    };
    line(header);
    for (const auto& row : rows) line(row);
}

// On false the message is already printed and exitCode is set, so the caller just returns it. On
// true exitCode is left untouched.
bool LoadForReading(const StoreLocation& where, StoreJson& store, int& exitCode) {
    std::string message;
    if (!ValidateStore(where.path, message)) {
        exitCode = Report(message, kExitFailure);
        return false;
    }
    std::string content;
    if (!ReadStoreFile(where.path, content, message)) {
        exitCode = Report(message, kExitFailure);
        return false;
    }
    // A reader has no use for the byte order mark; RunEdit keeps it because it writes the file
    // again.
    bool bom = false;
    store = ParseStore(content, bom);
    return true;
}

// Reports the result of LocateStore without validating or parsing the file, so a store that does
// not load can still be located.
int RunWhere(const StoreArgs& args) {
    const StoreLocation where = LocateStore(args.file);
    Print(where.path);
    Print("  because " + where.reason);
    return kExitOk;
}

int RunCheck(const StoreArgs& args) {
    const StoreLocation where = LocateStore(args.file);
    std::string message;
    if (!ValidateStore(where.path, message)) return Report(message, kExitFailure);
    Print(where.path + ": valid");
    return kExitOk;
}

// The fallback stands for a field that is absent or not a boolean, so it should be the value such
// a session is meant to have.
std::string Flag(const StoreJson& session, const char* field, bool fallback) {
    const auto it = session.find(field);
    const bool value = (it != session.end() && it->is_boolean()) ? it->get<bool>() : fallback;
    return value ? "on" : "off";
}

// Joins the collections by name: a logical name leads to its session, and the session to its
// asset. The maps hold pointers into the parsed store, so the store must not be changed while they
// are in use.
int RunStoreList(const StoreArgs& args) {
    const StoreLocation where = LocateStore(args.file);
    StoreJson store;
    int exitCode = kExitOk;
    if (!LoadForReading(where, store, exitCode)) return exitCode;
    Print("Store: " + where.path);
    // Indexes by name, so that a store of many thousand entries lists in linear time.
    std::unordered_map<std::string, const StoreJson*> sessions;
    std::unordered_map<std::string, const StoreJson*> assets;
    std::unordered_map<std::string, std::string> users;  // asset -> the sessions using it
    for (const StoreJson& s : Array(store, "driverSessions")) {
        // When two names differ only in case, emplace keeps the first, which is also the one
        // FindEntry returns.
        sessions.emplace(NameKey(Text(s, "name")), &s);
        // Sessions without an asset gather under the empty key, which an asset with a name does
        // not look up.
        std::string& list = users[NameKey(Text(s, "hardwareAsset"))];
        // Sessions "bench" and "spare" on the same asset build up the text "bench, spare".
        list += (list.empty() ? "" : ", ") + Text(s, "name");
    }
    for (const StoreJson& a : Array(store, "hardwareAssets")) assets.emplace(NameKey(Text(a, "name")), &a);
    std::vector<std::vector<std::string>> rows;
    for (const StoreJson& n : Array(store, "logicalNames")) {
        const auto session = sessions.find(NameKey(Text(n, "session")));
        // The asset is looked up only when the session was found, since the end iterator must not
        // be dereferenced. A dangling reference at either step ends as "-" in the table.
        const auto asset =
            session != sessions.end() ? assets.find(NameKey(Text(*session->second, "hardwareAsset"))) : assets.end();
        rows.push_back({Text(n, "name"), Text(n, "session"),
                        asset != assets.end() ? Text(*asset->second, "ioResourceDescriptor") : "-"});
    }
    PrintTable("Logical names", {"NAME", "SESSION", "RESOURCE"}, rows);
    rows.clear();
    for (const StoreJson& s : Array(store, "driverSessions")) {
        const std::string module = Text(s, "softwareModule");
        const std::string asset = Text(s, "hardwareAsset");
        const std::string setup = Text(s, "driverSetup");
        rows.push_back({Text(s, "name"), module.empty() ? "-" : module, asset.empty() ? "-" : asset,
                        Flag(s, "simulate", false), setup.empty() ? "-" : setup});
    }
    PrintTable("Driver sessions", {"NAME", "MODULE", "ASSET", "SIMULATE", "DRIVER SETUP"}, rows);
    rows.clear();
    for (const StoreJson& a : Array(store, "hardwareAssets")) {
        // The lookup folds case like the index above, so a session that spells the asset
        // differently is still counted as its user.
        const auto used = users.find(NameKey(Text(a, "name")));
        rows.push_back({Text(a, "name"), Text(a, "ioResourceDescriptor"),
                        used != users.end() && !used->second.empty() ? used->second : "-"});
    }
    PrintTable("Hardware assets", {"NAME", "RESOURCE", "SESSIONS"}, rows);
    rows.clear();
    for (const StoreJson& m : Array(store, "softwareModules")) {
        std::string physical;
        // A module without physical names, such as the one NewStore creates, is listed with "-".
        for (const StoreJson& p : Array(m, "physicalNames"))
            physical += (physical.empty() ? "" : ", ") + Text(p, "name");
        rows.push_back({Text(m, "name"), physical.empty() ? "-" : physical});
    }
    PrintTable("Software modules", {"NAME", "PHYSICAL NAMES"}, rows);
    return kExitOk;
}

// A store handle read through the configuration server, closed on every path.
struct ConfigStore {
    // Zero means that nothing was opened and nothing has to be closed. IviConfig_Initialize fills
    // it in through its address.
    IviConfigHandle handle = 0;
    ~ConfigStore() {
        if (handle != 0) IviConfig_Close(handle);
    }
};

std::string SessionText(IviConfigHandle session, ViInt32 property) {
    return ConfigPropertyString(IviConfig_GetDriverSessionPropertyViString, session, property);
}

// Gives a line such as: Model (string) = "ZX4127E". ScalarText keeps the quotes around strings and
// prints a fractional number just as the file spells it. Without a value the line ends after the
// equals sign.
std::string Described(const StoreJson& component) {
    std::string text = Text(component, "name") + " (" + Text(component, "type") + ") = ";
    const auto value = component.find("value");
    return text + (value != component.end() ? ScalarText(*value) : "");
}

// Structures nest, so the function calls itself with two more spaces for each level. A structure
// prints its heading first and its members below it; any other member is a single line.
void PrintSettings(const StoreJson& members, const std::string& indent) {
    for (const StoreJson& m : members) {
        if (SameName(Text(m, "type"), "structure")) {
            Print(indent + Text(m, "name") + " (structure)");
            PrintSettings(Array(m, "members"), indent + "  ");
        } else {
            Print(indent + Described(m));
        }
    }
}

// Draws on two sources. The configuration server resolves the name and supplies the properties,
// flags and resource, while the parsed JSON supplies the module, the initial settings and the
// virtual names. The session name returned by the server is the link between the two.
int RunShow(const StoreArgs& args) {
    const StoreLocation where = LocateStore(args.file);
    StoreJson store;
    int exitCode = kExitOk;
    if (!LoadForReading(where, store, exitCode)) return exitCode;

    // The session is found by the configuration server, as the driver finds it: a logical name
    // first, then a driver session, letter case ignored.
    ConfigStore config;
    // Unlike the store handle this one has no guard object, so each return after a successful
    // lookup has to dispose of it.
    IviConfigHandle session = 0;
    // Negative status codes are errors and positive ones are warnings, hence the comparison with
    // VI_SUCCESS. The load is tried only when the initialization succeeded, and the guard closes
    // the handle if the load fails.
    if (IviConfig_Initialize(&config.handle) < VI_SUCCESS ||
        IviConfig_Deserialize(config.handle, where.path.c_str()) < VI_SUCCESS) {
        return Report("the configuration server cannot load " + where.path, kExitFailure);
    }
    if (IviConfig_GetDriverSession(config.handle, args.name.c_str(), &session) < VI_SUCCESS) {
        // Drops the error left by the failed lookup, which is reported in this command's own words
        // instead.
        IviConfig_ClearError();
        return Report("\"" + args.name + "\" is neither a logical name nor a driver session in " + where.path +
                          "; the driver would open it as a resource descriptor with the settings of the software "
                          "module ZX4127",
                      kExitFailure);
    }
    const std::string sessionName = SessionText(session, IVICONFIG_VAL_NAME);
    // Printed when the argument itself is a logical name. For a plain driver session name the
    // lookup gives null and the output starts with the session.
    if (const StoreJson* logical = FindEntry(store, "logicalNames", args.name)) {
        Print("Logical name:     " + Text(*logical, "name") + " -> driver session " + sessionName);
    }
    Print("Driver session:   " + sessionName);
    const std::string description = SessionText(session, IVICONFIG_VAL_DESCRIPTION);
    if (!description.empty()) Print("Description:      " + description);

    // Searches by the name the server resolved, not by the argument, which may be a logical name.
    const StoreJson* entry = FindEntry(store, "driverSessions", sessionName);
    if (entry == nullptr) {
        // The file changed since the server read it, or holds a name a C caller cannot see whole.
        IviConfig_DisposeHandle(session);
        return Report("the driver session \"" + sessionName + "\" that the configuration server found is not in " +
                          where.path + " as it reads now",
                      kExitFailure);
    }
    const std::string module = Text(*entry, "softwareModule");
    Print("Software module:  " + (module.empty() ? std::string("(none)") : module));
    // Stays zero when the session has no asset; the cleanup at the end relies on that.
    IviConfigHandle asset = 0;
    std::string resource;
    // A failed call and a null reference are both shown as a session without an asset.
    if (IviConfig_GetSessionHardwareAssetReference(session, &asset) >= VI_SUCCESS && asset != 0) {
        resource = ConfigPropertyString(IviConfig_GetHardwareAssetPropertyViString, asset,
                                        IVICONFIG_VAL_HARDWARE_ASSET_IO_RESOURCE_DESCRIPTOR);
        Print("Hardware asset:   " + Text(*entry, "hardwareAsset"));
        Print("Resource:         " + resource);
    } else {
        Print("Hardware asset:   (none; the session opens only simulated)");
    }

    // Pairs each server property with the spelling that the store file and the set command use, so
    // the printed names can be typed back.
    const struct {
        ViInt32 property;
        const char* name;
    } flags[] = {{IVICONFIG_VAL_DRIVER_SESSION_CACHE, "cache"},
                 {IVICONFIG_VAL_DRIVER_SESSION_INTERCHANGE_CHECK, "interchangeCheck"},
                 {IVICONFIG_VAL_DRIVER_SESSION_QUERY_INSTR_STATUS, "queryInstrStatus"},
                 {IVICONFIG_VAL_DRIVER_SESSION_RANGE_CHECK, "rangeCheck"},
                 {IVICONFIG_VAL_DRIVER_SESSION_RECORD_COERCIONS, "recordCoercions"},
                 {IVICONFIG_VAL_DRIVER_SESSION_SIMULATE, "simulate"}};
    std::string flagLine;
    for (const auto& flag : flags) {
        // Preset so that the value is defined even if the call does not write one.
        ViBoolean value = VI_FALSE;
        IviConfig_GetDriverSessionPropertyViBoolean(session, flag.property, &value);
        flagLine += std::string(flagLine.empty() ? "" : " ") + flag.name + "=" + (value == VI_TRUE ? "on" : "off");
    }
    Print("Flags:            " + flagLine);
    const std::string setup = SessionText(session, IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP);
    Print("DriverSetup:      " + (setup.empty() ? std::string("(none)") : setup));

    Print("Initial settings:");
    for (const StoreJson& component : Array(*entry, "dataComponents")) {
        // Data components under other names are left out; the name is compared without regard to
        // case.
        if (SameName(Text(component, "name"), kInitialSettings)) PrintSettings(Array(component, "members"), "  ");
    }
    Print("Virtual names:");
    for (const StoreJson& v : Array(*entry, "virtualNames")) {
        std::string line = "  " + Text(v, "name") + " -> " + Text(v, "mapTo");
        for (const StoreJson& r : Array(v, "ranges")) {
            // A range without a starting index starts at its own minimum: min 1 and max 4 alone
            // print as [1..4 from 1]. A bound of the wrong JSON type throws, and Guarded reports
            // it.
            const int min = r.value("min", 0);
            line += " [" + std::to_string(min) + ".." + std::to_string(r.value("max", 0)) + " from " +
                    std::to_string(r.value("startingPhysicalIndex", min)) + "]";
        }
        Print(line);
    }
    // Both handles are given back before the return, because the destructor of config closes the
    // store they came from.
    IviConfig_DisposeHandle(session);
    if (asset != 0) IviConfig_DisposeHandle(asset);
    return kExitOk;
}

// Every edit: lock, read, edit in memory, write only when something changed.
int RunEdit(const StoreArgs& args, const std::function<std::vector<std::string>(StoreJson&)>& edit) {
    const StoreLocation where = LocateStore(args.file);
    // Created before the content is read and alive until the function returns, so that reading,
    // editing and replacing happen under the same lock.
    StoreEdit file(where.path, args.force);
    bool bom = false;
    // The flag goes from here to SerializeStore, so a file that began with a byte order mark keeps
    // it.
    const StoreJson before = ParseStore(file.content(), bom);
    // The lambda changes a copy. If it throws, Replace is not reached, and the untouched original
    // is there for the comparison.
    StoreJson after = before;
    const std::vector<std::string> lines = edit(after);
    // Documents are compared, not texts. Switching on a flag that is already on therefore leaves
    // the file and its layout alone, even if SerializeStore would lay it out differently.
    if (after == before) {
        Print("unchanged: " + file.target() + " already says so");
        return kExitOk;
    }
    // Comes before the messages, so that a failed write is not preceded by lines claiming a
    // change.
    file.Replace(SerializeStore(after, bom));
    for (const std::string& line : lines) Print(line);
    Print("written: " + file.target() + " (previous version: " + file.target() + ".bak)");
    return kExitOk;
}

// Passes the complete text to CreateStore instead of going through RunEdit, as there is no earlier
// content to read or compare. A new store gets no byte order mark.
int RunInit(const StoreArgs& args) {
    const StoreLocation where = LocateStore(args.file);
    CreateStore(where.path, SerializeStore(NewStore(), false));
    Print("created " + where.path + " with the software module " + kModuleName);
    return kExitOk;
}

// Catches the refusals of an edit as one line on stderr.
std::function<int()> Guarded(std::function<int()> body) {
    // The body is copied into the returned function, which can therefore be called after Guarded
    // has returned. Exceptions other than the two kinds handled here pass on to whoever calls it.
    return [body] {
        try {
            return body();
        } catch (const StoreEditError& e) {
            // The exception brings its own exit code, which separates a bad argument from a
            // refusal caused by the store's content.
            return Report(e.what(), e.exitCode());
        } catch (const nlohmann::json::exception& e) {
            return Report(e.what(), kExitFailure);
        }
    };
}

// Binds --file to the same field as the parent command does, so the option works both before and
// after the subcommand's name.
CLI::App* Sub(CLI::App& store, const char* name, const char* help, StoreArgs& args) {
    CLI::App* sub = store.add_subcommand(name, help);
    sub->add_option("--file", args.file, "the store file (default: the one the driver loads)");
    return sub;
}

// A subcommand that edits: --force writes a store that is read-only.
CLI::App* EditSub(CLI::App& store, const char* name, const char* help, StoreArgs& args) {
    CLI::App* sub = Sub(store, name, help, args);
    sub->add_flag("--force", args.force, "replace the store even when it is read-only");
    return sub;
}

}  // namespace

// Registration runs nothing. The caller's run is captured by reference and must outlive the parse;
// app must still exist when run is invoked, because add-session asks its subcommand then which
// options were given.
void AddStoreCommand(CLI::App& app, std::function<int()>& run) {
    // Shared because the callbacks outlive this function: each holds a copy of the pointer, which
    // keeps the fields that CLI11 writes to alive.
    auto args = std::make_shared<StoreArgs>();
    CLI::App* store = app.add_subcommand(
        "store", "read and edit the configuration store: logical names, driver sessions, hardware assets");
    // Exactly one subcommand is required, so a single closure ends up in run and the shared fields
    // have one meaning at a time.
    store->require_subcommand(1);
    store->add_option("--file", args->file, "the store file (default: the one the driver loads)");
    auto set = [&run](std::function<int()> body) { run = Guarded(std::move(body)); };

    // Two lambdas are nested here and below. The outer one runs when CLI11 has parsed the
    // subcommand, the inner one when the caller invokes run, and it reads the arguments at that
    // point.
    Sub(*store, "where", "which store file the driver loads, and why that one", *args)->callback([args, set] {
        set([args] { return RunWhere(*args); });
    });
    Sub(*store, "list", "logical names, driver sessions, hardware assets and software modules", *args)
        ->callback([args, set] { set([args] { return RunStoreList(*args); }); });
    CLI::App* show = Sub(*store, "show", "a name resolved as the driver resolves it", *args);
    show->add_option("name", args->name, "logical name or driver session")->required();
    show->callback([args, set] { set([args] { return RunShow(*args); }); });
    Sub(*store, "check", "load the store as the driver does; exit 1 with the message when it is bad", *args)
        ->callback([args, set] { set([args] { return RunCheck(*args); }); });
    Sub(*store, "init", "create a new store holding the software module ZX4127", *args)->callback([args, set] {
        set([args] { return RunInit(*args); });
    });

    CLI::App* addAsset = EditSub(*store, "add-asset", "add a hardware asset: a name for a VISA resource", *args);
    addAsset->add_option("name", args->name, "the asset's name")->required();
    addAsset->add_option("resource", args->second, "VISA resource, e.g. TCPIP::192.168.1.20::5025::SOCKET")->required();
    addAsset->add_option("--description", args->description, "a description");
    // The resource is checked ahead of RunEdit, so a malformed one ends with the usage exit code
    // and the store is not opened.
    addAsset->callback([args, set] {
        set([args] {
            // A name VISA cannot parse would only fail later, at every open of the session.
            if (!IsVisaResourceName(args->second))
                return Report("hardware asset \"" + args->name + "\": \"" + args->second +
                                  "\" is no VISA resource name (e.g. TCPIP::192.168.1.20::5025::SOCKET, ASRL1::INSTR)",
                              kExitUsage);
            return RunEdit(*args,
                           [args](StoreJson& s) { return AddAsset(s, args->name, args->second, args->description); });
        });
    });

    CLI::App* addSession =
        EditSub(*store, "add-session", "add a driver session: the settings of one instrument", *args);
    addSession->add_option("name", args->session.name, "the session's name")->required();
    // Asset and module go through StoreArgs, because their counterparts in NewSession are optional
    // and must stay unset when the option is absent.
    addSession->add_option("--asset", args->asset, "its hardware asset");
    addSession->add_option("--module", args->module, "its software module (default: ZX4127 when the store has it)");
    addSession->add_option("--description", args->session.description, "a description");
    addSession->add_option("--driver-setup", args->session.driverSetup, "DriverSetup, e.g. Model:ZX4127E");
    const std::vector<std::pair<std::string, std::string>> flagOptions = {{"--cache", "cache"},
                                                                          {"--interchange-check", "interchangeCheck"},
                                                                          {"--query-instr-status", "queryInstrStatus"},
                                                                          {"--range-check", "rangeCheck"},
                                                                          {"--record-coercions", "recordCoercions"},
                                                                          {"--simulate", "simulate"}};
    for (const auto& option : flagOptions) {
        // The index expression creates the map entry whose address CLI11 keeps. A std::map does
        // not move its entries when others are added, so the six references stay valid.
        addSession->add_option(option.first, args->flagText[option.second], "on or off");
    }
    addSession->callback([args, set, addSession, flagOptions] {
        set([args, addSession, flagOptions] {
            // Works on a copy, so the parsed arguments remain as they were given.
            NewSession fields = args->session;
            // The count tells an option that was not given from one given an empty value. For the
            // module that matters: unset means the default module, while set but empty means none.
            if (addSession->count("--asset") > 0) fields.asset = args->asset;
            if (addSession->count("--module") > 0) fields.module = args->module;
            for (const auto& option : flagOptions) {
                if (addSession->count(option.first) > 0) {
                    // A word that is neither on nor off throws here, naming the option, before
                    // RunEdit opens the store. Flags that were not given stay out of the map and
                    // get their defaults in AddSession.
                    fields.flags[option.second] = ParseSwitch(option.first, args->flagText[option.second]);
                }
            }
            return RunEdit(*args, [fields](StoreJson& s) { return AddSession(s, fields); });
        });
    });

    CLI::App* addName = EditSub(*store, "add-name", "add a logical name for a driver session", *args);
    addName->add_option("name", args->name, "the logical name, e.g. BenchDMM")->required();
    addName->add_option("session", args->second, "the driver session it names")->required();
    addName->callback([args, set] {
        set([args] {
            return RunEdit(*args, [args](StoreJson& s) { return AddLogicalName(s, args->name, args->second); });
        });
    });

    CLI::App* setCmd = EditSub(*store, "set", "set a field of a driver session", *args);
    setCmd->add_option("session", args->name, "the driver session")->required();
    setCmd
        ->add_option("field", args->second,
                     "description, softwareModule, hardwareAsset (none: no reference), cache, interchangeCheck, "
                     "queryInstrStatus, rangeCheck, recordCoercions, simulate, driverSetup")
        ->required();
    // Required even for dropping a reference, which is written as none.
    setCmd->add_option("value", args->third, "the value; on or off for a flag")->required();
    setCmd->callback([args, set] {
        set([args] {
            return RunEdit(*args,
                           [args](StoreJson& s) { return SetSessionField(s, args->name, args->second, args->third); });
        });
    });

    CLI::App* addSetting =
        EditSub(*store, "add-setting", "add (or change) a configurable initial setting of a driver session", *args);
    addSetting->add_option("session", args->name, "the driver session")->required();
    addSetting->add_option("setting", args->second, "the setting's name, e.g. Model")->required();
    addSetting->add_option("type", args->third, "string, integer, real or boolean")->required();
    addSetting->add_option("value", args->fourth, "the value")->required();
    // Type and value travel as plain text; AddSetting converts them and refuses a value that does
    // not fit its type.
    addSetting->callback([args, set] {
        set([args] {
            return RunEdit(*args, [args](StoreJson& s) {
                return AddSetting(s, args->name, args->second, args->third, args->fourth);
            });
        });
    });

    CLI::App* addVirtual = EditSub(*store, "add-virtual-name", "add a virtual name of a driver session", *args);
    addVirtual->add_option("session", args->name, "the driver session")->required();
    addVirtual->add_option("name", args->second, "the virtual name")->required();
    addVirtual->add_option("map-to", args->third, "the physical name (or prefix, with --range) it stands for")
        ->required();
    addVirtual->add_option("--range", args->range, "MIN MAX START: the name stands for MIN..MAX from START")
        ->expected(3);
    addVirtual->callback([args, set] {
        set([args] {
            std::optional<VirtualRange> range;
            // For --range 1 4 101 the virtual name stands for 1..4, starting at physical index
            // 101. Without the option the vector is empty and the range stays unset.
            if (args->range.size() == 3) range = VirtualRange{args->range[0], args->range[1], args->range[2]};
            return RunEdit(*args, [args, range](StoreJson& s) {
                return AddVirtualName(s, args->name, args->second, args->third, range);
            });
        });
    });

    // Built with Sub, not EditSub, because --force does more here: RunEdit passes it to StoreEdit
    // for a read-only file, and RemoveEntry takes it as leave to drop the references as well.
    CLI::App* remove = Sub(*store, "remove", "remove an entry; what refers to it is kept unless --force", *args);
    remove->add_option("kind", args->second, "asset, session, name or module")->required();
    remove->add_option("name", args->name, "its name")->required();
    remove->add_flag("--force", args->force,
                     "also remove the references to it (each is reported); replace a read-only store");
    remove->callback([args, set] {
        set([args] {
            return RunEdit(*args,
                           [args](StoreJson& s) { return RemoveEntry(s, args->second, args->name, args->force); });
        });
    });
}

}  // namespace zxcli
