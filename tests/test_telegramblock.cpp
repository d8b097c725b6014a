/*
 * Checks how a capture is recognised as a telegram block and how a walk turns its lines into a
 * meter type and numbered rows. A Recorder stands in for the window: its callbacks append each
 * operation to a text log, which the tests compare with literal lists, with expected files, or
 * with the log of a new walker. The block tests go through showtelegramblock, while the later ones
 * keep a TelegramWalker across several walks to prove that nothing from one telegram shows up in
 * the next. Sample telegrams are read from disk, so those tests depend on the sample and expected
 * folders.
 */
#include "telegram/telegramblock.h"
#include "telegram/valuetext.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QtTest>


namespace {

// A display that writes down what the walk does, one entry per operation:
// "MType<TAB>text", "events", "NN<TAB>description<TAB>value<TAB>unit" for
// every row handed over (also past 26). It fails the test when rows do not
// come as 1, 2, 3 ...
struct Recorder {
    QStringList log;
    // The number of the latest row handed over; after a walk it equals the row count, provided
    // rowsinorder still holds.
    int lastrow = 0;
    // Once false it stays false, because each new row is ANDed with the earlier result. The
    // recorder itself only notes the break, so a test has to check this flag.
    bool rowsinorder = true;

    // The callbacks capture this recorder by address. It must stay alive and in place for as long
    // as the returned display is used.
    TelegramDisplay display()
    {
        TelegramDisplay display;
        display.setmetertype = [this](const QString &metertype) { log << "MType\t" + metertype; };
        display.processevents = [this] { log << QStringLiteral("events"); };
        display.setform = [this](int row, const TelegramField &field) {
            // With lastrow 0 the first row must be 1. A repeated, skipped or restarted number
            // fails here, and lastrow then follows the number that came.
            rowsinorder = rowsinorder && row == lastrow + 1;
            lastrow = row;
            // The number is padded to two digits, so row 2 is logged as "02". Readers of the log
            // rely on that width when they take the first two characters as the row number. An
            // empty unit still leaves its tab at the end.
            log << QStringLiteral("%1").arg(row, 2, 10, QLatin1Char('0')) + '\t' + field.description + '\t'
                       + valuetext(field.value) + '\t' + field.unit;
        };
        return display;
    }

    // The operations that show in the window: no event processing, rows 1 to 26.
    QStringList shown() const
    {
        QStringList entries;
        for (const QString &entry : log) {
            if (entry == QLatin1String("events"))
                continue;
            // The limit is applied here and not while recording, so that the log still proves what
            // the walk handed over: row 26 stays, row 27 goes.
            if (!entry.startsWith(QLatin1String("MType")) && entry.leftRef(2).toInt() > 26)
                continue;
            entries << entry;
        }
        return entries;
    }
};

// The display with its pointer to the local recorder is gone once the call has returned, so
// handing the recorder back by value leaves no callback pointing at it.
Recorder walkrecorded(const QByteArray &block)
{
    Recorder recorder;
    showtelegramblock(block, recorder.display());
    return recorder;
}

// The log of a walk of block by a new walker, which keeps no texts yet.
QStringList freshlog(const QByteArray &block)
{
    Recorder recorder;
    TelegramWalker walker;
    walker.walk(block, recorder.display());
    return recorder.log;
}

// The last line gets its CR LF too. A test that needs a capture cut off in mid-line therefore
// appends the raw bytes after this result.
QByteArray lines(const QList<QByteArray> &list)
{
    QByteArray joined;
    for (const QByteArray &line : list)
        joined += line + "\r\n";
    return joined;
}

// A line as p1read writes it, with \\, \t, \r and \n turned back into
// the characters they stand for.
QString unescaped(const QString &line)
{
    // Works from left to right and consumes two characters per escape, so a doubled backslash
    // followed by t gives one backslash and a t, not a tab. A chain of replace calls could mix
    // those up.
    QString text;
    for (int i = 0; i < line.size(); ++i) {
        // A backslash at the very end has nothing to combine with and is kept as it is; the check
        // also keeps the ++i below inside the line.
        if (line[i] != '\\' || i + 1 == line.size()) {
            text += line[i];
            continue;
        }
        const QChar next = line[++i];
        text += next == 't' ? QChar('\t') : next == 'r' ? QChar('\r') : next == 'n' ? QChar('\n') : next;
    }
    return text;
}

const QString version = QStringLiteral("01\tVersion\t50\t");

}  // namespace

