/*
 * Feeds argument lists to the command line parser and checks the action, the text and the values
 * it returns. No application object is made, so the parser has to work on a plain list of strings.
 */
#include <gtest/gtest.h>

#include "Version.h"
#include "app/CommandLine.h"

namespace orvanel {
namespace {

using Action = CommandLine::Action;

// Puts a program path in front, since the parser expects the full argument list with the program
// as its first entry.
CommandLine Parse(QStringList arguments) {
    arguments.prepend(QStringLiteral("/usr/bin/orvanel"));
    return ParseCommandLine(arguments);
}

TEST(CommandLineTest, ActionsAndErrors) {
    // textPart only has to occur somewhere in the text. An empty one is contained in every string,
    // so for the Run cases it checks nothing.
    struct Case {
        QStringList arguments;
        Action action;
        const char* textPart;
    };
    const Case cases[] = {
        {{}, Action::Run, ""},
        {{QStringLiteral("--help")}, Action::Help, "Usage: orvanel [options]"},
        {{QStringLiteral("-h")}, Action::Help, "--data-dir <dir>"},
        {{QStringLiteral("--version")}, Action::Version, "orvanel "},
        // Help wins over whatever else is asked.
        {{QStringLiteral("--portable"), QStringLiteral("--help")}, Action::Help, "--terminal"},
        {{QStringLiteral("--bogus")}, Action::Error, "Unknown option 'bogus'"},
        {{QStringLiteral("stray")}, Action::Error, "unexpected argument 'stray'"},
        {{QStringLiteral("--data-dir")}, Action::Error, "Missing value after '--data-dir'"},
        {{QStringLiteral("--data-dir=")}, Action::Error, "--data-dir needs a directory"},
        {{QStringLiteral("--portable"), QStringLiteral("--data-dir"), QStringLiteral("/d")},
         Action::Error,
         "exclude each other"},
        // Qt's own options stay for the application object.
        {{QStringLiteral("-platform"), QStringLiteral("offscreen")}, Action::Run, ""},
        {{QStringLiteral("-reverse")}, Action::Run, ""},
    };
    for (const Case& c : cases) {
        const CommandLine line = Parse(c.arguments);
        EXPECT_EQ(line.action, c.action) << c.arguments.join(u' ').toStdString();
        EXPECT_TRUE(line.text.contains(QString::fromUtf8(c.textPart)))
            << c.arguments.join(u' ').toStdString() << " -> " << line.text.toStdString();
        // An error must also carry the program's prefix or the pointer to --help, whichever
        // wording the case uses.
        if (c.action == Action::Error) {
            EXPECT_TRUE(line.text.contains(QStringLiteral("Try 'orvanel --help'")) ||
                        line.text.contains(QStringLiteral("orvanel: ")));
        }
    }
    // Compared whole, so the closing newline is part of the expected text.
    EXPECT_EQ(Parse({QStringLiteral("--version")}).text,
              QStringLiteral("orvanel ") + QString::fromLatin1(kVersionText) + u'\n');
}

TEST(CommandLineTest, ValuesAreKept) {
    // Mixes the "--name value" and "--name=value" forms. A repeated --terminal adds to the list in
    // the order given, while a repeated --data-dir replaces the earlier one: /x/first gives way to
    // /x/last. The blank in "/mt4/b c" must not split the value.
    const CommandLine line =
        Parse({QStringLiteral("--terminal"), QStringLiteral("/mt4/a"),
               QStringLiteral("--data-dir=/x/first"), QStringLiteral("--terminal=/mt4/b c"),
               QStringLiteral("--data-dir"), QStringLiteral("/x/last")});
    // The parser's text is printed on failure, since it would name the argument that was refused.
    ASSERT_EQ(line.action, Action::Run) << line.text.toStdString();
    EXPECT_EQ(line.terminalDirs,
              (QStringList{QStringLiteral("/mt4/a"), QStringLiteral("/mt4/b c")}));
    EXPECT_EQ(line.dataDir, QStringLiteral("/x/last"));
    EXPECT_FALSE(line.portable);
    EXPECT_TRUE(Parse({QStringLiteral("--portable")}).portable);
}

}  // namespace
}  // namespace orvanel
