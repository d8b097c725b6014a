// p1collect as kestrum-collect.service runs it: what it tells systemd
// through sd_notify (a datagram socket of the test's own as NOTIFY_SOCKET),
// and files of its configuration found among systemd credentials
// ($CREDENTIALS_DIRECTORY).

#include "fakebridge.h"
#include "mosquittobroker.h"
#include "testsupport.h"

#include "tools/p1collect/collectconfig.h"
#include "tools/p1collect/servicenotifier.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QtTest>

#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A unix datagram socket bound in a directory, as systemd's notification
// socket is: every datagram received is one message ("READY=1\nSTATUS=...").
class NotifySocket {
public:
    // Every failure here leaves bound false instead of throwing, so a test must check isbound()
    // before it hands path() to the program.
    explicit NotifySocket(const QString &socketpath) : where(socketpath)
    {
        // Non-blocking, because messages() reads until recv() fails and would otherwise hang on an
        // empty queue. Close-on-exec keeps the started p1collect from inheriting the test's end.
        descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(where);
        // The name must be shorter than sun_path, so that at least one zero byte of the cleared
        // address remains behind it as terminator. A temporary directory with a very long path
        // therefore ends here, unbound.
        if (descriptor < 0 || name.size() >= int(sizeof(address.sun_path)))
            return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        bound = ::bind(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0;
    }
    // Closing leaves the socket's file behind, and bind() fails on a path that exists. Two sockets
    // in the same directory therefore need different names, as notify and notify-wanting have.
    ~NotifySocket()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool isbound() const { return bound; }
    QString path() const { return where; }

    // Every message received so far, oldest first.
    QStringList messages()
    {
        // A datagram longer than this would be cut: recv() drops the rest of it.
        char buffer[4096];
        for (;;) {
            const ssize_t size = ::recv(descriptor, buffer, sizeof(buffer), 0);
            // An empty queue shows as -1, the normal way out of the loop. Any other error ends it
            // the same way, with what was received so far.
            if (size < 0)
                break;
            // The list only grows, so each call returns the full history and not just the news.
            // Callers can poll and count again without losing an earlier message.
            received << QString::fromUtf8(buffer, int(size));
        }
        return received;
    }
    // The messages holding line as one of their lines.
    QStringList with(const QString &line)
    {
        QStringList found;
        // Lines are compared whole, so READY=1 does not match inside a longer line. The whole
        // message is returned, which lets a caller check what else was sent in the same datagram.
        for (const QString &message : messages())
            if (message.split(QLatin1Char('\n')).contains(line))
                found << message;
        return found;
    }
    // The STATUS= lines, oldest first.
    QStringList statuses()
    {
        QStringList found;
        for (const QString &message : messages())
            for (const QString &line : message.split(QLatin1Char('\n')))
                if (line.startsWith(QLatin1String("STATUS=")))
                    found << line.mid(7);
        return found;
    }

private:
    const QString where;
    int descriptor = -1;
    bool bound = false;
    QStringList received;
};

} // namespace

// QtTest runs initTestCase() first and then each test slot, once for every row of the _data slot
// of the same name. The tests share the temporary directory and the bridge, but each one that
// starts p1collect does so with its own process and configuration file.
class TestP1collectService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void statusline_data();
    void statusline();
    void credentialfiles_data();
    void credentialfiles();
    void readystatusandwatchdog();
    void readywhenthebrokeriswanting();
    void runswithoutasocket_data();
    void runswithoutasocket();

private:
    QString write(const QString &name, const QByteArray &text);
    // p1collect with the configuration at config and env added to its
    // environment (NOTIFY_SOCKET removed unless env sets it).
    void startcollect(QProcess &process, const QString &config, const QMap<QString, QString> &env);

    QTemporaryDir directory;
    // Created in initTestCase(), where a failure can be reported, and kept for all tests; every
    // p1collect started here connects its meter to this one bridge.
    std::unique_ptr<FakeBridge> bridge;
};

