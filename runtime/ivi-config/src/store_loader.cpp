/*
 * Reads a configuration store written in JSON and turns it into a StoreContent whose references
 * are resolved to indices. LoadStoreFile reads the file into a string and hands it to
 * ParseStoreText, which goes over the text twice: DocumentCheck refuses bad grammar, repeated
 * fields, NUL characters and deep nesting, then the JSON library builds the tree that StoreParser
 * walks. StoreParser wraps a JSON object in an ObjectReader to fetch typed fields and to word the
 * messages. The error string is passed along by reference; the first failure fills it and ends the
 * load.
 */
#include "store_loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_set>
#include <vector>
#include <initializer_list>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "ivi_config.h"
#include "name_compare.hpp"

namespace ivicfg {
namespace {

using nlohmann::json;

// Failures come back as this one status; the message in `error` tells them apart. Callers test
// `status < VI_SUCCESS`, so the value has to lie below VI_SUCCESS.
constexpr ViStatus kFailed = IVICONFIG_ERROR_DESERIALIZE_FAILED;
// Bounds the recursion between ParseDataComponents and ParseValue. kMaxJsonDepth follows from it:
// 2 * 32 + 8 = 72 levels. A plain component inside the 32nd structure sits at level 69: four
// levels for the top object, the driverSessions array, the session and its dataComponents, 64 for
// the structures with their members, one for the component itself.
constexpr int kMaxStructureDepth = 32;
// Far above any real store (100,000 sessions take about 20 MB), low enough to refuse a mistake
// before it fills the memory.
constexpr std::uint64_t kMaxStoreFileBytes = std::uint64_t{256} << 20;

// Owns the descriptor and closes it at the end of the scope, so the early returns in ReadWholeFile
// need no clean-up. Copying is deleted because two owners would close the same number twice, and
// the second close could hit a descriptor opened in the meantime.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        // After a failed open fd_ is -1 and there is nothing to close.
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Words the file type so that it can follow "it is " in a message. ReadWholeFile asks after ruling
// out regular files, so the last return stands for the types not listed.
const char* FileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// Sets the message and returns kFailed, so that a check can fail in a single return statement.
ViStatus NotAStoreFile(const std::string& location, const std::string& why, std::string& error) {
    error = "cannot read the configuration store file \"" + location + "\": " + why;
    return kFailed;
}

// Only a regular file (after symlinks) of at most kMaxStoreFileBytes: a FIFO would block the
// open for ever, a device would never end.
ViStatus ReadWholeFile(const std::string& location, std::string& text, std::string& error) {
    struct stat info {};
    // Done before the open, since opening a FIFO or a device can itself block or have an effect. A
    // failing stat is passed over here: the open that follows reports the reason, for example a
    // file that does not exist.
    if (::stat(location.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return NotAStoreFile(location, std::string("it is ") + FileKind(info.st_mode), error);
    // Non-blocking, should the path have become a FIFO since.
    FileDescriptor fd(::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        error = "cannot open the configuration store file \"" + location + "\": " + std::strerror(errno);
        return kFailed;
    }
    // Asks again through the descriptor, because the path may by now lead to another file than the
    // one stat saw. From here on, type and size belong to the very file that is read.
    if (::fstat(fd.get(), &info) != 0) return NotAStoreFile(location, std::strerror(errno), error);
    if (!S_ISREG(info.st_mode)) return NotAStoreFile(location, std::string("it is ") + FileKind(info.st_mode), error);
    // Shifting the limit back by 20 bits gives 256, so the message follows the constant as long as
    // that is a whole number of MiB.
    const std::string tooLarge = "it is larger than " + std::to_string(kMaxStoreFileBytes >> 20) + " MiB";
    if (static_cast<std::uint64_t>(info.st_size) > kMaxStoreFileBytes) return NotAStoreFile(location, tooLarge, error);
    text.clear();
    // The size only spares reallocations; the loop goes on until read returns 0, so a file that
    // shrinks or grows meanwhile does not upset it. An empty file gives an empty text, which
    // DocumentCheck then refuses as malformed.
    text.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            // A signal interrupted the read before it delivered a byte, so trying again loses
            // nothing.
            if (errno == EINTR) continue;
            error = "cannot read the configuration store file \"" + location + "\": " + std::strerror(errno);
            return kFailed;
        }
        text.append(chunk, static_cast<std::size_t>(got));
        // A file that grows while it is read is held to the same limit.
        if (text.size() > kMaxStoreFileBytes) return NotAStoreFile(location, tooLarge, error);
    }
    return VI_SUCCESS;
}

// "line L, column C" of the byte at 1-based position byte (0: the first).
std::string LineAndColumn(const std::string& text, std::size_t byte) {
    // A position past the end is held to the end of the text. For "{\n x" and byte 4, offset is 3,
    // the newline at index 1 sets line to 2 and lineStart to 2, and the column is 3 - 2 + 1 = 2.
    // Columns count bytes, so a UTF-8 character of two bytes counts as two.
    std::size_t offset = byte > 0 ? byte - 1 : 0;
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    const std::size_t column = offset - lineStart + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// nlohmann reports the byte count read up to the error; editors want line and column.
std::string DescribeParseError(const std::string& text, std::size_t byte, const std::string& what) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <reason>", or
    // "[json.exception.out_of_range.406] number overflow parsing '1e999'".
    std::string reason = what;
    const std::size_t tag = reason.find("] ");
    if (reason.compare(0, 16, "[json.exception.") == 0 && tag != std::string::npos) reason = reason.substr(tag + 2);
    if (reason.compare(0, 11, "parse error") == 0) {
        const std::size_t colon = reason.find(": ");
        if (colon != std::string::npos) reason = reason.substr(colon + 2);
    }
    return "malformed JSON at " + LineAndColumn(text, byte) + ": " + reason;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Where the first \u0000 escape inside a string of a well-formed document starts (0-based), or
// npos. Escaped backslashes are skipped, so "\\u0000" is no NUL.
std::size_t FirstNulEscape(const std::string& text) {
    // Flipping a flag at the quotes is enough here, because NoNul calls this after the parser has
    // accepted the text up to and including the string with the escape.
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString) {
            inString = c == '"';
        } else if (c == '"') {
            inString = false;
        } else if (c == '\\' && i + 1 < text.size()) {
            if (text.compare(i + 1, 5, "u0000") == 0) return i;
            ++i;  // the escaped character
        }
    }
    return std::string::npos;
}

// Deep enough for structures nested as far as the store allows (each level is an object and
// its members array, inside a session's or module's dataComponents).
constexpr std::size_t kMaxJsonDepth = 2 * kMaxStructureDepth + 8;

// A first pass over the text, linear in its size: the grammar (with the position of an error),
// fields given twice, nesting. The callback parser of the JSON library is quadratic in the
// length of an array of objects, so the document is built afterwards by the plain parser.
class DocumentCheck : public nlohmann::json_sax<json> {
public:
    // Keeps a reference to the text, which has to outlive this object; it is needed to work out
    // positions.
    explicit DocumentCheck(const std::string& text) : text_(text) {}

