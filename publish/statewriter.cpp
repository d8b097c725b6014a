/*
 * Builds the state JSON by appending to a single QByteArray that payload() owns and hands down
 * through the append functions, so the text is made front to back with no tree in between. Objects
 * with fixed members rely on the order of the statements for their key order, while the members of
 * "readings" and "totals", known only at run time, are sorted before they are written. The only
 * state that lasts from one call to the next is the "received" text and its second, both kept by
 * receivedtext().
 */
#include "publish/statewriter.h"

#include "telegram/tarifftotals.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A text as a JSON string. Printable ASCII, all that meters send, is copied;
// anything else goes through Qt's writer, so that it is escaped as Qt
// escapes it.
void appendtext(QByteArray &out, const QString &text)
{
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        const ushort code = c.unicode();
        return code >= 0x20 && code < 0x80 && code != '"' && code != '\\';
    });
    if (plain) {
        out += '"';
        out += text.toLatin1();
        out += '"';
        return;
    }
    // A QJsonDocument holds an array or an object, not a bare string, so the text travels as the
    // only element of an array. Compact output is then ["..."], and dropping the first and last
    // byte leaves the quoted, escaped string.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    out.append(array.constData() + 1, array.size() - 2);
}

// A double as QJsonValue(double) writes it: a whole number that fits
// exactly without its point, others in the shortest form, NaN and infinity
// as null.
void appendnumber(QByteArray &out, double number)
{
    // Must come first: JSON has no notation for these, and an infinity would otherwise reach the
    // last line and be written as "inf".
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    constexpr double exactlimit = 9007199254740992.0;  // 2^53
    // The limit also keeps the cast to qint64 in range. 230.0 becomes 230, while 4512.802 fails
    // the floor test and falls through to the shortest form.
    if (number == std::floor(number) && std::fabs(number) <= exactlimit) {
        out += QByteArray::number(qint64(number));
        return;
    }
    out += QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
}

// The key is copied without escaping, so it must be a plain literal without quotes or backslashes.
// first belongs to one object: the caller starts it as true, and the first key written clears it
// for the members that follow.
void appendkey(QByteArray &out, const char *key, bool &first)
{
    if (!first)
        out += ',';
    first = false;
    out += '"';
    out += key;
    out += "\":";
}

// name: the time as ISO 8601, or null and name_raw: its text, as settime()
// of telegramjson does; the two members are adjacent in key order.
void appendtime(QByteArray &out, const char *name, const MeterTime &time, bool &first)
{
    appendkey(out, name, first);
    if (time.valid) {
        appendtext(out, isotext(time));
        return;
    }
    out += "null";
    if (time.raw.isEmpty())
        return;
    // The comma is written outright because the key above has already cleared first. For "time"
    // this adds "time_raw", which sorts before "totals", "type" and "unit", so callers can go on
    // in key order.
    out += ",\"";
    out += name;
    out += "_raw\":";
    appendtext(out, time.raw);
}

void appendfailures(QByteArray &out, const QVector<PowerFailure> &failures)
{
    out += '[';
    for (int at = 0; at < failures.size(); ++at) {
        if (at > 0)
            out += ',';
        // Every element is an object of its own and needs a fresh flag, or its first member would
        // start with a comma.
        bool first = true;
        out += '{';
        appendkey(out, "duration", first);
        appendnumber(out, failures[at].seconds);
        appendtime(out, "end", failures[at].end, first);
        out += '}';
    }
    out += ']';
}

void appendpeaks(QByteArray &out, const QVector<DemandPeak> &peaks)
{
    out += '[';
    for (int at = 0; at < peaks.size(); ++at) {
        if (at > 0)
            out += ',';
        const DemandPeak &peak = peaks[at];
        bool first = true;
        out += '{';
        appendtime(out, "period", peak.period, first);
        appendtime(out, "time", peak.time, first);
        if (!peak.unit.isEmpty()) {
            appendkey(out, "unit", first);
            appendtext(out, peak.unit);
        }
        appendkey(out, "value", first);
        appendnumber(out, peak.value);
        out += '}';
    }
    out += ']';
}

