/*
 * Takes a meter's telegrams one at a time and gives back the state, discovery and diagnostics
 * payloads to send. take() drops unfinished telegrams, counts bad checksums, and passes the rest
 * through the store, the sensor gathering and the tracker in that order. The fault methods raise a
 * count and return fresh diagnostics, through the same diagnosticsnow() that restarts the period.
 * trackcosts() comes before the first telegram, while usetariff() may change prices between
 * telegrams.
 */
#include "publish/meterpublication.h"

#include "publish/livestate.h"
#include "publish/statewriter.h"
#include "publish/topics.h"

#include <QDeadlineTimer>

namespace {

// Gives 3 when the tariff has import prices, else 1.
std::uint8_t livesensorset(const Tariff *tariff)
{
    return livepeaks | (tariff && tariff->import.given ? liveprices : 0);
}

} // namespace

MeterPublication::MeterPublication(const QString &prefix, qint64 diagnosticsperiodms, StateWriter &statewriter)
    : topicprefix(prefix), periodms(diagnosticsperiodms), writer(statewriter)
{
}

void MeterPublication::keepin(Keep store)
{
    keep = std::move(store);
}

void MeterPublication::trackcosts(const CostTracking &costs)
{
    // The tracker was made with a bare pointer to the tariff, so it goes before the shared pointer
    // that keeps the tariff alive is replaced.
    tracker.reset();
    livesensors = 0;
    livetaken = false;
    tariff = costs.tariff;
    if (!costs.wanted())
        return;
    tracker.emplace(tariff.get(), costs.zone, costs.warningkw);
    livesensors = livesensorset(tariff.get());
}

void MeterPublication::usetariff(std::shared_ptr<const Tariff> newtariff)
{
    if (!tracker)
        return;
    // The tracker moves to the new tariff while the old one is still held; the move after it may
    // then release the old one.
    tracker->usetariff(newtariff.get());
    tariff = std::move(newtariff);
    const std::uint8_t sensors = livesensorset(tariff.get());
    // add() never removes a sensor, so only a cleared set can lose the price sensors. Clearing
    // also forgets the codes, which makes the next telegram gather them all again.
    if (sensors != livesensors)
        discovery.clear();
    livesensors = sensors;
}

MeterPublication::Messages MeterPublication::take(const FullTelegram &telegram, const Moment &now)
{
    Messages out;
    if (!telegram.complete)
        return out;
    ++counts.telegrams;
    // Returns before the store, the meter's id, the sensors or the tracker can see a damaged
    // telegram. The diagnostics go out whatever the period.
    if (telegram.crc == CrcStatus::bad) {
        ++counts.checksumfailures;
        out.verdict = Verdict::badchecksum;
        out.diagnostics = diagnosticsnow(now);
        return out;
    }
    out.verdict = Verdict::published;
    if (keep) {
        const Kept kept = keep(telegram, now.wallms);
        // The store's counts are totals so far, so they are assigned, not added.
        counts.storedropped = kept.dropped;
        counts.storefuture = kept.future;
    }
    // The :: picks the free function, which the member of the same name would hide. The id must be
    // known before the default prefix is made from it.
    if (meter.isEmpty())
        meter = ::meterid(telegram);
    if (topicprefix.isEmpty())
        topicprefix = defaulttopicprefix(meter);
    // The sensors are shared with whoever sends them, their messages made
    // when sent: a thousand meters hold no payloads of them.
    if (discovery.codeschanged(telegram) && discovery.add(telegram, meter, topicprefix, livesensors))
        out.discovery = discovery.sensors();
    if (tracker) {
        // The rounded figures are kept, so live() shows the same values as the state payload.
        lastlive = roundedlive(tracker->take(livereading(telegram, now.wallms)));
        livetaken = true;
        out.state = writer.payload(telegram, now.wallms, &lastlive);
    } else {
        out.state = writer.payload(telegram, now.wallms);
    }
    // With a period of 60000 and the last diagnostics at 5000, a telegram at 64999 brings none and
    // one at 65000 does. Coming last, they include the store counts of this telegram.
    if (periodms <= 0 || !diagnosticssent || now.monotonicms - diagnosticssentms >= periodms)
        out.diagnostics = diagnosticsnow(now);
    return out;
}

QByteArray MeterPublication::framesfailed(qint64 count, const Moment &now)
{
    if (count <= 0)
        return QByteArray();
    counts.decryptionfailures += count;
    return diagnosticsnow(now);
}

QByteArray MeterPublication::telegramsdropped(qint64 count, const Moment &now)
{
    if (count <= 0)
        return QByteArray();
    counts.dropped += count;
    return diagnosticsnow(now);
}

QByteArray MeterPublication::linklost(const QString &why, const Moment &now)
{
    ++counts.reconnects;
    counts.lasterror = why;
    counts.lasterrortime = QDateTime::fromMSecsSinceEpoch(now.wallms);
    return diagnosticsnow(now);
}

void MeterPublication::forget()
{
    // The tracker and the counts stay as they are.
    meter.clear();
    discovery.clear();
}

QByteArray MeterPublication::diagnosticsnow(const Moment &now)
{
    diagnosticssent = true;
    diagnosticssentms = now.monotonicms;
    return diagnosticspayload(counts);
}

namespace {

QString hex4(std::uint16_t value)
{
    // Pads to four digits: 0x1A gives "001A".
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

MeterPublication::Moment momentnow()
{
    return {QDateTime::currentMSecsSinceEpoch(), QDeadlineTimer::current().deadline()};
}

QString badchecksumnote(const FullTelegram &telegram)
{
    QString time;
    if (telegram.time.valid)
        time = isotext(telegram.time);
    else
        time = telegram.time.raw.isEmpty() ? QStringLiteral("no time") : telegram.time.raw;
    // All three texts go in at once, so a % in the meter's raw time is not taken for a place to
    // fill.
    return QStringLiteral("at %1 has a bad checksum (%2 sent, %3 computed); not published")
        .arg(time, hex4(telegram.crcsent), hex4(telegram.crccomputed));
}