// QtTest runs the private slots as tests and pairs each one with the slot of the same name plus
// _data, which supplies its rows. Renaming one of a pair without the other breaks that link.
class TestTelegramBlock : public QObject {
    Q_OBJECT

private slots:
    void qualifies_data();
    void qualifies();
    void walk_data();
    void walk();
    void emptydisplay();
    void rowspast26();
    void samples_data();
    void samples();
    void samplesarewholetelegrams_data();
    void samplesarewholetelegrams();
    void sampletelegrams_data();
    void sampletelegrams();
    void keptacrosswalks();
    void unitsacrosswalks_data();
    void unitsacrosswalks();
    void walkwithinwalk();
};

void TestTelegramBlock::qualifies_data()
{
    QTest::addColumn<QByteArray>("capture");
    QTest::addColumn<bool>("qualifies");

    const QByteArray telegram = readfile(samplepath(QStringLiteral("telegram_dsmr50.txt")));
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("20 bytes") << QByteArray("/" + QByteArray(19, 'x')) << false;
    QTest::newRow("21 bytes") << QByteArray("/" + QByteArray(20, 'x')) << false;
    QTest::newRow("100 bytes") << QByteArray("/" + QByteArray(99, 'x')) << false;
    // The lower bound on size: "/" plus 100 bytes makes 101 and qualifies, while the row above has
    // 100 and does not. Content plays no part, as the filler is no telegram at all.
    QTest::newRow("101 bytes") << QByteArray("/" + QByteArray(100, 'x')) << true;
    QTest::newRow("101 bytes, not /") << QByteArray("x" + QByteArray(100, '/')) << false;
    // The "/" has to be the very first byte. Even a whole telegram is refused when a line end or a
    // blank comes before it.
    QTest::newRow("begins with CR LF") << QByteArray("\r\n" + telegram) << false;
    QTest::newRow("begins with a blank") << QByteArray(" " + telegram) << false;
    QTest::newRow("middle of a telegram") << telegram.mid(telegram.indexOf("1-0:1.8.1")) << false;
    QTest::newRow("whole telegram") << telegram << true;
    // Length is counted in bytes, not in decoded characters, so bytes that form no valid UTF-8
    // count like others.
    QTest::newRow("101 bytes above 0x7F") << QByteArray("/" + QByteArray(100, '\xC3')) << true;
    QTest::newRow("100 bytes above 0x7F") << QByteArray("/" + QByteArray(99, '\xFF')) << false;
    // A zero byte does not end the capture: all 101 bytes count, where a C string length would see
    // 1.
    QTest::newRow("zero bytes") << QByteArray("/" + QByteArray(100, '\0')) << true;
}

void TestTelegramBlock::qualifies()
{
    QFETCH(QByteArray, capture);
    QFETCH(bool, qualifies);
    QCOMPARE(istelegramblock(capture), qualifies);
}

