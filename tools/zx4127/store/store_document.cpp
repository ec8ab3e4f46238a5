/*
 * Parses, edits and serializes the configuration store as a JSON document in memory, without
 * touching a file. ParseStore keeps fractional and very large numbers as their original text, and
 * SerializeStore writes them back through ScalarText. The edit functions check their arguments and
 * references, change the given document in place and return the lines that report the change; a
 * refusal is thrown as StoreEditError. Names are compared without regard to ASCII case, and a new
 * reference takes the spelling of the entry it points to.
 */
#include "store/store_document.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "common/commands.hpp"

namespace zxcli {
namespace {

constexpr char kAssets[] = "hardwareAssets";
constexpr char kSessions[] = "driverSessions";
constexpr char kNames[] = "logicalNames";
constexpr char kModules[] = "softwareModules";
// The limit, in bytes, up to which a container is kept on one line. The comma that may follow a
// value is not counted.
constexpr std::size_t kLineWidth = 100;

// Folds A to Z and nothing else, independent of the locale. The bytes of a non-ASCII UTF-8
// character pass through unchanged, so accented letters that differ in case remain different
// names.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Quotes and control characters are escaped, while other UTF-8 text stays readable. Text that is
// not valid UTF-8 makes dump throw.
std::string Quoted(const std::string& text) { return StoreJson(text).dump(-1, ' ', false); }

// Marks a binary value that stands for a number as the file wrote it (JSON text never makes a
// binary value, so there is no other kind to mistake it for).
constexpr std::uint64_t kNumberTextSubtype = 0x4E;

// The library's document builder, except that every number with a fraction or an exponent, or
// too large for 64 bits, is kept as its text: read back as a double, 18446744073709551617 would
// be written as 1.8446744073709552e+19 and 1.00000000000000000001 as 1.0.
class KeepNumberTexts : public nlohmann::detail::json_sax_dom_parser<StoreJson> {
public:
    // The second argument allows exceptions, so a syntax error is thrown and not just signalled by
    // a return value.
    explicit KeepNumberTexts(StoreJson& root) : json_sax_dom_parser(root, true) {}
    // Hides the base function, it does not override it: the parser is a template over the
    // handler's type, so the builder must be passed as this class for the function to be used. The
    // parser also calls it for integers beyond 64 bits. The text is the token from the file, so
    // 1.50 stays 1.50.
    bool number_float(StoreJson::number_float_t, const StoreJson::string_t& text) {
        StoreJson::binary_t bytes(std::vector<std::uint8_t>(text.begin(), text.end()), kNumberTextSubtype);
        return json_sax_dom_parser::binary(bytes);
    }
};

// A refusal comes from what the store contains, a bad argument from what the user typed; the exit
// codes tell them apart. Both are marked noreturn, which lets functions with a result end in such
// a call.
[[noreturn]] void Refuse(const std::string& message) { throw StoreEditError(message, kExitFailure); }
[[noreturn]] void BadArgument(const std::string& message) { throw StoreEditError(message, kExitUsage); }

// Builds a std::string so that the contents are compared, not the pointers. A collection other
// than the first three is taken for the modules.
const char* KindOf(const char* collection) {
    const std::string c = collection;
    if (c == kAssets) return "hardware asset";
    if (c == kSessions) return "driver session";
    if (c == kNames) return "logical name";
    return "software module";
}

// An entry that is no object, or has no string as its name, counts as nameless, so a scan can pass
// over it without an exception.
std::string NameOf(const StoreJson& entry) {
    const auto it = entry.find("name");
    return (it != entry.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

std::string Label(const char* collection, const std::string& name) {
    return std::string(KindOf(collection)) + " " + Quoted(name);
}

// Indexing creates a missing field as null, which then becomes an empty array to append to.
// Because it can change the store, lookups go through FindMutable instead.
StoreJson& Collection(StoreJson& store, const char* collection) {
    StoreJson& array = store[collection];
    if (array.is_null()) array = StoreJson::array();
    return array;
}

// Returns the first match, or null when there is none. The pointer goes into the array and becomes
// invalid once entries are added to or removed from it.
StoreJson* FindMutable(StoreJson& store, const char* collection, const std::string& name) {
    const auto it = store.find(collection);
    if (it == store.end() || !it->is_array()) return nullptr;
    for (StoreJson& entry : *it) {
        if (entry.is_object() && SameName(NameOf(entry), name)) return &entry;
    }
    return nullptr;
}

void RequireName(const char* collection, const std::string& name) {
    if (name.empty()) BadArgument(std::string("a ") + KindOf(collection) + " needs a name that is not empty");
}

// Adding "BenchDMM" to a store that holds "benchdmm" is refused, and the message quotes both
// spellings with a note on letter case. The note is left out when the spellings are identical.
void RequireFree(const StoreJson& store, const char* collection, const std::string& name) {
    RequireName(collection, name);
    if (const StoreJson* existing = FindEntry(store, collection, name)) {
        const std::string taken = NameOf(*existing);
        Refuse(Label(collection, name) + ": the store already has " + Label(collection, taken) +
               (taken == name ? "" : " (names ignore the case of letters)"));
    }
}

// The names of a collection, for a message that says what would have been found.
std::string NamesIn(const StoreJson& store, const char* collection) {
    std::string names;
    const auto it = store.find(collection);
    if (it != store.end() && it->is_array()) {
        for (const StoreJson& entry : *it) names += (names.empty() ? "" : ", ") + NameOf(entry);
    }
    return names.empty() ? "none" : names;
}

// The canonical spelling of the entry a reference names, refusing a dangling one.
std::string Resolve(const StoreJson& store, const std::string& owner, const char* field, const char* collection,
                    const std::string& name) {
    // References are stored with the target's own spelling: "DMM1" given for an asset named "dmm1"
    // is written as "dmm1". The null case ends in Refuse, which does not return, so the
    // dereference below has a target.
    const StoreJson* target = FindEntry(store, collection, name);
    if (target == nullptr) {
        Refuse(owner + ": field \"" + field + "\" names the " + KindOf(collection) + " " + Quoted(name) +
               ", which is not in " + collection + " (there: " + NamesIn(store, collection) + ")");
    }
    return NameOf(*target);
}

// Edits apply to driver sessions by their own name. A logical name is not followed; it is refused
// with a hint that tells which session it stands for.
StoreJson& SessionEntry(StoreJson& store, const std::string& name) {
    StoreJson* session = FindMutable(store, kSessions, name);
    if (session != nullptr) return *session;
    std::string hint;
    if (const StoreJson* logical = FindEntry(store, kNames, name)) {
        hint = "; it is a logical name of the driver session " + Quoted(logical->value("session", std::string()));
    }
    Refuse("no driver session " + Quoted(name) + " in the store" + hint +
           " (driver sessions: " + NamesIn(store, kSessions) + ")");
}

}  // namespace

// A number kept as text goes back byte for byte; anything else is dumped as JSON. Strict handling
// makes invalid UTF-8 throw, so no replacement characters slip into the file.
std::string ScalarText(const StoreJson& value) {
    if (value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == kNumberTextSubtype) {
        const auto& bytes = value.get_binary();
        return std::string(bytes.begin(), bytes.end());
    }
    return value.dump(-1, ' ', false, StoreJson::error_handler_t::strict);
}

namespace {

// Inline text of a value when it is small and shallow enough to read on one line.
bool Inline(const StoreJson& value, std::size_t room, std::string& text, int depth = 0) {
    // A scalar is as long as its text, and the check lets the caller give up on the line at once.
    // For a non-empty container, text is assigned only on success.
    if (!value.is_structured()) {
        text = ScalarText(value);
        return text.size() <= room;
    }
    if (value.empty()) {
        text = value.is_object() ? "{}" : "[]";
        return true;
    }
    // Allows two levels of non-empty containers. An array of flat objects, such as the ranges of a
    // virtual name, can share a line; if one of those objects held a non-empty array, that array
    // would be at depth 2 and the whole value would be broken up.
    if (depth >= 2) return false;
    std::string out = value.is_object() ? "{ " : "[ ";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        std::string part;
        // Each part is measured against the full room; the running total is checked after it is
        // appended.
        if (!Inline(*it, room, part, depth + 1)) return false;
        if (!first) out += ", ";
        if (value.is_object()) out += Quoted(it.key()) + ": ";
        out += part;
        first = false;
        // Stops early, so a large container is not rendered in full just to be thrown away.
        if (out.size() > room) return false;
    }
    out += value.is_object() ? " }" : " ]";
    // The closing bracket and its space count too, so the length is checked once more.
    if (out.size() > room) return false;
    text = out;
    return true;
}

// The two positions differ: indent is where the closing bracket goes when the value is broken up,
// and column is where the value itself begins, after any key on the same line.
void Write(const StoreJson& value, std::size_t indent, std::size_t column, std::string& out, bool top = false) {
    // Scalars and empty containers have one form, however long.
    if (!value.is_structured() || value.empty()) {
        out += value.is_structured() ? (value.is_object() ? "{}" : "[]") : ScalarText(value);
        return;
    }
    std::string line;
    // The sizes are unsigned, so a value starting at or beyond the limit gets room 0 instead of a
    // huge number. After two spaces and the key "name" with its colon and blank, the column is 10
    // and 90 bytes remain.
    const std::size_t room = kLineWidth > column ? kLineWidth - column : 0;
    // The outermost value is broken up even when it would fit, so each collection of a small store
    // starts on its own line.
    if (!top && Inline(value, room, line)) {
        out += line;
        return;
    }
    const std::string inner(indent + 2, ' ');
    out += value.is_object() ? "{\n" : "[\n";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ",\n";
        out += inner;
        // Follows the position on the line, since a long key leaves less room for its value.
        std::size_t at = inner.size();
        if (value.is_object()) {
            const std::string key = Quoted(it.key()) + ": ";
            out += key;
            at += key.size();
        }
        // The top flag falls back to false here, so nested values may go on one line again.
        Write(*it, indent + 2, at, out);
        first = false;
    }
    out += "\n" + std::string(indent, ' ') + (value.is_object() ? "}" : "]");
}

// Takes the whole text or nothing: "1.5V" stops before the end, and a leading blank or plus sign
// is not accepted. from_chars also reads inf and nan, which JSON cannot hold, hence the check for
// a finite value. Its decimal point does not depend on the locale.
bool ParseReal(const std::string& text, double& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// Finds the member list of the initial settings in a session and creates whatever part of the path
// is missing. The reference points into the session and lasts until its data components change.
StoreJson& InitialSettings(StoreJson& session) {
    StoreJson& components = session["dataComponents"];
    if (components.is_null()) components = StoreJson::array();
    for (StoreJson& component : components) {
        if (SameName(NameOf(component), kInitialSettings)) {
            StoreJson& members = component["members"];
            if (members.is_null()) members = StoreJson::array();
            return members;
        }
    }
    // Reached when no component bears the name. The new structure starts with no members, and the
    // reference is taken from the stored element, not from the temporary.
    components.push_back({{"name", kInitialSettings}, {"type", "structure"}, {"members", StoreJson::array()}});
    return components.back()["members"];
}

}  // namespace

StoreEditError::StoreEditError(const std::string& message, int exitCode)
    : std::runtime_error(message), exitCode_(exitCode) {}

// Folding a letter does not change its length, so names of different length can be rejected at
// once.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) return false;
    }
    return true;
}

