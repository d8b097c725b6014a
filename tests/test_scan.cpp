/*
 * Runs the main window's scans against scripted bridges and checks the rows, button colours,
 * warnings and settings file they leave behind. Scan once takes host and port from the input
 * fields and commits them to the globals IPReader and IPReaderPort; a continuous scan reads only
 * the globals, so its tests set those directly. A scan runs inside the button's slot and handles
 * events meanwhile, and the slot returns when the scan has ended. Whatever must happen during a
 * scan, such as a stop, an edit or a nested scan, therefore has to be queued before the slot is
 * called.
 */
#include "Kestrum.h"
#include "fakebridge.h"
#include "referenceframe.h"
#include "settings/settings.h"
#include "testsupport.h"

#include <QMessageBox>
#include <QFileInfo>
#include <QtTest>


// Scan once, Scan continue and Stop Scan, driven on the real window against
// a fake meter bridge on 127.0.0.1.
class TestScan : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scanOnceShowsTelegramAndSaves();
    void scanOnceHidesRowsTheTelegramDidNotFill();
    void scanOnceClearsRowsForOtherBridge_data();
    void scanOnceClearsRowsForOtherBridge();
    void scanOnceClearsRowsForNewHost();
    void scanOnceWithEmptyHostDoesNothing();
    void scanOnceSkipsCapturesThatDoNotQualify();
    void scanOnceRefusedOpening();
    void scanOncePeerCloses();
    void scanOnceGivesUpWithoutTelegram();

    void continuousWithEmptyIntervalDoesNothing();
    void continuousConsumesPendingStop();
    void stopClickedDuringScanEndsAfterThePass();
    void continuousUsesCommittedSettings();
    void badInterval_data();
    void badInterval();
    void scanOnceNestedInContinuousScan();
    void nestedContinuousScanStopsFirst();
    void continuousWithoutHost();
    void continuousRefusedOpening();
    void continuousPeerCloses();
    void continuousShowsEveryTelegramOnce_data();
    void continuousShowsEveryTelegramOnce();
    void closingWindowEndsScanAndEventLoop();
    void scanOnceDecryptsWithKeyFile_data();
    void scanOnceDecryptsWithKeyFile();

private:
    static QByteArray telegram();
    static int shownRows(MainWindow &window);
    // The texts of the warnings shown so far, closing them.
    static QStringList takeWarnings(MainWindow &window);
    void connectTo(MainWindow &window, const FakeBridge &bridge);

    // Entered before and left after each test, so that a settings or key file written by one is
    // not found by the next; some tests check that no settings file exists.
    WorkingDirectoryFixture workdir;
};

namespace {

// Compared with the buttons' style sheets to the letter, so the space at the end counts. Green
// marks a running scan or a pending stop, none an idle button.
const QString green = QStringLiteral("background-color: green ");
const QString none = QStringLiteral("background-color: none ");

// Runs call once the event loop processes posted events: at the scan's
// next processing point.
template <typename Call>
void atNextProcessingPoint(QObject *context, Call call)
{
    // Queued, so call does not run here, even though the object lives in the same thread. Calls
    // posted one after the other run in that order, which the nested scans rely on. If context is
    // destroyed first, call is dropped.
    QMetaObject::invokeMethod(context, call, Qt::QueuedConnection);
}

}  // namespace

void TestScan::init()
{
    // QtTest calls init before and cleanup after each test function, and for each row of a
    // data-driven one.
    workdir.enter();
}

void TestScan::cleanup()
{
    workdir.leave();
}

QByteArray TestScan::telegram()
{
    const QByteArray bytes = readfile(samplepath(QStringLiteral("telegram_dsmr50.txt")));
    // The expected meter type and the 23 rows belong to this very sample; a debug build stops here
    // if the file is missing or is another meter's.
    Q_ASSERT(bytes.startsWith("/ISK5"));
    return bytes;
}

