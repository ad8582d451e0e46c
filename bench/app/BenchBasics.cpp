/*
 * Reads this process's clocks and memory from the kernel and looks up command-line options for the
 * benchmarks. Wall times are BootSeconds minus ProcessStartSeconds, which works because both count
 * from boot. Arguments keeps only the argv pointer and searches it on each call, so argv must
 * outlive it.
 */
#include "BenchBasics.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace orvanel::bench {

double BootSeconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double ProcessStartSeconds() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses; the fields after it start past the last
    // ")". starttime is field 22, the 20th after the name.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Each read overwrites field, so the 20th value is the one left.
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    // With 100 ticks per second, a field of 123456 becomes 1234.56 seconds.
    const double ticks = std::strtod(field.c_str(), nullptr);
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Searching backwards from position 0 can match only at the line's start.
        if (line.rfind("VmRSS:", 0) == 0) {
            // strtol skips the padding and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

int RunPrintingErrors(int (*run)(int, char**), int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}

Arguments::Arguments(int argc, char** argv) : argc_(argc), argv_(argv) {}

std::string Arguments::Get(const std::string& name, const std::string& fallback) const {
    // The first match wins, and a name in last place has no value, so it yields the fallback.
    for (int i = 1; i + 1 < argc_; ++i) {
        if (name == argv_[i]) {
            return argv_[i + 1];
        }
    }
    return fallback;
}

int Arguments::GetInt(const std::string& name, int fallback) const {
    const std::string text = Get(name);
    if (text.empty()) {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // "12x" stops at the x and is refused; the upper bound keeps the cast to int from overflowing.
    if (*end != '\0' || value < 0 || value > 1000000000) {
        throw std::runtime_error(name + ": '" + text + "' is not a count");
    }
    return static_cast<int>(value);
}

bool Arguments::Has(const std::string& name) const {
    // Unlike Get, this also looks at the last argument, so a name without a value counts.
    for (int i = 1; i < argc_; ++i) {
        if (name == argv_[i]) {
            return true;
        }
    }
    return false;
}

}  // namespace orvanel::bench