// Two names give the same key exactly when SameName calls them equal. Maps keyed this way depend
// on it, so a change to the comparison must be made in both functions.
std::string NameKey(const std::string& name) {
    std::string key = name;
    for (char& c : key) c = Lower(c);
    return key;
}

StoreJson ParseStore(const std::string& text, bool& hadByteOrderMark) {
    // Comparing at most three bytes also works for a shorter text, which simply does not match.
    // The mark is cut off before parsing, and the caller needs the flag to restore it when
    // writing.
    hadByteOrderMark = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    StoreJson store;
    // The builder fills store through a reference while the text is parsed. The result of the
    // parse can be ignored, because errors are thrown.
    KeepNumberTexts builder(store);
    // Throws a parse error as StoreJson::parse does.
    StoreJson::sax_parse(hadByteOrderMark ? text.substr(3) : text, &builder);
    return store;
}

// Takes the flag that ParseStore returned, so reading and writing agree on the byte order mark.
// The text ends with a line break.
std::string SerializeStore(const StoreJson& store, bool byteOrderMark) {
    std::string out = byteOrderMark ? "\xEF\xBB\xBF" : "";
    Write(store, 0, 0, out, true);
    out += "\n";
    return out;
}

// Creates the four collections, with one module in the first. AddSession looks that module up by
// kModuleName as the default for new sessions, so the entry has to bear that name.
StoreJson NewStore() {
    StoreJson store = StoreJson::object();
    store[kModules] = StoreJson::array();
    store[kModules].push_back({{"name", kModuleName},
                               {"description", "IviDmm specific driver for the ZX4127 family of bench multimeters"},
                               {"physicalNames", StoreJson::array()},
                               {"dataComponents", StoreJson::array()}});
    store[kAssets] = StoreJson::array();
    store[kSessions] = StoreJson::array();
    store[kNames] = StoreJson::array();
    return store;
}

