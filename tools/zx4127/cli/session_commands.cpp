// idn, attr, selftest, errors, reset, write, query.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "common/attribute_table.hpp"
#include "common/command_support.hpp"
#include "common/text_util.hpp"
#include "common/value_names.hpp"

namespace zxcli {

namespace {

// Registers the subcommands that do one job on the instrument and carries them out. The Add
// functions bind command-line options to shared storage and leave a closure in the CommandLine,
// which calls the matching Run function later. Run functions that take text check it first, then
// hand their driver calls to WithSession, which opens the session, closes it and turns the driver
// status into an exit code; RunAttrList needs no session. A value the instrument itself refuses
// does not show in that status, so the attr set path also reads the error queue. Commands share no
// session, so nothing kept in one reaches the next.
constexpr int kMaxErrorEntries = 100;

struct Identity {
    std::string manufacturer, model, serial, firmware, driverRevision, resource;
    bool simulated = false;
};

// Fills the identity step by step for RunIdn and the *IDN? handler. Each driver call runs only
// while the status is still good, so the first failure skips the remaining calls and is what the
// caller gets; the fields of skipped steps keep their defaults.
ViStatus ReadIdentity(ViSession vi, Identity& id) {
    ViStatus status = ReadStringAttribute(vi, ZX4127_ATTR_INSTRUMENT_MANUFACTURER, id.manufacturer);
    if (status >= VI_SUCCESS) status = ReadStringAttribute(vi, ZX4127_ATTR_INSTRUMENT_MODEL, id.model);
    if (status >= VI_SUCCESS) status = ReadStringAttribute(vi, ZX4127_ATTR_SYSTEM_SERIAL_NUMBER, id.serial);
    // The serial number comes as the instrument sent it, line feed included.
    while (!id.serial.empty() && (id.serial.back() == '\n' || id.serial.back() == '\r')) id.serial.pop_back();
    if (status >= VI_SUCCESS) {
        // Both buffers start zeroed because they are copied into the strings below before the
        // status is looked at again: a call that fails without writing leaves two empty strings.
        ViChar driver[256] = {0};
        ViChar firmware[256] = {0};
        status = ZX4127_revision_query(vi, driver, firmware);
        id.driverRevision = driver;
        id.firmware = firmware;
    }
    if (status >= VI_SUCCESS) status = ReadStringAttribute(vi, ZX4127_ATTR_IO_RESOURCE_DESCRIPTOR, id.resource);
    if (status >= VI_SUCCESS) {
        ViBoolean simulate = VI_FALSE;
        status = ZX4127_GetAttributeViBoolean(vi, VI_NULL, ZX4127_ATTR_SIMULATE, &simulate);
        // A failed query leaves simulate at VI_FALSE, so the flag is set only on the driver's
        // word.
        id.simulated = simulate == VI_TRUE;
    }
    return status;
}

// Gives error texts one form whether or not the driver already quoted them: Undefined header
// becomes "Undefined header", an empty text becomes "", and a text that starts with a quote is
// returned unchanged. Only the first character decides.
std::string QuoteErrorText(const std::string& text) {
    if (!text.empty() && text.front() == '"') return text;
    return "\"" + text + "\"";
}

// The multimeter's settings (function, range, triggers, enable registers): the driver keeps
// them in the session and never reads them back; the inherent attributes are the session's own.
bool IsInstrumentSetting(const AttributeEntry& entry) { return entry.writable && entry.id >= 1150000u; }

// Runs work on an open session; the session is closed on every path.
int WithSession(const SessionOptions& options, const std::string& context,
                const std::function<ViStatus(ViSession)>& work) {
    // The session object lives until this function returns, so the early returns below leave the
    // closing to it.
    DriverSession session;
    if (!OpenSession(options, session)) return kExitFailure;
    const ViStatus status = work(session.vi());
    // The failure is reported while the session is still open, because ReportFailure is given its
    // handle.
    if (status < VI_SUCCESS) return ReportFailure(session.vi(), context, status);
    // Closing by hand, rather than leaving it to the end of the scope, gives a status to check: a
    // command whose work succeeded still fails when the close does. There is no session to ask by
    // then, hence VI_NULL in the report.
    const ViStatus closed = session.Close();
    if (closed < VI_SUCCESS) return ReportFailure(VI_NULL, "close", closed);
    return kExitOk;
}

int RunIdn(const SessionOptions& options) {
    return WithSession(options, "idn", [](ViSession vi) {
        Identity id;
        const ViStatus status = ReadIdentity(vi, id);
        // Nothing is printed until every part has been read, so a failure halfway leaves no
        // partial identity on stdout.
        if (status < VI_SUCCESS) return status;
        std::printf("Manufacturer:    %s\n", id.manufacturer.c_str());
        std::printf("Model:           %s\n", id.model.c_str());
        std::printf("Serial number:   %s\n", id.serial.c_str());
        std::printf("Firmware:        %s\n", id.firmware.c_str());
        std::printf("Driver revision: %s\n", id.driverRevision.c_str());
        std::printf("Resource:        %s%s\n", id.resource.c_str(), id.simulated ? " (simulated)" : "");
        return status;
    });
}

// Prints the driver's attribute table as it is compiled in, so it works with no instrument
// connected.
int RunAttrList() {
    for (const AttributeEntry& entry : Attributes()) {
        std::printf("%-42s %8u  %-9s %s\n", entry.name, static_cast<unsigned>(entry.id), TypeName(entry.type),
                    entry.writable ? "RW" : "R");
    }
    return kExitOk;
}

// Looks the name up before opening a session, so a mistyped name is answered without touching the
// instrument. The value goes to stdout and the note about session values to stderr, which lets a
// script capture the value alone.
int RunAttrGet(const SessionOptions& options, const std::string& name) {
    const AttributeEntry* entry = FindAttribute(name);
    if (entry == nullptr) return ReportUsage("attr get: unknown attribute \"" + name + "\" (see: zx4127 attr list)");
    if (IsInstrumentSetting(*entry)) {
        std::fprintf(stderr,
                     "zx4127: attr get %s: this is the session's value; the driver does not read this setting back "
                     "from the instrument\n",
                     entry->name);
    }
    return WithSession(options, std::string("attr get ") + entry->name, [entry](ViSession vi) {
        ViStatus status = VI_SUCCESS;
        // The driver has a separate getter for each value type, so the type in the table picks the
        // call. Every case prints only on a good status; otherwise the initial value would pass
        // for the attribute's.
        switch (entry->type) {
            case AttributeType::Boolean: {
                ViBoolean value = VI_FALSE;
                status = ZX4127_GetAttributeViBoolean(vi, VI_NULL, entry->id, &value);
                if (status >= VI_SUCCESS) std::printf("%s\n", value == VI_TRUE ? "true" : "false");
                break;
            }
            case AttributeType::Int32: {
                ViInt32 value = 0;
                status = ZX4127_GetAttributeViInt32(vi, VI_NULL, entry->id, &value);
                // The cast makes the argument match %d whatever integer type the platform uses for
                // ViInt32.
                if (status >= VI_SUCCESS) std::printf("%d\n", static_cast<int>(value));
                break;
            }
            case AttributeType::Real64: {
                ViReal64 value = 0.0;
                status = ZX4127_GetAttributeViReal64(vi, VI_NULL, entry->id, &value);
                if (status >= VI_SUCCESS) std::printf("%.12g\n", value);
                break;
            }
            case AttributeType::String: {
                std::string value;
                status = ReadStringAttribute(vi, entry->id, value);
                if (status >= VI_SUCCESS) std::printf("%s\n", value.c_str());
                break;
            }
        }
        return status;
    });
}

// The parts of the measurement configuration that `attr set` of FUNCTION, RANGE or
// RESOLUTION_ABSOLUTE sends with the one it sets ("" when not given): the instrument takes
// all three in one command.
struct ConfigurationParts {
    // All three are kept as typed; ComposeConfiguration parses them, and SetConfiguration later
    // looks at which were empty to name the defaults.
    std::string function;
    std::string range;
    std::string resolution;
};

namespace {

// Picks the route in RunAttrSet: these three go out together through SetConfiguration, while other
// attributes are set one at a time.
bool IsConfigurationPart(const AttributeEntry& entry) {
    return entry.id == ZX4127_ATTR_FUNCTION || entry.id == ZX4127_ATTR_RANGE ||
           entry.id == ZX4127_ATTR_RESOLUTION_ABSOLUTE;
}

// The parsed form of the three texts. An option left empty keeps the default here; the 0 for the
// function is only a placeholder, as ComposeConfiguration refuses a configuration with no function
// named.
struct Configuration {
    ViInt32 function = 0;
    double range = -1.0;      // auto
    double resolution = 0.0;  // the instrument's default
};

// The whole configuration for `attr set` of one of its parts: the value for that part, the
// options for the others. The driver sends all three in one command and never reads the
// instrument's back, so the function cannot be taken from the instrument: without it the
// command is refused rather than sent with the session's default (DC volts). "" when the
// configuration is complete, else the usage error.
std::string ComposeConfiguration(const AttributeEntry& entry, const std::string& value, ConfigurationParts with,
                                 Configuration& out) {
    const std::string context = std::string("attr set ") + entry.name + ": ";
    // Points at the part the command sets, inside this function's own copy of the options. Writing
    // the value there lets the checks below treat all three parts alike, while the caller's copy
    // still shows what the user gave as options.
    std::string* own = entry.id == ZX4127_ATTR_FUNCTION ? &with.function
                       : entry.id == ZX4127_ATTR_RANGE  ? &with.range
                                                        : &with.resolution;
    // A part given twice has no clear winner, so "attr set range 10 --range 1" is refused even if
    // both values agree.
    if (!own->empty()) {
        const char* option = entry.id == ZX4127_ATTR_FUNCTION ? "--function"
                             : entry.id == ZX4127_ATTR_RANGE  ? "--range"
                                                              : "--resolution";
        return context + "the value gives it; " + option + " may not give it again";
    }
    *own = value;
    // An empty range or "auto" in any case skips the parsing and leaves out.range at -1, which
    // stands for auto-range; "10" is parsed to 10.
    if (!with.range.empty() && ToLower(Trim(with.range)) != "auto" && !ParseReal(with.range, out.range))
        return context + "\"" + with.range + "\" is not a number or \"auto\" (the range)";
    // An empty resolution leaves out.resolution at 0, the instrument's default.
    if (!with.resolution.empty() && !ParseReal(with.resolution, out.resolution))
        return context + "\"" + with.resolution + "\" is not a number (the resolution)";
    const std::vector<ValueName>& functions = ValueNamesOf(ZX4127_ATTR_FUNCTION);
    // For "attr set range 10" the message suggests "zx4127 attr set range 10 --function res".
    // Setting FUNCTION itself passes this test, since its value was copied into with.function
    // above.
    if (with.function.empty()) {
        return context +
               "the instrument takes the range and the resolution in one command with the function, and the "
               "driver does not read the instrument's function back; name it, e.g. zx4127 attr set " +
               ToLower(entry.name) + " " + value + " --function res";
    }
    if (!ParseNamedValue(functions, with.function, out.function))
        return context + "\"" + with.function + "\" is not a function (" + ListNames(functions) + ", or a code)";
    return "";
}

// The instrument refuses a value it cannot take by queueing an error and keeping its old
// setting: the first entry of the queue, "" when it is empty.
ViStatus ReadRefusal(ViSession vi, std::string& refusal) {
    // Two results come back by different ways: a failed query as the status, a refusal as text.
    // The text is left untouched when the queue is empty (code 0), so callers pass in an empty
    // string and test it afterwards.
    ViInt32 code = 0;
    ViChar message[256] = {0};
    const ViStatus status = ZX4127_error_query(vi, &code, message);
    if (status >= VI_SUCCESS && code != 0) {
        // Ends the text inside the buffer even if all 256 bytes were filled.
        message[sizeof message - 1] = '\0';
        // Code and text are joined as the instrument would send them, for example -222,"Data out
        // of range".
        refusal = std::to_string(code) + "," + QuoteErrorText(message);
    }
    return status;
}

// attr set of FUNCTION, RANGE or RESOLUTION_ABSOLUTE: the whole configuration in one command,
// then the error queue; what was taken as a default is named on stderr.
int SetConfiguration(const SessionOptions& options, const AttributeEntry& entry, const std::string& text,
                     const ConfigurationParts& with) {
    std::string refusal;
    Configuration configuration;
    // Composed and checked before any session is opened, so a usage error sends nothing.
    const std::string usage = ComposeConfiguration(entry, text, with, configuration);
    if (!usage.empty()) return ReportUsage(usage);
    const int exit = WithSession(options, std::string("attr set ") + entry.name, [&](ViSession vi) {
        // Cache off: the configuration goes out now, in one command.
        ViStatus status = ZX4127_SetAttributeViBoolean(vi, VI_NULL, ZX4127_ATTR_CACHE, VI_FALSE);
        if (status >= VI_SUCCESS)
            status =
                ZX4127_ConfigureMeasurement(vi, configuration.function, configuration.range, configuration.resolution);
        // The queue is read in the same session and after the command, since it is the answer to
        // that command. If the command failed in the driver, its status is kept and the queue is
        // not read.
        return status < VI_SUCCESS ? status : ReadRefusal(vi, refusal);
    });
    // WithSession has already reported this failure; a second message would only repeat it.
    if (exit != kExitOk) return exit;
    // The session went well as far as the driver is concerned, so the refusal has to be turned
    // into a failing exit code here.
    if (!refusal.empty()) {
        std::fprintf(stderr, "zx4127: attr set %s: the instrument refused the configuration: %s\n", entry.name,
                     refusal.c_str());
        return kExitFailure;
    }
    // Whatever the command took as a default changed on the instrument too: say so.
    std::string defaults;
    // The attribute being set is left out because its value came with the command. "attr set
    // function res" reports "range auto and the instrument's default resolution"; "attr set range
    // 10 --function res" reports the resolution alone.
    if (entry.id != ZX4127_ATTR_RANGE && with.range.empty()) defaults = "range auto";
    if (entry.id != ZX4127_ATTR_RESOLUTION_ABSOLUTE && with.resolution.empty())
        defaults += std::string(defaults.empty() ? "" : " and ") + "the instrument's default resolution";
    // Stays silent when range and resolution were both given, one of them perhaps as the value
    // itself.
    if (!defaults.empty())
        std::fprintf(stderr, "zx4127: attr set %s: sent with %s (--range, --resolution choose them)\n", entry.name,
                     defaults.c_str());
    return kExitOk;
}

}  // namespace

// Works in two passes over the attribute's type: the first parses the text with no session open,
// the second sends the parsed value inside one. The two switches must agree on which variable
// belongs to which type, so a new type needs a case in both.
int RunAttrSet(const SessionOptions& options, const std::string& name, const std::string& text,
               const ConfigurationParts& with) {
    const AttributeEntry* entry = FindAttribute(name);
    if (entry == nullptr) return ReportUsage("attr set: unknown attribute \"" + name + "\" (see: zx4127 attr list)");
    if (IsConfigurationPart(*entry)) return SetConfiguration(options, *entry, text, with);
    // These options have no effect on other attributes, so they are refused rather than silently
    // dropped.
    if (!with.function.empty() || !with.range.empty() || !with.resolution.empty()) {
        return ReportUsage(std::string("attr set ") + entry->name +
                           ": --function, --range and --resolution go with FUNCTION, RANGE and RESOLUTION_ABSOLUTE "
                           "only");
    }
    // Only the variable of the attribute's own type is filled; the lambda below reads that same
    // one.
    bool boolean = false;
    ViInt32 integer = 0;
    double real = 0.0;
    const std::string bad = std::string("attr set ") + entry->name + ": \"" + text + "\" is not a ";
    switch (entry->type) {
        case AttributeType::Boolean:
            if (!ParseBoolean(text, boolean)) return ReportUsage(bad + "boolean (true/false, 1/0, on/off)");
            break;
        case AttributeType::Int32: {
            // The list is empty for an attribute whose values have no names; the error message
            // then asks for an integer without offering choices.
            const std::vector<ValueName>& names = ValueNamesOf(entry->id);
            if (!ParseNamedValue(names, text, integer)) {
                return ReportUsage(bad + "32-bit integer" + (names.empty() ? "" : " or one of: " + ListNames(names)));
            }
            break;
        }
        case AttributeType::Real64:
            if (!ParseReal(text, real)) return ReportUsage(bad + "number");
            break;
        case AttributeType::String:
            break;  // the driver decides; none of its string attributes is writable
    }
    // Decides two things below: whether Cache is switched off first, and whether the error queue
    // is read afterwards. For the session's own attributes neither is done.
    const bool setting = IsInstrumentSetting(*entry);
    std::string refusal;
    const int exit = WithSession(options, std::string("attr set ") + entry->name, [&](ViSession vi) {
        // Each command is a session of its own: with Cache on, the value would only be stored
        // for a measurement that never comes. Cache off sends it now.
        ViStatus status = setting ? ZX4127_SetAttributeViBoolean(vi, VI_NULL, ZX4127_ATTR_CACHE, VI_FALSE) : VI_SUCCESS;
        // With Cache still on, the value might never leave the session and the command would
        // report success for nothing, so it stops here.
        if (status < VI_SUCCESS) return status;
        switch (entry->type) {
            case AttributeType::Boolean:
                status = ZX4127_SetAttributeViBoolean(vi, VI_NULL, entry->id, boolean ? VI_TRUE : VI_FALSE);
                break;
            case AttributeType::Int32:
                status = ZX4127_SetAttributeViInt32(vi, VI_NULL, entry->id, integer);
                break;
            case AttributeType::Real64:
                status = ZX4127_SetAttributeViReal64(vi, VI_NULL, entry->id, real);
                break;
            case AttributeType::String:
                status = ZX4127_SetAttributeViString(vi, VI_NULL, entry->id, text.c_str());
                break;
        }
        // A status failure keeps its own report, and a session attribute gives the instrument
        // nothing to refuse; in both cases the error queue is left alone.
        if (status < VI_SUCCESS || !setting) return status;
        return ReadRefusal(vi, refusal);
    });
    // Covers two endings: a failure that is already reported, and success with nothing refused.
    // What remains is a good exit code with a refusal, which becomes a failure.
    if (exit != kExitOk || refusal.empty()) return exit;
    std::fprintf(stderr, "zx4127: attr set %s: the instrument refused the setting: %s\n", entry->name, refusal.c_str());
    return kExitFailure;
}

// Keeps two kinds of failure apart: the test could not be run (the driver status, reported by
// WithSession), or it ran and the instrument returned a nonzero result. Both end in a failing exit
// code, so scripts need not read the text.
int RunSelfTest(const SessionOptions& options) {
    ViInt16 result = 0;
    ViChar message[256] = {0};
    const int exit =
        WithSession(options, "selftest", [&](ViSession vi) { return ZX4127_self_test(vi, &result, message); });
    if (exit != kExitOk) return exit;
    if (result != 0) {
        std::fprintf(stderr, "zx4127: selftest: the instrument reports failure %d: %s\n", static_cast<int>(result),
                     message);
        return kExitFailure;
    }
    std::printf("Self-test passed (0): %s\n", message);
    return kExitOk;
}

int RunErrors(const SessionOptions& options) {
    return WithSession(options, "errors", [](ViSession vi) {
        int entries = 0;
        // One query fetches one entry, and code 0 marks the empty queue. With three entries
        // queued, three lines are printed, the fourth query returns 0 and entries stays at 3. The
        // bound ends the loop on an instrument that keeps reporting errors.
        for (; entries < kMaxErrorEntries; ++entries) {
            ViInt32 code = 0;
            ViChar message[256] = {0};
            const ViStatus status = ZX4127_error_query(vi, &code, message);
            if (status < VI_SUCCESS) return status;
            if (code == 0) break;
            std::printf("%d,%s\n", static_cast<int>(code), QuoteErrorText(message).c_str());
        }
        if (entries == 0) std::printf("No errors\n");
        // A queue of exactly 100 entries ends here too, as no further query is sent to find out
        // whether it is empty; hence "may".
        if (entries == kMaxErrorEntries) {
            std::fprintf(stderr, "zx4127: errors: stopped after %d entries; the queue may hold more\n",
                         kMaxErrorEntries);
        }
        return VI_SUCCESS;
    });
}

int RunReset(const SessionOptions& options) {
    // The message below waits for the exit code, so it appears only if the reset and the close
    // both succeeded.
    const int exit = WithSession(options, "reset", [](ViSession vi) { return ZX4127_reset(vi); });
    if (exit == kExitOk) std::printf("Instrument reset\n");
    return exit;
}

int RunWrite(const SessionOptions& options, const std::string& text, bool raw) {
    // The line feed ends the command for the instrument: "*RST" goes out as five bytes. With --raw
    // the caller has to supply any terminator.
    const std::string bytes = raw ? text : text + "\n";
    // Can be true only with --raw, since otherwise the line feed is there even for an empty text.
    if (bytes.empty()) return ReportUsage("write: nothing to write");
    return WithSession(options, "write", [&bytes](ViSession vi) {
        ViInt64 written = 0;
        // The length is passed explicitly, so the string's terminating zero is not sent.
        return ZX4127_viWrite(vi, static_cast<ViInt64>(bytes.size()), reinterpret_cast<ViConstBuf>(bytes.data()),
                              &written);
    });
}

// The driver offers no raw read, so a query is answered by the function that sends it.
struct QueryHandler {
    // The accepted spellings, in upper case because RunQuery compares them with upper-cased input.
    // There must be at least one, as the first is shown in the help.
    std::vector<const char*> forms;
    // Writes the reply text and returns the driver status. The handlers may fill the text even on
    // failure, because RunQuery prints it only when the exit code is good.
    std::function<ViStatus(ViSession, std::string&)> answer;
};

std::string FormatReal(double value) {
    char text[64];
    // Twelve significant digits need at most 19 characters, as in -1.23456789012e-308, so the
    // 64-byte buffer does not cut them.
    std::snprintf(text, sizeof text, "%.12g", value);
    return text;
}

// Built once, on the first call, and shared by the matching in RunQuery and the help text, so a
// handler added here shows up in both.
const std::vector<QueryHandler>& QueryHandlers() {
    static const std::vector<QueryHandler> handlers = {
        {{"*IDN?"},
         [](ViSession vi, std::string& out) {
             Identity id;
             const ViStatus status = ReadIdentity(vi, id);
             // Puts the reply together from the driver's attributes in the usual *IDN? order:
             // manufacturer, model, serial number, firmware.
             out = id.manufacturer + "," + id.model + "," + id.serial + "," + id.firmware;
             return status;
         }},
        {{"SYST:ERR?", "SYST:ERR:NEXT?", "SYSTEM:ERROR?", "SYSTEM:ERROR:NEXT?"},
         [](ViSession vi, std::string& out) {
             ViInt32 code = 0;
             ViChar message[256] = {0};
             const ViStatus status = ZX4127_error_query(vi, &code, message);
             out = std::to_string(code) + "," + QuoteErrorText(message);
             return status;
         }},
        {{"*TST?"},
         [](ViSession vi, std::string& out) {
             ViInt16 result = 0;
             // Only the numeric result belongs in the reply, so no buffer is passed for the
             // message.
             const ViStatus status = ZX4127_self_test(vi, &result, VI_NULL);
             out = std::to_string(result);
             return status;
         }},
        {{"*ESR?"},
         [](ViSession vi, std::string& out) {
             ViInt32 value = 0;
             const ViStatus status = ZX4127_StatusStandardEventReadEventRegister(vi, &value);
             out = std::to_string(value);
             return status;
         }},
        {{"*STB?"},
         [](ViSession vi, std::string& out) {
             ViInt32 value = 0;
             const ViStatus status = ZX4127_StatusSerialPoll(vi, &value);
             out = std::to_string(value);
             return status;
         }},
        {{"SYST:SER?", "SYSTEM:SERIAL?"},
         [](ViSession vi, std::string& out) { return ReadStringAttribute(vi, ZX4127_ATTR_SYSTEM_SERIAL_NUMBER, out); }},
        {{"READ?"},
         [](ViSession vi, std::string& out) {
             ViReal64 value = 0.0;
             const ViStatus status = ZX4127_Read(vi, 0, &value);
             out = FormatReal(value);
             return status;
         }},
        {{"FETC?", "FETCH?"},
         [](ViSession vi, std::string& out) {
             ViReal64 value = 0.0;
             // Unlike READ?, this starts no measurement; it asks for the result of one already
             // made or under way.
             const ViStatus status = ZX4127_Fetch(vi, &value);
             out = FormatReal(value);
             return status;
         }},
    };
    return handlers;
}

// The query texts `query` answers, for its help.
std::string SupportedQueries() {
    std::string list;
    for (const QueryHandler& handler : QueryHandlers()) {
        if (!list.empty()) list += ", ";
        // Lists one spelling per handler, so SYST:ERR? appears without its three longer forms.
        list += handler.forms.front();
    }
    return list;
}

int RunQuery(const SessionOptions& options, const std::string& text) {
    // Case and surrounding blanks do not matter: " syst:err? " becomes "SYST:ERR?". After that the
    // whole text must equal a form, so a query with a parameter added is not matched.
    const std::string wanted = ToUpper(Trim(text));
    for (const QueryHandler& handler : QueryHandlers()) {
        for (const char* form : handler.forms) {
            if (wanted != form) continue;
            std::string answer;
            const int exit = WithSession(options, "query " + wanted, [&](ViSession vi) {
                // Cache off: the query goes out alone, not after the session's own configuration
                // (which would undo what the user set up with `write`).
                const ViStatus status = ZX4127_SetAttributeViBoolean(vi, VI_NULL, ZX4127_ATTR_CACHE, VI_FALSE);
                // If Cache cannot be switched off, the query is not sent at all, since it could
                // then bring the session's configuration with it.
                return status < VI_SUCCESS ? status : handler.answer(vi, answer);
            });
            if (exit == kExitOk) std::printf("%s\n", answer.c_str());
            return exit;
        }
    }
    return ReportUsage("query: \"" + Trim(text) +
                       "\" cannot be answered: the driver has no raw read, so only the queries it sends itself are "
                       "offered (" +
                       SupportedQueries() + "); send other commands with `zx4127 write`");
}

}  // namespace

void AddIdnCommand(CommandLine& line) {
    CLI::App* idn = line.app().add_subcommand("idn", "identity of the instrument and the driver");
    // Two steps, as in the other Add functions: the callback only stores the inner closure, and
    // line.session() is read when that closure runs, not while options are being parsed. Both hold
    // line by reference, so it must outlive them.
    idn->callback([&line] { line.run() = [&line] { return RunIdn(line.session()); }; });
    line.LimitTime(idn);
}

void AddAttrCommand(CommandLine& line) {
    // The parser writes into these strings after this function has returned, so they live on the
    // heap and the callbacks' copies of the pointers keep them alive.
    auto attribute = std::make_shared<std::string>();
    auto value = std::make_shared<std::string>();
    CLI::App* attr = line.app().add_subcommand("attr", "read or write a driver attribute by name or id");
    // Exactly one of list, get and set must be given, which is why get and set can share the same
    // attribute string.
    attr->require_subcommand(1);
    CLI::App* attrList = attr->add_subcommand("list", "the attributes: name, id, type, access");
    attrList->callback([&line] { line.run() = [] { return RunAttrList(); }; });
    CLI::App* attrGet = attr->add_subcommand("get", "print an attribute's value");
    attrGet->add_option("name", *attribute, "attribute name without ZX4127_ATTR_ (any case), or its id")->required();
    line.LimitTime(attrGet);
    attrGet->callback(
        [&line, attribute] { line.run() = [&line, attribute] { return RunAttrGet(line.session(), *attribute); }; });
    CLI::App* attrSet = attr->add_subcommand("set", "write an attribute's value");
    attrSet->add_option("name", *attribute, "attribute name without ZX4127_ATTR_ (any case), or its id")->required();
    attrSet->add_option("value", *value, "the value: number, true/false, or a value name (dcv, software, ...)")
        ->required();
    auto with = std::make_shared<ConfigurationParts>();
    attrSet->add_option("--function", with->function, "with RANGE or RESOLUTION_ABSOLUTE: the function sent with it");
    attrSet->add_option("--range", with->range,
                        "with FUNCTION or RESOLUTION_ABSOLUTE: the range sent with it, or \"auto\" (the default)");
    attrSet->add_option("--resolution", with->resolution,
                        "with FUNCTION or RANGE: the resolution sent with it (default: the instrument's)");
    line.LimitTime(attrSet);
    // Captures the pointers by value, so the closure sees the texts as parsed and holds on to them
    // until it has run.
    attrSet->callback([&line, attribute, value, with] {
        line.run() = [&line, attribute, value, with] { return RunAttrSet(line.session(), *attribute, *value, *with); };
    });
}

void AddSelfTestCommand(CommandLine& line) {
    CLI::App* selftest = line.app().add_subcommand("selftest", "run the instrument's self-test");
    line.LimitTime(selftest);
    selftest->callback([&line] { line.run() = [&line] { return RunSelfTest(line.session()); }; });
}

void AddErrorsCommand(CommandLine& line) {
    CLI::App* errors = line.app().add_subcommand("errors", "read the instrument's error queue until it is empty");
    line.LimitTime(errors);
    errors->callback([&line] { line.run() = [&line] { return RunErrors(line.session()); }; });
}

void AddResetCommand(CommandLine& line) {
    CLI::App* reset = line.app().add_subcommand("reset", "reset the instrument");
    line.LimitTime(reset);
    reset->callback([&line] { line.run() = [&line] { return RunReset(line.session()); }; });
}

void AddWriteCommand(CommandLine& line) {
    struct WriteArgs {
        std::string text;
        bool raw = false;
    };
    // Shared for the same reason as the strings in AddAttrCommand: parsing fills it after this
    // function has ended.
    auto args = std::make_shared<WriteArgs>();
    CLI::App* write = line.app().add_subcommand("write", "send a command to the instrument");
    write->add_option("text", args->text, "the command")->required();
    write->add_flag("--raw", args->raw, "send the text as it is, without a line feed");
    line.LimitTime(write);
    write->callback(
        [&line, args] { line.run() = [&line, args] { return RunWrite(line.session(), args->text, args->raw); }; });
}

void AddQueryCommand(CommandLine& line) {
    auto text = std::make_shared<std::string>();
    // The help text lists the queries, so the handler table is built here at registration,
    // whichever command is then run.
    CLI::App* query = line.app().add_subcommand(
        "query", "answer a query through the driver function that sends it (" + SupportedQueries() + ")");
    query->add_option("text", *text, "the query")->required();
    line.LimitTime(query);
    query->callback([&line, text] { line.run() = [&line, text] { return RunQuery(line.session(), *text); }; });
}

}  // namespace zxcli