int TestScan::shownRows(MainWindow &window)
{
    int shown = 0;
    // Finds the value fields by name, V and two digits. isHidden tells whether the field itself
    // was hidden; isVisible would also ask that the window be on screen.
    for (QLineEdit *value : window.findChildren<QLineEdit *>(QRegularExpression("^V\\d\\d$")))
        shown += !value->isHidden();
    return shown;
}

QStringList TestScan::takeWarnings(MainWindow &window)
{
    QStringList texts;
    // The boxes are looked up as children of the window after the scan has returned, so the
    // warnings must not block the scan waiting for an answer.
    for (QMessageBox *box : window.findChildren<QMessageBox *>()) {
        texts << box->text();
        box->close();
    }
    // Deferred deletions wait for an event loop, which does not run here. Handling them now
    // removes boxes that delete themselves on closing, so a second call does not report them
    // again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return texts;
}

void TestScan::connectTo(MainWindow &window, const FakeBridge &bridge)
{
    // Fills the input fields only. The globals stay as they are until Scan once commits the
    // fields.
    window.IP->setText(bridge.host());
    window.Poort->setText(bridge.porttext());
}

void TestScan::scanOnceShowsTelegramAndSaves()
{
    FakeBridge bridge({BridgeStep::repeat(telegram(), 400)});
    QVERIFY(bridge.islistening());
    MainWindow window;
    connectTo(window, bridge);

    // The click runs the whole scan before it returns, so the results can be checked at once.
    QTest::mouseClick(window.PBScan, Qt::LeftButton);

    QCOMPARE(window.MType->text(), QStringLiteral("ISK5\\2M550T-1013"));
    QCOMPARE(shownRows(window), 23);
    QCOMPARE(window.N01->text(), QStringLiteral("Version"));
    QCOMPARE(window.V01->text(), QStringLiteral("50"));
    QCOMPARE(window.N04->text(), QStringLiteral("Rate 1 (day) - total consumption"));
    QCOMPARE(window.V04->text(), QStringLiteral("4512.337"));
    QCOMPARE(window.L04->text(), QStringLiteral("kWh"));
    QCOMPARE(window.PBScan->styleSheet(), none);
    QCOMPARE(IPReader, bridge.host());
    QCOMPARE(IPReaderPort, bridge.porttext());
    // Two lines, the host and then the port, each ended by a newline.
    QCOMPARE(readfile(settingspath()), (bridge.host() + "\n" + bridge.porttext() + "\n").toUtf8());
    // The bridge learns of the closing through its socket, which may be later than the slot's
    // return, so this one has to be waited for.
    QVERIFY(bridge.waitforclosed(1, 5000));
    QCOMPARE(bridge.opened(), 1);
    // The scan only listens: to a bridge that does not negotiate it must send no byte.
    QCOMPARE(bridge.received(), QByteArray());
    QVERIFY(takeWarnings(window).isEmpty());
}

void TestScan::scanOnceHidesRowsTheTelegramDidNotFill()
{
    const QByteArray shortTelegram = "/XMX5LGBBFG1012463809\r\n\r\n1-3:0.2.8(42)\r\n"
                                     "1-0:1.8.1(001234.567*kWh)\r\n0-0:96.13.0()\r\n"
                                     "0-0:96.13.1()\r\n0-0:96.13.0()\r\n!\r\n";
    FakeBridge bridge({BridgeStep::repeat(shortTelegram + ">", 300)});
    MainWindow window;
    connectTo(window, bridge);
    // The globals already equal the fields, so the rows are not cleared for being another
    // bridge's. What gets hidden is then due to the telegram alone.
    IPReader = bridge.host();
    IPReaderPort = bridge.porttext();
    // Five rows are in sight before the scan. The telegram has values for two, and its three text
    // objects are empty, so rows 3 to 5 must go.
    for (int row = 1; row <= 5; ++row)
        window.SetForm(row, TelegramField{"earlier", QStringLiteral("old"), "x"});

    window.on_PBScan();

    QCOMPARE(window.V01->text(), QStringLiteral("42"));
    // The leading zeros go as well: 001234.567 in the telegram is shown as 1234.567.
    QCOMPARE(window.V02->text(), QStringLiteral("1234.567"));
    // Every value in sight comes from the telegram just shown.
    QCOMPARE(shownRows(window), 2);
    QVERIFY(window.V03->isHidden());
    QCOMPARE(window.V03->text(), QStringLiteral("old"));  // hidden, not wiped
}

