/*
 * Builds the real main window again and again in a temporary directory and checks what it shows. A
 * test first writes the files the window reads at its start, then constructs it, then calls
 * SetForm or Schoon and looks at the widgets. Whether a call handles pending events is part of
 * what is checked: a flag is set from a queued event and read right after the call. Settings,
 * picture and icon are read during construction, so files written later would not show up in these
 * tests.
 */
#include "Kestrum.h"
#include "settings/settings.h"
#include "testsupport.h"

#include <QScreen>
#include <QtTest>


// Lets QVariant hold the type, which the data column in setFormShowsRow_data needs.
Q_DECLARE_METATYPE(TelegramField)

// The window as the program starts it, in a temporary working directory,
// and its display operations.
class TestMainWindow : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init and cleanup around each test function and each data row, so files written
    // for one do not reach the next.
    void init();
    void cleanup();
    void startWithoutFiles();
    void startWithSettingsAndImages();
    void emptyPortLineReplacesDefault();
    void pictureKeepsItsRatio();
    void undecodablePictureLeavesLabelEmpty();
    void title_data();
    void title();
    void setFormOutsideRowsDoesNothing_data();
    void setFormOutsideRowsDoesNothing();
    void setFormShowsRow_data();
    void setFormShowsRow();
    void setFormTwiceKeepsSecond();
    void setFormReplacesTextsBeforePainting();
    void unitIsPlainText();
    void schoonHidesRowsAndKeepsTexts();
    void openIpDoesNothing();
    void openGlOffUnlessUserChose_data();
    void openGlOffUnlessUserChose();

private:
    void copyAsset(const QString &name);
    void writeFile(const QString &name, const QByteArray &content);
    static QList<QWidget *> rowWidgets(MainWindow &window, int row);
    static int shownRows(MainWindow &window);

    WorkingDirectoryFixture workdir;
};

namespace {

// Takes the value as a FieldValue, so that callers can pass either a double or a text.
TelegramField field(const QString &description, const FieldValue &value, const QString &unit)
{
    return TelegramField{description, value, unit};
}

QPixmap picture(const MainWindow &window)
{
    // The by-value form returns a null pixmap for a label without a picture, which the tests check
    // with isNull.
    return window.Pic->pixmap(Qt::ReturnByValue);
}

// Posts an event that sets flag when it is processed.
void postFlag(QObject *receiver, bool &flag)
{
    // The queued call runs only when events are handled. It keeps a reference, so flag has to
    // outlive the event; one still pending is dropped by Qt when the receiver is destroyed.
    QMetaObject::invokeMethod(receiver, [&flag] { flag = true; }, Qt::QueuedConnection);
}

}  // namespace

void TestMainWindow::init()
{
    workdir.enter();
}

void TestMainWindow::cleanup()
{
    workdir.leave();
}

void TestMainWindow::copyAsset(const QString &name)
{
    // A failed check in a helper marks the test as failed but returns only from the helper, so the
    // calling test goes on.
    QVERIFY(QFile::copy(QStringLiteral(KESTRUM_ASSETS "/") + name, Pad + name));
}