    // Returning true lets the parser go on, returning false stops it. Numbers and literals pass
    // unseen, since ObjectReader later judges their types, knowing which field they belong to.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t& value) override { return NoNul(value); }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        // keys_ is a stack with one set of field names per open object, the innermost last. Arrays
        // push nothing: an object inside an array gets its own set, and the enclosing object's set
        // is on top again once it ends.
        keys_.emplace_back();
        return Enter();
    }
    bool key(string_t& key) override {
        if (!NoNul(key)) return false;
        // insert tells whether the name was new to this object. Without this check the plain
        // parser would keep one of the two values and drop the other silently. Names are compared
        // exactly here, so "Name" and "name" do not collide.
        if (keys_.back().insert(key).second) return true;
        return Refuse("the field " + Quoted(key) + " appears twice in one object");
    }
    bool end_object() override {
        keys_.pop_back();
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override { return Enter(); }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t position, const std::string& lastToken,
                     const nlohmann::detail::exception& e) override {
        // A number out of range is reported at its end, give or take the character that ended
        // it: point at its start.
        if (dynamic_cast<const nlohmann::detail::out_of_range*>(&e) != nullptr && !lastToken.empty()) {
            const std::size_t start = text_.rfind(lastToken, position);
            if (start != std::string::npos) position = start + 1;
        }
        error_ = DescribeParseError(text_, position, e.what());
        return false;
    }

