#include "Kestrum.h"

#include "decryption/keyfile.h"
#include "meterlink/MeterConnection.h"
#include "meterlink/telegramreader.h"
#include "settings/settings.h"
#include "telegram/telegramblock.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <chrono>
#include <optional>
#include <thread>

namespace {

const QString runningstyle = QStringLiteral("background-color: green ");
const QString idlestyle = QStringLiteral("background-color: none ");

bool stoprequested(const MainWindow &window)
{
    return window.PBScanCS->styleSheet() == runningstyle;
}

// A closed window ends every scan that runs inside it.
bool windowclosed(const MainWindow &window)
{
    return !window.isVisible();
}

// Tells the user why a scan ended, without blocking the scan that called.
void warn(MainWindow &window, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, Titel.trimmed(), text, QMessageBox::Ok, &window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->open();
}

void warnpeerclosed(MainWindow &window, const QString &address)
{
    warn(window, QStringLiteral("The meter bridge at %1 closed the connection.").arg(address));
}

// The interval field as whole seconds: digits with an optional sign and
// blanks around them; nothing for any other text or a negative number.
std::optional<unsigned long> intervalseconds(const QString &text)
{
    static const QRegularExpression wholenumber(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
    if (!wholenumber.match(text).hasMatch())
        return std::nullopt;
    bool valid = false;
    const int seconds = text.trimmed().toInt(&valid);
    if (!valid || seconds < 0)
        return std::nullopt;
    return static_cast<unsigned long>(seconds);
}

// Walks a whole telegram block into the window and hides the rows it did
// not fill, so that every value shown comes from this block.
void showblock(MainWindow &window, const QByteArray &block)
{
    const int lastrow = showtelegramblock(block, windowdisplay(window));
    hiderowsafter(window, lastrow);
}

// When a key file lies beside the settings file, reader decrypts the
// meter's encrypted frames with its keys; what goes wrong is shown as a
// warning. Without one, reader reads as it always did.
void usekeyfile(TelegramReader &reader, MainWindow &window)
{
    const QString path = Pad + QStringLiteral("Kestrum.key");
    if (!QFileInfo::exists(path))
        return;
    const KeyFile keyfile = readkeyfile(path);
    for (const QString &warning : keyfile.warnings)
        warn(window, warning);
    if (!keyfile.error.isEmpty()) {
        warn(window, keyfile.error);
        return;
    }
    reader.usekeys(keyfile.keys, [&window](const QString &warning) { warn(window, warning); });
}

}  // namespace

void MainWindow::on_PBScan()
{
    PBScan->setStyleSheet(runningstyle);
    if (!IP->text().isEmpty())
        scanonce(*this, scantimings);
    PBScan->setStyleSheet(idlestyle);
}

void MainWindow::on_PBScanC()
{
    PBScanC->setStyleSheet(runningstyle);
    if (!Int->text().isEmpty())
        scancontinuously(*this, scantimings);
    PBScanCS->setStyleSheet(idlestyle);
    PBScanC->setStyleSheet(idlestyle);
}

void MainWindow::on_PBScanCS()
{
    PBScanCS->setStyleSheet(runningstyle);
    processpending();
}

void scanonce(MainWindow &window, const ScanTimings &timings)
{
    if (IPReader != window.IP->text() || IPReaderPort != window.Poort->text())
        Schoon(window);
    IPReader = window.IP->text();
    IPReaderPort = window.Poort->text();
    savesettings();

    // A nested Scan once may commit other settings while this one waits.
    const QString address = endpointtext(IPReader, IPReaderPort);
    MeterConnection connection(IPReader, IPReaderPort, timings.meter);
    if (!connection.isopen()) {
        warn(window, connection.error());
        return;
    }
    TelegramReader reader(connection, timings.meter);
    usekeyfile(reader, window);
    QByteArray block;
    const TelegramWait wait = waitfortelegram(reader, timings.scanoncems, block, [&window] {
        processpending();
        return !windowclosed(window);
    });
    switch (wait) {
    case TelegramWait::telegram:
        showblock(window, block);
        break;
    case TelegramWait::peerclosed:
        warnpeerclosed(window, address);
        break;
    case TelegramWait::timedout:
        warn(window, QStringLiteral("No telegram came from %1 within %2 seconds.").arg(address).arg(timings.scanoncems / 1000.0));
        break;
    case TelegramWait::cancelled:
        break;
    }
}

void scancontinuously(MainWindow &window, const ScanTimings &timings)
{
    if (IPReader.isEmpty()) {
        warn(window, QStringLiteral("No meter bridge is set yet: enter its host and port, "
                                    "and press Scan once."));
        return;
    }
    const QString address = endpointtext(IPReader, IPReaderPort);
    MeterConnection connection(IPReader, IPReaderPort, timings.meter);
    if (!connection.isopen()) {
        warn(window, connection.error());
        return;
    }
    TelegramReader reader(connection, timings.meter);
    usekeyfile(reader, window);
    while (!stoprequested(window) && !windowclosed(window)) {
        processpending();
        const QByteArray block = reader.readtelegram();
        if (!block.isEmpty())
            showblock(window, block);
        if (reader.ended()) {
            warnpeerclosed(window, address);
            return;
        }
        const QString intervaltext = window.Int->text();
        const std::optional<unsigned long> pause = intervalseconds(intervaltext);
        if (!pause) {
            warn(window, QStringLiteral("The interval \"%1\" is not a whole number of seconds; "
                                        "the continuous scan has stopped.")
                             .arg(intervaltext));
            return;
        }
        if (windowclosed(window))
            return;
        if (*pause > 0) {
            // What waits behind the block shown is older than what comes
            // during the pause: the first pass after it shows the oldest of
            // that, as a reader that only reads after the pause would.
            reader.dropwaiting();
            std::this_thread::sleep_for(std::chrono::milliseconds(*pause) * timings.intervalunitms);
        }
    }
}
