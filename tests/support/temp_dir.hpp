// Temporary files of a test: a fresh directory removed with everything in it when the object goes.
#pragma once

#include <string>

namespace zxtest {

class TempDir {
public:
    // Made below $TMPDIR (or /tmp) as <prefix>-XXXXXX.
    explicit TempDir(const std::string& prefix = "zx4127-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }  // empty when it could not be made
    std::string PathOf(const std::string& name) const { return path_ + "/" + name; }
    // Writes the file (bytes as given) and returns its path.
    std::string Write(const std::string& name, const std::string& contents) const;

private:
    std::string path_;
};

// Everything in a file (empty when it does not exist).
std::string ReadFile(const std::string& path);

}  // namespace zxtest
