#include "settings/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>
#include <QTextStream>
#include <QtGlobal>

QString Pad;
QString Icon;
QString IPReader;
QString IPReaderPort;

void fixpaths()
{
    const bool windows = QSysInfo::productType() == QLatin1String("windows");
    const QChar separator = windows ? QLatin1Char('\\') : QLatin1Char('/');
    QString directory = QDir::cleanPath(QDir::currentPath());
    if (windows)
        directory = QDir::toNativeSeparators(directory);
    // The root directory already ends in its separator.
    Pad = directory.endsWith(separator) ? directory : directory + separator;
    Icon = Pad + QStringLiteral("slimme-meter-3.png");
}

QString picturepath()
{
    return Pad + QStringLiteral("Kestrum.jpg");
}

QString settingspath()
{
    return Pad + QStringLiteral("Kestrum.txt");
}

bool loadsettings()
{
    QFile file(settingspath());
    if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) {
        if (file.exists())
            qWarning("Kestrum: cannot read the settings file %s", qPrintable(file.fileName()));
        return false;
    }
    // The system's default text encoding, as the file was written.
    QTextStream stream(&file);
    QString text = stream.readAll();
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList pieces = text.split(QLatin1Char('\n'));
    IPReader = pieces.value(0);
    IPReaderPort = pieces.value(1);
    return true;
}

bool savesettings()
{
    // Written beside the old file and put in its place only when whole, so
    // that a failed save leaves the old one as it was.
    QSaveFile file(settingspath());
    // Text mode writes the platform's line end for every "\n".
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Text);
    if (written) {
        QTextStream stream(&file);
        stream << IPReader << '\n' << IPReaderPort << '\n';
        stream.flush();
        if (stream.status() == QTextStream::Ok)
            written = file.commit();
        else
            written = false;
    }
    if (!written)
        qWarning("Kestrum: cannot write the settings file %s: %s",
                 qPrintable(file.fileName()), qPrintable(file.errorString()));
    return written;
}
