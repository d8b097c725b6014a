/*
 * Turns one table of options into a parser, a help text and lines of error. parsecommandline() and
 * helptext() both get their groups from allgroups(), so what is accepted and what --help shows
 * come from the same entries. parsecommandline() lets QCommandLineParser check the form first and
 * then runs the takes in table order. answercommandline() goes on from its result: it writes the
 * usage error, the help or the version, or returns nothing so that the tool runs.
 */
#include "tools/commandline.h"

#include "tools/exitcodes.h"

#include <QCommandLineParser>

#include <cerrno>
#include <cstdio>

namespace {

// Where --help starts the descriptions, and how wide it writes.
constexpr int descriptioncolumn = 22;
constexpr int helpwidth = 79;

// The options every tool has, appended to its first group.
QVector<ToolOption> standardoptions()
{
    // These two set nothing, as parsecommandline() asks the parser for them by name. They still
    // need a take: takeoption() calls it for an option given, and calling an empty std::function
    // throws.
    const auto nothing = [](const QString &, QString &) { return true; };
    return {{{QStringLiteral("h"), QStringLiteral("help")}, QString(), QStringLiteral("print this help and exit"), nothing},
            {{QStringLiteral("version")}, QString(), QStringLiteral("print the version and exit"), nothing}};
}

QVector<OptionGroup> allgroups(const ToolCommandLine &line)
{
    QVector<OptionGroup> groups = line.groups;
    // first() below needs a group, so a tool without any gets one. groups is a copy, and the
    // tool's own table stays as it is.
    if (groups.isEmpty())
        groups.append(OptionGroup{QStringLiteral("Options:"), {}, QString()});
    groups.first().options += standardoptions();
    return groups;
}

// "-h" or "--help".
QString typedname(const QString &name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// Looks name up without its dashes; null when no option has it. The pointer leads into groups and
// holds only while groups lives unchanged.
const ToolOption *findoption(const QVector<OptionGroup> &groups, const QString &name)
{
    for (const OptionGroup &group : groups) {
        for (const ToolOption &option : group.options) {
            if (option.names.contains(name))
                return &option;
        }
    }
    return nullptr;
}

// The argument an unknown option name was read from, up to any "=": the
// parser reports "bogus" for "--bogus=1" and "j" for "-j".
QString typedunknown(const QStringList &arguments, const QString &name)
{
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        const QString typed = argument.section(QLatin1Char('='), 0, 0);
        if (typed == QLatin1String("--") + name)
            return typed;
        // Letters after a single dash are read as one option each, so for the unknown "q" in "-vq"
        // the whole "-vq" is shown.
        if (typed.startsWith(QLatin1Char('-')) && !typed.startsWith(QLatin1String("--")) && typed.contains(name))
            return typed;
    }
    return typedname(name);
}

// The one-line message for arguments that the parser refused.
QString syntaxerror(const QCommandLineParser &parser, const QVector<OptionGroup> &groups,
                    const QStringList &arguments)
{
    if (!parser.unknownOptionNames().isEmpty())
        return QStringLiteral("unknown option '%1'").arg(typedunknown(arguments, parser.unknownOptionNames().first()));
    // Left: a value missing after an option that takes one, or one given to
    // an option that takes none. The parser's message quotes the option.
    const QString message = parser.errorText();
    const int first = message.indexOf(QLatin1Char('\''));
    const int last = message.lastIndexOf(QLatin1Char('\''));
    if (first < 0 || last <= first)
        return message;
    // From a message quoting '--port', typed becomes "--port" and name "port", the form in which
    // the table has it.
    const QString typed = message.mid(first + 1, last - first - 1);
    QString name = typed;
    while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    const ToolOption *option = findoption(groups, name);
    if (!option)
        return message;
    // The parser refuses an option without a value name only for a value given to it, and one with
    // a value name only for a missing value. So the table tells which it was, and the parser's
    // wording need not be read.
    return option->valuename.isEmpty() ? QStringLiteral("option '%1' takes no value").arg(typed)
                                       : QStringLiteral("option '%1' needs a value").arg(typed);
}

// Asks by the first name alone, since the parser counts every name of an option as the same one.
// After a refused value the later ones are not taken.
bool takeoption(const QCommandLineParser &parser, const ToolOption &option, QString &error)
{
    const QString &name = option.names.first();
    if (!parser.isSet(name))
        return true;
    if (option.valuename.isEmpty())
        return option.take(QString(), error);
    const QStringList values = parser.values(name);
    for (const QString &value : values) {
        if (!option.take(value, error))
            return false;
    }
    return true;
}

// "  --wait SECONDS" or "  -h, --help".
QString optionlabel(const ToolOption &option)
{
    QStringList names;
    for (const QString &name : option.names)
        names.append(typedname(name));
    QString label = QStringLiteral("  ") + names.join(QStringLiteral(", "));
    if (!option.valuename.isEmpty())
        label += QLatin1Char(' ') + option.valuename;
    return label;
}

// text's words in lines of at most width characters (a longer word alone).
QStringList wrapped(const QString &text, int width)
{
    QStringList lines;
    QString line;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &word : words) {
        // The 1 is the blank between. Descriptions get 79 - 22 = 57 characters: a line of 50 still
        // takes a word of 6, but not one of 7.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines.append(line);
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // Empty text gives one empty line, so an empty paragraph in a description stays visible as a
    // blank line.
    if (!line.isEmpty() || lines.isEmpty())
        lines.append(line);
    return lines;
}

QStringList descriptionlines(const QString &description)
{
    QStringList lines;
    const QStringList paragraphs = description.split(QLatin1Char('\n'));
    for (const QString &paragraph : paragraphs) {
        if (paragraph.startsWith(QLatin1Char(' ')))
            lines.append(paragraph);
        else
            lines += wrapped(paragraph, helpwidth - descriptioncolumn);
    }
    return lines;
}

QString optionhelp(const ToolOption &option)
{
    const QString indent(descriptioncolumn, QLatin1Char(' '));
    const QString label = optionlabel(option);
    QString text;
    const QStringList lines = descriptionlines(option.description);
    int next = 0;
    // "  -h, --help" has 12 characters and is padded with 10 blanks before the description. A
    // label of 22 or more would leave no blank between, so its description starts on the next
    // line.
    if (label.size() < descriptioncolumn) {
        text = label.leftJustified(descriptioncolumn) + lines.value(0) + QLatin1Char('\n');
        next = 1;
    } else {
        text = label + QLatin1Char('\n');
    }
    for (; next < lines.size(); ++next)
        text += indent + lines.at(next) + QLatin1Char('\n');
    return text;
}

// Writes text to stream and flushes it; false with the reason in error
// when that failed.
bool writestream(std::FILE *stream, const QString &text, QString &error)
{
    const QByteArray bytes = text.toUtf8();
    // Cleared so that an older error is not given as the reason. The flush belongs to the check:
    // stdio buffers, and a full disk may show only when the bytes really leave.
    errno = 0;
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size());
    if (std::fflush(stream) == 0 && written && !std::ferror(stream))
        return true;
    error = qt_error_string(errno);
    return false;
}

}  // namespace