const StoreJson* FindEntry(const StoreJson& store, const char* collection, const std::string& name) {
    // The cast lets both variants share one search. FindMutable changes nothing itself, and the
    // result is const again for the caller.
    return FindMutable(const_cast<StoreJson&>(store), collection, name);
}

// AddSession writes these fields and SetSessionField accepts them. A flag added here also needs an
// entry in the defaults of AddSession, where a missing one would throw std::out_of_range.
const std::vector<std::string>& SessionFlagFields() {
    static const std::vector<std::string> fields = {"cache",      "interchangeCheck", "queryInstrStatus",
                                                    "rangeCheck", "recordCoercions",  "simulate"};
    return fields;
}

// The words are compared without regard to case, so ON and True are accepted. The parameter what
// names the option or field at the start of the error message.
bool ParseSwitch(const std::string& what, const std::string& text) {
    for (const char* word : {"on", "true", "1", "yes"}) {
        if (SameName(text, word)) return true;
    }
    for (const char* word : {"off", "false", "0", "no"}) {
        if (SameName(text, word)) return false;
    }
    BadArgument(what + ": " + Quoted(text) + " is not on or off (on, off, true, false, 1, 0, yes, no)");
}

// The entire text must be a decimal number within 32 bits: "5.0", "+5" and " 5" are refused, and
// so is 2147483648, one above the maximum.
int ParseInt32(const std::string& what, const std::string& text) {
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end) {
        BadArgument(what + ": " + Quoted(text) + " is not an integer from -2147483648 to 2147483647");
    }
    return value;
}

