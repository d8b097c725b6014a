/*
 * Runs p1read as a separate process, mostly with --all, where each whole telegram of a log or a
 * live connection is decoded and printed as tab lines, JSON or CSV. Input comes from
 * numberedtelegram() and sample files, wrapped in encrypted frames by meterframe() where needed,
 * and reaches the program on standard input, as a file or through a FakeBridge. jsonlines() turns
 * JSON output back into one object per line for the checks. The statuses expected are 0 when a
 * telegram was found, 1 when none was, 2 for wrong arguments or key files and 4 when the bridge
 * closes the connection.
 */
#include "fakebridge.h"
#include "referenceframe.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

ProgramRun p1read(const QStringList &arguments, const QByteArray &input = QByteArray())
{
    return runprogram(QStringLiteral(P1READ_PATH), arguments, input);
}

// A line that is no JSON object gives an empty object instead of being dropped, so it still counts
// in the size checks and then fails the checks of its fields.
QList<QJsonObject> jsonlines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.isEmpty())
            objects << QJsonDocument::fromJson(line).object();
    }
    return objects;
}

// A key file in directory holding lines, readable by its owner only.
QString keyfile(const QTemporaryDir &directory, const QString &name, const QByteArray &lines)
{
    QFile file(directory.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(lines) != lines.size())
        return QString();
    // p1read warns about a key file that others can read, so access is narrowed whatever the umask
    // left. encryptedLive widens it again to get that warning.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return file.fileName();
}

QByteArray meterframe(const QByteArray &telegram, quint32 counter)
{
    // Keys and system title are the same for every frame, so the tests tell frames apart by the
    // counter.
    return referenceframe(telegram, testencryptionkey(), testauthenticationkey(), "SAG10010", counter);
}

// What a Telnet-mode bridge sends for bytes: 0xFF doubled.
QByteArray telnetdata(QByteArray bytes)
{
    // A Telnet receiver takes a single 0xFF as the start of a command, so 41 FF 42 is sent as 41
    // FF FF 42.
    return bytes.replace("\xFF", QByteArray("\xFF\xFF"));
}

// The first frame counter from from on whose frame of telegram holds a
// 0xFF byte that is not its last byte, so that the frame tests what becomes
// of 0xFF on the way.
quint32 counterwithff(const QByteArray &telegram, quint32 from)
{
    // There is no upper bound: the loop ends when it finds a frame. About one encrypted byte in
    // 256 is 0xFF, so a frame of some hundred bytes needs few tries.
    for (quint32 counter = from;; ++counter) {
        const QByteArray frame = meterframe(telegram, counter);
        if (frame.left(frame.size() - 1).contains('\xFF'))
            return counter;
    }
}

}  // namespace

// No slot keeps state for another: each builds its own input, starts p1read anew and judges the
// finished process.
class TestP1readAll : public QObject {
    Q_OBJECT

private slots:
    void encryptedFrames_data();
    void encryptedFrames();
    void keyFileRefused_data();
    void keyFileRefused();
    void encryptedLive_data();
    void encryptedLive();
    void rawlogs_data();
    void rawlogs();
    void lines();
    void json();
    void csv_data();
    void csv();
    void badchecksum();
    void controlcharacters();
    void meterzone_data();
    void meterzone();
    void usage_data();
    void usage();
    void live();
};

void TestP1readAll::rawlogs_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("telegrams");
    // numberedtelegram(n) reads 1000 + n at 1-0:1.8.1, by which rawlogs() recognises each
    // telegram.
    const QByteArray one = numberedtelegram(1), two = numberedtelegram(2);
    QTest::newRow("one") << one << 1;
    QTest::newRow("two, junk before and between") << "junk\r\n" + one + "more junk\r\n" + two << 2;
    QTest::newRow("LF line ends") << QByteArray(one + two).replace("\r\n", "\n") << 2;
    // The second telegram breaks off after 80 bytes, before its end, so only the first may be
    // counted.
    QTest::newRow("a cut one is never shown") << one + two.left(80) << 1;
    QTest::newRow("none") << QByteArray("no telegram here\r\n") << 0;
    QTest::newRow("empty") << QByteArray() << 0;
}