void TestP1collectService::initTestCase()
{
    QVERIFY(directory.isValid());
    // The bridge has to keep supplying telegrams: runswithoutasocket() waits for further state
    // messages after the meter is online.
    bridge = std::make_unique<FakeBridge>(BridgeScript{BridgeStep::repeat(goodtelegram(1), 100)});
    QVERIFY(bridge->islistening());
}

QString TestP1collectService::write(const QString &name, const QByteArray &text)
{
    QFile file(directory.filePath(name));
    // QVERIFY returns without a value and so cannot stand in a function that returns a QString. A
    // failed or short write is only logged, and the path is returned regardless; the test then
    // fails where the file is used.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        qWarning("cannot write %s", qPrintable(file.fileName()));
    return file.fileName();
}

void TestP1collectService::startcollect(QProcess &process, const QString &config, const QMap<QString, QString> &env)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tests may themselves run under a service manager. Without these removals the program
    // would inherit that manager's socket, watchdog interval or credentials, and the tests for an
    // unset variable would prove nothing.
    environment.remove(QStringLiteral("NOTIFY_SOCKET"));
    environment.remove(QStringLiteral("WATCHDOG_USEC"));
    environment.remove(QStringLiteral("WATCHDOG_PID"));
    environment.remove(QStringLiteral("CREDENTIALS_DIRECTORY"));
    // Inserted after the removals, so a value the test asks for stays.
    for (auto at = env.cbegin(); at != env.cend(); ++at)
        environment.insert(at.key(), at.value());
    // Set last, so that neither the caller nor the machine's locale changes it.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    // start() returns before the program runs; callers follow it with waitForStarted().
    process.start(QStringLiteral(P1COLLECT_PATH), {"--config", config});
}

void TestP1collectService::statusline_data()
{
    QTest::addColumn<int>("meters");
    QTest::addColumn<int>("online");
    QTest::addColumn<QString>("broker");
    QTest::addColumn<QString>("line");
    QTest::newRow("fleet") << 200 << 198 << "b1:1883" << "200 meters, 198 online, broker b1:1883";
    // A count of one takes the singular "meter", and an IPv6 broker address keeps its brackets.
    QTest::newRow("one meter") << 1 << 0 << "[::1]:1883" << "1 meter, 0 online, broker [::1]:1883";
    // An empty broker stands for no connection and replaces the "broker ..." part altogether.
    QTest::newRow("no broker") << 3 << 0 << "" << "3 meters, 0 online, no broker connected";
}

void TestP1collectService::statusline()
{
    QFETCH(int, meters);
    QFETCH(int, online);
    QFETCH(QString, broker);
    QFETCH(QString, line);
    Collector::Standing standing;
    standing.meters = std::size_t(meters);
    standing.online = std::size_t(online);
    standing.broker = broker;
    QCOMPARE(ServiceNotifier::statusline(standing), line);
}

