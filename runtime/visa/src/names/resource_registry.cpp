#include "names/resource_registry.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "transport/io_wait.hpp"
#include "names/resource_info.hpp"
#include "transport/unique_fd.hpp"

namespace zxvisa {
namespace {

// Far above any real list (a line is some 50 bytes).
constexpr size_t kMaxListBytes = 1 << 20;

bool ReadSmallFile(const std::string& path, size_t limit, std::string* out) {
    UniqueFd fd(RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); }));
    if (!fd.Valid()) return false;
    out->clear();
    char buf[4096];
    while (out->size() < limit) {
        const ssize_t n = RetryOnEintr([&] { return ::read(fd.Get(), buf, sizeof buf); });
        if (n <= 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    if (out->size() > limit) out->resize(limit);
    return true;
}

// The resource list: a regular file (a symlink to one is followed), opened without blocking
// so that a FIFO or a device named by mistake cannot hang a find, open or parse; anything
// else is skipped. Past the size limit only whole lines are used, and the file is reported
// once (per path, per process) on standard error rather than silently cut.
bool ReadResourceList(const std::string& path, std::string* out) {
    UniqueFd fd(RetryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }));
    if (!fd.Valid()) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out->clear();
    char buf[4096];
    while (out->size() <= kMaxListBytes) {
        const ssize_t n = RetryOnEintr([&] { return ::read(fd.Get(), buf, sizeof buf); });
        if (n <= 0) break;
        out->append(buf, static_cast<size_t>(n));
    }
    if (out->size() <= kMaxListBytes) return true;
    // The line the limit cuts is not whole: it ends at the last line end within the limit.
    const size_t lastEnd = out->rfind('\n', kMaxListBytes - 1);
    out->resize(lastEnd == std::string::npos ? 0 : lastEnd + 1);
    static std::mutex reportedMutex;
    static std::set<std::string>* reported = new std::set<std::string>;  // never destroyed
    std::lock_guard<std::mutex> lock(reportedMutex);
    if (reported->insert(path).second)
        std::fprintf(stderr,
                     "zxvisa: resource list %s is longer than %zu bytes; only its whole lines before that are used\n",
                     path.c_str(), kMaxListBytes);
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

bool ValidAlias(const std::string& a) {
    if (a.empty() || a.size() > 255) return false;
    for (char c : a)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

bool SameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// One line: "RESOURCE" or "ALIAS = RESOURCE"; '#' starts a comment.
void ParseList(const std::string& text, std::vector<StaticEntry>* out) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = Trim(line);
        if (line.empty()) continue;
        StaticEntry entry;
        std::string resource = line;
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            entry.alias = Trim(line.substr(0, eq));
            resource = Trim(line.substr(eq + 1));
            if (!ValidAlias(entry.alias)) continue;
        }
        ResourceInfo info;
        if (DescribeResource(resource, &info) < 0) continue;
        entry.canonical = info.canonical;
        out->push_back(std::move(entry));
    }
}

std::vector<std::string> ListFiles() {
    const char* chosen = std::getenv("ZX4127_VISA_RESOURCES");
    if (chosen && *chosen) return {chosen};
    std::vector<std::string> files;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && *xdg == '/')
        files.push_back(std::string(xdg) + "/zx4127/visa-resources");
    else if (home && *home == '/')
        files.push_back(std::string(home) + "/.config/zx4127/visa-resources");
    files.push_back("/etc/zx4127/visa-resources");
    return files;
}

bool IsCharDevice(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// The kernel lists an 8250-style port for every possible slot; only those whose UART type is
// known (not 0, "unknown") have hardware behind them.
bool UartPresent(const std::string& ttyName) {
    std::string type;
    if (!ReadSmallFile("/sys/class/tty/" + ttyName + "/type", 32, &type)) return false;
    type = Trim(type);
    return !type.empty() && type != "0" && std::all_of(type.begin(), type.end(), ::isdigit);
}

bool NumberedName(const char* name, const char* prefix, unsigned long* number) {
    const size_t n = std::strlen(prefix);
    if (std::strncmp(name, prefix, n) != 0 || name[n] == '\0') return false;
    for (const char* p = name + n; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    *number = std::strtoul(name + n, nullptr, 10);
    return *number < 65535;
}

}  // namespace

std::vector<StaticEntry> LoadStaticEntries() {
    std::vector<StaticEntry> entries;
    for (const auto& file : ListFiles()) {
        std::string text;
        if (ReadResourceList(file, &text)) ParseList(text, &entries);
    }
    return entries;
}

std::string ResolveAlias(const std::string& name) {
    if (!ValidAlias(name)) return name;  // a resource name always has "::" or a keyword form
    for (const auto& e : LoadStaticEntries())
        if (!e.alias.empty() && SameNoCase(e.alias, name)) return e.canonical;
    return name;
}

std::string AliasOf(const std::string& canonical) {
    for (const auto& e : LoadStaticEntries())
        if (!e.alias.empty() && SameNoCase(e.canonical, canonical)) return e.alias;
    return "";
}

std::vector<std::string> SerialPortResources() {
    std::vector<std::pair<int, unsigned long>> found;  // (kind, number): sorted for a stable order
    DIR* dir = ::opendir("/dev");
    if (!dir) return {};
    while (const dirent* e = ::readdir(dir)) {
        unsigned long n = 0;
        if (NumberedName(e->d_name, "ttyS", &n)) {
            if (IsCharDevice(std::string("/dev/") + e->d_name) && UartPresent(e->d_name)) found.emplace_back(0, n);
        } else if (NumberedName(e->d_name, "ttyUSB", &n)) {
            if (IsCharDevice(std::string("/dev/") + e->d_name)) found.emplace_back(1, n);
        } else if (NumberedName(e->d_name, "ttyACM", &n)) {
            if (IsCharDevice(std::string("/dev/") + e->d_name)) found.emplace_back(2, n);
        }
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    for (const auto& f : found) {
        if (f.first == 0)
            names.push_back("ASRL" + std::to_string(f.second + 1) + "::INSTR");
        else
            names.push_back(std::string("ASRL/dev/") + (f.first == 1 ? "ttyUSB" : "ttyACM") + std::to_string(f.second) +
                            "::INSTR");
    }
    return names;
}

}  // namespace zxvisa
