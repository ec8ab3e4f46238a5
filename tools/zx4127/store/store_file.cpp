#include "store/store_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "common/commands.hpp"
#include "common/config_strings.hpp"
#include "ivi_config.h"
#include "store/store_document.hpp"

namespace zxcli {
namespace {

constexpr auto kLockWait = std::chrono::seconds(10);
constexpr auto kLockPoll = std::chrono::milliseconds(5);
constexpr int kLockAttempts = 100;  // a file replaced under us again and again: give up
constexpr long kLongestPauseMs = 5000;

[[noreturn]] void Fail(const std::string& message) { throw StoreEditError(message, kExitFailure); }

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\": " + std::strerror(errno);
}

std::string StoreProperty(IviConfigHandle store, ViInt32 property) {
    return ConfigPropertyString(IviConfig_GetConfigStorePropertyViString, store, property);
}

std::string PendingError() {
    std::vector<ViChar> text(4096, '\0');
    IviConfig_GetError(static_cast<ViInt32>(text.size()), text.data());
    IviConfig_ClearError();
    text.back() = '\0';
    return text.data();
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "<dir>/.<name>.tmp-": the temporary files of an edit of <dir>/<name> start so.
std::string TemporaryPrefix(const std::string& target) { return DirectoryOf(target) + "/." + BaseOf(target) + ".tmp-"; }

// The file a symbolic link leads to: the link stays, its target is replaced.
std::string ResolvedPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) return resolved;
    return path;
}

void WriteAll(int fd, const std::string& content, const std::string& path) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail(SystemError("cannot write", path));
        done += static_cast<std::size_t>(n);
    }
}

// A temporary file beside target holding content, flushed to the disk, with the mode (and,
// where allowed, the owner) of the file it is to replace. Removed again unless Keep is called.
// It stays locked while the object lives, which tells it from one that an editor killed on the
// way left behind (RemoveStaleTemporaryFiles).
class TemporaryFile {
public:
    TemporaryFile(const std::string& target, const std::string& content, const struct stat* like) {
        path_ = TemporaryPrefix(target) + "XXXXXX";
        std::vector<char> name(path_.begin(), path_.end());
        name.push_back('\0');
        fd_ = mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) Fail(SystemError("cannot create a file in the directory of", target));
        path_ = name.data();
        try {
            if (flock(fd_, LOCK_EX | LOCK_NB) != 0) Fail(SystemError("cannot lock", path_));
            const mode_t mode = like != nullptr ? (like->st_mode & 07777) : DefaultMode();
            if (fchmod(fd_, mode) != 0) Fail(SystemError("cannot set the permissions of", path_));
            // Only root may give a file away; for anyone else the owner is already theirs.
            if (like != nullptr && (fchown(fd_, like->st_uid, like->st_gid) != 0 && errno != EPERM)) {
                Fail(SystemError("cannot set the owner of", path_));
            }
            WriteAll(fd_, content, path_);
            if (fsync(fd_) != 0) Fail(SystemError("cannot flush", path_));
        } catch (...) {
            ::unlink(path_.c_str());
            ::close(fd_);
            throw;
        }
    }
    ~TemporaryFile() {
        if (!kept_) ::unlink(path_.c_str());
        ::close(fd_);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }
    void Keep() { kept_ = true; }

private:
    static mode_t DefaultMode() {
        const mode_t mask = umask(0);
        umask(mask);
        return 0666 & ~mask;
    }

    std::string path_;
    int fd_ = -1;
    bool kept_ = false;
};

// mkstemp's six characters.
bool IsTemporarySuffix(const std::string& suffix) {
    if (suffix.size() != 6) return false;
    for (char c : suffix) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Removes the temporary files of our own naming beside target (its own and its backup's) that
// no editor holds locked: an editor killed between mkstemp and rename leaves them behind.
void RemoveStaleTemporaryFiles(const std::string& target) {
    const std::string directory = DirectoryOf(target);
    std::vector<std::string> prefixes;
    for (const std::string& file : {target, target + ".bak"}) prefixes.push_back(BaseOf(TemporaryPrefix(file)));
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> candidates;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        for (const std::string& prefix : prefixes) {
            if (name.compare(0, prefix.size(), prefix) == 0 && IsTemporarySuffix(name.substr(prefix.size()))) {
                candidates.push_back(directory + "/" + name);
            }
        }
    }
    ::closedir(dir);
    for (const std::string& path : candidates) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat opened {};
        struct stat named {};
        // Unlocked, a regular file, and still the file of that name: nobody writes it any more.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::lstat(path.c_str(), &named) == 0 && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }
}

void SyncDirectory(const std::string& file) {
    const std::string directory = DirectoryOf(file);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) Fail(SystemError("cannot open the directory", directory));
    const int status = fsync(fd);
    ::close(fd);
    if (status != 0) Fail(SystemError("cannot flush the directory", directory));
}

// Test-only: ZX4127_STORE_TEST_HOOK=fail-before-rename fails a replace after the new file is
// written and checked; pause-before-rename:MS holds the lock that long before renaming.
void TestHookBeforeRename() {
    const char* hook = std::getenv("ZX4127_STORE_TEST_HOOK");
    if (hook == nullptr) return;
    const std::string text = hook;
    if (text == "fail-before-rename") Fail("failure injected before the rename (ZX4127_STORE_TEST_HOOK)");
    const std::string pause = "pause-before-rename:";
    if (text.compare(0, pause.size(), pause) == 0) {
        const long ms = std::strtol(text.c_str() + pause.size(), nullptr, 10);
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms < kLongestPauseMs ? ms : kLongestPauseMs));
    }
}