void TestTelegramBlock::walk_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QStringList>("expected");

    const QByteArray first = lines({"/ABC5\\1", "", "1-3:0.2.8(50)", "0-0:96.7.21(00004)",
                                    "1-0:1.8.1(001234.567*kWh)", "!1F28"});
    const QStringList firstshown = {"MType\tABC5\\1", "events", version,
                                    "02\tRate 1 (day) - total consumption\t1234.567\tkWh"};

    QTest::newRow("one telegram") << first << firstshown;
    QTest::newRow("two telegrams: the first only")
        << first + lines({"/DEF5", "", "1-3:0.2.8(42)", "!1234"}) << firstshown;
    QTest::newRow("nothing behind the closing line")
        << lines({"/ABC5", "1-3:0.2.8(50)", "!", "1-0:1.8.1(1*kWh)"}) << QStringList{"MType\tABC5", "events", version};
    QTest::newRow("no closing line: walked to the end")
        << lines({"/ABC5", "1-3:0.2.8(50)", "1-0:32.7.0(230.0*V)"})
        << QStringList{"MType\tABC5", "events", version, "02\tL1 voltage\t230.0\tV"};
    QTest::newRow("identification line alone") << lines({"/", "1-3:0.2.8(50)", "!"})
                                               << QStringList{"MType\t", "events", version};
    QTest::newRow("empty and unknown lines fill no row")
        << lines({"/ABC5", "", "0-0:96.13.0()", "(00001.001)", "1-0:1.8.1 (1*kWh)", "1-3:0.2.8(50)", "!"})
        << QStringList{"MType\tABC5", "events", version};
    QTest::newRow("a code twice fills two rows")
        << lines({"/ABC5", "1-3:0.2.8(50)", "1-3:0.2.8(50)", "!"})
        << QStringList{"MType\tABC5", "events", version, "02\tVersion\t50\t"};
    // A "!" anywhere in a line closes the telegram, not just at its start. The reading in that
    // line is given up, and the next one is not reached.
    QTest::newRow("reading with ! ends the walk unshown")
        << lines({"/ABC5", "1-3:0.2.8(50)", "1-0:1.8.1(1*kWh)!", "1-0:1.8.2(2*kWh)"})
        << QStringList{"MType\tABC5", "events", version};
    // A "/" anywhere makes a line count as identification. Its first character is dropped whatever
    // it is, so "1-0:1.8.1(1*kWh)/x" gives the type "-0:1.8.1(1*kWh)/x". As a row has been filled
    // by then, the walk ends there.
    QTest::newRow("reading with / after a row: meter type, end")
        << lines({"/ABC5", "1-3:0.2.8(50)", "1-0:1.8.1(1*kWh)/x", "1-0:1.8.2(2*kWh)", "!"})
        << QStringList{"MType\tABC5", "events", version, "MType\t-0:1.8.1(1*kWh)/x", "events"};
    // With no row filled yet the same kind of line does not end the walk. It is taken twice, first
    // as meter type and then as a reading, which becomes row 1 with the value 5/0.
    QTest::newRow("reading with / before any row: meter type and row 1")
        << lines({"/ABC5", "", "1-3:0.2.8(5/0)", "1-0:1.8.2(2*kWh)", "!"})
        << QStringList{"MType\tABC5", "events", "MType\t-3:0.2.8(5/0)", "events", "01\tVersion\t5/0\t",
                       "02\tRate 2 (night) - total consumption\t2.0\tkWh"};
    QTest::newRow("next identification without closing line")
        << lines({"/ABC5", "1-3:0.2.8(50)", "/DEF5", "1-3:0.2.8(42)", "!"})
        << QStringList{"MType\tABC5", "events", version, "MType\tDEF5", "events"};
    // Both marks in one line: the meter type is still reported before the "!" ends the walk.
    QTest::newRow("identification holding !: meter type, end")
        << lines({"/AB!C", "1-3:0.2.8(50)", "!"}) << QStringList{"MType\tAB!C", "events"};
    QTest::newRow("two / in a line, then identification")
        << lines({"/A/B", "1-3:0.2.8(50)", "/C/D", "!"})
        << QStringList{"MType\tA/B", "events", version, "MType\tC/D", "events"};
    // Only the pair CR LF separates lines. The first reading keeps a stray CR behind its group and
    // still fills row 1. The second line holds an LF and starts with a code that fills no row, so
    // the 1.8.2 reading inside it stays unseen. The third has no closing bracket, and the "!"
    // behind its CR LF ends the walk.
    QTest::newRow("CR and LF alone stay inside their line")
        << lines({"/ABC5", "1-3:0.2.8(50)\r", "0-0:96.7.21(4)\n1-0:1.8.2(2*kWh)", "1-0:1.8.1(1\r\r\n!"})
        << QStringList{"MType\tABC5", "events", "01\tVersion\t50\t"};
    QTest::newRow("CR LF at the very end only")
        << QByteArray("/ABC5\r\n1-3:0.2.8(50)\r\n") << QStringList{"MType\tABC5", "events", version};

    // Cut off at the end of the capture: the last line has no CR LF.
    const QByteArray cutstart = lines({"/ABC5", "1-3:0.2.8(50)"});
    QTest::newRow("cut off inside a value") << cutstart + "1-0:1.8.1(0012" << QStringList{"MType\tABC5", "events", version};
    // The group is complete, yet the reading is left out, because only the CR LF shows that a line
    // has arrived in full. A lone CR, as in the next case, is not enough.
    QTest::newRow("cut off behind a whole group")
        << cutstart + "1-0:1.8.1(001234.567*kWh)" << QStringList{"MType\tABC5", "events", version};
    QTest::newRow("cut off inside a CR LF")
        << cutstart + "1-0:1.8.1(001234.567*kWh)\r" << QStringList{"MType\tABC5", "events", version};
    // Identification lines are treated differently from readings: without a CR LF the type is
    // still reported, even when only part of it has come.
    QTest::newRow("cut off identification line")
        << cutstart + "/DEF" << QStringList{"MType\tABC5", "events", version, "MType\tDEF", "events"};
    QTest::newRow("cut off closing line") << cutstart + "!" << QStringList{"MType\tABC5", "events", version};
    QTest::newRow("cut off identification line before any row")
        << QByteArray("/ABC5") << QStringList{"MType\tABC5", "events"};

    // Bytes above 0x7F are read as UTF-8.
    QTest::newRow("meter type in UTF-8") << lines({"/ISK5\xC3\xA9", "!"})
                                         << QStringList{QStringLiteral("MType\tISK5\u00e9"), "events"};
    // Each invalid byte turns into one replacement character, so two bad bytes give two; none is
    // silently dropped.
    QTest::newRow("meter type with invalid bytes") << lines({"/ISK5\xFF\xFE", "!"})
                                                   << QStringList{QStringLiteral("MType\tISK5\ufffd\ufffd"), "events"};
    // The byte-order mark must survive decoding as an ordinary character. A decoder that strips it
    // would lose a character of the type.
    QTest::newRow("meter type keeps a byte-order mark") << lines({"/\xEF\xBB\xBFISK5", "!"})
                                                       << QStringList{QStringLiteral("MType\t\ufeffISK5"), "events"};
    // What is dropped from the front is one character, not one byte: both bytes of the first
    // letter go, and the "/" after it stays in the type.
    QTest::newRow("first character of several bytes")
        << lines({"/ABC5", "1-3:0.2.8(50)", "\xC3\xA9/DEF5", "!"})
        << QStringList{"MType\tABC5", "events", version, "MType\t/DEF5", "events"};
    // A lead byte without its continuation counts as one character by itself. It must not swallow
    // the "/" that follows, so the type is again "/DEF5".
    QTest::newRow("first byte invalid")
        << lines({"/ABC5", "1-3:0.2.8(50)", "\xC3/DEF5", "!"})
        << QStringList{"MType\tABC5", "events", version, "MType\t/DEF5", "events"};
}

