// The store file on disk: which file, validation by the configuration server's own loader, an
// exclusive lock for the length of an edit, and a replace that never leaves a half-written file.
#pragma once

#include <string>

namespace zxcli {

struct StoreLocation {
    std::string path;
    std::string reason;  // why this file, after "because "
};

// The file a command works on: --file when given, else the one the driver would load.
StoreLocation LocateStore(const std::string& fileOption);

// Loads path with the configuration server (IviConfig_Deserialize); false with its message.
bool ValidateStore(const std::string& path, std::string& message);

// Reads a whole file; false with a message naming it.
bool ReadStoreFile(const std::string& path, std::string& content, std::string& message);

// An edit of one store: holds an exclusive lock on the file from the read to the replace, so two
// tools cannot interleave their edits. Refuses a read-only file (its owner may not write it, or
// we may not) unless force; removes temporary files that an editor killed on the way left
// beside it. Throws StoreEditError on every failure.
class StoreEdit {
public:
    StoreEdit(const std::string& path, bool force);
    ~StoreEdit();
    StoreEdit(const StoreEdit&) = delete;
    StoreEdit& operator=(const StoreEdit&) = delete;

    const std::string& content() const { return content_; }
    // The file the link resolves to: the one that is replaced.
    const std::string& target() const { return target_; }

    // Writes content to a temporary file beside the store, has the loader check it, keeps the
    // previous version as "<store>.bak" and renames the new file over the store.
    void Replace(const std::string& content);

private:
    std::string target_;
    std::string content_;
    int fd_ = -1;
};

// Creates a store file that must not exist yet, with the same checks as a replace.
void CreateStore(const std::string& path, const std::string& content);

}  // namespace zxcli