void TestP1readAll::rawlogs()
{
    // Any number of telegrams from a raw log on standard input, each decoded.
    QFETCH(QByteArray, input);
    QFETCH(int, telegrams);
    const ProgramRun run = p1read({"--all", "--json", "-"}, input);
    // One telegram is enough for status 0; a log with none gives 1, also when it is empty.
    QCOMPARE(run.status, telegrams > 0 ? 0 : 1);
    const QList<QJsonObject> objects = jsonlines(run.out);
    QCOMPARE(objects.size(), telegrams);
    // The order must hold as well as the number: the first object reads 1001, the second 1002.
    for (int i = 0; i < objects.size(); ++i)
        QCOMPARE(objects.at(i).value("readings").toObject().value("1-0:1.8.1").toObject().value("value").toDouble(),
                 1001.0 + i);
    if (telegrams == 0)
        QCOMPARE(run.err, QByteArray("p1read: no whole telegram in standard input\n"));
}

void TestP1readAll::lines()
{
    const ProgramRun run = p1read({"--all", samplepath("sample_dsmr22_gasnextline.txt")});
    QCOMPARE(run.status, 0);
    // The last newline is taken off first, or split() would add an empty last line, which has no
    // tabs and would fail the check below.
    const QList<QByteArray> lines = run.out.left(run.out.size() - 1).split('\n');
    QVERIFY(lines.size() >= 10);
    for (const QByteArray &line : lines)
        QVERIFY2(line.count('\t') == 3, line.constData());
    QVERIFY2(run.out.contains("\n1-0:1.8.1\t"), run.out.constData());
    // The DSMR 2.2 gas reading on the line after its code is one reading.
    QVERIFY2(QRegularExpression("\n0-1:24\\.3\\.0\t[^\t\n]+\t[^\t\n]*\\d[^\t\n]*\tm3\n").match(QString::fromUtf8(run.out)).hasMatch(),
             run.out.constData());
}

void TestP1readAll::json()
{
    const ProgramRun run = p1read({"--all", "--json", samplepath("sample_gaschannel2.txt")});
    QCOMPARE(run.status, 0);
    const QList<QJsonObject> objects = jsonlines(run.out);
    QCOMPARE(objects.size(), 1);
    const QJsonObject telegram = objects.first();
    // The JSON value holds a single backslash, written twice here for C++. CSV and the messages on
    // standard error show it doubled, as csv() and badchecksum() expect.
    QCOMPARE(telegram.value("meter").toString(), QStringLiteral("ISK5\\2M550T-1011"));
    QCOMPARE(telegram.value("crc").toString(), QStringLiteral("ok"));
    QVERIFY(QDateTime::fromString(telegram.value("time").toString(), Qt::ISODate).isValid());
    // fromString() also accepts a time without an offset, so the offset is asked for separately.
    QVERIFY(telegram.value("time").toString().contains(QRegularExpression("[+-]\\d\\d:\\d\\d$")));
    QVERIFY(telegram.value("readings").toObject().value("1-0:1.8.1").toObject().value("value").isDouble());
    QVERIFY(!telegram.contains("received"));  // files have no receive time
    const QJsonArray mbus = telegram.value("mbus").toArray();
    QCOMPARE(mbus.size(), 1);
    QCOMPARE(mbus.first().toObject().value("channel").toInt(), 2);
    QVERIFY(mbus.first().toObject().value("value").isDouble());
}

void TestP1readAll::csv_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("header");
    QTest::newRow("main readings") << QStringList{"--all", "--csv"}
                                   << QByteArray("time,1-0:1.8.1,1-0:1.8.2,1-0:2.8.1,1-0:2.8.2,0-0:96.14.0,"
                                                 "1-0:1.7.0,1-0:2.7.0,gas");
    // The time comes first although --fields does not name it.
    QTest::newRow("fields picked") << QStringList{"--all", "--csv", "--fields", "1-0:1.7.0,meter,crc"}
                                   << QByteArray("time,1-0:1.7.0,meter,crc");
}