void TestTelegramBlock::walk()
{
    QFETCH(QByteArray, block);
    QFETCH(QStringList, expected);
    // The full log is compared, event processing included, so an extra or missing call fails as
    // much as a wrong text does.
    const Recorder recorder = walkrecorded(block);
    QCOMPARE(recorder.log, expected);
    QVERIFY(recorder.rowsinorder);
}

// There is nothing to compare: the test passes when both walks return, one over a full telegram
// and one over an empty block.
void TestTelegramBlock::emptydisplay()
{
    // Every operation may be left out.
    showtelegramblock(readfile(samplepath(QStringLiteral("telegram_dsmr50.txt"))), TelegramDisplay());
    showtelegramblock(QByteArray(), TelegramDisplay());
}

void TestTelegramBlock::rowspast26()
{
    const Recorder recorder = walkrecorded(readfile(samplepath(QStringLiteral("capture_thirtyrows.txt"))));
    QVERIFY(recorder.rowsinorder);
    // The walk itself knows no limit of 26 and hands over all 30 rows; leaving out the rest is up
    // to the display.
    QCOMPARE(recorder.lastrow, 30);
    QCOMPARE(recorder.log.last(), QStringLiteral("30\tL3 production\t29.031\tkW"));
    // One meter type entry plus rows 1 to 26 gives 27; the event entries are not counted.
    QCOMPARE(recorder.shown().size(), 1 + 26);
}

