/*
 * Turns the raw arguments of main() into a CommandLine without needing an application object.
 * ArgumentList decodes them; ParseCommandLine sets aside what looks like Qt's own options, parses
 * the rest and returns at the first outcome that ends the run. Errors in the syntax come first,
 * then help, version and the checks on directories, so a result with action Run has passed them
 * all.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>

#include "Version.h"

namespace orvanel {

namespace {

// Falls back to a fixed name when the list is empty or its first entry has no file part, such as a
// path ending in "/".
QString ProgramName(const QStringList& arguments) {
    const QString name =
        arguments.isEmpty() ? QString() : QFileInfo(arguments.constFirst()).fileName();
    return name.isEmpty() ? QStringLiteral("orvanel") : name;
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Orvanel shows foreign-exchange trading signals from a signal service and hands them "
        "to a MetaTrader 4 terminal."));
    // Options of ours only: Qt's own (-platform, -style, ...) stay with QApplication, which
    // reads them from argv afterwards.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption portable(
        QStringLiteral("portable"),
        QStringLiteral("Keep every file beside the executable, as when a file named 'portable' "
                       "lies there."));
    const QCommandLineOption dataDir(
        QStringLiteral("data-dir"),
        QStringLiteral("Keep the files the client writes (settings, positions, alarm log, mirror "
                       "list, error log) in <dir>."),
        QStringLiteral("dir"));
    const QCommandLineOption terminal(
        QStringLiteral("terminal"),
        QStringLiteral("A MetaTrader 4 terminal directory; may be given more than once."),
        QStringLiteral("dir"));
    parser.addOptions({help, version, portable, dataDir, terminal});

    CommandLine result;
    const QString program = ProgramName(arguments);
    // Qt's platform options (e.g. "-platform offscreen", "-style fusion") belong to QApplication;
    // unknown single-dash options are therefore passed on instead of refused. A bare program
    // name list parses to an empty option set.
    QStringList ours;
    // The parser takes the first entry as the program's name and skips it, so one must be there
    // even when no arguments came in.
    ours << (arguments.isEmpty() ? program : arguments.constFirst());
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // Every "--" argument reaches the parser, so an unknown one is refused. A new one-letter
        // option would be dropped here unless it is added to this test beside "-h".
        if (argument.startsWith(QLatin1String("--")) || argument == QLatin1String("-h") ||
            !argument.startsWith(u'-')) {
            // For "-platform offscreen --portable", the first word is dropped, the second is
            // skipped as its value and "--portable" is kept. A following word that starts with "-"
            // is not taken as a value and is looked at on its own.
            ours << argument;
        } else if (i + 1 < arguments.size() && !arguments.at(i + 1).startsWith(u'-')) {
            ++i;  // a Qt option and its value, e.g. "-platform offscreen"
        }
    }
    // parse() only reports failure, whereas process() would print and exit by itself and needs the
    // application object.
    if (!parser.parse(ours)) {
        result.action = CommandLine::Action::Error;
        result.text = program + QStringLiteral(": ") + parser.errorText() +
                      QStringLiteral("\nTry '") + program + QStringLiteral(" --help'.\n");
        return result;
    }
    // Checked before help, so "orvanel foo --help" is an error and not a help request.
    if (!parser.positionalArguments().isEmpty()) {
        result.action = CommandLine::Action::Error;
        result.text = program + QStringLiteral(": unexpected argument '") +
                      parser.positionalArguments().constFirst() + QStringLiteral("'\nTry '") +
                      program + QStringLiteral(" --help'.\n");
        return result;
    }
    if (parser.isSet(help)) {
        result.action = CommandLine::Action::Help;
        // helpText() names the program from the application object when one exists; there is
        // none yet, so the usage line is written here.
        QString text = parser.helpText();
        // Only the first line is replaced. The text kept starts at the line break itself, so the
        // new usage line needs none of its own.
        const qsizetype firstBreak = text.indexOf(u'\n');
        text = QStringLiteral("Usage: ") + program + QStringLiteral(" [options]") +
               (firstBreak >= 0 ? text.mid(firstBreak) : QString());
        result.text = text;
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CommandLine::Action::Version;
        result.text = QStringLiteral("orvanel ") + QString::fromLatin1(kVersionText) + u'\n';
        return result;
    }
    if (parser.isSet(dataDir)) {
        // The last --data-dir wins, as with most programs.
        result.dataDir = parser.values(dataDir).constLast();
        // "--data-dir=" parses with an empty value. Left alone, it would look the same to the
        // caller as an option that was not given.
        if (result.dataDir.isEmpty()) {
            result.action = CommandLine::Action::Error;
            result.text = program + QStringLiteral(": --data-dir needs a directory\n");
            return result;
        }
    }
    result.portable = parser.isSet(portable);
    // Compares the two options only; a file named 'portable' beside the executable is not looked
    // for here.
    if (result.portable && !result.dataDir.isEmpty()) {
        result.action = CommandLine::Action::Error;
        result.text = program + QStringLiteral(": --portable and --data-dir exclude each other\n");
        return result;
    }
    result.terminalDirs = parser.values(terminal);
    return result;
}

QStringList ArgumentList(int argc, char** argv) {
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i) {
        // Decoding matches the QFile::encodeName used when paths become bytes again. Entry 0 stays
        // the program, which is why the parsing loop starts at 1.
        arguments << QFile::decodeName(QByteArray(argv[i]));
    }
    return arguments;
}

}  // namespace orvanel