void TestP1readAll::csv()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, header);
    const ProgramRun run = p1read(arguments << "-", numberedtelegram(1) + numberedtelegram(2));
    QCOMPARE(run.status, 0);
    const QList<QByteArray> lines = run.out.split('\n');
    QCOMPARE(lines.size(), 4);  // header, two telegrams, the end
    QCOMPARE(lines.at(0), header);
    QVERIFY2(lines.at(1).startsWith("2026-12-14T08:00:01+01:00,"), lines.at(1).constData());
    // Row and header must have the same number of commas: a reading that the telegram lacks has to
    // leave an empty column and not shift those after it.
    QCOMPARE(lines.at(1).count(','), header.count(','));
    // The crc column calls this telegram's checksum bad, and the row is printed all the same,
    // since --drop-bad is not given.
    if (arguments.contains("--fields"))
        QCOMPARE(lines.at(2), QByteArray("2026-12-14T08:00:02+01:00,0.412,TST5\\\\2ASSEMBLY-01,bad"));
}

void TestP1readAll::badchecksum()
{
    // A wrong checksum is never passed off as good.
    const QString file = samplepath("sample_badcrc.txt");
    // Without --drop-bad the telegram is printed and marked "bad", with a warning on standard
    // error; the status stays 0.
    const ProgramRun shown = p1read({"--all", "--json", file});
    QCOMPARE(shown.status, 0);
    QCOMPARE(jsonlines(shown.out).first().value("crc").toString(), QStringLiteral("bad"));
    QVERIFY2(shown.err.startsWith("p1read: wrong checksum in the telegram of ISK5\\\\2M550E-1012 at 20"),
             shown.err.constData());

    // With --drop-bad nothing is printed, yet the status is 0 and not 1: a whole telegram was
    // found, only left out.
    const ProgramRun dropped = p1read({"--all", "--drop-bad", file});
    QCOMPARE(dropped.status, 0);
    QCOMPARE(dropped.out, QByteArray());
    QVERIFY(dropped.err.endsWith("; left out\n"));
}

void TestP1readAll::controlcharacters()
{
    // An all-zero identifier decodes to NUL bytes; no output form lets a
    // control character through.
    QByteArray telegram = numberedtelegram(3, false);
    // The line goes in among the telegram's own lines, before an existing one, so that it is read
    // as one of its readings.
    telegram.insert(telegram.indexOf("1-3:0.2.8"), "0-0:96.1.1(00001B5B33316D0A)\r\n");
    // The last, empty list is the tab form without --all.
    for (const QStringList &form : {QStringList{"--all"}, QStringList{"--all", "--json"},
                                    QStringList{"--all", "--csv", "--fields", "0-0:96.1.1"}, QStringList{}}) {
        const ProgramRun run = p1read(form, telegram);
        QCOMPARE(run.status, 0);
        // Newlines and tabs separate the output's own lines and columns, so they are taken out of
        // a copy before looking for ESC and NUL.
        const QByteArray withoutlineends = QByteArray(run.out).replace('\n', "").replace('\t', "");
        QVERIFY2(!withoutlineends.contains('\x1b') && !withoutlineends.contains('\0'), run.out.toPercentEncoding().constData());
    }
}

void TestP1readAll::meterzone_data()
{
    QTest::addColumn<QStringList>("zone");  // the arguments that give it
    QTest::addColumn<QString>("offset");    // of the Lithuanian meter's times, sent as winter time
    QTest::newRow("Vilnius") << QStringList{"--meter-zone", "Europe/Vilnius"} << "+02:00";
    QTest::newRow("Vilnius, as --meter-zone=") << QStringList{"--meter-zone=Europe/Vilnius"} << "+02:00";
    QTest::newRow("Amsterdam, by default") << QStringList() << "+01:00";
    QTest::newRow("Amsterdam") << QStringList{"--meter-zone", "Europe/Amsterdam"} << "+01:00";
}

