#pragma once

#include <QString>
#include <QStringList>

namespace orvanel {

// What the command line asks for. It is read before the application object exists, because
// --help and --version must answer where no display is available.
struct CommandLine {
    enum class Action {
        Run,      // start the client
        Help,     // print text on standard output, exit 0
        Version,  // print text on standard output, exit 0
        Error,    // print text on standard error, exit 2
    };
    Action action = Action::Run;
    // The text to print for Help, Version and Error.
    QString text;

    // Keep every file beside the executable.
    bool portable = false;
    // The folder for the files the client writes; empty when not given.
    QString dataDir;
    // Terminal directories named on the command line, in the order given.
    QStringList terminalDirs;
};

// Reads the arguments including the program name (argv as strings). Needs no application object.
CommandLine ParseCommandLine(const QStringList& arguments);

// The arguments of main() as strings, decoded the way file names are.
QStringList ArgumentList(int argc, char** argv);

}  // namespace orvanel