    const std::string& error() const { return error_; }

private:
    // The configuration server hands names and values to C callers, who see a text only up to
    // its first NUL: a store holding one would be read differently by each program.
    bool NoNul(const string_t& text) {
        // The argument is the decoded string, text_ the raw document. JSON allows no raw control
        // character inside a string, so a NUL seen here came from an escape. As parsing stops at
        // the first one, the first such escape in the document is the one to point at.
        if (text.find('\0') == std::string::npos) return true;
        const std::size_t at = FirstNulEscape(text_);
        error_ = "at " + LineAndColumn(text_, at == std::string::npos ? 0 : at + 1) +
                 ": a text holds the NUL character (\\u0000), which no program reading the store sees whole";
        return false;
    }

    bool Enter() {
        // Objects and arrays count alike, and end_object and end_array give the level back. With a
        // limit of 72, the 73rd bracket open at once is refused. The count is not taken back on
        // refusal, as the parser stops there.
        if (++depth_ <= kMaxJsonDepth) return true;
        return Refuse("nested too deeply (more than " + std::to_string(kMaxJsonDepth) + " levels)");
    }
    // Gives no line and column, because the key and start callbacks are not told a position.
    bool Refuse(const std::string& why) {
        error_ = "malformed JSON: " + why;
        return false;
    }

    const std::string& text_;
    std::vector<std::unordered_set<std::string>> keys_;
    std::size_t depth_ = 0;
    std::string error_;
};

// Reads the fields of one JSON object; each failure names the object (by its path in the file
// and its name) and the field.
class ObjectReader {
public:
    // The JSON object and the error string are held by reference and have to outlive the reader.
    // The path is its own copy, which Name extends.
    ObjectReader(const json& object, std::string path, std::string& error)
        : object_(object), path_(std::move(path)), error_(error) {}

    const std::string& path() const { return path_; }

    // Has to succeed before OnlyFields runs: asking an iterator over an array or a plain value for
    // its key makes the JSON library throw, and the parser below does not catch that.
    ViStatus RequireObject() {
        if (object_.is_object()) return VI_SUCCESS;
        return Error(std::string("must be a JSON object, found ") + object_.type_name());
    }

    // Reads "name" (required, not empty) and adds it to the path, so later messages name the object.
    ViStatus Name(std::string& out) {
        ViStatus status = String("name", out, true);
        if (status < VI_SUCCESS) return status;
        if (out.empty()) return FieldError("name", "must not be empty");
        // With the path softwareModules[0] and the name Scope, later messages begin with
        // softwareModules[0] ("Scope"). That is why the parsers call Name ahead of the other field
        // readers.
        path_ += " (" + Quoted(out) + ")";
        return VI_SUCCESS;
    }

    // When an optional field is absent, `out` keeps its value, so the defaults of the model's
    // structs stand; Boolean, Int32 and Real work the same way. An explicit null is not absence
    // but a wrong type. An empty string is accepted, which is why Name tests for it itself.
    ViStatus String(const char* field, std::string& out, bool required) {
        const json* value = Find(field);
        if (value == nullptr) return required ? Missing(field) : VI_SUCCESS;
        if (!value->is_string()) return WrongType(field, "a string", *value);
        out = value->get_ref<const std::string&>();
        return VI_SUCCESS;
    }

    // A reference to another object by name: absent, null and "" all mean none.
    ViStatus Reference(const char* field, std::string& out) {
        const json* value = Find(field);
        // Cleared up front, so that an empty `out` on success tells the caller there is no
        // reference, whichever form the file used.
        out.clear();
        if (value == nullptr || value->is_null()) return VI_SUCCESS;
        if (!value->is_string()) return WrongType(field, "a string or null", *value);
        out = value->get_ref<const std::string&>();
        return VI_SUCCESS;
    }

    ViStatus Boolean(const char* field, bool& out, bool required) {
        const json* value = Find(field);
        if (value == nullptr) return required ? Missing(field) : VI_SUCCESS;
        if (!value->is_boolean()) return WrongType(field, "a boolean (true or false)", *value);
        out = value->get<bool>();
        return VI_SUCCESS;
    }