void TestP1readAll::meterzone()
{
    // Every time of a telegram, in every form, has the offset of the zone
    // the meter keeps.
    QFETCH(QStringList, zone);
    QFETCH(QString, offset);
    const QByteArray telegram = readfile(samplepath("sample_lithuania.txt"));
    const ProgramRun json = p1read(QStringList{"--all", "--json"} + zone, telegram);
    QCOMPARE(json.status, 0);
    const QJsonObject record = QJsonDocument::fromJson(json.out).object();
    // The clock time stays as the meter sent it and only the offset follows the zone: 10:20:30
    // gets +02:00 for Vilnius and +01:00 for Amsterdam.
    QCOMPARE(record.value("time").toString(), "2024-03-15T10:20:30" + offset);
    // This is another time in the same telegram, which must get the same offset.
    QVERIFY2(json.out.contains(("2024-03-01T08:15:00" + offset).toUtf8()), json.out.constData());
    const ProgramRun csv = p1read(QStringList{"--all", "--csv"} + zone, telegram);
    QCOMPARE(csv.status, 0);
    QVERIFY2(csv.out.contains(("2024-03-15T10:20:30" + offset).toUtf8()), csv.out.constData());
    const ProgramRun lines = p1read(QStringList{"--all"} + zone, telegram);
    QVERIFY2(lines.out.contains(("2024-03-15T10:20:30" + offset).toUtf8()), lines.out.constData());
}

void TestP1readAll::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("csv without all") << QStringList{"--csv"} << "option '--csv' needs '--all'";
    QTest::newRow("drop-bad without all") << QStringList{"--drop-bad"} << "option '--drop-bad' needs '--all'";
    QTest::newRow("fields without csv") << QStringList{"--all", "--fields", "gas"} << "option '--fields' needs '--csv'";
    QTest::newRow("fields without value") << QStringList{"--all", "--csv", "--fields"} << "option '--fields' needs a value";
    QTest::newRow("unknown field") << QStringList{"--all", "--csv", "--fields", "1-0:1.8.1,watts"} << "unknown field 'watts'";
    QTest::newRow("csv and json") << QStringList{"--all", "--csv", "--json"} << "cannot go together";
    QTest::newRow("unknown zone") << QStringList{"--all", "--meter-zone", "Mars/Olympus"}
                                  << "--meter-zone: unknown time zone 'Mars/Olympus'";
}

void TestP1readAll::usage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // A telegram is on standard input, so status 2 comes from the arguments and not from a lack of
    // input.
    const ProgramRun run = p1read(arguments, numberedtelegram(1));
    QCOMPARE(run.status, 2);
    QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
}

void TestP1readAll::live()
{
    FakeBridge bridge({BridgeStep::send(numberedtelegram(1)), BridgeStep::wait(100),
                       BridgeStep::send(numberedtelegram(2)), BridgeStep::wait(300), BridgeStep::close()});
    // The receive time is shown in whole seconds, so it can seem earlier than the start: a
    // telegram received at 12:00:05.300 is shown as 12:00:05, before a start at 12:00:05.100.
    // Taking off one second allows for that.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const ProgramRun run = p1read({"--all", "--json", "--connect", bridge.host(), bridge.porttext(), "--follow"});
    QCOMPARE(run.status, 4);  // the bridge closed
    const QList<QJsonObject> objects = jsonlines(run.out);
    QCOMPARE(objects.size(), 2);
    for (const QJsonObject &object : objects) {
        const QString received = object.value("received").toString();
        QVERIFY2(received.contains(QRegularExpression("T\\d\\d:\\d\\d:\\d\\d([+-]\\d\\d:\\d\\d|Z)$")), qPrintable(received));
        QVERIFY(QDateTime::fromString(received, Qt::ISODate) >= before);
    }
}