std::vector<std::string> AddAsset(StoreJson& store, const std::string& name, const std::string& resource,
                                  const std::string& description) {
    RequireFree(store, kAssets, name);
    if (resource.empty()) BadArgument(Label(kAssets, name) + ": field \"ioResourceDescriptor\" must not be empty");
    // A braced list made up of pairs that begin with a string becomes a JSON object, so the other
    // fields can be set by key afterwards.
    StoreJson entry = {{"name", name}};
    // An empty description is left out, so the entry does not carry a blank field.
    if (!description.empty()) entry["description"] = description;
    entry["ioResourceDescriptor"] = resource;
    Collection(store, kAssets).push_back(std::move(entry));
    return {"added " + Label(kAssets, name) + " -> " + resource};
}

std::vector<std::string> AddSession(StoreJson& store, const NewSession& fields) {
    // The name, the module and the asset are checked before the entry is appended, so a refusal
    // leaves the store as it was.
    RequireFree(store, kSessions, fields.name);
    const std::string owner = Label(kSessions, fields.name);
    StoreJson entry = {{"name", fields.name}};
    if (!fields.description.empty()) entry["description"] = fields.description;
    std::string module;
    // There are three cases. A named module must exist in the store, an empty one leaves the field
    // out, and an unset one falls back to the driver's own module if the store has it.
    if (fields.module) {
        if (!fields.module->empty()) module = Resolve(store, owner, "softwareModule", kModules, *fields.module);
    } else if (const StoreJson* own = FindEntry(store, kModules, kModuleName)) {
        module = NameOf(*own);
    }
    if (!module.empty()) entry["softwareModule"] = module;
    std::string asset;
    // The asset has no default: unset and empty both leave the session without one.
    if (fields.asset && !fields.asset->empty()) asset = Resolve(store, owner, "hardwareAsset", kAssets, *fields.asset);
    if (!asset.empty()) entry["hardwareAsset"] = asset;
    // Every flag is written, so that the file shows what the session does.
    const std::map<std::string, bool> defaults = {
        {"cache", true},      {"interchangeCheck", false}, {"queryInstrStatus", false},
        {"rangeCheck", true}, {"recordCoercions", false},  {"simulate", false}};
    for (const std::string& field : SessionFlagFields()) {
        const auto given = fields.flags.find(field);
        // If simulate is the one flag given, as true, then cache and rangeCheck are still written
        // as true and the other three as false.
        entry[field] = given != fields.flags.end() ? given->second : defaults.at(field);
    }
    // Written even when empty, unlike the description.
    entry["driverSetup"] = fields.driverSetup;
    Collection(store, kSessions).push_back(std::move(entry));
    std::string line = "added " + owner;
    if (!module.empty()) line += ", software module " + Quoted(module);
    if (!asset.empty()) line += ", hardware asset " + Quoted(asset);
    return {line};
}