    ViStatus Int32(const char* field, ViInt32& out, bool required) {
        const json* value = Find(field);
        if (value == nullptr) return required ? Missing(field) : VI_SUCCESS;
        if (!value->is_number_integer()) return WrongType(field, "an integer", *value);
        // The library stores non-negative integers as unsigned and negative ones as signed, so the
        // two are compared separately. Read as signed, 18446744073709551615 would turn into -1 and
        // pass. A value such as 3.0 is a floating-point number to the library and has already been
        // refused as the wrong type.
        const bool fits =
            value->is_number_unsigned()
                ? value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<ViInt32>::max())
                : value->get<std::int64_t>() >= std::numeric_limits<ViInt32>::min() &&
                      value->get<std::int64_t>() <= std::numeric_limits<ViInt32>::max();
        if (!fits)
            return FieldError(field, "must be an integer from -2147483648 to 2147483647, found " + value->dump());
        // The range is proven by now, so neither cast changes the value.
        out = static_cast<ViInt32>(value->is_number_unsigned() ? static_cast<std::int64_t>(value->get<std::uint64_t>())
                                                               : value->get<std::int64_t>());
        return VI_SUCCESS;
    }

    ViStatus Real(const char* field, ViReal64& out, bool required) {
        const json* value = Find(field);
        if (value == nullptr) return required ? Missing(field) : VI_SUCCESS;
        // Integers are accepted too: 5 in the file becomes 5.0.
        if (!value->is_number()) return WrongType(field, "a number", *value);
        out = value->get<ViReal64>();
        return VI_SUCCESS;
    }

    // An optional array; `out` is null when the field is absent.
    ViStatus Array(const char* field, const json*& out) {
        // A null `out` together with VI_SUCCESS means the field is absent, and ForEach relies on
        // that. A field holding JSON null is found and refused, as it is no array.
        out = Find(field);
        if (out == nullptr || out->is_array()) return VI_SUCCESS;
        return WrongType(field, "an array", *out);
    }

    // A field that holds null counts as present, so ParseValue refuses "members": null on a plain
    // component as well.
    bool Has(const char* field) const { return Find(field) != nullptr; }

    // Unknown fields are most often typing mistakes ("simualte"), which would otherwise pass
    // silently as defaults; fields beginning with "_" are free for the editor's notes.
    ViStatus OnlyFields(std::initializer_list<const char*> known) {
        // Reports the first field outside the list; the match is exact, case included. It does not
        // notice missing fields, which is up to the readers. A field newly read by a parser has to
        // be added to that parser's list too, or files that use it are refused here.
        for (auto it = object_.begin(); it != object_.end(); ++it) {
            const std::string& key = it.key();
            if (!key.empty() && key[0] == '_') continue;
            bool isKnown = false;
            for (const char* k : known) isKnown = isKnown || key == k;
            if (!isKnown) return FieldError(key.c_str(), "is not a known field here");
        }
        return VI_SUCCESS;
    }

    ViStatus FieldError(const char* field, const std::string& what) {
        return Error("field " + Quoted(field) + " " + what);
    }

    ViStatus Error(const std::string& what) {
        // A finished message reads, for example: driverSessions[0] ("Scope"): field "cache" must
        // be a boolean (true or false), found string. ParseStoreText later puts the location in
        // front.
        error_ = path_ + ": " + what;
        return kFailed;
    }

private:
    // The pointer leads into the JSON tree and nothing is copied, so it holds as long as the tree
    // lives unchanged.
    const json* Find(const char* field) const {
        auto it = object_.find(field);
        return it == object_.end() ? nullptr : &*it;
    }
    ViStatus Missing(const char* field) { return FieldError(field, "is missing"); }
    ViStatus WrongType(const char* field, const char* expected, const json& found) {
        return FieldError(field, std::string("must be ") + expected + ", found " + found.type_name());
    }

    const json& object_;
    std::string path_;
    std::string& error_;
};

// An empty parent gives "softwareModules[0]"; the parent driverSessions[2] ("Scope") with the
// array virtualNames and index 1 gives driverSessions[2] ("Scope").virtualNames[1]. Indices count
// from 0.
std::string ItemPath(const std::string& parent, const char* array, std::size_t index) {
    std::string path = parent.empty() ? std::string(array) : parent + "." + array;
    return path + "[" + std::to_string(index) + "]";
}

