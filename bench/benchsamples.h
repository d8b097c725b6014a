#pragma once

// The sample telegram the benchmarks work on.

#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <cstdlib>

// The bridge's DSMR 5.0 sample telegram, read once; ends the benchmark
// with status 2 when it cannot be read.
inline const QByteArray &dsmr50telegram()
{
    static const QByteArray telegram = [] {
        QFile file(QStringLiteral(KESTRUM_BRIDGE_SAMPLES "/telegram_dsmr50.txt"));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
            std::exit(2);
        }
        return file.readAll();
    }();
    return telegram;
}