void TestScan::scanOnceClearsRowsForOtherBridge_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("otherport");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("same host and port") << QStringLiteral("127.0.0.1") << false << false;
    QTest::newRow("other port") << QStringLiteral("127.0.0.1") << true << true;
    QTest::newRow("other host") << QStringLiteral("some.other.host") << false << true;
}

void TestScan::scanOnceClearsRowsForOtherBridge()
{
    // One host may serve several meters on several ports: what one showed
    // must not stay under another's name, also when no telegram comes.
    QFETCH(QString, host);
    QFETCH(bool, otherport);
    QFETCH(bool, cleared);
    // The bridge closes without sending a telegram, so only the comparison of old and new address
    // can have changed the rows.
    FakeBridge bridge({BridgeStep::close()});
    MainWindow window;
    connectTo(window, bridge);
    IPReader = host;
    // The old port only has to differ; the scan connects to the one in the field. The sum is an
    // int, so even 65535 gives another text.
    IPReaderPort = otherport ? QString::number(bridge.port() + 1) : bridge.porttext();
    window.MType->setText(QStringLiteral("earlier meter"));
    window.SetForm(1, TelegramField{"earlier", QStringLiteral("old"), "x"});

    window.on_PBScan();

    QCOMPARE(window.MType->text().isEmpty(), cleared);
    QCOMPARE(shownRows(window), cleared ? 0 : 1);
    QCOMPARE(takeWarnings(window).size(), 1);  // the bridge closed
}

void TestScan::scanOnceClearsRowsForNewHost()
{
    // With its code replaced, one line of the telegram is no longer recognised, so 22 rows are
    // filled and not 23. The 26 rows set before make any that stays behind visible in the count.
    FakeBridge bridge({BridgeStep::repeat(telegram().replace("1-0:1.8.1", "9-9:9.9.9") + ">", 300)});
    MainWindow window;
    connectTo(window, bridge);
    IPReader = QStringLiteral("some.other.host");
    for (int row = 1; row <= 26; ++row)
        window.SetForm(row, TelegramField{"earlier", QStringLiteral("old"), "x"});

    window.on_PBScan();

    QCOMPARE(shownRows(window), 22);
    QVERIFY(window.V23->isHidden());
    QCOMPARE(window.V23->text(), QStringLiteral("old"));  // hidden, not wiped
}

void TestScan::scanOnceWithEmptyHostDoesNothing()
{
    FakeBridge bridge({BridgeStep::repeat(telegram(), 300)});
    MainWindow window;
    // The host field is left empty. The scan must return before it commits anything, so the port
    // typed here does not reach IPReaderPort, the old row stays and no settings file appears.
    window.Poort->setText(bridge.porttext());
    IPReader = QStringLiteral("kept");
    window.SetForm(1, TelegramField{"earlier", QStringLiteral("old"), "x"});

    window.on_PBScan();

    QCOMPARE(window.PBScan->styleSheet(), none);
    QCOMPARE(IPReader, QStringLiteral("kept"));
    QCOMPARE(IPReaderPort, QString());
    QVERIFY(!QFileInfo::exists(settingspath()));
    QCOMPARE(shownRows(window), 1);
    // Waits 300 ms for a connection that must not come, since a late one would escape an immediate
    // check.
    QVERIFY(!bridge.waitforopened(1, 300));
}

void TestScan::scanOnceSkipsCapturesThatDoNotQualify()
{
    // A short capture, then one from the middle of a telegram, then a whole one.
    const QByteArray whole = telegram();
    // The first capture starts with a slash but is far too short. The second lacks its first 40
    // bytes and with them the identification line of 17 characters. Showing either would leave the
    // meter type or the row count wrong.
    FakeBridge bridge({BridgeStep::send("/short>"), BridgeStep::wait(100),
                       BridgeStep::send(whole.mid(40) + ">"), BridgeStep::wait(100),
                       BridgeStep::send(whole + ">")});
    MainWindow window;
    connectTo(window, bridge);

    window.on_PBScan();

    QCOMPARE(window.MType->text(), QStringLiteral("ISK5\\2M550T-1013"));
    QCOMPARE(window.N01->text(), QStringLiteral("Version"));
    QCOMPARE(shownRows(window), 23);
}