// Names are unique per collection under the case-insensitive rule, else look-ups would be ambiguous.
ViStatus AddUniqueName(NameIndex& index, const std::string& name, std::size_t position, ObjectReader& reader,
                       const char* what) {
    // emplace leaves an existing entry alone, so on a clash inserted.first still holds the
    // position of the earlier item, which the message quotes. `position` has to be the index the
    // new item is about to get in its vector; callers pass the vector's size before their
    // push_back.
    auto inserted = index.emplace(FoldName(name), position);
    if (inserted.second) return VI_SUCCESS;
    return reader.Error(std::string("another ") + what + " has the same name (at index " +
                        std::to_string(inserted.first->second) + "; names ignore the case of ASCII letters)");
}

// Fills the content in place while walking the tree. Its parsers chain their steps on `status`, so
// the first failure skips the rest and its message is not overwritten. After a failure the content
// may be half filled and its indexes may name items that were not stored.
class StoreParser {
public:
    StoreParser(StoreContent& content, std::string& error) : content_(content), error_(error) {}

    ViStatus Parse(const json& root) {
        ObjectReader top(root, "the top level", error_);
        ViStatus status = top.RequireObject();
        if (status < VI_SUCCESS) return status;
        status = top.OnlyFields({"softwareModules", "hardwareAssets", "driverSessions", "logicalNames"});
        if (status < VI_SUCCESS) return status;

        // Modules and assets first: sessions refer to them by name, whatever the order in the file.
        status =
            ForEach(top, "softwareModules", [this](const json& j, std::string path) { return ParseModule(j, path); });
        if (status >= VI_SUCCESS)
            status =
                ForEach(top, "hardwareAssets", [this](const json& j, std::string path) { return ParseAsset(j, path); });
        if (status >= VI_SUCCESS)
            status = ForEach(top, "driverSessions",
                             [this](const json& j, std::string path) { return ParseSession(j, path); });
        // Comes last because ParseLogicalName looks up sessionsByName, which ParseSession fills.
        if (status >= VI_SUCCESS)
            status = ForEach(top, "logicalNames",
                             [this](const json& j, std::string path) { return ParseLogicalName(j, path); });
        return status;
    }

private:
    // Runs parseItem on the items of an optional array, in file order, and stops at the first
    // failure. An absent array counts as success with no items. Items that succeed are appended to
    // their vector, so an item's index in the file is also its index in the model.
    template <class ParseItem>
    ViStatus ForEach(ObjectReader& owner, const char* field, ParseItem parseItem) {
        const json* array = nullptr;
        ViStatus status = owner.Array(field, array);
        if (status < VI_SUCCESS || array == nullptr) return status;
        // The label of the top level serves messages about the root object; as a prefix it would
        // only lengthen the paths, so items there start with the bare array name.
        const std::string parent = owner.path() == "the top level" ? std::string() : owner.path();
        for (std::size_t i = 0; i < array->size(); ++i) {
            status = parseItem((*array)[i], ItemPath(parent, field, i));
            if (status < VI_SUCCESS) return status;
        }
        return VI_SUCCESS;
    }

    ViStatus ParseModule(const json& j, const std::string& path) {
        SoftwareModule module;
        ObjectReader r(j, path, error_);
        ViStatus status = r.RequireObject();
        // The name is read before the unknown fields are checked, so a message about a mistyped
        // field already names its module. The other parsers of named objects keep the same order.
        if (status >= VI_SUCCESS) status = r.Name(module.name);
        if (status >= VI_SUCCESS) status = r.OnlyFields({"name", "description", "physicalNames", "dataComponents"});
        if (status >= VI_SUCCESS) status = r.String("description", module.description, false);
        // The module is not stored yet, so the current size of softwareModules is the index it
        // will have after the push_back at the end. Nothing in between may add to that vector.
        if (status >= VI_SUCCESS)
            status = AddUniqueName(content_.modulesByName, module.name, content_.softwareModules.size(), r,
                                   "software module");
        // Local to this call, so physical names are unique within one module while two modules may
        // use the same one.
        NameIndex physicalIndex;
        if (status >= VI_SUCCESS)
            status = ForEach(r, "physicalNames", [&](const json& item, std::string itemPath) {
                PhysicalName physical;
                ObjectReader p(item, itemPath, error_);
                ViStatus s = p.RequireObject();
                if (s >= VI_SUCCESS) s = p.Name(physical.name);
                if (s >= VI_SUCCESS) s = p.OnlyFields({"name", "repCapName"});
                if (s >= VI_SUCCESS) s = p.String("repCapName", physical.repCapName, true);
                if (s >= VI_SUCCESS)
                    s = AddUniqueName(physicalIndex, physical.name, module.physicalNames.size(), p, "physical name");
                if (s >= VI_SUCCESS) module.physicalNames.push_back(std::move(physical));
                return s;
            });
        if (status >= VI_SUCCESS) status = ParseDataComponents(r, module.dataComponents, 0);
        // Stored as the last step, once its nested lists are complete; `module` is moved from and
        // must not be used afterwards.
        if (status >= VI_SUCCESS) content_.softwareModules.push_back(std::move(module));
        return status;
    }

