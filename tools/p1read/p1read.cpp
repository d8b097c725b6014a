#include "tools/p1read/p1read.h"

#include "telegram/telegramblock.h"
#include "telegram/valuetext.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

namespace {

// The rows the window has; the walk's later rows show nowhere.
constexpr int shownrows = 26;

// More than this is no capture; refusing it keeps memory in bounds.
constexpr qint64 largestcapture = 256 * 1024 * 1024;

// text with backslash, tab, CR and LF written as \\, \t, \r and \n.
QString escaped(const QString &text)
{
    QString written;
    written.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': written += QLatin1String("\\\\"); break;
        case '\t': written += QLatin1String("\\t"); break;
        case '\r': written += QLatin1String("\\r"); break;
        case '\n': written += QLatin1String("\\n"); break;
        default: written += c;
        }
    }
    return written;
}

QString rownumber(int row)
{
    return QStringLiteral("%1").arg(row, 2, 10, QLatin1Char('0'));
}

bool isshownrow(int row)
{
    return row >= 1 && row <= shownrows;
}

void printtab(const QByteArray &block, QTextStream &out)
{
    TelegramDisplay display;
    display.setmetertype = [&out](const QString &metertype) {
        out << "MType\t" << escaped(metertype) << '\n';
    };
    display.setform = [&out](int row, const TelegramField &field) {
        if (!isshownrow(row))
            return;
        out << rownumber(row) << '\t' << escaped(field.description) << '\t'
            << escaped(valuetext(field.value)) << '\t' << escaped(field.unit) << '\n';
    };
    showtelegramblock(block, display);
}

QJsonValue jsonvalue(const FieldValue &value)
{
    if (const auto *text = std::get_if<QString>(&value))
        return *text;
    return std::get<double>(value);
}

void printjson(const QByteArray &block, QTextStream &out)
{
    QString meter;
    QJsonArray rows;
    TelegramDisplay display;
    display.setmetertype = [&meter](const QString &metertype) { meter = metertype; };
    display.setform = [&rows](int row, const TelegramField &field) {
        if (!isshownrow(row))
            return;
        rows.append(QJsonObject{{QStringLiteral("row"), row},
                                {QStringLiteral("description"), field.description},
                                {QStringLiteral("value"), jsonvalue(field.value)},
                                {QStringLiteral("unit"), field.unit}});
    };
    showtelegramblock(block, display);
    const QJsonObject object{{QStringLiteral("meter"), meter}, {QStringLiteral("rows"), rows}};
    out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
}

// Reads all of device, a file or pipe, into capture; false with a reason in
// error when it cannot be read or is too large.
bool readwhole(QIODevice &device, QByteArray &capture, QString &error)
{
    capture.clear();
    char chunk[65536];
    for (;;) {
        const qint64 count = device.read(chunk, sizeof chunk);
        if (count < 0) {
            error = device.errorString();
            return false;
        }
        if (count == 0)
            return true;  // a file or pipe gives nothing only at its end
        if (capture.size() + count > largestcapture) {
            error = QStringLiteral("larger than %1 MiB").arg(largestcapture / (1024 * 1024));
            return false;
        }
        capture.append(chunk, static_cast<int>(count));
    }
}

bool readstandardinput(QByteArray &capture, QString &error)
{
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        error = input.errorString();
        return false;
    }
    return readwhole(input, capture, error);
}

bool readfile(const QString &path, QByteArray &capture, QString &error)
{
    QFile input(path);
    if (!input.open(QIODevice::ReadOnly)) {
        error = input.errorString();
        return false;
    }
    return readwhole(input, capture, error);
}

bool fromstandardinput(const P1readOptions &options)
{
    return !options.filegiven || options.file == QLatin1String("-");
}

}  // namespace

bool parsep1readoptions(const QStringList &arguments, P1readOptions &options, QString &error)
{
    bool optionsended = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const bool isoption = !optionsended && argument.startsWith(QLatin1Char('-')) && argument != QLatin1String("-");
        if (isoption) {
            if (argument == QLatin1String("--")) {
                optionsended = true;
            } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
                options.help = true;
            } else if (argument == QLatin1String("--json")) {
                options.form = OutputForm::json;
            } else if (isliveoption(argument)) {
                if (!takeliveoption(arguments, i, options.live, error))
                    return false;
            } else {
                error = QStringLiteral("unknown option '%1'").arg(argument);
                return false;
            }
            continue;
        }
        if (options.filegiven) {
            const QString what = options.live.connect ? QStringLiteral("port") : QStringLiteral("file");
            error = QStringLiteral("more than one %1 given: '%2' and '%3'").arg(what, options.file, argument);
            return false;
        }
        options.filegiven = true;
        options.file = argument;
    }
    return checkliveoptions(options.live, options.filegiven, options.file, error);
}

