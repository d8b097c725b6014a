#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

// The command line of p1read and p1bridge, read with QCommandLineParser and
// described by one table per tool: each option is one entry there, with its
// names, its value, what --help says of it and what it sets, so that adding
// an option is adding an entry. For every tool alike:
// - "--option value" and "--option=value" mean the same;
// - "-h", "--help" and "--version" are there, printed the same way;
// - "--" ends the options, "-" alone is an argument;
// - an unknown option, a missing value or a value given to an option that
//   takes none is one line of error, and usage errors end with exit status
//   exitstatus::failed (tools/exitcodes.h).
// Rules between options stay with each tool, checked after parsing.

// One option of a tool.
struct ToolOption {
    // Its names without dashes: {"h", "help"}. A one-letter name is written
    // "-h", a longer one "--help".
    QStringList names;
    // What --help calls its value ("SECONDS"); empty for an option that
    // takes none.
    QString valuename;
    // What --help says of it, word-wrapped to fit; "\n" starts a new line,
    // and a line that begins with a blank is kept as it is (an example).
    QString description;
    // Sets the option: once for an option given without a value (value
    // empty, however often it was given), and once per value, in the order
    // given, for one that takes a value. False with a message in error when
    // the value cannot be used.
    std::function<bool(const QString &value, QString &error)> take;
};

// Options that --help shows together under a heading, then a note.
struct OptionGroup {
    QString heading;              // "Options:"
    QVector<ToolOption> options;
    QString note;                 // after the options, as it is; may be empty
};

// A tool's command line.
struct ToolCommandLine {
    QString tool;                 // the program's name: "p1read"
    QString synopsis;             // --help's text before the options, as it is
    QVector<OptionGroup> groups;  // the first gets -h, --help and --version at its end
    QString epilogue;             // --help's text after the options, as it is
};

// What a command line asks besides the tool's own options.
struct CommandLineRequest {
    bool help = false;            // -h or --help
    bool version = false;         // --version
    QStringList positional;       // the arguments that are no options, in order
};

// Reads arguments (those after the program's name) with line's options,
// calling each given option's take in the order of line's table. With
// --help or --version only the form of the arguments is checked, not what
// the takes say. Returns false with a one-line message in error, naming the
// option as typed ("unknown option '--bogus'", "option '--port' needs a
// value", "option '--telnet' takes no value"), or with the message of the
// take that refused its value.
bool parsecommandline(const ToolCommandLine &line, const QStringList &arguments, CommandLineRequest &request,
                      QString &error);

// What --help prints: the synopsis, each group's heading, options and note,
// the epilogue. Descriptions are wrapped to 79 columns.
QString helptext(const ToolCommandLine &line);

// What --version prints: "p1read 1.4.0\n".
QString versiontext(const QString &tool);

// The line a usage error is reported with on standard error:
// "p1read: unknown option '--bogus'; try 'p1read --help'\n".
QString usageerrorline(const QString &tool, const QString &error);

// Writes text to standard output and flushes it; false with the reason in
// error when that failed (a full disk).
bool writestandardoutput(const QString &text, QString &error);

// What a tool does with a command line it has read: prints the usage error
// line on standard error when parsed is false, else --help or --version on
// standard output when asked. Returns the exit status to end with then
// (done, or failed when the usage was bad or the text could not be
// written), or nothing when the tool is to go on and run.
std::optional<int> answercommandline(const ToolCommandLine &line, bool parsed, const CommandLineRequest &request,
                      const QString &error);