    ViStatus ParseAsset(const json& j, const std::string& path) {
        HardwareAsset asset;
        ObjectReader r(j, path, error_);
        ViStatus status = r.RequireObject();
        if (status >= VI_SUCCESS) status = r.Name(asset.name);
        if (status >= VI_SUCCESS) status = r.OnlyFields({"name", "description", "ioResourceDescriptor"});
        if (status >= VI_SUCCESS) status = r.String("description", asset.description, false);
        // Must be present but may be empty, since String does not test for that.
        if (status >= VI_SUCCESS) status = r.String("ioResourceDescriptor", asset.ioResourceDescriptor, true);
        if (status >= VI_SUCCESS)
            status =
                AddUniqueName(content_.assetsByName, asset.name, content_.hardwareAssets.size(), r, "hardware asset");
        if (status >= VI_SUCCESS) content_.hardwareAssets.push_back(std::move(asset));
        return status;
    }

    ViStatus ResolveReference(ObjectReader& r, const char* field, const NameIndex& index, const char* what,
                              const char* arrayName, std::optional<std::size_t>& out) {
        std::string name;
        ViStatus status = r.Reference(field, name);
        // With no reference the function succeeds and leaves `out` without a value, so a session
        // may lack a module or an asset.
        if (status < VI_SUCCESS || name.empty()) return status;
        auto it = index.find(FoldName(name));
        if (it == index.end())
            return r.FieldError(
                field, "names the " + std::string(what) + " " + Quoted(name) + ", which is not in " + arrayName);
        // Stores the position in the module or asset vector. Both vectors are complete before the
        // first session is parsed, and the look-up uses the folded name, so a reference may differ
        // from the name in ASCII case.
        out = it->second;
        return VI_SUCCESS;
    }