// The session must already be in the store, so it has to be added before its logical name.
std::vector<std::string> AddLogicalName(StoreJson& store, const std::string& name, const std::string& session) {
    RequireFree(store, kNames, name);
    const std::string target = Resolve(store, Label(kNames, name), "session", kSessions, session);
    Collection(store, kNames).push_back({{"name", name}, {"session", target}});
    return {"added " + Label(kNames, name) + " -> driver session " + Quoted(target)};
}

// Field names are matched without regard to case but written with the spelling of the tables used
// here, so SIMULATE sets simulate and does not create a second field. A name found in none of the
// tables is refused with the list of fields.
std::vector<std::string> SetSessionField(StoreJson& store, const std::string& session, const std::string& field,
                                         const std::string& value) {
    StoreJson& entry = SessionEntry(store, session);
    const std::string owner = Label(kSessions, NameOf(entry));
    for (const std::string& flag : SessionFlagFields()) {
        if (SameName(field, flag)) {
            entry[flag] = ParseSwitch(owner + ": field \"" + flag + "\"", value);
            return {owner + ": " + flag + " = " + entry[flag].dump()};
        }
    }
    // Free text is taken as it is. An empty value is stored as an empty string, and the field
    // stays.
    for (const char* text : {"description", "driverSetup"}) {
        if (SameName(field, text)) {
            entry[text] = value;
            return {owner + ": " + text + " = " + Quoted(value)};
        }
    }
    const struct {
        const char* field;
        const char* collection;
    } references[] = {{"softwareModule", kModules}, {"hardwareAsset", kAssets}};
    for (const auto& reference : references) {
        if (!SameName(field, reference.field)) continue;
        // Erasing a field that is not there does nothing, so RunEdit then finds the document
        // unchanged and does not write it.
        if (value.empty() || SameName(value, "none")) {
            entry.erase(reference.field);
            return {owner + ": no " + reference.field};
        }
        entry[reference.field] = Resolve(store, owner, reference.field, reference.collection, value);
        return {owner + ": " + reference.field + " = " + entry[reference.field].dump()};
    }
    std::string known;
    // Each flag adds its own comma, so the last one leads straight on to driverSetup in the
    // message.
    for (const std::string& flag : SessionFlagFields()) known += flag + ", ";
    BadArgument(owner + ": no field " + Quoted(field) +
                " to set (fields: description, softwareModule, hardwareAsset, " + known + "driverSetup)");
}

