/*
 * Builds the directory a benchmarked client runs from and collects the messages the client would
 * show. Data files are copied first and server.txt is written last, so the caller's mirror
 * replaces a copied file of that name. Both message methods write to stderr, apart from the result
 * line on stdout, and share one counter.
 */
#include "AppBenchSupport.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvanel::bench {

void PrepareAppDirectory(const std::string& appDir, const std::string& dataDir,
                         const std::string& mirrorUrl) {
    namespace fs = std::filesystem;
    // The folder the build copies beside the executable holds exactly the shipped files; a
    // build output folder would also bring the user files an earlier run left behind.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dataDir, error)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        fs::copy_file(entry.path(), fs::path(appDir) / entry.path().filename(),
                      fs::copy_options::overwrite_existing, error);
        if (error) {
            throw std::runtime_error("cannot copy " + entry.path().string() + ": " +
                                     error.message());
        }
    }
    // A directory that cannot be opened gives an end iterator, so the loop body never runs and the
    // failure shows up here.
    if (error) {
        throw std::runtime_error("cannot list " + dataDir + ": " + error.message());
    }
    std::ofstream server(fs::path(appDir) / "server.txt", std::ios::binary | std::ios::trunc);
    server << mirrorUrl << "\r\n";
    // Flushing forces the buffered line out, so a failed write is noticed here as well as a failed
    // open.
    if (!server.flush()) {
        throw std::runtime_error("cannot write server.txt in " + appDir);
    }
}

void PrintingSink::ShowErrorReport(const QString& text) {
    ++count_;
    std::fprintf(stderr, "error report: %s\n", text.toLocal8Bit().constData());
}

void PrintingSink::ShowPlainMessage(const QString& text) {
    ++count_;
    std::fprintf(stderr, "message: %s\n", text.toLocal8Bit().constData());
}

}  // namespace orvanel::bench
