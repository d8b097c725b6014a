/*
 * Runs p1read as a separate process on captured telegrams and compares its exit status, output and
 * messages with what is expected. The helper p1read() starts the program and returns all three in
 * a ProgramRun. blocks() supplies one row per capture that has a stored .tsv result, which the tab
 * form must match byte for byte and the JSON form in content. Other tests cover input that is no
 * telegram block (status 1), and wrong arguments or unwritable output (status 2).
 */
#include "telegram/valuetext.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs p1read with arguments, input on its standard input, in directory.
ProgramRun p1read(const QStringList &arguments, const QByteArray &input = QByteArray(),
                  const QString &directory = QString(), const QString &locale = QStringLiteral("C.UTF-8"))
{
    return runprogram(QStringLiteral(P1READ_PATH), arguments, input, directory, locale);
}

QString datafile(const QString &name)
{
    return samplepath(name);
}

QString expectedfile(const QString &name)
{
    // Only the last suffix is replaced: telegram_dsmr50.txt has its result in telegram_dsmr50.tsv.
    return QStringLiteral(KESTRUM_TEST_DATA "/expected/") + QFileInfo(name).completeBaseName() + ".tsv";
}

// The captures of the test data that are telegram blocks, with what p1read
// prints for them.
void blocks()
{
    QTest::addColumn<QString>("name");
    const QStringList names = samplenames({"telegram_*.txt", "capture_*.txt"});
    for (const QString &name : names) {
        // A capture without a stored result is passed over silently, so a new one is tested only
        // once its .tsv file exists.
        if (QFile::exists(expectedfile(name)))
            QTest::newRow(qPrintable(name)) << name;
    }
}

const QByteArray notablockmessage = "p1read: not a telegram block\n";

}  // namespace

class TestP1read : public QObject {
    Q_OBJECT

private slots:
    void tabform_data();
    void tabform();
    void standardinput_data();
    void standardinput();
    void jsonform_data();
    void jsonform();
    void jsontypes();
    void rowcap();
    void notablock_data();
    void notablock();
    void errors_data();
    void errors();
    void help();
    void awkwardfilenames();
    void fulloutput_data();
    void fulloutput();
};

void TestP1read::tabform_data()
{
    blocks();
}

void TestP1read::tabform()
{
    QFETCH(QString, name);
    const ProgramRun run = p1read({datafile(name)});
    // QCOMPARE leaves the test at its first mismatch, so with this check first a failing run shows
    // p1read's own message rather than a bare status.
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, readfile(expectedfile(name)));
}

void TestP1read::standardinput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no file") << QStringList();
    QTest::newRow("dash") << QStringList{"-"};
    QTest::newRow("dash, json") << QStringList{"-", "--json"};
}

void TestP1read::standardinput()
{
    QFETCH(QStringList, arguments);
    const QString name = QStringLiteral("telegram_dsmr50.txt");
    // mid(1) drops the "-" and keeps the options after it, so {"-", "--json"} becomes {"--json",
    // file}. An empty list stays empty.
    const ProgramRun fromfile = p1read(arguments.mid(1) << datafile(name));
    const ProgramRun run = p1read(arguments, readfile(datafile(name)));
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    // Two empty outputs would be equal too, so the comparison below needs this.
    QVERIFY(!run.out.isEmpty());
    QCOMPARE(run.out, fromfile.out);
}

void TestP1read::jsonform_data()
{
    blocks();
}