std::vector<std::string> AddSetting(StoreJson& store, const std::string& session, const std::string& name,
                                    const std::string& type, const std::string& value) {
    StoreJson& entry = SessionEntry(store, session);
    const std::string owner = Label(kSessions, NameOf(entry)) + ": setting " + Quoted(name);
    if (name.empty()) BadArgument(Label(kSessions, NameOf(entry)) + ": a setting needs a name that is not empty");
    // Holds the converted value, which takes the JSON type named by the argument. The conversion
    // is finished before the session is touched, so a bad value does not leave an empty settings
    // structure behind.
    StoreJson typed;
    std::string typeName;
    if (SameName(type, "string")) {
        typed = value;
        typeName = "string";
    } else if (SameName(type, "integer")) {
        typed = ParseInt32(owner + ": field \"value\"", value);
        typeName = "integer";
    } else if (SameName(type, "real")) {
        double real = 0;
        if (!ParseReal(value, real))
            BadArgument(owner + ": field \"value\": " + Quoted(value) + " is not a finite number");
        // Stored as a double, not as text like the fractions that ParseStore reads, so the
        // spelling may change: 1e3 is written as 1000.0.
        typed = real;
        typeName = "real";
    } else if (SameName(type, "boolean")) {
        typed = ParseSwitch(owner + ": field \"value\"", value);
        typeName = "boolean";
    } else {
        BadArgument(owner + ": field \"type\": " + Quoted(type) + " is not string, integer, real or boolean");
    }
    StoreJson& members = InitialSettings(entry);
    for (StoreJson& member : members) {
        if (!SameName(NameOf(member), name)) continue;
        // A structure holds members, which a scalar value would leave without meaning, so it is
        // not overwritten.
        if (SameName(member.value("type", std::string()), "structure")) {
            Refuse(owner + ": is a structure in the store; remove it by editing the file to replace it");
        }
        // The type keeps the file's spelling when it is the same type.
        if (!SameName(member.value("type", std::string()), typeName)) member["type"] = typeName;
        // Changes the existing member in place, which keeps its position and its other fields.
        member["value"] = typed;
        return {"changed " + owner + " (" + typeName + ") = " + typed.dump()};
    }
    members.push_back({{"name", name}, {"type", typeName}, {"value", typed}});
    return {"added " + owner + " (" + typeName + ") = " + typed.dump()};
}

std::vector<std::string> AddVirtualName(StoreJson& store, const std::string& session, const std::string& name,
                                        const std::string& mapTo, const std::optional<VirtualRange>& range) {
    StoreJson& entry = SessionEntry(store, session);
    const std::string owner = Label(kSessions, NameOf(entry));
    if (name.empty()) BadArgument(owner + ": a virtual name needs a name that is not empty");
    // Virtual names belong to their session, so uniqueness is checked within it and two sessions
    // may use the same one. Indexing creates the field as null when it is missing.
    StoreJson& names = entry["virtualNames"];
    if (names.is_null()) names = StoreJson::array();
    for (const StoreJson& existing : names) {
        if (SameName(NameOf(existing), name)) {
            Refuse(owner + ": virtual name " + Quoted(name) + ": the session already has the virtual name " +
                   Quoted(NameOf(existing)));
        }
    }
    StoreJson item = {{"name", name}, {"mapTo", mapTo}};
    std::string line = "added " + owner + ": virtual name " + Quoted(name) + " -> " + Quoted(mapTo);
    // A range of 1, 4 and 101 is stored as one object with min 1, max 4 and startingPhysicalIndex
    // 101, and reported as "for 1..4 from 101". Without a range the field is not written at all.
    if (range) {
        item["ranges"] = StoreJson::array();
        item["ranges"].push_back({{"min", range->min}, {"max", range->max}, {"startingPhysicalIndex", range->start}});
        line += " for " + std::to_string(range->min) + ".." + std::to_string(range->max) + " from " +
                std::to_string(range->start);
    }
    names.push_back(std::move(item));
    return {line};
}