void TestP1collectService::credentialfiles_data()
{
    QTest::addColumn<bool>("withdirectory");  // CREDENTIALS_DIRECTORY set
    QTest::addColumn<QByteArray>("section");  // after [mqtt] with a broker
    QTest::addColumn<QString>("problem");     // the one problem, after "FILE:"; empty: none
    QTest::addColumn<QString>("found");       // then: the password, key or store URL read

    const QString unset = QStringLiteral("names a systemd credential, but CREDENTIALS_DIRECTORY is not set");
    QTest::newRow("password") << true << QByteArray("user = u\npassword-file = %d/mqtt-password\n") << QString()
                              << "geheim";
    // The number in front is the line in the file that credentialfiles() writes: [mqtt] is 1,
    // broker 2, user 3, password-file 4. In the key-file rows the section adds its own header, so
    // [meter/b] is 3, connect 4 and key-file 5.
    QTest::newRow("password, no directory") << false << QByteArray("user = u\npassword-file = %d/mqtt-password\n")
                                            << "4: password-file: '%d/mqtt-password' " + unset << QString();
    // Stops after the path because only the start of the problem is compared; the reason for the
    // failed read is left open.
    QTest::newRow("missing credential") << true << QByteArray("user = u\npassword-file = %d/none\n")
                                        << "4: password-file: cannot read '" + directory.filePath("credentials/none")
                                        << QString();
    QTest::newRow("no name") << true << QByteArray("user = u\npassword-file = %d/\n")
                             << "4: password-file: '%d/': a credential is named %d/NAME" << QString();
    // The complaint expected is about the form of the name, not about a file that cannot be read:
    // a name that climbs out with ../ is refused as such.
    QTest::newRow("leaves the directory") << true << QByteArray("user = u\npassword-file = %d/../mqtt-password\n")
                                          << "4: password-file: '%d/../mqtt-password': a credential is named"
                                          << QString();
    // A path without %d needs no credentials directory, so this row leaves the variable unset and
    // still expects the password.
    QTest::newRow("a path as it is") << false
                                     << "user = u\npassword-file = " + directory.filePath("credentials/mqtt-password").toUtf8() + "\n"
                                     << QString() << "geheim";
    // The key is written in capitals but expected in lower case, since the test turns the parsed
    // bytes back into text with toHex().
    QTest::newRow("key file") << true << QByteArray("[meter/b]\nconnect = h:1\nkey-file = %d/b.keys\n") << QString()
                              << "00112233445566778899aabbccddeeff";
    QTest::newRow("key file, no directory") << false << QByteArray("[meter/b]\nconnect = h:1\nkey-file = %d/b.keys\n")
                                            << "5: key-file: '%d/b.keys' " + unset << QString();
    // No pgpass file is ever written: the row checks only that %d is replaced inside the URL, and
    // reading the configuration must not require the file.
    QTest::newRow("postgresql passfile") << true
                                         << QByteArray("[store]\npath = postgresql://k@db.lan/history?passfile=%d/pgpass\n")
                                         << QString()
                                         << "postgresql://k@db.lan/history?passfile=" + directory.filePath("credentials/pgpass");
    QTest::newRow("postgresql passfile, no directory")
        << false << QByteArray("[store]\npath = postgresql://k@db.lan/history?passfile=%d/pgpass\n")
        << "4: path: 'postgresql://k@db.lan/history?passfile=%d/pgpass' " + unset << QString();
}

void TestP1collectService::credentialfiles()
{
    QFETCH(bool, withdirectory);
    QFETCH(QByteArray, section);
    QFETCH(QString, problem);
    QFETCH(QString, found);
    QVERIFY(QDir(directory.path()).mkpath(QStringLiteral("credentials")));
    write(QStringLiteral("credentials/mqtt-password"), "geheim\n");
    write(QStringLiteral("credentials/b.keys"), "00112233445566778899AABBCCDDEEFF\n");
    QVERIFY(QFile::setPermissions(directory.filePath("credentials/b.keys"), QFile::ReadOwner));
    // The section follows the broker line directly, so its first keys still belong to [mqtt]. A
    // meter is added only where the section brings none, and at the end, so that it does not shift
    // the line numbers the rows expect.
    const QString path = write(QStringLiteral("credentials.ini"),
                               "[mqtt]\nbroker = 127.0.0.1:1883\n" + section
                                   + (section.contains("[meter/") ? "" : "[meter/a]\nconnect = h:1\n"));
    // readcollectorconfig() runs inside the test process, so the variable is set in the test's own
    // environment, not through startcollect().
    if (withdirectory)
        qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(directory.filePath(QStringLiteral("credentials"))));
    else
        qunsetenv("CREDENTIALS_DIRECTORY");
    CollectorConfig config;
    const QStringList problems = readcollectorconfig(path, config);
    // Cleared before the checks, because a failing one returns at once and would leave the
    // variable set for later rows and tests.
    qunsetenv("CREDENTIALS_DIRECTORY");
    if (!problem.isEmpty()) {
        // Exactly one problem: a bad credential must not bring on follow-up complaints.
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.first().startsWith(path + ':' + problem), qPrintable(problems.first()));
        return;
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    // The section's text decides which setting is compared. In the key-file rows meters.at(0) is
    // the section's own meter, since none was added there.
    if (section.contains("password-file"))
        QCOMPARE(QString::fromUtf8(config.mqtt.password), found);
    else if (section.contains("key-file"))
        QCOMPARE(QString::fromLatin1(config.meters.at(0).keys->encryption.toHex()), found);
    else
        QCOMPARE(config.store.path, found);
}