void appendvalue(QByteArray &out, const Reading &reading, bool &first)
{
    // Handled before the shared key below, since appendtime() writes the key itself and may add
    // "value_raw". The time case in the switch is there only to cover the enumeration.
    if (reading.type == ValueType::time) {
        appendtime(out, "value", reading.time, first);
        return;
    }
    appendkey(out, "value", first);
    switch (reading.type) {
    case ValueType::empty:
    case ValueType::groups:
    case ValueType::time: out += "null"; break;
    case ValueType::number: appendnumber(out, reading.number); break;
    case ValueType::text: appendtext(out, reading.text); break;
    case ValueType::numberpair:
        out += '[';
        appendnumber(out, reading.number);
        out += ',';
        appendnumber(out, reading.second);
        out += ']';
        break;
    case ValueType::powerfailures: appendfailures(out, reading.powerfailures); break;
    case ValueType::demandpeaks: appendpeaks(out, reading.demandpeaks); break;
    }
}

// Tells whether reading.time accompanies the value. For a reading whose value is itself a time,
// the same field is written as "value" instead. A code without a definition has no known format,
// so it gets no "time".
bool hascapturetime(const Reading &reading)
{
    if (!reading.definition)
        return false;
    const ValueFormat format = reading.definition->format;
    return format == ValueFormat::timednumber || format == ValueFormat::legacymbus;
}

// readingjson() of reading: groups, name, time, unit, value in key order.
void appendreading(QByteArray &out, const Reading &reading)
{
    bool first = true;
    out += '{';
    if (!reading.groups.isEmpty()) {
        appendkey(out, "groups", first);
        out += '[';
        for (int at = 0; at < reading.groups.size(); ++at) {
            if (at > 0)
                out += ',';
            appendtext(out, reading.groups[at]);
        }
        out += ']';
    }
    // Empty for a line that has neither a definition nor an OBIS code; "name" is then left out.
    const QString key = readingkey(reading);
    if (!key.isEmpty()) {
        appendkey(out, "name", first);
        appendtext(out, key);
    }
    if (hascapturetime(reading))
        appendtime(out, "time", reading.time, first);
    if (!reading.unit.isEmpty()) {
        appendkey(out, "unit", first);
        appendtext(out, reading.unit);
    }
    appendvalue(out, reading, first);
    out += '}';
}

// The members of "readings": each keyed by its code, "CODE#2", "CODE#3"
// ... for a code sent again, in key order.
void appendreadings(QByteArray &out, const std::vector<Reading> &readings)
{
    // Points into the caller's vector, so sorting moves only keys and pointers; the readings must
    // stay in place until the last one is written.
    struct Member {
        QString key;
        const Reading *reading;
    };
    std::vector<Member> members;
    members.reserve(readings.size());
    for (const Reading &reading : readings)
        members.push_back({readingcode(reading), &reading});
    // A repeated code takes the first "#N" not yet taken, as telegramjson
    // numbers them in the order sent.
    std::vector<QString> taken;
    taken.reserve(members.size());
    for (Member &member : members) {
        if (std::find(taken.cbegin(), taken.cend(), member.key) != taken.cend()) {
            // Kept apart because member.key is overwritten on each try; building on it would give
            // "CODE#2#3". Three readings of CODE become CODE, CODE#2 and CODE#3.
            const QString code = member.key;
            for (int n = 2;; ++n) {
                member.key = code + QLatin1Char('#') + QString::number(n);
                if (std::find(taken.cbegin(), taken.cend(), member.key) == taken.cend())
                    break;
            }
        }
        taken.push_back(member.key);
    }
    // Sorted only after the numbering, which depends on the order sent. The comparison is by
    // character, so "CODE#10" comes before "CODE#2".
    std::stable_sort(members.begin(), members.end(),
                     [](const Member &a, const Member &b) { return a.key < b.key; });
    out += '{';
    for (std::size_t at = 0; at < members.size(); ++at) {
        if (at > 0)
            out += ',';
        appendtext(out, members[at].key);
        out += ':';
        appendreading(out, *members[at].reading);
    }
    out += '}';
}