void TestP1readAll::encryptedFrames_data()
{
    QTest::addColumn<QByteArray>("keys");  // the key file's lines; empty: no --key-file
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QList<int>>("counters");  // of the telegrams shown, 0 for the plain one
    QTest::addColumn<bool>("authenticated");
    QTest::addColumn<QString>("warning");
    const QByteArray encryption = testencryptionkey().toHex(), authentication = testauthenticationkey().toHex();
    // The log holds frame 1, a plain telegram and frame 3, whose telegram has a bad checksum; {1,
    // 0, 3} means that all are shown, in that order.
    QTest::newRow("both keys") << encryption + "\n" + authentication + "\n" << QStringList() << QList<int>{1, 0, 3}
                               << true << "wrong checksum";
    // The encryption key alone is enough to decrypt, but then the telegram must not be called
    // authenticated.
    QTest::newRow("encryption key only") << encryption + "\n" << QStringList() << QList<int>{1, 0, 3} << false
                                         << "wrong checksum";
    QTest::newRow("bad checksum dropped") << encryption + "\n" << QStringList{"--drop-bad"} << QList<int>{1, 0}
                                          << false << "; left out";
    // A frame that fails authentication is not shown at all, not even as unauthenticated, so only
    // the plain telegram is left.
    QTest::newRow("wrong authentication key") << encryption + "\n" + otherkey().toHex() + "\n" << QStringList()
                                              << QList<int>{0} << false
                                              << "frame 1 from SAG10010: authentication failed: wrong "
                                                 "authentication key or corrupted frame";
    QTest::newRow("wrong key") << otherkey().toHex() + "\n" << QStringList() << QList<int>{0} << false
                               << "frame from SAG10010 does not decrypt to a telegram: wrong key?";
    QTest::newRow("no key file") << QByteArray() << QStringList() << QList<int>{0} << false
                                 << "encrypted frame from SAG10010: no key file to decrypt it";
}

void TestP1readAll::encryptedFrames()
{
    // Frames and a plain telegram in one log: each frame decrypted and told
    // by its "encryption"; one whose telegram has a bad checksum treated as
    // any such telegram; a frame that cannot be decrypted warned about once.
    QFETCH(QByteArray, keys);
    QFETCH(QStringList, options);
    QFETCH(QList<int>, counters);
    QFETCH(bool, authenticated);
    QFETCH(QString, warning);
    QTemporaryDir directory;
    QStringList arguments = QStringList{"--all", "--json"} + options;
    if (!keys.isEmpty())
        arguments << "--key-file" << keyfile(directory, "meter.key", keys);
    const QByteArray log = meterframe(readfile(samplepath("sample_smarty.txt")), 1) + "\r\n"
        + readfile(samplepath("telegram_dsmr50.txt"))
        + meterframe(readfile(samplepath("sample_badcrc.txt")), 3);
    const ProgramRun run = p1read(arguments + QStringList{"-"}, log);
    // Frames that cannot be decrypted do not change the status here, because the plain telegram is
    // still shown.
    QCOMPARE(run.status, 0);
    const QList<QJsonObject> objects = jsonlines(run.out);
    QCOMPARE(objects.size(), counters.size());
    for (int i = 0; i < objects.size(); ++i) {
        const QJsonObject encryption = objects.at(i).value("encryption").toObject();
        // A missing "encryption" reads as an empty object and its counter as 0, which is what the
        // rows list for the plain telegram.
        QCOMPARE(encryption.value("frame_counter").toInt(), counters.at(i));
        if (counters.at(i) > 0) {
            QCOMPARE(encryption.value("system_title").toString(), QStringLiteral("SAG10010"));
            QCOMPARE(encryption.value("authenticated").toBool(), authenticated);
        }
    }
    QVERIFY2(QString::fromUtf8(run.err).contains(warning), run.err.constData());
    // With a wrong key or none, both frames fail for the same reason, but SAG10010 may be named
    // only once.
    QCOMPARE(run.err.count("SAG10010"), run.err.contains("SAG10010") ? 1 : 0);  // once a minute, not per frame
    QVERIFY(!run.err.contains(testencryptionkey().toHex()) && !run.err.contains(testauthenticationkey().toHex()));
}

void TestP1readAll::keyFileRefused_data()
{
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << QByteArray() << "no such file";
    // These are 31 hex digits, an odd number, which cannot make whole bytes.
    QTest::newRow("not a key") << QByteArray("00112233445566778899AABBCCDDEEF\n") << "first line is not an encryption key";
    QTest::newRow("bad authentication key") << testencryptionkey().toHex() + "\nxyz\n" << "second line";
}

