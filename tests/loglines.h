#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <functional>

// The lines a unit logs through a callback, from whatever thread it logs on.
class LogLines {
public:
    std::function<void(const QString &line)> log()
    {
        return [this](const QString &line) {
            const QMutexLocker guard(&lock);
            lines << line;
        };
    }
    QString all() const
    {
        const QMutexLocker guard(&lock);
        return lines.join(QLatin1Char('\n'));
    }

private:
    mutable QMutex lock;
    QStringList lines;
};