void TestMainWindow::writeFile(const QString &name, const QByteArray &content)
{
    // Opened without the Text flag, so line ends reach the disk as given. The destructor closes
    // the file, which puts the content on disk before the window is constructed.
    QFile file(Pad + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QList<QWidget *> TestMainWindow::rowWidgets(MainWindow &window, int row)
{
    // Widget names have two digits: row 5 is N05, V05 and L05.
    const QString number = QStringLiteral("%1").arg(row, 2, 10, QLatin1Char('0'));
    // Description, value and unit, in that order; setFormShowsRow casts the entries by position.
    return {window.findChild<QLineEdit *>("N" + number), window.findChild<QLineEdit *>("V" + number),
            window.findChild<QLabel *>("L" + number)};
}

int TestMainWindow::shownRows(MainWindow &window)
{
    int shown = 0;
    for (int row = 1; row <= 26; ++row) {
        const QList<QWidget *> widgets = rowWidgets(window, row);
        // isHidden tells whether the widget itself was hidden, whatever the state of its parent.
        const int visible = !widgets[0]->isHidden() + !widgets[1]->isHidden() + !widgets[2]->isHidden();
        if (visible != 0 && visible != 3)
            return -1;  // a row is shown or hidden as a whole
        shown += visible == 3;
    }
    return shown;
}

void TestMainWindow::startWithoutFiles()
{
    MainWindow window;
    QVERIFY(window.isVisible());
    QCOMPARE(window.IP->text(), QString());
    QCOMPARE(window.Poort->text(), QStringLiteral("23"));
    QCOMPARE(window.Int->text(), QStringLiteral("0"));
    QCOMPARE(window.MType->text(), QString());
    QCOMPARE(shownRows(window), 0);
    QVERIFY(picture(window).isNull());
    QVERIFY(window.windowIcon().pixmap(32).isNull());
    // The title has 20 characters, so (100 - 20) / 2 = 40 blanks go before it.
    QCOMPARE(window.windowTitle(), QString(40, QLatin1Char(' ')) + QStringLiteral("Kestrum 21 juni 2022"));
    QCOMPARE(window.size(), QSize(689, 699));
    // The default port 23 stands only in the input field; the global settings stay empty without a
    // file.
    QCOMPARE(IPReader, QString());
    QCOMPARE(IPReaderPort, QString());
    for (QPushButton *button : window.findChildren<QPushButton *>())
        QVERIFY(button->styleSheet().isEmpty());

    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Centred as the window reported its frame before it was first shown:
    // the client area alone.
    QRect unshownframe(QPoint(), QSize(689, 699));
    // On a screen of 1920 by 1080 at the origin the centre is (959, 539), which puts the corner at
    // (615, 190).
    unshownframe.moveCenter(screen->geometry().center());
    QCOMPARE(window.frameGeometry().topLeft(), unshownframe.topLeft());
}

void TestMainWindow::startWithSettingsAndImages()
{
    // Address on the first line, port on the second. The carriage returns must not end up in the
    // fields.
    writeFile("Kestrum.txt", "meter.local\r\n2323\r\n");
    copyAsset("Kestrum.jpg");
    copyAsset("slimme-meter-3.png");
    MainWindow window;
    QCOMPARE(window.IP->text(), QStringLiteral("meter.local"));
    QCOMPARE(window.Poort->text(), QStringLiteral("2323"));
    QCOMPARE(IPReader, QStringLiteral("meter.local"));
    QCOMPARE(IPReaderPort, QStringLiteral("2323"));
    QCOMPARE(window.Int->text(), QStringLiteral("0"));
    QCOMPARE(shownRows(window), 0);
    QVERIFY(!picture(window).isNull());
    QCOMPARE(window.Pic->alignment(), Qt::AlignCenter);
    QVERIFY(!window.windowIcon().pixmap(32).isNull());
}

void TestMainWindow::emptyPortLineReplacesDefault()
{
    // The second line is present but empty, which counts as a setting and clears the default of
    // 23.
    writeFile("Kestrum.txt", "10.0.0.5\n\n");
    MainWindow window;
    QCOMPARE(window.IP->text(), QStringLiteral("10.0.0.5"));
    QCOMPARE(window.Poort->text(), QString());
}

void TestMainWindow::pictureKeepsItsRatio()
{
    QImage wide(400, 100, QImage::Format_RGB32);
    wide.fill(Qt::darkGreen);
    QVERIFY(wide.save(Pad + "Kestrum.jpg", "JPG"));
    MainWindow window;
    // The picture of 400 by 100 is scaled to the label's width: 141 * 100 / 400 is 35.25, so a
    // height of 35, give or take a pixel of rounding. The label keeps its own size.
    QCOMPARE(picture(window).width(), 141);
    QVERIFY(qAbs(picture(window).height() - 35) <= 1);
    QCOMPARE(window.Pic->size(), QSize(141, 186));
}

void TestMainWindow::undecodablePictureLeavesLabelEmpty()
{
    writeFile("Kestrum.jpg", "this is no picture");
    writeFile("slimme-meter-3.png", "nor is this an icon");
    MainWindow window;
    QVERIFY(picture(window).isNull());
    QVERIFY(window.windowIcon().pixmap(32).isNull());
}

void TestMainWindow::title_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("blanks");
    QTest::newRow("program title") << 20 << 40;
    QTest::newRow("98 characters") << 98 << 1;
    // Half of the one character left to 100 rounds down to no blanks. Longer titles must give none
    // either, not a negative count.
    QTest::newRow("99 characters") << 99 << 0;
    QTest::newRow("longer than 100") << 130 << 0;
    QTest::newRow("empty") << 0 << 50;
}

void TestMainWindow::title()
{
    QFETCH(int, length);
    QFETCH(int, blanks);
    const QString titel(length, QLatin1Char('x'));
    QCOMPARE(windowtitle(titel), QString(blanks, QLatin1Char(' ')) + titel);
}

void TestMainWindow::setFormOutsideRowsDoesNothing_data()
{
    QTest::addColumn<int>("row");
    QTest::newRow("0") << 0;
    QTest::newRow("27") << 27;
    QTest::newRow("-1") << -1;
    QTest::newRow("1000") << 1000;
}

void TestMainWindow::setFormOutsideRowsDoesNothing()
{
    QFETCH(int, row);
    MainWindow window;
    bool processed = false;
    postFlag(&window, processed);
    window.SetForm(row, field("Version", QStringLiteral("50"), QString()));
    QCOMPARE(shownRows(window), 0);
    // Must come before anything that runs the event loop, or the flag would be set by that instead
    // of by SetForm.
    QVERIFY2(!processed, "no events are processed");
    // The port and interval fields are passed over because they have default texts.
    for (QLineEdit *edit : window.findChildren<QLineEdit *>())
        QVERIFY(edit->text().isEmpty() || edit == window.Poort || edit == window.Int);
}

void TestMainWindow::setFormShowsRow_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<TelegramField>("shown");
    QTest::addColumn<QString>("valueText");

    QTest::newRow("row 1, number") << 1 << field("Rate 1 (day) - total consumption", 1234.567, "kWh")
                                   << "1234.567";
    // A whole number keeps one decimal, so 230.0 does not become 230, while a text such as 50
    // below is shown as it is.
    QTest::newRow("row 26, whole number") << 26 << field("L1 voltage", 230.0, "V") << "230.0";
    QTest::newRow("row 5 alone, text") << 5 << field("Version", QStringLiteral("50"), QString()) << "50";
    QTest::newRow("zero") << 3 << field("Rate 2 (night) - total consumption", 0.0, "kWh") << "0.0";
}

