#include "tools/p1bridge/bridgesamples.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QByteArray withcrlf(QByteArray bytes)
{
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
