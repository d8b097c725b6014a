#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTimeZone>

// A DSMR 5 telegram of a test meter, with a correct checksum: its equipment
// identifier, time (written in UTC+01:00, "W"; with a zone, its local time
// there with "S" or "W" as the meter would), the two import and export
// tariffs, the tariff in force, import and export power, a voltage and a
// gas reading at the same time.
struct HistoryTelegram {
    QString identity = QStringLiteral("E0001");
    QDateTime time = QDateTime(QDate(2026, 12, 14), QTime(8, 0, 5), Qt::OffsetFromUTC, 3600);
    double import1 = 100, import2 = 200, export1 = 10, export2 = 20;
    int tariff = 2;
    double powerimport = 0.5, powerexport = 0;
    double voltage = 230.0;
    double gas = 1000;
    QTimeZone zone;  // invalid: UTC+01:00


    QByteArray text() const;
};