void TestScan::scanOnceRefusedOpening()
{
    // Has to live until the scan is over, as it is what makes the port refuse.
    const RefusingPort refusing;
    const quint16 port = refusing.port();
    MainWindow window;
    window.IP->setText(QStringLiteral("127.0.0.1"));
    window.Poort->setText(QString::number(port));

    window.on_PBScan();

    QCOMPARE(window.PBScan->styleSheet(), none);
    const QStringList warnings = takeWarnings(window);
    QCOMPARE(warnings.size(), 1);
    // The warning must name the address as well as the reason, so the user can see which setting
    // to correct.
    QVERIFY2(warnings[0].contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(warnings[0]));
    QVERIFY2(warnings[0].contains(QStringLiteral("refused")), qPrintable(warnings[0]));
    // Committed and saved all the same.
    QCOMPARE(IPReaderPort, QString::number(port));
    QCOMPARE(readfile(settingspath()), QStringLiteral("127.0.0.1\n%1\n").arg(port).toUtf8());
}

void TestScan::scanOncePeerCloses()
{
    // Some bytes come before the closing, but they make no telegram, so the scan must end with the
    // warning and not wait out its time limit.
    FakeBridge bridge({BridgeStep::send("not a telegram"), BridgeStep::close()});
    MainWindow window;
    connectTo(window, bridge);

    window.on_PBScan();

    QCOMPARE(window.PBScan->styleSheet(), none);
    const QStringList warnings = takeWarnings(window);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains(bridge.host() + ":" + bridge.porttext()), qPrintable(warnings[0]));
    QVERIFY2(warnings[0].contains(QStringLiteral("closed")), qPrintable(warnings[0]));
}

void TestScan::scanOnceGivesUpWithoutTelegram()
{
    // Data keeps coming, but no line starts a telegram, so neither silence nor a closed connection
    // ends the scan, only its time limit.
    FakeBridge bridge({BridgeStep::repeat("0-0:96.13.0()\r\n", 50)});
    MainWindow window;
    // Shortened so the test need not wait the usual time. The limit of 500 ms is also what the
    // warning gives as 0.5 seconds.
    window.scantimings.meter.capturems = 100;
    window.scantimings.scanoncems = 500;
    connectTo(window, bridge);
    QElapsedTimer clock;
    clock.start();
    // The window keeps handling events while Scan once waits.
    bool handled = false;
    atNextProcessingPoint(&window, [&] { handled = true; });

    window.on_PBScan();

    // The lower bound shows that the scan waited its full limit. The upper one is wide, to allow
    // for a slow machine.
    QVERIFY2(clock.elapsed() >= 500 && clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(handled);
    QCOMPARE(window.PBScan->styleSheet(), none);
    const QStringList warnings = takeWarnings(window);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains(QStringLiteral("No telegram came from %1:%2 within 0.5 seconds")
                                      .arg(bridge.host(), bridge.porttext())),
             qPrintable(warnings[0]));
}

void TestScan::continuousWithEmptyIntervalDoesNothing()
{
    FakeBridge bridge({BridgeStep::repeat(telegram(), 300)});
    MainWindow window;
    IPReader = bridge.host();
    IPReaderPort = bridge.porttext();
    // An empty interval ends the scan before it connects and without a warning. The pending stop
    // set below is cleared all the same.
    window.Int->setText(QString());
    window.on_PBScanCS();
    QCOMPARE(window.PBScanCS->styleSheet(), green);

    window.on_PBScanC();

    QCOMPARE(window.PBScanC->styleSheet(), none);
    QCOMPARE(window.PBScanCS->styleSheet(), none);
    QVERIFY(!bridge.waitforopened(1, 300));
}