void TestP1read::jsonform()
{
    // The JSON object holds what the tab form shows: the last meter type and
    // the same rows.
    QFETCH(QString, name);
    const ProgramRun run = p1read({"--json", datafile(name)});
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.endsWith('\n'));
    // With one newline, at the very end, the object stands on a single line and can be read line
    // by line.
    QCOMPARE(run.out.count('\n'), 1);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(document.isObject());
    const QJsonObject object = document.object();
    // QJsonObject::keys() is sorted, so the expected names are in alphabetical order whatever the
    // order printed.
    QCOMPARE(object.keys(), QStringList({"meter", "rows"}));

    QString meter;
    QStringList tabrows;
    for (const QString &line : QString::fromUtf8(readfile(expectedfile(name))).split('\n', Qt::SkipEmptyParts)) {
        // Cutting off six characters, "MType" and its tab, leaves the meter type as the tab form
        // escaped it.
        if (line.startsWith(QLatin1String("MType\t")))
            meter = line.mid(6);
        else
            tabrows << line;
    }
    // JSON parsing gives back the raw texts while the stored tab form has them escaped, so they
    // are escaped here before comparing. The backslash goes first: done later, it would double the
    // backslashes that the other replacements put in.
    auto escaped = [](QString text) {
        return text.replace('\\', "\\\\").replace('\t', "\\t").replace('\r', "\\r").replace('\n', "\\n");
    };
    QCOMPARE(escaped(object.value("meter").toString()), meter);
    QStringList jsonrows;
    for (const QJsonValue &value : object.value("rows").toArray()) {
        const QJsonObject row = value.toObject();
        QCOMPARE(row.keys(), QStringList({"description", "row", "unit", "value"}));
        const QJsonValue rowvalue = row.value("value");
        QVERIFY(rowvalue.isDouble() || rowvalue.isString());
        // A number goes through valuetext to be compared with the digits of the tab form; a text
        // is compared as it is.
        const QString shown = rowvalue.isDouble() ? valuetext(rowvalue.toDouble()) : rowvalue.toString();
        // Row 4 becomes "04". Only the number goes through arg(); the texts are appended, so a
        // percent sign in them is not taken for a place marker.
        jsonrows << QStringLiteral("%1").arg(row.value("row").toInt(), 2, 10, QLatin1Char('0')) + '\t'
                        + escaped(row.value("description").toString()) + '\t' + escaped(shown) + '\t'
                        + escaped(row.value("unit").toString());
    }
    QCOMPARE(jsonrows, tabrows);
}

void TestP1read::jsontypes()
{
    const ProgramRun run = p1read({"--json", datafile("telegram_dsmr42.txt")});
    QCOMPARE(run.status, 0);
    const QJsonArray rows = QJsonDocument::fromJson(run.out).object().value("rows").toArray();
    QCOMPARE(rows.size(), 14);
    // Row 1 is at index 0. The version has to stay a JSON string although it looks like a number,
    // while the consumption at index 3 has to be a number.
    QCOMPARE(rows.at(0).toObject(), QJsonObject({{"row", 1}, {"description", "Version"}, {"value", "42"}, {"unit", ""}}));
    QCOMPARE(rows.at(3).toObject(), QJsonObject({{"row", 4},
                                                 {"description", "Rate 1 (day) - total consumption"},
                                                 {"value", 2871.904},
                                                 {"unit", "kWh"}}));
    QCOMPARE(rows.at(13).toObject().value("value"), QJsonValue("1234.567"));  // gas is text
}

void TestP1read::rowcap()
{
    // The window has 26 rows; the walk's later rows print nothing.
    for (const QString &form : {QString(), QStringLiteral("--json")}) {
        QStringList arguments{datafile("capture_thirtyrows.txt")};
        if (!form.isEmpty())
            arguments << form;
        const ProgramRun run = p1read(arguments);
        QCOMPARE(run.status, 0);
        if (form.isEmpty()) {
            // One line for the meter type and one for each of the 26 rows.
            QCOMPARE(run.out.count('\n'), 1 + 26);
            QVERIFY(run.out.endsWith("26\tL2 consumption\t25.027\tkW\n"));
        } else {
            QCOMPARE(QJsonDocument::fromJson(run.out).object().value("rows").toArray().size(), 26);
        }
    }
}

void TestP1read::notablock_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::newRow("empty input") << QStringList() << QByteArray();
    QTest::newRow("empty input, json") << QStringList{"--json"} << QByteArray();
    QTest::newRow("100 bytes") << QStringList() << QByteArray("/" + QByteArray(99, 'x'));
    // A whole telegram is refused when a line end stands before it: the block has to begin at the
    // first byte.
    QTest::newRow("not beginning with /") << QStringList() << QByteArray("\r\n" + readfile(datafile("telegram_dsmr50.txt")));
    QTest::newRow("middle of a telegram") << QStringList{datafile("capture_midtelegram.txt")} << QByteArray();
}

void TestP1read::notablock()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    const ProgramRun run = p1read(arguments, input);
    // Status 1 means input without a block; errors() expects 2 for arguments or files that cannot
    // be used.
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.err, notablockmessage);
}