bool parsecommandline(const ToolCommandLine &line, const QStringList &arguments, CommandLineRequest &request,
                      QString &error)
{
    const QVector<OptionGroup> groups = allgroups(line);
    QCommandLineParser parser;
    for (const OptionGroup &group : groups) {
        for (const ToolOption &option : group.options) {
            const bool added = parser.addOption(QCommandLineOption(option.names, option.description, option.valuename));
            Q_ASSERT_X(added, "parsecommandline", "an option named twice");
            Q_UNUSED(added)
        }
    }
    // The parser takes the first entry for the program's name, hence line.tool in front. parse()
    // only returns false on an error, where process() would print and end the program itself.
    if (!parser.parse(QStringList(line.tool) + arguments)) {
        error = syntaxerror(parser, groups, arguments);
        return false;
    }
    request.help = parser.isSet(QStringLiteral("help"));
    request.version = parser.isSet(QStringLiteral("version"));
    request.positional = parser.positionalArguments();
    // With --help or --version the takes still run, but a refusal neither stops the loop nor stays
    // in error, which is cleared at the end.
    const bool checked = !request.help && !request.version;
    for (const OptionGroup &group : groups) {
        for (const ToolOption &option : group.options) {
            if (!takeoption(parser, option, error) && checked)
                return false;
        }
    }
    error.clear();
    return true;
}

QString helptext(const ToolCommandLine &line)
{
    QString text = line.synopsis;
    const QVector<OptionGroup> groups = allgroups(line);
    for (const OptionGroup &group : groups) {
        text += QLatin1Char('\n') + group.heading + QLatin1Char('\n');
        for (const ToolOption &option : group.options)
            text += optionhelp(option);
        text += group.note;
    }
    if (!line.epilogue.isEmpty())
        text += QLatin1Char('\n') + line.epilogue;
    return text;
}

QString versiontext(const QString &tool)
{
    // KESTRUM_VERSION must be a macro for a string literal, as QStringLiteral() accepts nothing
    // else.
    return tool + QLatin1Char(' ') + QStringLiteral(KESTRUM_VERSION) + QLatin1Char('\n');
}

QString usageerrorline(const QString &tool, const QString &error)
{
    // One arg() call fills in both texts, so a "%1" that the user typed and error repeats is not
    // replaced in turn.
    return QStringLiteral("%1: %2; try '%1 --help'\n").arg(tool, error);
}

bool writestandardoutput(const QString &text, QString &error)
{
    return writestream(stdout, text, error);
}

std::optional<int> answercommandline(const ToolCommandLine &line, bool parsed, const CommandLineRequest &request,
                                     const QString &error)
{
    QString failure;
    if (!parsed) {
        writestream(stderr, usageerrorline(line.tool, error), failure);
        return exitstatus::failed;
    }
    if (!request.help && !request.version)
        return std::nullopt;
    const QString text = request.help ? helptext(line) : versiontext(line.tool);
    if (writestandardoutput(text, failure))
        return exitstatus::done;
    // The text is built from failure before writestream() can overwrite it. What this last write
    // returns is ignored, as there is nowhere left to tell it.
    writestream(stderr, QStringLiteral("%1: cannot write to standard output: %2\n").arg(line.tool, failure), failure);
    return exitstatus::failed;
}
