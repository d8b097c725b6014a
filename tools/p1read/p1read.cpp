#include "tools/p1read/p1read.h"

#include "telegram/telegramblock.h"
#include "telegram/telegramfields.h"
#include "tools/exitcodes.h"
#include "tools/p1read/mqttfollow.h"
#include "tools/p1read/printtelegram.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <csignal>
#include <cstdio>

namespace {

// More than this is no capture; refusing it keeps memory in bounds.
constexpr qint64 largestcapture = 256 * 1024 * 1024;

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

QString inputname(const P1readOptions &options)
{
    return fromstandardinput(options) ? QStringLiteral("standard input") : QLatin1Char('\'') + options.file + QLatin1Char('\'');
}

// Ends every mode: what was written to out must have reached standard
// output (a full disk or /dev/full must not pass for success). A closed
// pipe never gets here: SIGPIPE ends p1read quietly first.
int checkedoutput(int status, QTextStream &out, QTextStream &err)
{
    out.flush();
    if (out.status() == QTextStream::Ok)
        return status;
    err << "p1read: cannot write to standard output: " << out.device()->errorString() << '\n';
    return exitstatus::failed;
}

// Does what options ask, writing to out; returns the exit status.
int run(const P1readOptions &options, QTextStream &out, QTextStream &err)
{
    if (options.mqtt.enabled)
        return p1readmqtt(options.live, options.mqtt, err);
    if (islive(options.live) && options.full.all) {
        FullPrinter printer(options.full, true, out, err);
        return p1readlive(options.live, [&printer](const QByteArray &block) {
            return printer.print(block, QDateTime::currentDateTime());
        }, err);
    }
    if (islive(options.live))
        return p1readlive(options.live, blockprinter(options.form, out), err);
    return p1readcapture(options, out, err);
}

}  // namespace

int p1readcapture(const P1readOptions &options, QTextStream &out, QTextStream &err)
{
    QByteArray capture;
    QString error;
    if (fromstandardinput(options)) {
        if (!readstandardinput(capture, error)) {
            err << "p1read: cannot read standard input: " << error << '\n';
            return exitstatus::failed;
        }
    } else if (!readfile(options.file, capture, error)) {
        err << "p1read: cannot read '" << options.file << "': " << error << '\n';
        return exitstatus::failed;
    }
    if (options.full.all) {
        FullPrinter printer(options.full, false, out, err);
        if (printtelegrams(capture, printer) > 0)
            return exitstatus::done;
        err << "p1read: no whole telegram in " << inputname(options) << '\n';
        return exitstatus::notelegram;
    }
    if (!istelegramblock(capture)) {
        err << "p1read: not a telegram block\n";
        return exitstatus::notelegram;
    }
    printtelegramblock(capture, options.form, out);
    return exitstatus::done;
}

int runp1read(int argc, char **argv)
{
#ifdef SIGPIPE
    // A reader that goes away (p1read --follow | head) ends p1read quietly,
    // as it ends other tools, even when the caller ignored SIGPIPE.
    std::signal(SIGPIPE, SIG_DFL);
#endif
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    QTextStream err(stderr);
    err.setCodec("UTF-8");

    QStringList arguments = application.arguments();
    arguments.removeFirst();
    P1readOptions options;
    QString error;
    const bool parsed = parsep1readoptions(arguments, options, error);
    CommandLineRequest request;
    request.help = options.help;
    request.version = options.version;
    if (const std::optional<int> status = answercommandline(p1readcommandline(options), parsed, request, error))
        return *status;
    return checkedoutput(run(options, out, err), out, err);
}
