/*
 * Loads sample telegrams and answers questions about them. readsampletelegrams collects the file
 * paths and has readsample append them to one list; the first failure discards the whole list.
 * findmeter returns a pointer into the list it is given, so that list must outlive the pointer and
 * stay unchanged. meterbaud relies on haschecksum to tell the line speed.
 */
#include "tools/p1bridge/bridgesamples.h"

#include "tools/p1bridge/linepacing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cctype>

namespace {

QByteArray withcrlf(QByteArray bytes)
{
    // A single CR anywhere leaves the bytes untouched, so CR LF never becomes CR CR LF.
    if (!bytes.contains('\r'))
        bytes.replace('\n', "\r\n");
    return bytes;
}

bool readsample(const QString &file, QVector<SampleTelegram> &samples, QString &error)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(file, input.errorString());
        return false;
    }
    // One byte more than allowed is requested, which reveals a file that is too large without
    // reading it whole.
    const QByteArray bytes = input.read(largestsample + 1);
    if (bytes.isEmpty()) {
        error = QStringLiteral("%1 is empty").arg(file);
        return false;
    }
    if (bytes.size() > largestsample) {
        error = QStringLiteral("%1 is larger than %2 bytes; it is no telegram").arg(file).arg(largestsample);
        return false;
    }
    samples.push_back({QFileInfo(file).fileName(), withcrlf(bytes)});
    return true;
}

}

QVector<SampleTelegram> readsampletelegrams(const QString &path, QString &error)
{
    const QFileInfo info(path);
    QStringList files;
    if (info.isDir()) {
        const QDir directory(path);
        for (const QString &name : directory.entryList({QStringLiteral("telegram_*.txt")},
                                                       QDir::Files, QDir::Name))
            files.append(directory.filePath(name));
        if (files.isEmpty()) {
            error = QStringLiteral("no telegram_*.txt files in %1").arg(path);
            return {};
        }
    } else if (info.exists()) {
        files.append(path);
    } else {
        error = QStringLiteral("%1 does not exist").arg(path);
        return {};
    }
    QVector<SampleTelegram> samples;
    for (const QString &file : files)
        if (!readsample(file, samples, error))
            return {};
    return samples;
}

QString metername(const QString &filename)
{
    const QLatin1String prefix("telegram_");
    const QLatin1String suffix(".txt");
    QString name = filename;
    if (name.startsWith(prefix))
        name.remove(0, prefix.size());
    if (name.endsWith(suffix))
        name.chop(suffix.size());
    return name;
}

const SampleTelegram *findmeter(const QVector<SampleTelegram> &samples, const QString &name)
{
    const QString wanted = name.isEmpty() ? QString::fromLatin1(defaultmetername) : name;
    for (const SampleTelegram &sample : samples)
        if (metername(sample.name) == wanted || sample.name == wanted)
            return &sample;
    return name.isEmpty() && !samples.isEmpty() ? &samples.front() : nullptr;
}

bool haschecksum(const QByteArray &telegram)
{
    // The LF in the pattern finds a "!" at the start of a line. In "\n!A1B2\r\n", bang + 2 skips
    // to A1B2; after a bare "!" just CR LF remains, two bytes, which the size test refuses.
    const int bang = telegram.indexOf("\n!");
    const QByteArray checksum = bang < 0 ? QByteArray() : telegram.mid(bang + 2, 4);
    return checksum.size() == 4 && std::all_of(checksum.begin(), checksum.end(), [](char c) {
        // isxdigit is undefined for negative values, which a plain char can hold.
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    });
}

int meterbaud(const QByteArray &telegram)
{
    return haschecksum(telegram) ? newmeterbaud : oldmeterbaud;
}