    ViStatus ParseSession(const json& j, const std::string& path) {
        DriverSession session;
        ObjectReader r(j, path, error_);
        ViStatus status = r.RequireObject();
        if (status >= VI_SUCCESS) status = r.Name(session.name);
        if (status >= VI_SUCCESS)
            status = r.OnlyFields({"name", "description", "softwareModule", "hardwareAsset", "cache",
                                   "interchangeCheck", "queryInstrStatus", "rangeCheck", "recordCoercions", "simulate",
                                   "driverSetup", "virtualNames", "dataComponents"});
        if (status >= VI_SUCCESS) status = r.String("description", session.description, false);
        if (status >= VI_SUCCESS)
            status = ResolveReference(r, "softwareModule", content_.modulesByName, "software module", "softwareModules",
                                      session.softwareModule);
        if (status >= VI_SUCCESS)
            status = ResolveReference(r, "hardwareAsset", content_.assetsByName, "hardware asset", "hardwareAssets",
                                      session.hardwareAsset);
        // None of these switches is required. An absent one keeps the default from DriverSession:
        // true for cache and rangeCheck, false for the other four.
        if (status >= VI_SUCCESS) status = r.Boolean("cache", session.cache, false);
        if (status >= VI_SUCCESS) status = r.Boolean("interchangeCheck", session.interchangeCheck, false);
        if (status >= VI_SUCCESS) status = r.Boolean("queryInstrStatus", session.queryInstrStatus, false);
        if (status >= VI_SUCCESS) status = r.Boolean("rangeCheck", session.rangeCheck, false);
        if (status >= VI_SUCCESS) status = r.Boolean("recordCoercions", session.recordCoercions, false);
        if (status >= VI_SUCCESS) status = r.Boolean("simulate", session.simulate, false);
        if (status >= VI_SUCCESS) status = r.String("driverSetup", session.driverSetup, false);
        if (status >= VI_SUCCESS)
            status = AddUniqueName(content_.sessionsByName, session.name, content_.driverSessions.size(), r,
                                   "driver session");
        // One index per session, so virtual names may repeat from one session to another.
        NameIndex virtualIndex;
        if (status >= VI_SUCCESS)
            status = ForEach(r, "virtualNames", [&](const json& item, std::string itemPath) {
                VirtualName virtualName;
                ObjectReader v(item, itemPath, error_);
                ViStatus s = v.RequireObject();
                if (s >= VI_SUCCESS) s = v.Name(virtualName.name);
                if (s >= VI_SUCCESS) s = v.OnlyFields({"name", "mapTo", "ranges"});
                if (s >= VI_SUCCESS) s = v.String("mapTo", virtualName.mapTo, true);
                if (s >= VI_SUCCESS)
                    s = AddUniqueName(virtualIndex, virtualName.name, session.virtualNames.size(), v, "virtual name");
                if (s >= VI_SUCCESS)
                    s = ForEach(v, "ranges", [&](const json& rangeJson, std::string rangePath) {
                        VirtualRange range;
                        ObjectReader rr(rangeJson, rangePath, error_);
                        ViStatus rs = rr.RequireObject();
                        if (rs >= VI_SUCCESS) rs = rr.OnlyFields({"min", "max", "startingPhysicalIndex"});
                        if (rs >= VI_SUCCESS) rs = rr.Int32("min", range.min, true);
                        if (rs >= VI_SUCCESS) rs = rr.Int32("max", range.max, true);
                        // The default has to be set after min is read and before the optional
                        // field is. A range with min 1 and max 4 starts at physical index 1; with
                        // startingPhysicalIndex 9 in the file, Int32 replaces that with 9.
                        range.startingPhysicalIndex = range.min;
                        if (rs >= VI_SUCCESS)
                            rs = rr.Int32("startingPhysicalIndex", range.startingPhysicalIndex, false);
                        if (rs >= VI_SUCCESS) virtualName.ranges.push_back(range);
                        return rs;
                    });
                if (s >= VI_SUCCESS) session.virtualNames.push_back(std::move(virtualName));
                return s;
            });
        if (status >= VI_SUCCESS) status = ParseDataComponents(r, session.dataComponents, 0);
        if (status >= VI_SUCCESS) content_.driverSessions.push_back(std::move(session));
        return status;
    }

    ViStatus ParseLogicalName(const json& j, const std::string& path) {
        ObjectReader r(j, path, error_);
        std::string name;
        std::string sessionName;
        ViStatus status = r.RequireObject();
        if (status >= VI_SUCCESS) status = r.Name(name);
        if (status >= VI_SUCCESS) status = r.OnlyFields({"name", "session"});
        if (status >= VI_SUCCESS) status = r.String("session", sessionName, true);
        if (status < VI_SUCCESS) return status;
        // The session is required here, unlike a session's own references, so a name that is not
        // found ends the load.
        auto it = content_.sessionsByName.find(FoldName(sessionName));
        if (it == content_.sessionsByName.end())
            return r.FieldError("session",
                                "names the driver session " + Quoted(sessionName) + ", which is not in driverSessions");
        // The logical name itself is not kept as an object: its folded form maps straight to the
        // session's index, so a look-up takes one step. As the stored number belongs to the
        // session, AddUniqueName would quote a wrong index on a clash; hence the separate message
        // below.
        auto inserted = content_.logicalNames.emplace(FoldName(name), it->second);
        if (!inserted.second)
            return r.Error("another logical name has the same name (names ignore the case of ASCII letters)");
        return VI_SUCCESS;
    }

    // Calls ParseValue for the components, which calls back here for a structure's members with
    // depth + 1. Modules and sessions start it at depth 0.
    ViStatus ParseDataComponents(ObjectReader& owner, DataComponentList& list, int depth) {
        // The outermost list is called dataComponents in the file, the lists inside structures are
        // called members.
        const char* field = depth == 0 ? "dataComponents" : "members";
        // A fresh index per list: siblings must differ in name, while a member may share its name
        // with its parent or with a member of another structure.
        NameIndex names;
        return ForEach(owner, field, [&](const json& item, std::string itemPath) {
            DataComponent component;
            ObjectReader d(item, itemPath, error_);
            ViStatus s = d.RequireObject();
            if (s >= VI_SUCCESS) s = d.Name(component.name);
            if (s >= VI_SUCCESS) s = d.OnlyFields({"name", "description", "type", "value", "members"});
            if (s >= VI_SUCCESS) s = d.String("description", component.description, false);
            if (s >= VI_SUCCESS) s = d.String("type", component.typeName, true);
            if (s >= VI_SUCCESS) s = AddUniqueName(names, component.name, list.size(), d, "data component");
            if (s >= VI_SUCCESS) s = ParseValue(d, component, depth);
            // Appended after ParseValue has filled in the value or the whole subtree, so
            // list.size() above is still this component's own index.
            if (s >= VI_SUCCESS) list.push_back(std::move(component));
            return s;
        });
    }