void TestP1read::errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");  // what the message must name
    const QString missing = QDir::tempPath() + "/no-such-kestrum-capture.txt";
    QTest::newRow("missing file") << QStringList{missing} << missing;
    QTest::newRow("directory") << QStringList{KESTRUM_TEST_DATA} << QStringLiteral(KESTRUM_TEST_DATA);
    QTest::newRow("unknown option") << QStringList{"--jason", datafile("telegram_dsmr50.txt")} << "--jason";
    QTest::newRow("unknown short option") << QStringList{"-j"} << "-j";
    // The message has to name the second file, the one that is too many, and not the first.
    QTest::newRow("two files") << QStringList{datafile("telegram_dsmr50.txt"), "other.txt"} << "other.txt";
}

void TestP1read::errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    const ProgramRun run = p1read(arguments);
    QCOMPARE(run.status, 2);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.startsWith("p1read: "), run.err.constData());
    // The name must stand between single quotes; merely occurring somewhere in the message is not
    // enough.
    QVERIFY2(run.err.contains("'" + named.toUtf8() + "'"), run.err.constData());
}

void TestP1read::help()
{
    // Asking for help is no error: the text goes to standard output and the status is 0.
    for (const QString &option : {QStringLiteral("--help"), QStringLiteral("-h")}) {
        const ProgramRun run = p1read({option});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err, QByteArray());
        QVERIFY(run.out.startsWith("Usage: p1read [--json] [FILE]\n"));
        QVERIFY(run.out.contains("--json"));
        QVERIFY(run.out.contains("standard input"));
        QVERIFY(run.out.contains("Exit status"));
    }
}

void TestP1read::awkwardfilenames()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QByteArray telegram = readfile(datafile("telegram_belgian.txt"));
    const QByteArray expected = readfile(expectedfile("telegram_belgian.txt"));
    for (const QString &name : {QStringLiteral("-dash.txt"), QStringLiteral("m\u00e9ter capture.txt")}) {
        // The file is closed at the end of each round, which writes out its buffered bytes before
        // p1read opens it.
        QFile file(directory.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(telegram);
    }
    // p1read runs inside the directory because a full path would not begin with a dash. The "--"
    // ends the options; without it the name would look like one, as "-j" does in errors().
    QCOMPARE(p1read({"--", "-dash.txt"}, QByteArray(), directory.path()).out, expected);
    QCOMPARE(p1read({QStringLiteral("m\u00e9ter capture.txt")}, QByteArray(), directory.path()).out, expected);
    // Output is UTF-8 whatever the locale says.
    const ProgramRun run = p1read({datafile("capture_oddbytes.txt")}, QByteArray(), QString(), QStringLiteral("C"));
    QCOMPARE(run.out, readfile(expectedfile("capture_oddbytes.txt")));
}

// Output that cannot be written is a failure in every mode, reported in one
// line: /dev/full takes nothing, as a full disk.
void TestP1read::fulloutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    const QString capture = datafile("capture_twotelegrams.txt");
    QTest::newRow("tab") << QStringList{capture};
    QTest::newRow("json") << QStringList{"--json", capture};
    QTest::newRow("all") << QStringList{"--all", capture};
    QTest::newRow("all, json") << QStringList{"--all", "--json", capture};
    QTest::newRow("all, csv") << QStringList{"--all", "--csv", capture};
    QTest::newRow("all, csv, fields") << QStringList{"--all", "--csv", "--fields=gas", capture};
}

void TestP1read::fulloutput()
{
#ifdef Q_OS_LINUX
    QFETCH(QStringList, arguments);
    const ProgramRun run = runprogramwritingto(QStringLiteral(P1READ_PATH), arguments, QStringLiteral("/dev/full"));
    // The status means something only when the process ended by itself, so this is checked before
    // it.
    QVERIFY(run.finished && !run.crashed);
    QCOMPARE(run.status, 2);
    // The whole of standard error is compared, so a second message, such as one per telegram,
    // would fail.
    QCOMPARE(run.err, QByteArray("p1read: cannot write to standard output: No space left on device\n"));
#else
    QSKIP("/dev/full is Linux's");
#endif
}

QTEST_GUILESS_MAIN(TestP1read)
#include "test_p1read.moc"