QString p1readhelp()
{
    return QStringLiteral(
        "Usage: p1read [--json] [FILE]\n"
        "       p1read [--json] --connect HOST [PORT] [--wait SECONDS]\n"
        "       p1read [--json] --connect HOST [PORT] --follow [--interval N]\n"
        "Shows a captured DSMR P1 telegram as the Kestrum window would show it.\n"
        "\n"
        "Reads FILE, or standard input when FILE is absent or \"-\", whole, as one\n"
        "capture. A capture is a telegram block when it begins with \"/\" and is\n"
        "longer than 100 bytes. Its lines are walked up to the \"!\" line, and each\n"
        "thing the window would show is printed on a line of its own, in order:\n"
        "  MType<TAB>meter type                   the meter type is set\n"
        "  NN<TAB>description<TAB>value<TAB>unit  row NN (01 to 26) is filled\n"
        "A backslash, tab, carriage return and line feed inside a text are\n"
        "written as \\\\, \\t, \\r and \\n. Output is UTF-8.\n"
        "\n"
        "Options:\n"
        "  --json      print one JSON object per block instead:\n"
        "              {\"meter\": \"...\", \"rows\": [{\"row\": 1, \"description\": \"...\",\n"
        "              \"value\": ..., \"unit\": \"...\"}]}, a number value as a JSON\n"
        "              number, a text value as a string\n"
        "  -h, --help  print this help and exit\n"
        "  --          end of options: a FILE beginning with \"-\" follows\n"
        "\n"
        "Reading a meter bridge:\n"
        "  --connect HOST [PORT]\n"
        "              connect to the bridge as the window's Telnet client does\n"
        "              (PORT: a number or a service name, 23 when absent or\n"
        "              empty) and read captures (what arrives up to a \">\" or\n"
        "              within one second) until one is a telegram block; print\n"
        "              it and exit\n"
        "  --wait SECONDS\n"
        "              give up when no telegram block came within SECONDS\n"
        "              (default 30; with --follow: none by default, counted\n"
        "              afresh after each block)\n"
        "  --follow    keep reading as the window's continuous scan does: print\n"
        "              each capture that is a telegram block, a blank line\n"
        "              between blocks (with --json one object per line), until\n"
        "              SIGINT or SIGTERM (exit 0) or the bridge closes (exit 4);\n"
        "              output is flushed after each block\n"
        "  --interval N\n"
        "              with --follow, pause N whole seconds after each read\n"
        "              (default 0)\n"
        "\n"
        "Exit status: 0 the block was shown (or --follow was stopped by a\n"
        "signal), 1 the input is not a telegram block, 2 bad usage, the input\n"
        "could not be read or the connection could not be made, 3 no telegram\n"
        "block within --wait, 4 the bridge closed the connection.\n");
}

void printtelegramblock(const QByteArray &block, OutputForm form, QTextStream &out)
{
    if (form == OutputForm::json)
        printjson(block, out);
    else
        printtab(block, out);
    out.flush();
}

int p1readcapture(const P1readOptions &options, QTextStream &out, QTextStream &err)
{
    QByteArray capture;
    QString error;
    if (fromstandardinput(options)) {
        if (!readstandardinput(capture, error)) {
            err << "p1read: cannot read standard input: " << error << '\n';
            return p1readfailed;
        }
    } else if (!readfile(options.file, capture, error)) {
        err << "p1read: cannot read '" << options.file << "': " << error << '\n';
        return p1readfailed;
    }
    if (!istelegramblock(capture)) {
        err << "p1read: not a telegram block\n";
        return p1readnoblock;
    }
    printtelegramblock(capture, options.form, out);
    return p1readshown;
}

int runp1read(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    QTextStream err(stderr);
    err.setCodec("UTF-8");

    QStringList arguments = application.arguments();
    arguments.removeFirst();
    P1readOptions options;
    QString error;
    if (!parsep1readoptions(arguments, options, error)) {
        err << "p1read: " << error << "\nTry 'p1read --help'.\n";
        return p1readfailed;
    }
    if (options.help) {
        out << p1readhelp();
        return p1readshown;
    }
    if (options.live.connect)
        return p1readlive(options.live, options.form, out, err);
    return p1readcapture(options, out, err);
}
