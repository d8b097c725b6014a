#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <initializer_list>
#include <memory>
#include <string_view>

class QProcess;
class QTcpSocket;

// The bytes of values, each from 0 to 255, in order.
QByteArray bytes(std::initializer_list<int> values);

// bytes as a view, for the parsers that take one.
inline std::string_view view(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// The Telnet command bytes, as numbers for bytes().
constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

// The whole content of the file at path; empty when it cannot be read.
QByteArray readfile(const QString &path);

// Where the sample file name lives: the bridge's telegrams (telegram_*.txt)
// beside p1bridge, every other sample in the tests' data directory.
QString samplepath(const QString &name);

// CRC16/ARC of bytes, bit by bit as the standards describe it: the tests'
// own reference for the telegram checksum.
quint16 referencecrc16(const QByteArray &bytes);

// Telegram number i of a test meter: whole, CR LF line ends, about 190
// bytes, its number in the timestamp's seconds (modulo 60) and in the
// register 1-0:1.8.1 (1000 + i), the checksum a fixed "1A2B" or none.
QByteArray numberedtelegram(int i, bool withchecksum = true);

// numberedtelegram(i) with its true checksum instead of the fixed one.
QByteArray goodtelegram(int i);

// The register 1-0:1.8.1 of a published MQTT state, -1 when it has none.
double registerof(const QByteArray &state);

// The names of the sample files that match one of patterns, from both
// places, sorted.
QStringList samplenames(const QStringList &patterns);

// A port of 127.0.0.1 (and of ::1 where the machine has IPv6) that refuses
// connections for as long as this lives. A TCP socket bound to it without
// listening holds it, so that no server of a test running in parallel can
// take it meanwhile; a port found by opening and closing a server promises
// nothing of the kind.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();

    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    // The port; 0 when no port could be bound.
    quint16 port() const;
    // The port as a port text.
    QString text() const;

private:
    std::unique_ptr<QTcpSocket> holder;
};

// The TCP port on which the process with id pid listens, read back from the
// system's socket tables (Linux's /proc); 0 while it listens on none. For
// servers that are told port 0, so that the system gives them a free one,
// and do not say which they got.
quint16 listeningport(qint64 pid);

// Waits until process listens on a TCP port, at most timeoutms, and returns
// the port; 0 when it did not listen in time or ended.
quint16 waitforlisteningport(const QProcess &process, int timeoutms);

// A fresh temporary directory made the working directory, with the program's
// paths fixed there as at start-up and the current settings cleared. The
// previous working directory is restored when it goes, before the temporary
// directory is removed.
class FreshWorkingDirectory {
public:
    FreshWorkingDirectory();
    ~FreshWorkingDirectory();

    FreshWorkingDirectory(const FreshWorkingDirectory &) = delete;
    FreshWorkingDirectory &operator=(const FreshWorkingDirectory &) = delete;

    // Whether the temporary directory was made.
    bool isvalid() const;
    // Whether it became the working directory (then the paths and settings
    // were set up too).
    bool iscurrent() const;

private:
    QString previous;
    QTemporaryDir directory;
    bool current = false;
};

// The fixture of the suites that need a fresh working directory for each
// test function: enter() from init(), leave() from cleanup().
class WorkingDirectoryFixture {
public:
    // Makes a fresh working directory current; fails the test when it cannot.
    void enter();
    // Restores the previous working directory and removes the fresh one.
    void leave();

private:
    std::unique_ptr<FreshWorkingDirectory> directory;
};

// What a program run to its end left.
struct ProgramRun {
    bool finished = false;  // it ended within the time allowed
    bool crashed = false;   // it ended by a crash or a signal
    int status = -1;        // its exit status; -1 unless it exited normally
    QByteArray out;         // its standard output
    QByteArray err;         // its standard error
    qint64 ms = 0;          // from start to end
};

// GETs url with Qt's network access, waiting at most 10 s; the body, and
// the HTTP status in status when given (0 without an answer).
QByteArray fetch(const QString &url, int *status = nullptr);

// Starts program with arguments in process, with LC_ALL set to locale
// (empty: the suite's own LC_ALL, C.UTF-8 when it has none).
void startprogram(QProcess &process, const QString &program, const QStringList &arguments,
                  const QString &locale = QString());

// Asks process to end (SIGTERM) and kills it when it has not ended within
// 5 s; nothing when it is not running. For the servers tests start.
void stopprocess(QProcess &process);

// Runs program with arguments to its end, with input on its standard input,
// in directory (the current one when empty) and LC_ALL set to locale (as
// startprogram). A program that has not ended after a minute is killed.
ProgramRun runprogram(const QString &program, const QStringList &arguments,
                      const QByteArray &input = QByteArray(), const QString &directory = QString(),
                      const QString &locale = QString());

// Runs program with arguments to its end as runprogram does, nothing on its
// standard input and its standard output appended to the file at outputpath
// (/dev/full: a disk that is full); out stays empty.
ProgramRun runprogramwritingto(const QString &program, const QStringList &arguments, const QString &outputpath);