void TestMainWindow::setFormShowsRow()
{
    QFETCH(int, row);
    QFETCH(TelegramField, shown);
    QFETCH(QString, valueText);
    MainWindow window;
    bool processed = false;
    postFlag(&window, processed);
    window.SetForm(row, shown);
    QVERIFY2(processed, "pending events are processed");
    // Just the one row appears; the rows before it stay hidden even when the row is 26.
    QCOMPARE(shownRows(window), 1);
    const QList<QWidget *> widgets = rowWidgets(window, row);
    QVERIFY(!widgets[0]->isHidden());
    QCOMPARE(static_cast<QLineEdit *>(widgets[0])->text(), shown.description);
    QCOMPARE(static_cast<QLineEdit *>(widgets[1])->text(), valueText);
    QCOMPARE(static_cast<QLabel *>(widgets[2])->text(), shown.unit);
}

void TestMainWindow::setFormTwiceKeepsSecond()
{
    MainWindow window;
    window.SetForm(2, field("L1 current", 1.0, "A"));
    window.SetForm(2, field("L2 current", 2.5, "mA"));
    QCOMPARE(window.N02->text(), QStringLiteral("L2 current"));
    QCOMPARE(window.V02->text(), QStringLiteral("2.5"));
    QCOMPARE(window.L02->text(), QStringLiteral("mA"));
    QCOMPARE(shownRows(window), 1);
}