// Works in a fixed order: find the entry, collect what refers to it, refuse or clear those
// references, then erase the entry. The refusal comes before the first change.
std::vector<std::string> RemoveEntry(StoreJson& store, const std::string& kind, const std::string& name, bool force) {
    // Each row tells where a kind is stored and which field of which collection can point to it.
    // No entry refers to a logical name, so its row has null there and the search for references
    // is skipped.
    const struct {
        const char* kind;
        const char* collection;
        const char* referrers;  // the collection whose entries refer to this kind
        const char* field;      // the referring field
    } kinds[] = {{"asset", kAssets, kSessions, "hardwareAsset"},
                 {"session", kSessions, kNames, "session"},
                 {"name", kNames, nullptr, nullptr},
                 {"module", kModules, kSessions, "softwareModule"}};
    for (const auto& k : kinds) {
        if (!SameName(kind, k.kind)) continue;
        StoreJson* target = FindMutable(store, k.collection, name);
        if (target == nullptr) {
            Refuse("no " + Label(k.collection, name) + " in the store (" + k.collection + ": " +
                   NamesIn(store, k.collection) + ")");
        }
        // A copy, because target points into an array that is about to change. The references are
        // compared with this spelling, without regard to case.
        const std::string canonical = NameOf(*target);
        std::vector<std::string> lines;
        // Asking first keeps the index below from creating an empty field in a store that lacks
        // the collection.
        if (k.referrers != nullptr && store.contains(k.referrers)) {
            StoreJson& referrers = store[k.referrers];
            std::vector<std::string> users;
            for (const StoreJson& entry : referrers) {
                const auto field = entry.find(k.field);
                if (field != entry.end() && field->is_string() && SameName(field->get<std::string>(), canonical)) {
                    users.push_back(NameOf(entry));
                }
            }
            // With two users the message reads: driver sessions "a", "b". They are gathered in
            // full first, so that the user sees all of them at once.
            if (!users.empty() && !force) {
                std::string list;
                for (const std::string& user : users) list += (list.empty() ? "" : ", ") + Quoted(user);
                Refuse(Label(k.collection, canonical) + " is referred to by the field \"" + k.field + "\" of " +
                       KindOf(k.referrers) + (users.size() > 1 ? "s " : " ") + list +
                       "; --force also removes those references");
            }
            if (std::string(k.referrers) == kNames) {
                // A logical name is nothing but its reference: it goes with the session.
                for (std::size_t i = referrers.size(); i-- > 0;) {
                    const auto field = referrers[i].find(k.field);
                    if (field != referrers[i].end() && field->is_string() &&
                        SameName(field->get<std::string>(), canonical)) {
                        lines.push_back("removed " + Label(kNames, NameOf(referrers[i])) + ", which named it");
                        // The loop runs from the end, so erasing shifts just the entries it has
                        // already visited. The report therefore lists these names in reverse file
                        // order.
                        referrers.erase(i);
                    }
                }
            } else {
                // Driver sessions stay in the store and lose just the referring field, since they
                // carry settings of their own.
                for (StoreJson& entry : referrers) {
                    const auto field = entry.find(k.field);
                    if (field != entry.end() && field->is_string() && SameName(field->get<std::string>(), canonical)) {
                        entry.erase(k.field);
                        lines.push_back("removed the field \"" + std::string(k.field) + "\" of " +
                                        Label(k.referrers, NameOf(entry)));
                    }
                }
            }
        }
        StoreJson& collection = store[k.collection];
        // Finds the entry again by name, as an index is needed for erasing. The loop ends right
        // after the erase, because the positions behind it have moved.
        for (std::size_t i = 0; i < collection.size(); ++i) {
            if (SameName(NameOf(collection[i]), canonical)) {
                collection.erase(i);
                break;
            }
        }
        // Put at the front, so that the report begins with the entry that was asked for and its
        // references follow.
        lines.insert(lines.begin(), "removed " + Label(k.collection, canonical));
        return lines;
    }
    // Reached when the kind matches no row, as each matching row returns or throws inside the
    // loop.
    BadArgument("remove: " + Quoted(kind) + " is not a kind of entry (asset, session, name, module)");
}

}  // namespace zxcli