void TestScan::continuousConsumesPendingStop()
{
    FakeBridge bridge({BridgeStep::repeat(telegram() + ">", 200)});
    MainWindow window;
    IPReader = bridge.host();
    IPReaderPort = bridge.porttext();
    // Pressed with no scan running, the stop is remembered. The next scan connects, finds the
    // request and closes again without showing a telegram.
    window.on_PBScanCS();

    window.on_PBScanC();

    QVERIFY(bridge.waitforopened(1, 2000));
    QVERIFY(bridge.waitforclosed(1, 2000));
    QCOMPARE(shownRows(window), 0);
    QCOMPARE(window.MType->text(), QString());
    QCOMPARE(window.PBScanC->styleSheet(), none);
    QCOMPARE(window.PBScanCS->styleSheet(), none);

    // The request is gone: the next scan reads until stopped again.
    atNextProcessingPoint(window.PBScanCS, [&] { window.PBScanCS->click(); });
    window.on_PBScanC();
    QCOMPARE(shownRows(window), 23);
    QCOMPARE(bridge.opened(), 2);
}

void TestScan::stopClickedDuringScanEndsAfterThePass()
{
    // Telegrams that each show another value: a second pass would show one.
    BridgeScript telegrams;
    // Far more telegrams than one pass needs, so a scan that missed the stop would find new ones
    // to show.
    for (int i = 1; i <= 50; ++i)
        telegrams << BridgeStep::send(numberedtelegram(i) + ">") << BridgeStep::wait(100);
    FakeBridge bridge(telegrams);
    MainWindow window;
    // Makes the interval unit 100 ms, so the interval of 2 below means a pause of 200 ms, the
    // least time the scan may take.
    window.scantimings.intervalunitms = 100;
    IPReader = bridge.host();
    IPReaderPort = bridge.porttext();
    window.Int->setText(QStringLiteral("2"));
    QStringList shown;
    // textChanged is sent only when the text really changes, which is why each telegram carries
    // its own value: telegram 1 shows 1001.0, telegram 2 would add 1002.0.
    connect(window.V03, &QLineEdit::textChanged, [&shown](const QString &text) { shown << text; });
    // Handled at the top of the first pass: that pass still reads, shows
    // and pauses, then the scan ends.
    atNextProcessingPoint(window.PBScanCS, [&] {
        QCOMPARE(window.PBScanC->styleSheet(), green);
        window.PBScanCS->click();
    });
    QElapsedTimer clock;
    clock.start();

    window.on_PBScanC();

    QVERIFY2(clock.elapsed() >= 2 * 100, "the pass paused its interval");
    QCOMPARE(shown, QStringList{QStringLiteral("1001.0")});  // no second pass ran
    QCOMPARE(shownRows(window), 5);
    QCOMPARE(window.PBScanC->styleSheet(), none);
    QCOMPARE(window.PBScanCS->styleSheet(), none);
    QVERIFY(bridge.waitforclosed(1, 2000));
}

void TestScan::continuousUsesCommittedSettings()
{
    FakeBridge bridge({BridgeStep::repeat(telegram() + ">", 200)});
    MainWindow window;
    IPReader = bridge.host();
    IPReaderPort = bridge.porttext();
    // These stand for edits not yet confirmed by Scan once. If the scan used them, it would not
    // reach the bridge and no rows would show.
    window.IP->setText(QStringLiteral("typed.but.never.committed"));
    window.Poort->setText(QStringLiteral("1"));
    atNextProcessingPoint(window.PBScanCS, [&] { window.PBScanCS->click(); });

    window.on_PBScanC();

    QCOMPARE(bridge.opened(), 1);
    QCOMPARE(shownRows(window), 23);
    // Only Scan once saves; a continuous scan leaves the settings file alone.
    QVERIFY(!QFileInfo::exists(settingspath()));
    QCOMPARE(IPReader, bridge.host());
}