void TestMainWindow::setFormReplacesTextsBeforePainting()
{
    MainWindow window;
    window.SetForm(4, field("old", QStringLiteral("old"), "old"));
    Schoon(window);
    QStringList seen;
    // Queued before the second SetForm, so it runs while that call handles events, at the moment a
    // repaint could happen. It must find the new texts and not the ones Schoon left behind. Had no
    // events been handled, seen would be empty and the comparison would fail.
    QMetaObject::invokeMethod(
        &window,
        [&] { seen << window.N04->text() << window.V04->text() << window.L04->text(); },
        Qt::QueuedConnection);
    window.SetForm(4, field("new", QStringLiteral("new"), "new"));
    QCOMPARE(seen, QStringList({"new", "new", "new"}));
}

void TestMainWindow::unitIsPlainText()
{
    MainWindow window;
    const QString hostile = QStringLiteral("<img src=\"x.png\"><b>kWh</b>");
    window.SetForm(1, field("Rate 1 (day) - total consumption", 1.0, hostile));
    // A label left at Qt's default format would guess from the content and render this as rich
    // text.
    QCOMPARE(window.L01->textFormat(), Qt::PlainText);
    QCOMPARE(window.L01->text(), hostile);
}

void TestMainWindow::schoonHidesRowsAndKeepsTexts()
{
    MainWindow window;
    window.MType->setText(QStringLiteral("ISK5\\2M550T-1012"));
    for (int row = 1; row <= 26; ++row)
        window.SetForm(row, field(QString::number(row), double(row), "kW"));
    QCOMPARE(shownRows(window), 26);
    // Posted only after the rows are filled, since each SetForm handles pending events and would
    // set the flag too early.
    bool processed = false;
    postFlag(&window, processed);
    Schoon(window);
    QVERIFY2(!processed, "Schoon processes no events");
    QCOMPARE(shownRows(window), 0);
    QCOMPARE(window.MType->text(), QString());
    // The rows are hidden but keep their texts, which is why SetForm has to replace them before it
    // handles events.
    QCOMPARE(window.N26->text(), QStringLiteral("26"));
    QCOMPARE(window.V26->text(), QStringLiteral("26.0"));
}

void TestMainWindow::openIpDoesNothing()
{
    writeFile("Kestrum.txt", "meter\n23\n");
    MainWindow window;
    QTest::mouseClick(window.GoIP, Qt::LeftButton);
    QCOMPARE(window.IP->text(), QStringLiteral("meter"));
    QCOMPARE(shownRows(window), 0);
    QVERIFY(window.GoIP->styleSheet().isEmpty());
    QVERIFY(!QFileInfo::exists(Pad + "Kestrum.txt.bak"));
}

void TestMainWindow::openGlOffUnlessUserChose_data()
{
    QTest::addColumn<bool>("userSet");
    QTest::addColumn<QByteArray>("userValue");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("not set") << false << QByteArray() << QByteArray("none");
    QTest::newRow("user's integration") << true << QByteArray("xcb_egl") << QByteArray("xcb_egl");
    // Set but empty still counts as a choice of the user and must stay empty.
    QTest::newRow("set empty: Qt's default") << true << QByteArray() << QByteArray();
}

void TestMainWindow::openGlOffUnlessUserChose()
{
    QFETCH(bool, userSet);
    QFETCH(QByteArray, userValue);
    QFETCH(QByteArray, expected);
    const char *const name = "QT_XCB_GL_INTEGRATION";
    // qgetenv gives an empty array both for an unset and for an empty variable, so whether it was
    // set is kept separately.
    const bool wasset = qEnvironmentVariableIsSet(name);
    const QByteArray was = qgetenv(name);
    if (userSet)
        qputenv(name, userValue);
    else
        qunsetenv(name);

    skipopengl();
    const bool isset = qEnvironmentVariableIsSet(name);
    const QByteArray value = qgetenv(name);

    // Restored before the checks, because a failing check returns at once and would leave the
    // changed variable to later tests.
    if (wasset)
        qputenv(name, was);
    else
        qunsetenv(name);
    QVERIFY(isset);
    QCOMPARE(value, expected);
}

// Widgets need a QApplication, which this macro creates, unlike the guiless one.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