void TestTelegramBlock::samples_data()
{
    QTest::addColumn<QString>("name");
    const QStringList names = samplenames({"telegram_*.txt", "capture_*.txt"});
    // Guards against a wrong folder or pattern: with hardly any files found, the test would
    // otherwise pass without having checked much.
    QVERIFY(names.size() >= 10);
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << name;
}

void TestTelegramBlock::samples()
{
    QFETCH(QString, name);
    const QByteArray capture = readfile(samplepath(name));
    const QString expectedpath = KESTRUM_TEST_DATA "/expected/" + QFileInfo(name).completeBaseName() + ".tsv";
    // A capture may lack an expected file only if it does not qualify as a block. A new sample
    // that does qualify therefore needs its .tsv file, or this fails.
    if (!QFile::exists(expectedpath)) {
        QVERIFY2(!istelegramblock(capture), "a telegram block without expected rows");
        return;
    }
    QVERIFY(istelegramblock(capture));
    const Recorder recorder = walkrecorded(capture);
    QVERIFY(recorder.rowsinorder);
    QStringList expected;
    // The text is split into lines before the escapes are undone, so an escaped line feed inside a
    // value cannot break its entry in two. Skipping empty parts removes the one behind the last
    // line end.
    for (const QString &line : QString::fromUtf8(readfile(expectedpath)).split('\n', Qt::SkipEmptyParts))
        expected << unescaped(line);
    QCOMPARE(recorder.shown(), expected);
}

void TestTelegramBlock::samplesarewholetelegrams_data()
{
    QTest::addColumn<QString>("name");
    const QStringList names = samplenames({"telegram_*.txt"});
    QVERIFY(names.size() >= 4);
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << name;
}

void TestTelegramBlock::samplesarewholetelegrams()
{
    // The simulated bridge serves these files as they are.
    QFETCH(QString, name);
    const QByteArray telegram = readfile(samplepath(name));
    QVERIFY(istelegramblock(telegram));
    QVERIFY(telegram.endsWith("\r\n"));
    // Equal counts here and below mean that no LF lacks its CR and no CR stands alone.
    QCOMPARE(telegram.count('\n'), telegram.count("\r\n"));
    QCOMPARE(telegram.count('\r'), telegram.count("\r\n"));
    QCOMPARE(telegram.count('!'), 1);
    const int bang = telegram.indexOf('!');
    // Takes what lies between "!" and the final CR LF: of the bytes behind "!", the last two are
    // left off. For "!1F28" and CR LF, which is 7 bytes, the length is 7 - 3 = 4.
    const QByteArray checksum = telegram.mid(bang + 1, telegram.size() - bang - 3);
    QVERIFY2(checksum.isEmpty() || checksum.size() == 4, checksum.constData());
    // The checksum covers the bytes from "/" up to and including "!", hence bang + 1. It is
    // written as four upper-case hex digits, so a value of 0x2F has to be padded to 002F.
    if (!checksum.isEmpty())
        QCOMPARE(checksum, QByteArray::number(referencecrc16(telegram.left(bang + 1)), 16).toUpper().rightJustified(4, '0'));
}

