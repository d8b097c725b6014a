/*
 * Joins two pseudo-terminals through a socat process and feeds bytes into one of them at a set
 * pace. PtyPair owns the process and the temporary directory with the links, and a PacedWriter
 * opens a device by path on its own thread. The free functions prepare what it writes:
 * withevenparity() sets the parity bits and cutinto() makes the pieces.
 */
#include "ptypair.h"

#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int startlimitms = 10000;

} // namespace

PtyPair::PtyPair()
{
    if (!directory.isValid())
        return;
    const auto end = [this](const QString &name) {
        return QStringLiteral("pty,raw,echo=0,link=%1").arg(directory.filePath(name));
    };
    socat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    socat.start(QStringLiteral(SOCAT_PATH), {end(QStringLiteral("meter")), end(QStringLiteral("cable"))});
    if (!socat.waitForStarted(startlimitms))
        return;
    QElapsedTimer clock;
    clock.start();
    // A started process has not necessarily made its links yet, so both are polled for every 10
    // ms. When the limit passes, ready stays false.
    while (clock.elapsed() < startlimitms) {
        if (QFileInfo::exists(meterend()) && QFileInfo::exists(cableend())) {
            // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
            meterhold = ::open(QFile::encodeName(meterend()).constData(), O_RDWR | O_NOCTTY);
            ready = meterhold >= 0;
            return;
        }
        QThread::msleep(10);
    }
}

PtyPair::~PtyPair()
{
    unplug();
}

bool PtyPair::isready() const
{
    return ready;
}

QString PtyPair::meterend() const
{
    return directory.filePath(QStringLiteral("meter"));
}

QString PtyPair::cableend() const
{
    return directory.filePath(QStringLiteral("cable"));
}

void PtyPair::unplug()
{
    if (meterhold >= 0)
        ::close(meterhold);
    // Marks the descriptor as closed, so the destructor does not close the number again after an
    // explicit unplug().
    meterhold = -1;
    stopprocess(socat);
}

PacedWriter::PacedWriter(const QString &device, const QList<QByteArray> &pieces, int pausems)
{
    // The thread works on its own copies of device and pieces, so the caller's may go; only the
    // two atomic flags are shared.
    thread.reset(QThread::create([this, device, pieces, pausems]() {
        const int fd = ::open(QFile::encodeName(device).constData(), O_WRONLY | O_NOCTTY);
        if (fd < 0)
            return;
        for (const QByteArray &piece : pieces) {
            if (stopping)
                break;
            if (::write(fd, piece.constData(), size_t(piece.size())) != piece.size())
                break;
            QThread::msleep(static_cast<unsigned long>(pausems));
        }
        done = !stopping;
        ::close(fd);
    }));
    thread->start();
}

PacedWriter::~PacedWriter()
{
    stop();
    // The thread uses members of this object and must end before they go. It looks at stopping
    // only between pieces, so a pause under way is slept out first.
    thread->wait();
}

void PacedWriter::stop()
{
    stopping = true;
}

bool PacedWriter::finished() const
{
    return done;
}

QByteArray withevenparity(const QByteArray &telegram)
{
    QByteArray line = telegram;
    for (char &byte : line) {
        int ones = 0;
        for (int bit = 0; bit < 7; ++bit)
            ones += (byte >> bit) & 1;
        // Bit 7 makes the number of ones even: '1' is 0x31 with three ones and becomes 0xB1, while
        // '0' is 0x30 with two and stays 0x30.
        byte = char((byte & 0x7F) | ((ones % 2) << 7));
    }
    return line;
}

QList<QByteArray> cutinto(const QList<QByteArray> &telegrams, int piecesize)
{
    QList<QByteArray> pieces;
    for (const QByteArray &telegram : telegrams)
        for (int at = 0; at < telegram.size(); at += piecesize)
            pieces.append(telegram.mid(at, piecesize));
    return pieces;
}