    ViStatus ParseValue(ObjectReader& d, DataComponent& component, int depth) {
        // Folded, so "Integer" and "integer" mean the same type; typeName keeps the spelling of
        // the file.
        const std::string type = FoldName(component.typeName);
        if (type == "structure") {
            component.kind = DataKind::Structure;
            if (d.Has("value"))
                return d.FieldError("value", "is not allowed on a structure (its values are its members)");
            // depth counts from 0: kMaxStructureDepth structures may nest.
            if (depth + 1 > kMaxStructureDepth) return d.Error("structures are nested too deeply");
            // At depth 31 the test compares 32 with 32 and passes, at depth 32 it compares 33 with
            // 32 and fails, so the 33rd nested structure is refused. Without members in the file
            // the structure is simply empty.
            return ParseDataComponents(d, component.members, depth + 1);
        }
        // From here on the component is a plain one, and each branch sets the kind and requires a
        // value of the matching JSON type. The fields for the other kinds keep their defaults, so
        // readers have to look at kind first.
        if (d.Has("members")) return d.FieldError("members", "is allowed only on a structure");
        if (type == "string") {
            component.kind = DataKind::String;
            return d.String("value", component.stringValue, true);
        }
        if (type == "integer") {
            component.kind = DataKind::Integer;
            return d.Int32("value", component.integerValue, true);
        }
        if (type == "real") {
            component.kind = DataKind::Real;
            return d.Real("value", component.realValue, true);
        }
        if (type == "boolean") {
            component.kind = DataKind::Boolean;
            return d.Boolean("value", component.booleanValue, true);
        }
        // Reached for a type outside the five known ones. The message quotes the spelling in the
        // file, not the folded one.
        return d.FieldError("type",
                            "is " + Quoted(component.typeName) +
                                "; it must be one of \"string\", \"integer\", \"real\", \"boolean\", \"structure\"");
    }

    StoreContent& content_;
    std::string& error_;
};

}  // namespace

ViStatus ParseStoreText(const std::string& text, const std::string& location, StoreContent& content,
                        std::string& error) {
    // Runs first because its messages carry positions, and because the tree built afterwards no
    // longer shows that a field was given twice.
    DocumentCheck check(text);
    if (!json::sax_parse(text, &check)) {
        error = location + ": " + (check.error().empty() ? std::string("malformed JSON") : check.error());
        return kFailed;
    }
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {
        // Not reached after the check, which reads the same grammar.
        error = location + ": " + DescribeParseError(text, text.size(), e.what());
        return kFailed;
    }
    // Emptied just before the model is filled, so malformed JSON leaves the caller's content
    // untouched, while a failure in the parser below leaves it partly filled. Use it only after
    // VI_SUCCESS.
    content = StoreContent{};
    content.location = location;
    StoreParser parser(content, error);
    const ViStatus status = parser.Parse(root);
    // StoreParser's messages give the path inside the document, so the location is added here,
    // once. The malformed-JSON messages above already carry it.
    if (status < VI_SUCCESS) error = location + ": " + error;
    return status;
}

ViStatus LoadStoreFile(const std::string& location, std::shared_ptr<const StoreContent>& content, std::string& error) {
    std::string text;
    ViStatus status = ReadWholeFile(location, text, error);
    if (status < VI_SUCCESS) return status;
    // Filled privately and handed over only on success: after a failure the caller's `content`
    // still points to what it held before. The hand-over converts it to a pointer to const, so
    // from then on it is shared for reading.
    auto loaded = std::make_shared<StoreContent>();
    status = ParseStoreText(text, location, *loaded, error);
    if (status < VI_SUCCESS) return status;
    content = std::move(loaded);
    return VI_SUCCESS;
}

}  // namespace ivicfg