// Each row names a file, its meter type, the total number of rows and a few of those rows in full.
// The picked rows carry their own number, which the test uses to find them.
void TestTelegramBlock::sampletelegrams_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("metertype");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("someof");

    QTest::newRow("wrong checksum") << "sample_badcrc.txt" << "ISK5\\2M550E-1012" << 10
                            << QStringList{"01\tVersion\t50\t", "02\tTimestamp\t11-06-2024 12:13:14\t",
                                           "10\tAll phases production\t0.0\tkW"};
    QTest::newRow("belgian") << "sample_belgian_peaks.txt" << "FLU5\\253770234_A" << 14
                            << QStringList{"01\tMeter serial electricity\tKSTBE0000000713\t",
                                           "02\tTimestamp\t03-12-2023 19:45:10\t", "14\tSwitch gas\t1.0\t"};
    QTest::newRow("dsmr22, gas on the next line") << "sample_dsmr22_gasnextline.txt" << "ISk5\\2MT382-1001" << 10
                            << QStringList{"01\tMeter serial electricity\tKST220000011\t",
                                           "02\tRate 1 (day) - total consumption\t412.118\tkWh", "10\tSwitch gas\t1.0\t"};
    QTest::newRow("dsmr30 message") << "sample_dsmr30_message.txt" << "ISk5\\2MT382-1000" << 10
                            << QStringList{"01\tMeter serial electricity\tKST3000000000303\t",
                                           "02\tRate 1 (day) - total consumption\t2103.556\tkWh"};
    // Row 15 is expected with an empty value and an empty unit: the line still takes a row
    // although there is nothing to show in it.
    QTest::newRow("gas on channel 2") << "sample_gaschannel2.txt" << "ISK5\\2M550T-1011" << 15
                            << QStringList{"02\tTimestamp\t15-08-2023 10:22:33\t", "15\tGas consumption\t\t"};
    QTest::newRow("power failures") << "sample_powerfailures.txt" << "KFM5KAIFA-METER" << 14
                            << QStringList{"01\tVersion\t42\t", "14\tGas consumption\t1140.262\tm3"};
    QTest::newRow("smarty") << "sample_smarty.txt" << "Lux5\\253694471_M" << 8
                            << QStringList{"02\tTimestamp\t30-11-2021 10:15:30\t", "08\tGas consumption\t1017.361\tm3"};
    // A timestamp of zeros is expected as its bare digits, not in the day-month-year form of the
    // other samples.
    QTest::newRow("zero timestamps") << "sample_zerotimes.txt" << "XMX5LGBBLB2410065887" << 13
                            << QStringList{"02\tTimestamp\t000000000000\t", "13\tGas consumption\t.0000\t"};
}

void TestTelegramBlock::sampletelegrams()
{
    QFETCH(QString, file);
    QFETCH(QString, metertype);
    QFETCH(int, rows);
    QFETCH(QStringList, someof);

    const QByteArray telegram = readfile(samplepath(file));
    QVERIFY2(!telegram.isEmpty(), qPrintable(file));
    QVERIFY(istelegramblock(telegram));
    const Recorder recorder = walkrecorded(telegram);
    QVERIFY(recorder.rowsinorder);
    QCOMPARE(recorder.log.mid(0, 2), QStringList({"MType\t" + metertype, "events"}));
    QCOMPARE(recorder.lastrow, rows);
    // Two entries come before the rows, so 10 rows make a log of 12. This also rules out a second
    // meter type or event call later in the walk.
    QCOMPARE(recorder.log.size(), 2 + rows);
    // Row 01 sits at index 2, behind the meter type and the events, so row NN is at 1 + NN: "02"
    // is looked up at index 3. The size check above keeps the index in range for listed rows up to
    // the count.
    for (const QString &row : someof)
        QCOMPARE(recorder.log.at(1 + row.leftRef(2).toInt()), row);
}


void TestTelegramBlock::keptacrosswalks()
{
    // Telegrams whose texts (meter type, version, serials, timestamps,
    // rates, units) differ, walked one after the other and back by one
    // walker: each walk shows what a new walker shows, and what
    // showtelegramblock shows.
    const QStringList names = {"telegram_dsmr50.txt", "telegram_dsmr42.txt", "telegram_dsmr50.txt",
                               "sample_belgian_peaks.txt", "telegram_dsmr22.txt", "sample_zerotimes.txt",
                               "capture_oddbytes.txt", "telegram_dsmr50.txt"};
    // Declared outside the loop on purpose: the texts it keeps from one telegram are the state
    // under test. A walker made anew for each file would prove nothing.
    TelegramWalker walker;
    for (const QString &name : names) {
        const QByteArray telegram = readfile(samplepath(name));
        QVERIFY2(!telegram.isEmpty(), qPrintable(name));
        Recorder recorder;
        walker.walk(telegram, recorder.display());
        QCOMPARE(recorder.log, freshlog(telegram));
        QCOMPARE(walkrecorded(telegram).log, recorder.log);
    }
}

