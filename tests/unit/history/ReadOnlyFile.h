#pragma once

#include <string>

namespace orvanel {

// Makes a file read-only for this process, whoever runs the test, and restores it when it goes.
// How is the system's business (ReadOnlyFileLinux.cpp, ReadOnlyFileWindows.cpp).
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path);
    ~ReadOnlyFile() { Release(); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    bool Ok() const { return ok_; }
    void Release();

private:
    bool Set(bool readOnly) const;

    std::string path_;
    bool ok_ = false;
};

}  // namespace orvanel