// The unit's whole start: the broker's password a credential, READY=1 once
// the broker took the connection, the meter's count in the status line,
// the watchdog petted at half its interval, STOPPING=1 at the end.
void TestP1collectService::readystatusandwatchdog()
{
    MosquittoBroker broker(QStringLiteral("kestrum"), "geheim");
    QVERIFY(broker.start());
    QVERIFY(QDir(directory.path()).mkpath(QStringLiteral("run")));
    // The file ends in a newline while the broker's password does not, so the login works only if
    // the newline is stripped.
    write(QStringLiteral("run/mqtt-password"), "geheim\n");
    NotifySocket notify(directory.filePath(QStringLiteral("notify")));
    QVERIFY(notify.isbound());
    // QString::arg() replaces only % followed by a digit, so %d passes through untouched and
    // reaches p1collect as written.
    const QString config = write(QStringLiteral("service.ini"),
                                 QStringLiteral("[mqtt]\nbroker = %1\nuser = kestrum\npassword-file = %d/mqtt-password\n"
                                                "[meter/flat-1]\nconnect = 127.0.0.1:%2\n")
                                     .arg(broker.address())
                                     .arg(bridge->port())
                                     .toUtf8());
    // Subscribed before p1collect starts, so that none of its messages is missed.
    MqttSubscriber subscriber(broker.port(), QStringLiteral("kestrum"), "geheim");
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), 10000);
    QProcess program;
    // 400000 microseconds are 400 ms, so half the interval is 200 ms.
    startcollect(program, config,
                 {{"NOTIFY_SOCKET", notify.path()},
                  {"WATCHDOG_USEC", "400000"},
                  {"CREDENTIALS_DIRECTORY", directory.filePath(QStringLiteral("run"))}});
    QVERIFY(program.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!notify.with(QStringLiteral("READY=1")).isEmpty(), 15000);
    // Meter count and broker must stand in the READY=1 message itself, not in a later one. The
    // online count is left out of the check, as the meter may not have connected yet.
    const QString ready = notify.with(QStringLiteral("READY=1")).first();
    QVERIFY2(ready.contains(QStringLiteral("STATUS=1 meter, ")), qPrintable(ready));
    QVERIFY2(ready.contains(QStringLiteral(", broker ") + broker.address()), qPrintable(ready));
    QTRY_VERIFY_WITH_TIMEOUT(notify.statuses().contains(QStringLiteral("1 meter, 1 online, broker ") + broker.address()),
                             15000);
    QCOMPARE(subscriber.last(QStringLiteral("kestrum/flat-1/status")), QByteArray("online"));
    // 200 ms apart: a few in a second, not one per turn of the loop.
    const int before = notify.with(QStringLiteral("WATCHDOG=1")).size();
    QTest::qWait(1000);
    const int pets = notify.with(QStringLiteral("WATCHDOG=1")).size() - before;
    QVERIFY2(pets >= 3 && pets <= 7, qPrintable(QString::number(pets)));
    QCOMPARE(program.state(), QProcess::Running);
    // On Unix terminate() sends SIGTERM, the signal systemd sends by default to stop a service.
    // The program has to handle it and exit with 0.
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!notify.with(QStringLiteral("STOPPING=1")).isEmpty(), 5000);
    // Counted over the entire run: neither the meter coming online nor the shutdown may announce
    // readiness again.
    QCOMPARE(notify.with(QStringLiteral("READY=1")).size(), 1);
}