// The order within each list is the point, since a unit is checked against what the walker kept
// from the one before. Repeats such as MWh, MWh try the unchanged case, and the 70-byte units come
// back after a short one.
void TestTelegramBlock::unitsacrosswalks_data()
{
    // The units one code's line sends in the telegrams of a meter, one after
    // the other: the usual ones, others, another case, none.
    QTest::addColumn<QList<QByteArray>>("units");
    QTest::newRow("usual to usual") << QList<QByteArray>{"kWh", "kW", "V", "A", "m3", "kWh"};
    QTest::newRow("usual and other") << QList<QByteArray>{"kWh", "Wh", "kWh", "MWh", "MWh", "kWh"};
    QTest::newRow("another case") << QList<QByteArray>{"kWh", "KWH", "kWh", "kwh", "KWH"};
    QTest::newRow("none between") << QList<QByteArray>{"kWh", "", "kWh", "", "", "V"};
    QTest::newRow("longer than kept") << QList<QByteArray>{QByteArray(70, 'u'), "kWh", QByteArray(70, 'u'), "V"};
}

void TestTelegramBlock::unitsacrosswalks()
{
    // Each walk by one walker shows the unit its telegram sent, whatever the
    // telegram before sent, as a new walker shows it.
    QFETCH(QList<QByteArray>, units);
    TelegramWalker walker;
    for (const QByteArray &unit : units) {
        // Without a unit the star goes too, so the reading is "(000123.456)" and not
        // "(000123.456*)".
        const QByteArray star = unit.isEmpty() ? QByteArray() : "*" + unit;
        const QByteArray telegram = lines({"/XMX5 meter", "", "1-0:1.8.1(000123.456" + star + ")",
                                           "1-0:32.7.0(230.1" + star + ")", "!1234"});
        Recorder recorder;
        walker.walk(telegram, recorder.display());
        QCOMPARE(recorder.log, freshlog(telegram));
        // Meter type, events and two rows. The size is checked first because the loop below reads
        // indexes 2 and 3.
        QCOMPARE(recorder.log.size(), 4);
        for (const int row : {2, 3})
            QCOMPARE(recorder.log.at(row).section('\t', 3), QString::fromUtf8(unit));
    }
}

void TestTelegramBlock::walkwithinwalk()
{
    // A walk started with the same walker from the display's event
    // processing (as the window's may) shows what a new walker shows, and
    // so does the walk it interrupts, and the walker's next walk.
    const QByteArray outer = readfile(samplepath(QStringLiteral("telegram_dsmr50.txt")));
    const QByteArray inner = readfile(samplepath(QStringLiteral("telegram_dsmr42.txt")));
    TelegramWalker walker;
    Recorder innerrecorder;
    Recorder outerrecorder;
    TelegramDisplay display = outerrecorder.display();
    // Replaces the recorder's own callback, so "events" has to be logged by hand to keep the outer
    // log comparable. The inner walk gets a display that only logs, which stops the nesting at one
    // level. It runs after the outer meter type was reported and before the outer rows, when the
    // shared walker is in the middle of its work.
    display.processevents = [&] {
        outerrecorder.log << QStringLiteral("events");
        walker.walk(inner, innerrecorder.display());
    };
    walker.walk(outer, display);
    QCOMPARE(outerrecorder.log, freshlog(outer));
    // The inner log must hold exactly one walk; a second event call from the outer walk would add
    // another and fail here.
    QCOMPARE(innerrecorder.log, freshlog(inner));
    Recorder after;
    walker.walk(outer, after.display());
    QCOMPARE(after.log, freshlog(outer));
}

// Runs the tests with a core application only, so no window system is needed. The moc include
// below belongs to the test class: as Q_OBJECT stands in a source file, its generated code has to
// be compiled in here.
QTEST_GUILESS_MAIN(TestTelegramBlock)
#include "test_telegramblock.moc"
