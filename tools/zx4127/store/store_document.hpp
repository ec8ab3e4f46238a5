// The configuration store as the store commands edit it: the parsed file with its entry order
// and every field kept (notes, descriptions), and the edits, each refusing what the loader would
// refuse with a message naming the entry and the field.
#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zxcli {

// ordered_json keeps the fields in the order of the file.
using StoreJson = nlohmann::ordered_json;

// A refused edit: the message for the user and the exit status (1 the store refuses it,
// 2 an argument the tool cannot read).
class StoreEditError : public std::runtime_error {
public:
    StoreEditError(const std::string& message, int exitCode);
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

constexpr char kModuleName[] = "ZX4127";
constexpr char kInitialSettings[] = "Configurable Initial Settings";

// ASCII letters compare without regard to case, every other byte exactly, as the driver compares.
bool SameName(const std::string& a, const std::string& b);
// The name with ASCII letters lowered: equal keys for names SameName finds equal.
std::string NameKey(const std::string& name);

// Parses the text of a store file; a leading byte-order mark is noted so that it is written back.
StoreJson ParseStore(const std::string& text, bool& hadByteOrderMark);
// The tool's layout: two-space indents, a small object or array on one line.
std::string SerializeStore(const StoreJson& store, bool byteOrderMark);
// The text of a value that is not an object or array, as the store file is to hold it; a number
// that ParseStore read keeps the text of the file.
std::string ScalarText(const StoreJson& value);
// A new store holding only the software module.
StoreJson NewStore();

// The entry of a collection ("hardwareAssets", ...) with that name, or null.
const StoreJson* FindEntry(const StoreJson& store, const char* collection, const std::string& name);

struct NewSession {
    std::string name;
    std::string description;
    std::optional<std::string> asset;
    std::optional<std::string> module;  // unset: the ZX4127 module when the store has it
    std::map<std::string, bool> flags;  // field name -> value; the rest take their defaults
    std::string driverSetup;
};

struct VirtualRange {
    int min = 0;
    int max = 0;
    int start = 0;
};

// Each edit changes store in place and returns what it did, one line each.
std::vector<std::string> AddAsset(StoreJson& store, const std::string& name, const std::string& resource,
                                  const std::string& description);
std::vector<std::string> AddSession(StoreJson& store, const NewSession& fields);
std::vector<std::string> AddLogicalName(StoreJson& store, const std::string& name, const std::string& session);
std::vector<std::string> SetSessionField(StoreJson& store, const std::string& session, const std::string& field,
                                         const std::string& value);
std::vector<std::string> AddSetting(StoreJson& store, const std::string& session, const std::string& name,
                                    const std::string& type, const std::string& value);
std::vector<std::string> AddVirtualName(StoreJson& store, const std::string& session, const std::string& name,
                                        const std::string& mapTo, const std::optional<VirtualRange>& range);
// kind: asset, session, name, module. Refuses to remove what something refers to unless force,
// which removes the references too and says so.
std::vector<std::string> RemoveEntry(StoreJson& store, const std::string& kind, const std::string& name, bool force);

// Argument readers shared with the command line: they throw StoreEditError with exit status 2.
bool ParseSwitch(const std::string& what, const std::string& text);
int ParseInt32(const std::string& what, const std::string& text);
// The session flag fields, as the file spells them.
const std::vector<std::string>& SessionFlagFields();

}  // namespace zxcli
