#pragma once

#include <thread>

namespace orvanel {

// Measures a text and reads a small picture of unnamed format on a worker thread: the first fills
// the font database, finding the picture's reader loads every image format plugin, once for the
// process and off the thread that builds and paints the window. Made once the application object
// exists; the worker is joined when this goes.
class StartupWarmer {
public:
    StartupWarmer();
    ~StartupWarmer();
    StartupWarmer(const StartupWarmer&) = delete;
    StartupWarmer& operator=(const StartupWarmer&) = delete;

private:
    std::thread thread_;
};

}  // namespace orvanel