void CheckCandidate(const TemporaryFile& file, const std::string& target) {
    std::string message;
    if (!ValidateStore(file.path(), message)) {
        Fail("the edit would make the store invalid, so it was not written: " + Replaced(message, file.path(), target));
    }
}

}  // namespace

StoreLocation LocateStore(const std::string& fileOption) {
    if (!fileOption.empty()) return {fileOption, "--file names it"};
    IviConfigHandle store = 0;
    if (IviConfig_Initialize(&store) < VI_SUCCESS) Fail("the configuration server failed: " + PendingError());
    const std::string processDefault = StoreProperty(store, IVICONFIG_VAL_CONFIG_STORE_PROCESS_DEFAULT_LOCATION);
    const std::string master = StoreProperty(store, IVICONFIG_VAL_CONFIG_STORE_MASTER_LOCATION);
    IviConfig_Close(store);
    if (!processDefault.empty()) return {processDefault, "the environment variable IVI_CONFIG_STORE names it"};
    return {master, "IVI_CONFIG_STORE is not set: the master store next to the configuration server library"};
}

bool ValidateStore(const std::string& path, std::string& message) {
    IviConfigHandle store = 0;
    if (IviConfig_Initialize(&store) < VI_SUCCESS) {
        message = PendingError();
        return false;
    }
    const ViStatus status = IviConfig_Deserialize(store, path.c_str());
    if (status < VI_SUCCESS) message = PendingError();
    IviConfig_Close(store);
    return status >= VI_SUCCESS;
}

bool ReadStoreFile(const std::string& path, std::string& content, std::string& message) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        message = SystemError("cannot open the store file", path);
        return false;
    }
    content.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            message = SystemError("cannot read the store file", path);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

StoreEdit::StoreEdit(const std::string& path, bool force) {
    target_ = ResolvedPath(path);
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (int attempt = 0; attempt < kLockAttempts && fd_ < 0; ++attempt) {
        const int fd = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Fail(SystemError("cannot open the store file", target_));
        while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                ::close(fd);
                Fail(SystemError("cannot lock the store file", target_));
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::close(fd);
                Fail("another program is editing the store \"" + target_ + "\" (its lock was held for 10 s)");
            }
            std::this_thread::sleep_for(kLockPoll);
        }
        // The holder before us may have renamed a new file over the one we locked: lock that one.
        struct stat locked {};
        struct stat now {};
        if (fstat(fd, &locked) == 0 && ::stat(target_.c_str(), &now) == 0 && locked.st_dev == now.st_dev &&
            locked.st_ino == now.st_ino) {
            fd_ = fd;
        } else {
            ::close(fd);
        }
    }
    if (fd_ < 0) Fail("the store file \"" + target_ + "\" kept being replaced while waiting for its lock");
    // The file is replaced, not written, so only the folder's permissions would stop it: a file
    // made read-only is taken as meant not to change.
    struct stat info {};
    if (fstat(fd_, &info) != 0) Fail(SystemError("cannot read the permissions of", target_));
    if (!force && ((info.st_mode & S_IWUSR) == 0 || ::access(target_.c_str(), W_OK) != 0)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        Fail("the store file \"" + target_ + "\" is read-only (mode " + mode +
             "), so it was not changed; --force replaces it all the same");
    }
    RemoveStaleTemporaryFiles(target_);
    std::string message;
    if (!ReadStoreFile(target_, content_, message)) Fail(message);
    if (!ValidateStore(target_, message)) Fail("the store is not valid as it is; fix it first: " + message);
}

StoreEdit::~StoreEdit() {
    if (fd_ >= 0) ::close(fd_);
}

void StoreEdit::Replace(const std::string& content) {
    struct stat like {};
    if (fstat(fd_, &like) != 0) Fail(SystemError("cannot read the permissions of", target_));
    TemporaryFile next(target_, content, &like);
    CheckCandidate(next, target_);
    // The backup is itself written whole before it replaces the previous backup.
    TemporaryFile backup(target_ + ".bak", content_, &like);
    if (::rename(backup.path().c_str(), (target_ + ".bak").c_str()) != 0) {
        Fail(SystemError("cannot keep the previous version as", target_ + ".bak"));
    }
    backup.Keep();
    TestHookBeforeRename();
    if (::rename(next.path().c_str(), target_.c_str()) != 0) Fail(SystemError("cannot replace", target_));
    next.Keep();
    SyncDirectory(target_);
    content_ = content;
}

void CreateStore(const std::string& path, const std::string& content) {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) Fail("the store file \"" + path + "\" already exists; it is kept");
    TemporaryFile next(path, content, nullptr);
    CheckCandidate(next, path);
    TestHookBeforeRename();
    // link, unlike rename, refuses when another program created the file meanwhile.
    if (::link(next.path().c_str(), path.c_str()) != 0) Fail(SystemError("cannot create the store file", path));
    SyncDirectory(path);
}

}  // namespace zxcli