void TestP1readAll::keyFileRefused()
{
    QFETCH(QByteArray, keys);
    QFETCH(QString, message);
    QTemporaryDir directory;
    // Empty keys stand for a file that is never made.
    const QString path = keys.isEmpty() ? directory.filePath("none.key") : keyfile(directory, "bad.key", keys);
    // The key file must be refused in each mode before anything else goes wrong: the last one
    // names port 1 for both bridge and broker, and still has to end with status 2 and the key
    // file's message.
    for (const QStringList &mode : {QStringList{"--all", "-"}, QStringList{"-"},
                                    QStringList{"--connect", "127.0.0.1", "1", "--follow", "--mqtt", "127.0.0.1:1"}}) {
        const ProgramRun run = p1read(QStringList{"--key-file", path} + mode, numberedtelegram(1));
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.startsWith(("p1read: key file " + path + ": ").toUtf8()), run.err.constData());
        QVERIFY2(QString::fromUtf8(run.err).contains(message), run.err.constData());
    }
}

void TestP1readAll::encryptedLive_data()
{
    QTest::addColumn<bool>("telnet");
    QTest::newRow("Telnet-mode serial server") << true;
    QTest::newRow("raw TCP gateway") << false;
}

void TestP1readAll::encryptedLive()
{
    // A bridge sends frames in pieces of 7 bytes: a Telnet-mode serial
    // server negotiates first and doubles 0xFF, a raw gateway sends them as
    // they are; a key file readable by others is warned about and still used.
    QFETCH(bool, telnet);
    QTemporaryDir directory;
    const QString path = keyfile(directory, "meter.key", testencryptionkey().toHex() + "\n");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    // Both frames hold a 0xFF, so the Telnet row really tests the doubling. The second search
    // starts after the first counter, which keeps the counters different and rising.
    const quint32 first = counterwithff(numberedtelegram(1), 41);
    const quint32 second = counterwithff(numberedtelegram(2), first + 1);
    const QByteArray frames = meterframe(numberedtelegram(1), first) + meterframe(numberedtelegram(2), second);
    // The length is given because the bytes end in 0x00, where a plain string would stop. In
    // Telnet's terms they are WILL for option 3 and DO for option 0.
    const QByteArray negotiation = QByteArray("\xFF\xFB\x03\xFF\xFD\x00", 6);
    const QByteArray stream = telnet ? negotiation + telnetdata(frames) : frames;
    BridgeScript steps;
    // Pieces of 7 do not line up with the frames: in the Telnet row the first holds the 6 bytes of
    // negotiation and one byte of the frame, and a doubled 0xFF may be split between two pieces.
    // p1read has to carry its state from piece to piece.
    for (int at = 0; at < stream.size(); at += 7)
        steps << BridgeStep::send(stream.mid(at, 7));
    steps << BridgeStep::wait(300) << BridgeStep::close();
    FakeBridge bridge(steps);
    const ProgramRun run = p1read({"--all", "--json", "--key-file", path, "--connect", bridge.host(),
                                   bridge.porttext(), "--follow"});
    QCOMPARE(run.status, 4);
    const QList<QJsonObject> objects = jsonlines(run.out);
    QCOMPARE(objects.size(), 2);
    QCOMPARE(objects.at(0).value("encryption").toObject().value("frame_counter").toInt(), int(first));
    QCOMPARE(objects.at(1).value("encryption").toObject().value("frame_counter").toInt(), int(second));
    QCOMPARE(objects.at(1).value("readings").toObject().value("1-0:1.8.1").toObject().value("value").toDouble(), 1002.0);
    QVERIFY2(run.err.contains("readable by other users"), run.err.constData());
    // Waiting for the connection to close first makes sure that the answer is complete when it is
    // compared.
    QVERIFY(bridge.waitforclosed(1, 3000));
    // Both options are refused, WILL 3 with DONT 3 and DO 0 with WONT 0. A raw gateway must be
    // sent nothing at all.
    QCOMPARE(bridge.received(), telnet ? QByteArray("\xFF\xFE\x03\xFF\xFC\x00", 6) : QByteArray());
}

QTEST_GUILESS_MAIN(TestP1readAll)
#include "test_p1readall.moc"