void TestScan::badInterval_data()
{
    QTest::addColumn<QString>("interval");
    QTest::newRow("letters") << "abc";
    QTest::newRow("fraction") << "1.5";
    QTest::newRow("negative") << "-3";
    // Blanks are a bad interval and give a warning, while an empty text ends the scan silently.
    QTest::newRow("blanks only") << "   ";
}

void TestScan::badInterval()
{
    QFETCH(QString, interval);
    FakeBridge bridge({BridgeStep::repeat(telegram() + ">", 200)});
    MainWindow window;
    IPReader = bridge.host();
    IPReaderPort = bridge.porttext();
    // Read again before every pause: a change during the scan counts.
    atNextProcessingPoint(window.Int, [&] { window.Int->setText(interval); });
    QElapsedTimer clock;
    clock.start();

    window.on_PBScanC();

    QVERIFY(clock.elapsed() < 10000);
    QCOMPARE(shownRows(window), 23);
    QCOMPARE(window.PBScanC->styleSheet(), none);
    const QStringList warnings = takeWarnings(window);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains("\"" + interval + "\""), qPrintable(warnings[0]));
}

void TestScan::scanOnceNestedInContinuousScan()
{
    FakeBridge bridge({BridgeStep::repeat(telegram() + ">", 200)});
    MainWindow window;
    IPReader = bridge.host();
    IPReaderPort = bridge.porttext();
    window.IP->setText(bridge.host());
    window.Poort->setText(bridge.porttext());
    // Scan once runs to its end inside the continuous scan's event handling, on a connection of
    // its own; hence two are opened. The stop queued after it must end the continuous scan
    // whichever of the two scans happens to handle the click.
    atNextProcessingPoint(window.PBScan, [&] { window.PBScan->click(); });
    atNextProcessingPoint(window.PBScanCS, [&] { window.PBScanCS->click(); });

    window.on_PBScanC();

    QCOMPARE(bridge.opened(), 2);
    QCOMPARE(window.PBScan->styleSheet(), none);
    QCOMPARE(window.PBScanC->styleSheet(), none);
    QCOMPARE(window.PBScanCS->styleSheet(), none);
    // Written by the nested Scan once.
    QVERIFY(QFileInfo::exists(settingspath()));
    QVERIFY(bridge.waitforclosed(2, 3000));
}

void TestScan::nestedContinuousScanStopsFirst()
{
    FakeBridge bridge({BridgeStep::repeat(telegram() + ">", 200)});
    MainWindow window;
    IPReader = bridge.host();
    IPReaderPort = bridge.porttext();
    bool innerEnded = false;
    QString outerStyleAfterInner;
    // The outer scan starts an inner one; the first stop ends the inner
    // scan only, the second the outer one.
    atNextProcessingPoint(window.PBScanC, [&] {
        // The stop must be queued before the inner scan starts, because click returns only when
        // that scan has ended.
        atNextProcessingPoint(window.PBScanCS, [&] { window.PBScanCS->click(); });
        window.PBScanC->click();
        innerEnded = true;
        outerStyleAfterInner = window.PBScanC->styleSheet();
        // The first stop was used up by the inner scan, so the outer one needs its own. Without it
        // the outer scan would go on and the test would not return.
        atNextProcessingPoint(window.PBScanCS, [&] { window.PBScanCS->click(); });
    });

    window.on_PBScanC();

    QVERIFY(innerEnded);
    // The inner scan resets the button when it ends, although the outer one is still running.
    QCOMPARE(outerStyleAfterInner, none);
    QCOMPARE(bridge.opened(), 2);
    QVERIFY(bridge.waitforclosed(2, 3000));
    QCOMPARE(window.PBScanCS->styleSheet(), none);
}

void TestScan::continuousWithoutHost()
{
    MainWindow window;
    // No host has been committed, and only Scan once commits one, so that is what the warning
    // tells the user to press.
    window.on_PBScanC();
    QCOMPARE(window.PBScanC->styleSheet(), none);
    const QStringList warnings = takeWarnings(window);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains(QStringLiteral("press Scan once")), qPrintable(warnings[0]));
}

