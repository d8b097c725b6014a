// Fills a history file as one meter would over a span of time, with the
// telegrams of p1bridge's simulated meter at advancing meter times, through
// the writer's own tables code (a transaction per batch, raw telegrams
// pruned every simulated hour), and tells how large the file and each table
// grew. The yardstick of scripts/measure-store.sh.
//
// Usage: fillhistory FILE DAYS INTERVAL [steady|varying] [KEEPDAYS] [SAMPLE]
//   steady:  the voltages, currents and powers stay put (only the registers,
//            the time and the gas reading change, as on a meter that sends
//            no instantaneous values)
//   varying: they vary as p1bridge's meter makes them
// Either way "others" is written only when the tariff changes: the
// instantaneous values have columns of their own.

#include "history/batchwriter.h"
#include "history/schema.h"
#include "history/sqlitelink.h"
#include "history/telegramrecord.h"
#include "telegram/fulltelegram.h"
#include "tools/p1bridge/livetelegram.h"
#include "tools/p1bridge/metersimulation.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <cstdio>

namespace {

// A telegram every interval from start, the meter's state advanced to it.
MeterState steadied(MeterState meter)
{
    for (PhaseReadings &phase : meter.phases)
        phase = PhaseReadings{230.0, 1.0, 0.23, 0.0};
    return meter;
}

void printtables(SqlLink &link)
{
    std::vector<SqlRow> rows;
    QString error;
    if (!link.exec("SELECT name, sum(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC", {}, &rows, error)) {
        std::printf("  (no dbstat table in this SQLite: %s)\n", qPrintable(error));
        return;
    }
    for (const SqlRow &row : rows)
        std::printf("  %-24s %10.2f MB\n", sqltext(row[0]).c_str(), double(sqlint(row[1])) / 1e6);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: fillhistory FILE DAYS INTERVAL [steady|varying] [KEEPDAYS] [SAMPLE]\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const int days = std::atoi(argv[2]);
    const int interval = std::atoi(argv[3]);
    const bool steady = argc <= 4 || std::string(argv[4]) != "varying";
    const int keepdays = argc > 5 ? std::atoi(argv[5]) : 10;
    QFile samplefile(argc > 6 ? QString::fromLocal8Bit(argv[6]) : QStringLiteral(KESTRUM_BRIDGE_SAMPLES "/telegram_dsmr50.txt"));
    if (days < 1 || interval < 1 || !samplefile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "fillhistory: bad arguments or no sample %s\n", qPrintable(samplefile.fileName()));
        return 2;
    }
    const QByteArray sample = samplefile.readAll();
    QFile::remove(path);
    QString error;
    auto link = opensqlitelink(path, error);
    if (!link || !preparehistoryschema(*link, error)) {
        std::fprintf(stderr, "fillhistory: %s\n", qPrintable(error));
        return 2;
    }
    const QDateTime start(QDate(2026, 1, 1), QTime(0, 0), QTimeZone("Europe/Amsterdam"));
    MeterState meter = startmeter(start);
    BatchWriter tables;
    std::vector<TelegramRecord> batch;
    std::vector<std::size_t> again;  // none: the meter's time only goes forward
    const qint64 count = qint64(days) * 86400 / interval;
    // Written in batches of a minute's telegrams, to go faster than real
    // time; the rows are the same as a batch a second gives.
    const qint64 batchsize = std::max<qint64>(1, 60 / interval);
    qint64 lastprune = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    for (qint64 at = 0; at < count; ++at) {
        const QDateTime now = start.addSecs(at * interval);
        meter = advancemeter(meter, now);
        const QByteArray text = livetelegram(sample, steady ? steadied(meter) : meter);
        batch.push_back(telegramrecord(decodetelegram(std::string_view(text.constData(), std::size_t(text.size()))),
                                       QStringLiteral("meter"), now));
        if (qint64(batch.size()) < batchsize && at + 1 < count)
            continue;
        if (!tables.write(*link, batch, again, error)) {
            std::fprintf(stderr, "fillhistory: %s\n", qPrintable(error));
            return 1;
        }
        batch.clear();
        const qint64 nowms = now.toMSecsSinceEpoch();
        if (nowms - lastprune >= 3600 * 1000) {
            std::int64_t deleted = 0;
            if (!BatchWriter::prune(*link, nowms - qint64(keepdays) * 86400 * 1000, deleted, error)) {
                std::fprintf(stderr, "fillhistory: %s\n", qPrintable(error));
                return 1;
            }
            lastprune = nowms;
        }
    }
    link->exec("PRAGMA wal_checkpoint(TRUNCATE)", {}, nullptr, error);
    std::vector<SqlRow> rows;
    link->exec("SELECT (SELECT count(*) FROM telegrams), (SELECT count(*) FROM quarterhours), "
               "(SELECT count(*) FROM telegrams WHERE others IS NOT NULL)", {}, &rows, error);
    std::printf("%s: %d days, a telegram every %d s (%s): %lld telegrams written in %.1f s\n", qPrintable(path), days,
                interval, steady ? "steady" : "varying", count, elapsed.elapsed() / 1000.0);
    if (!rows.empty())
        std::printf("  rows kept: %lld telegrams (%lld with others), %lld quarter hours\n",
                    static_cast<long long>(sqlint(rows[0][0])), static_cast<long long>(sqlint(rows[0][2])),
                    static_cast<long long>(sqlint(rows[0][1])));
    std::printf("  file: %.2f MB\n", double(QFileInfo(path).size()) / 1e6);
    printtables(*link);
    return 0;
}