// mbusjson() of channel: channel, id, medium, time, type, unit, value.
void appendchannel(QByteArray &out, const MbusChannel &channel)
{
    bool first = true;
    out += '{';
    appendkey(out, "channel", first);
    out += QByteArray::number(channel.channel);
    appendkey(out, "id", first);
    appendtext(out, channel.equipmentid);
    appendkey(out, "medium", first);
    // A negative devicetype means no type is known, and both "medium" and "type" are then null. A
    // type that mediumname() does not list, such as 99, gives "other" here and 99 below.
    if (channel.devicetype >= 0)
        appendtext(out, mediumname(channel.devicetype));
    else
        out += "null";
    appendtime(out, "time", channel.time, first);
    appendkey(out, "type", first);
    if (channel.devicetype >= 0)
        out += QByteArray::number(channel.devicetype);
    else
        out += "null";
    appendkey(out, "unit", first);
    appendtext(out, channel.unit);
    appendkey(out, "value", first);
    appendnumber(out, channel.value);
    out += '}';
}

// The totals of tariffs of telegram as "totals", when it has any: its members in
// key order, as QJsonObject keeps them.
void appendtotals(QByteArray &out, const FullTelegram &telegram, bool &first)
{
    std::vector<TariffTotal> totals = tarifftotals(telegram);
    if (totals.empty())
        return;
    std::stable_sort(totals.begin(), totals.end(),
                     [](const TariffTotal &a, const TariffTotal &b) { return a.key < b.key; });
    appendkey(out, "totals", first);
    out += '{';
    for (std::size_t at = 0; at < totals.size(); ++at) {
        if (at > 0)
            out += ',';
        appendtext(out, totals[at].key);
        out += ':';
        appendnumber(out, totals[at].value);
    }
    out += '}';
}

// A live figure, when it is known.
void appendfigure(QByteArray &out, const char *key, const std::optional<double> &figure, bool &first)
{
    // Tests presence, not value: a known figure of 0 is still written.
    if (!figure)
        return;
    appendkey(out, key, first);
    appendnumber(out, *figure);
}

} // namespace

QByteArray StateWriter::payload(const FullTelegram &telegram, qint64 receivedms)
{
    return payload(telegram, receivedms, nullptr);
}

QByteArray StateWriter::payload(const FullTelegram &telegram, qint64 receivedms, const LiveFields *live)
{
    QByteArray out;
    // A starting size to save reallocations, not a limit: 10 readings reserve 1216 bytes, and a
    // longer payload simply grows.
    out.reserve(int(256 + 96 * telegram.readings.size()));
    bool first = true;
    out += '{';
    // From here on the statements follow key order, with live members slotted between the fixed
    // ones. A new member has to go at its sorted place.
    if (live)
        appendfigure(out, "cost_today", live->costtoday, first);
    appendkey(out, "crc", first);
    appendtext(out, crcstatusname(telegram.crc));
    appendkey(out, "mbus", first);
    out += '[';
    // Channels without a reading are skipped, so the comma depends on whether one was written, not
    // on the position. first cannot serve here, as it tracks the members of the outer object.
    bool firstchannel = true;
    for (const MbusChannel &channel : telegram.mbus) {
        if (!channel.hasreading)
            continue;
        if (!firstchannel)
            out += ',';
        firstchannel = false;
        appendchannel(out, channel);
    }
    out += ']';
    appendkey(out, "meter", first);
    appendtext(out, telegram.meter);
    if (live) {
        appendfigure(out, "month_peak_kw", live->monthpeak, first);
        appendfigure(out, "peak_headroom_kw", live->headroom, first);
        // A false warning is written too, but only beside a projection.
        if (live->projected) {
            appendkey(out, "peak_warning", first);
            out += live->warning ? "true" : "false";
        }
        appendfigure(out, "price_now", live->pricenow, first);
        appendfigure(out, "quarter_demand_kw", live->quarterdemand, first);
        appendfigure(out, "quarter_projected_kw", live->projected, first);
    }
    appendkey(out, "readings", first);
    appendreadings(out, telegram.readings);
    appendkey(out, "received", first);
    appendtext(out, receivedtext(receivedms));
    appendtime(out, "time", telegram.time, first);
    appendtotals(out, telegram, first);
    out += '}';
    return out;
}

// Returns a reference to the kept text, which the next call may replace; payload() copies it into
// its output at once.
const QString &StateWriter::receivedtext(qint64 receivedms)
{
    // Times of 5000 to 5999 ms all give second 5, so only the first of them formats a date.
    const qint64 second = receivedms / 1000;
    if (second != receivedsecond) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(second * 1000);
        // Qt's ISO format leaves the offset out for a plain local time, so the time is first
        // converted to a fixed offset, which is then written, as in +01:00.
        received = local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODate);
        receivedsecond = second;
    }
    return received;
}