void TestScan::continuousRefusedOpening()
{
    const RefusingPort refusing;
    const quint16 port = refusing.port();
    MainWindow window;
    IPReader = QStringLiteral("127.0.0.1");
    IPReaderPort = QString::number(port);
    // A stop is left pending to see that a scan which fails to connect clears it too, so that it
    // cannot end a later scan.
    window.on_PBScanCS();

    window.on_PBScanC();

    QCOMPARE(window.PBScanC->styleSheet(), none);
    QCOMPARE(window.PBScanCS->styleSheet(), none);
    const QStringList warnings = takeWarnings(window);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(warnings[0]));
}

void TestScan::continuousPeerCloses()
{
    // The telegram comes whole before the closing, so it must stay on show although the scan ends
    // with a warning.
    FakeBridge bridge({BridgeStep::send(telegram()), BridgeStep::wait(100), BridgeStep::close()});
    MainWindow window;
    IPReader = bridge.host();
    IPReaderPort = bridge.porttext();

    window.on_PBScanC();

    QCOMPARE(shownRows(window), 23);
    QCOMPARE(window.PBScanC->styleSheet(), none);
    const QStringList warnings = takeWarnings(window);
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings[0].contains(QStringLiteral("closed the connection")), qPrintable(warnings[0]));
}

void TestScan::continuousShowsEveryTelegramOnce_data()
{
    QTest::addColumn<BridgeScript>("script");
    QTest::addColumn<int>("count");
    BridgeScript whole, pieces, slowline;
    // The same five telegrams in three ways of arriving, so all rows of the table expect the same
    // values, 1001.0 to 1005.0.
    for (int i = 1; i <= 5; ++i) {
        whole << BridgeStep::send(numberedtelegram(i)) << BridgeStep::wait(150);
        pieces << inpieces(numberedtelegram(i), 16, 3);
        slowline << inpieces(numberedtelegram(i), 64, 70);
    }
    QTest::newRow("whole telegrams") << whole << 5;
    QTest::newRow("pieces of 16, back to back") << pieces << 5;
    QTest::newRow("slow line: cut by captures") << slowline << 5;
    // Telegram 0 lacks its first 50 bytes. Its value would be 1000.0, which must not appear: the
    // list has to begin with telegram 1.
    QTest::newRow("connected mid-telegram") << (BridgeScript{BridgeStep::send(numberedtelegram(0).mid(50))} << pieces)
                                            << 5;
}

void TestScan::continuousShowsEveryTelegramOnce()
{
    // With interval 0, every telegram the bridge sends is shown once, whole
    // and in order, however its bytes come.
    QFETCH(BridgeScript, script);
    QFETCH(int, count);
    // No stop is pressed, so the closing at the end of the script is what ends the scan. It also
    // causes the single warning checked below.
    FakeBridge bridge(script << BridgeStep::close());
    MainWindow window;
    IPReader = bridge.host();
    IPReaderPort = bridge.porttext();
    QStringList shown;
    // Records each change in order, so a telegram that is lost, mangled or shown out of turn makes
    // the list differ from the expected one.
    connect(window.V03, &QLineEdit::textChanged, [&shown](const QString &text) { shown << text; });

    window.on_PBScanC();  // ends when the bridge closes

    QStringList expected;
    for (int i = 1; i <= count; ++i)
        expected << QString::number(1000 + i) + ".0";
    QCOMPARE(shown, expected);
    QCOMPARE(window.MType->text(), QStringLiteral("TST5\\2ASSEMBLY-01"));
    QCOMPARE(shownRows(window), 5);
    QCOMPARE(takeWarnings(window).size(), 1);
}

void TestScan::closingWindowEndsScanAndEventLoop()
{
    FakeBridge bridge({BridgeStep::repeat(telegram() + ">", 200)});
    MainWindow window;
    IPReader = bridge.host();
    IPReaderPort = bridge.porttext();
    window.Int->setText(QStringLiteral("3600"));
    // The window closes at the first processing point of the scan, which
    // then must neither pause an hour nor keep the event loop from ending.
    QTimer::singleShot(0, window.PBScanC, [&] {
        atNextProcessingPoint(&window, [&] { window.close(); });
        window.PBScanC->click();
    });
    QElapsedTimer clock;
    clock.start();

    const int status = QApplication::exec();

    QCOMPARE(status, 0);
    // Pausing the interval of 3600 would take far longer than this bound.
    QVERIFY2(clock.elapsed() < 15000, "the scan did not pause after the window closed");
    QVERIFY(bridge.waitforclosed(1, 3000));
}