// A broker that cannot be reached: systemd still hears READY=1 once the
// first attempt failed, with a status saying so, and no watchdog without
// WATCHDOG_USEC.
void TestP1collectService::readywhenthebrokeriswanting()
{
    RefusingPort refusing;
    NotifySocket notify(directory.filePath(QStringLiteral("notify-wanting")));
    QVERIFY(notify.isbound());
    const QString config = write(QStringLiteral("wanting.ini"),
                                 QStringLiteral("[mqtt]\nbroker = 127.0.0.1:%1\n[meter/flat-1]\nconnect = 127.0.0.1:%2\n")
                                     .arg(refusing.port())
                                     .arg(bridge->port())
                                     .toUtf8());
    QProcess program;
    // WATCHDOG_USEC is not passed, and startcollect() removes an inherited one, so the program
    // sees no watchdog at all.
    startcollect(program, config, {{"NOTIFY_SOCKET", notify.path()}});
    QVERIFY(program.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(!notify.with(QStringLiteral("READY=1")).isEmpty(), 15000);
    // The meter may already be online by then: its bridge is up.
    const QStringList statuses = notify.statuses();
    const QRegularExpression wanting(QStringLiteral("^1 meter, [01] online, no broker connected$"));
    // One matching status among those received is enough.
    QVERIFY2(!statuses.filter(wanting).isEmpty(), qPrintable(statuses.join(QStringLiteral(" | "))));
    QTest::qWait(300);
    // Looks at everything since the start, not just the last 300 ms.
    QVERIFY(notify.with(QStringLiteral("WATCHDOG=1")).isEmpty());
    stopprocess(program);
}

void TestP1collectService::runswithoutasocket_data()
{
    QTest::addColumn<QString>("socket");  // NOTIFY_SOCKET; empty: unset
    QTest::newRow("unset") << QString();
    // The path lies in the temporary directory but no socket is bound there, so sending to it
    // fails.
    QTest::newRow("nobody listens") << directory.filePath(QStringLiteral("nobody"));
}

void TestP1collectService::runswithoutasocket()
{
    QFETCH(QString, socket);
    MosquittoBroker broker;
    QVERIFY(broker.start());
    MqttSubscriber subscriber(broker.port());
    QTRY_VERIFY_WITH_TIMEOUT(subscriber.subscribed(), 10000);
    const QString config = write(QStringLiteral("plain.ini"),
                                 QStringLiteral("[mqtt]\nbroker = %1\n[meter/flat-1]\nconnect = 127.0.0.1:%2\n")
                                     .arg(broker.address())
                                     .arg(bridge->port())
                                     .toUtf8());
    // A watchdog interval is set in both rows although its messages have nowhere to go: the
    // program must keep working regardless.
    QMap<QString, QString> env{{"WATCHDOG_USEC", "200000"}};
    // Empty means unset, not an empty value; startcollect() has already removed the variable.
    if (!socket.isEmpty())
        env.insert(QStringLiteral("NOTIFY_SOCKET"), socket);
    QProcess program;
    startcollect(program, config, env);
    QVERIFY(program.waitForStarted(5000));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.last(QStringLiteral("kestrum/flat-1/status")), QByteArray("online"), 15000);
    // Going online once is not enough, so the count so far is taken and more than three further
    // state messages are awaited: with 2 so far, the wait ends at 6.
    const int states = int(subscriber.payloads(QStringLiteral("kestrum/flat-1/state")).size());
    QTRY_VERIFY_WITH_TIMEOUT(int(subscriber.payloads(QStringLiteral("kestrum/flat-1/state")).size()) > states + 3, 5000);
    QCOMPARE(program.state(), QProcess::Running);
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitCode(), 0);
    // Read after the program has ended, so it covers the shutdown too. A missing or dead socket
    // must not be mentioned by its variable's name.
    QVERIFY2(!program.readAllStandardError().contains("NOTIFY"), "p1collect spoke of the socket");
}

// Supplies main() with a QCoreApplication, so the tests have an event loop but need no display.
QTEST_GUILESS_MAIN(TestP1collectService)
#include "test_p1collectservice.moc"
