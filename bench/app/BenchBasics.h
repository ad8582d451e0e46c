#pragma once

#include <string>

// Clocks and arguments of the whole-program benchmarks; no Qt, so the bare yardstick program
// links nothing of the client's.
namespace orvanel::bench {

// Seconds since boot on the clock the kernel stamps a process's start with.
double BootSeconds();
// When this process was started (exec included), in BootSeconds' terms. Good to one clock tick
// (usually 10 ms), always rounded down, so durations measured from it err on the long side.
double ProcessStartSeconds();
// CPU time this process has used so far (all threads, user and system), in seconds. Unlike the
// wall clock it does not depend on what else the machine is doing.
double CpuSeconds();
// Resident set size of this process in KiB, 0 when it cannot be read.
long ResidentKiB();

// A program's main: runs run and returns its status; an exception is printed and gives 1.
int RunPrintingErrors(int (*run)(int, char**), int argc, char** argv);

// The arguments every program here takes: "--name value" pairs.
class Arguments {
public:
    Arguments(int argc, char** argv);
    std::string Get(const std::string& name, const std::string& fallback = std::string()) const;
    int GetInt(const std::string& name, int fallback) const;
    bool Has(const std::string& name) const;

private:
    int argc_;
    char** argv_;
};

}  // namespace orvanel::bench