void TestScan::scanOnceDecryptsWithKeyFile_data()
{
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QString>("meter");  // the meter type shown
    QTest::addColumn<QString>("warning");  // part of the one warning; empty: none
    QTest::addColumn<bool>("telnet");      // the bridge speaks Telnet
    const QByteArray encryption = testencryptionkey().toHex();
    // The key file has two lines of hex digits, the encryption key first and the authentication
    // key second.
    QTest::newRow("keys") << encryption + "\n" + testauthenticationkey().toHex() + "\n" << "Lux5\\253694471_M"
                          << QString() << true;
    QTest::newRow("keys, raw bridge") << encryption + "\n" + testauthenticationkey().toHex() + "\n"
                                      << "Lux5\\253694471_M" << QString() << false;
    // The frame fails its check and is not shown. The scan falls back on the plain telegram and
    // says why in one warning.
    QTest::newRow("wrong authentication key") << encryption + "\n" + otherkey().toHex() + "\n"
                                              << "ISK5\\2M550T-1013" << "authentication failed" << true;
    // Without a key file the frame is passed over silently, since a meter that does not encrypt
    // needs none.
    QTest::newRow("no key") << QByteArray() << "ISK5\\2M550T-1013" << QString() << true;
    // A file that holds no keys does not stop the scan either, but the warning names the file.
    QTest::newRow("not a key file") << QByteArray("secret\n") << "ISK5\\2M550T-1013" << "Kestrum.key" << true;
}

void TestScan::scanOnceDecryptsWithKeyFile()
{
    // An encrypting meter's frames, then a plain telegram: with a key file
    // beside the settings the frame is shown; without one, or when its
    // frames fail, the plain telegram.
    QFETCH(QByteArray, keys);
    QFETCH(QString, meter);
    QFETCH(QString, warning);
    QFETCH(bool, telnet);
    // With no keys, no file is made at all, which is another case than an empty file.
    if (!keys.isEmpty()) {
        QFile keyfile(QFileInfo(settingspath()).absolutePath() + "/Kestrum.key");
        QVERIFY(keyfile.open(QIODevice::WriteOnly));
        keyfile.write(keys);
        keyfile.close();
        keyfile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // The frame holds another meter's telegram than the plain one sent after it, so the meter type
    // shown tells which of the two was used.
    const QByteArray frame = referenceframe(readfile(samplepath("sample_smarty.txt")), testencryptionkey(),
                                            testauthenticationkey(), "SAG10010", 9);
    // Without this byte in the frame the Telnet rows would pass even if doubled bytes were never
    // undone.
    QVERIFY(frame.contains('\xFF'));
    // A Telnet-mode bridge negotiates, then doubles 0xFF; a raw one sends
    // the frame as it is.
    const QByteArray sent = telnet ? bytes({IAC, WILL, 3}) + QByteArray(frame).replace("\xFF", "\xFF\xFF") : frame;
    // The frame goes first: with the right keys the scan ends on it, and the plain telegram is
    // only reached when the frame cannot be used.
    FakeBridge bridge({BridgeStep::send(sent + telegram())});
    MainWindow window;
    connectTo(window, bridge);
    QTest::mouseClick(window.PBScan, Qt::LeftButton);
    QCOMPARE(window.MType->text(), meter);
    const QStringList warnings = takeWarnings(window);
    QCOMPARE(warnings.size(), warning.isEmpty() ? 0 : 1);
    if (!warning.isEmpty())
        QVERIFY2(warnings.first().contains(warning), qPrintable(warnings.first()));
}

QTEST_MAIN(TestScan)
#include "test_scan.moc"
