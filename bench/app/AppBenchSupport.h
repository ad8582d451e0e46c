#pragma once

#include <QString>
#include <string>

#include "BenchBasics.h"
#include "app/MessageSink.h"

namespace orvanel::bench {

// Fills an empty application directory as an installation looks after the build: every
// shipped data file copied from dataDir, and server.txt naming the one local mirror. Throws
// std::runtime_error naming what failed.
void PrepareAppDirectory(const std::string& appDir, const std::string& dataDir,
                         const std::string& mirrorUrl);

// Messages go to the terminal, so a dialog never waits for a click nobody makes.
class PrintingSink : public MessageSink {
public:
    void ShowErrorReport(const QString& text) override;
    void ShowPlainMessage(const QString& text) override;
    int Count() const { return count_; }

private:
    int count_ = 0;
};

}  // namespace orvanel::bench
