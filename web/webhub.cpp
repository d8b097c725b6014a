/*
 * Holds in memory what the web server shows of each meter, between the threads that read meters
 * and those that serve browsers. telegram() picks out the readings before it takes the lock,
 * stores them in the Meter, averages the power into the last hour and sends the state to the
 * subscribers as one event. A Meter sits both in table, for lookup by name, and in byname, for
 * sorted listing, and subscribercount totals the subscriber lists, so these change together under
 * the one lock. telegram(), offline() and counters() create an unknown meter as addmeter() does;
 * the server's calls never do.
 */
#include "web/webhub.h"

#include "telegram/fulltelegram.h"

#include <algorithm>
#include <deque>

namespace {

// The last hour in slots of this many seconds.
constexpr qint64 slotseconds = 10;
// 360. While time runs forward, the age test in addpower() keeps at most 359 finished slots, which
// with the one being filled make the hour; this cap takes hold when the clock was set back and the
// starts are out of order.
constexpr std::size_t hourslots = 3600 / slotseconds;

// Puts one number into the field that a, c, d and e of its OBIS id select; ids with no field here
// are passed over. When two readings select the same field, the later one wins.
void takenumber(const Reading &reading, WebReadings &values)
{
    const ObisId id = reading.id;
    const double value = reading.number;
    if (id.a == 0) {
        if (id.c == 96 && id.d == 14 && id.e == 0)
            values.tariff = value;
        return;
    }
    if (id.a != 1)
        return;
    // e is the index: 1.8.2 goes to energyimport[2], 2.8.0 to energyexport[0]. The bound of 4
    // keeps it inside the five elements.
    if (id.d == 8 && (id.c == 1 || id.c == 2) && id.e <= 4) {
        (id.c == 1 ? values.energyimport : values.energyexport)[id.e] = value;
        return;
    }
    if (id.c == 1 && id.d == 4 && id.e == 0) {
        values.demandcurrent = value;
        return;
    }
    if (id.c == 1 && id.d == 6 && id.e == 0) {
        values.demandpeak = value;
        return;
    }
    if (id.d != 7 || id.e != 0)
        return;
    switch (id.c) {
    case 1: values.powerimport = value; break;
    case 2: values.powerexport = value; break;
    case 32: values.voltage[0] = value; break;
    case 52: values.voltage[1] = value; break;
    case 72: values.voltage[2] = value; break;
    case 31: values.current[0] = value; break;
    case 51: values.current[1] = value; break;
    case 71: values.current[2] = value; break;
    case 21: values.phaseimport[0] = value; break;
    case 41: values.phaseimport[1] = value; break;
    case 61: values.phaseimport[2] = value; break;
    case 22: values.phaseexport[0] = value; break;
    case 42: values.phaseexport[1] = value; break;
    case 62: values.phaseexport[2] = value; break;
    default: break;
    }
}

} // namespace

WebReadings webreadings(const FullTelegram &telegram)
{
    WebReadings values;
    for (const Reading &reading : telegram.readings) {
        if (reading.isobis && (reading.type == ValueType::number || reading.type == ValueType::numberpair))
            takenumber(reading, values);
    }
    // A gas channel (device type 3) without a reading is skipped, so a later one that has a
    // reading still counts.
    for (const MbusChannel &channel : telegram.mbus) {
        if (channel.present && channel.devicetype == 3 && channel.hasreading) {
            values.gas = channel.value;
            break;
        }
    }
    return values;
}

struct WebHub::Meter {
    QString name;
    bool online = false;
    qint64 lastms = -1;
    quint64 telegrams = 0;
    WebCounters counters;
    QString fault;
    qint64 faultms = -1;
    bool hasreadings = false;
    WebReadings readings;
    QByteArray state;

    std::deque<WebPowerPoint> hour;  // finished slots, oldest first
    qint64 slot = -1;                // the slot being filled
    double importsum = 0;
    double exportsum = 0;
    int samples = 0;

    std::vector<std::shared_ptr<WebSubscriber>> subscribers;

    void addpower(qint64 receivedms, double importkw, double exportkw)
    {
        // The slot's start in whole seconds: 1700000007500 ms gives 1700000007 s, then slot
        // 1700000000.
        const qint64 now = receivedms / 1000 / slotseconds * slotseconds;
        if (now != slot) {
            if (samples > 0)
                hour.push_back({slot, float(importsum / samples), float(exportsum / samples)});
            while (!hour.empty() && (hour.size() > hourslots || hour.front().second <= now - 3600))
                hour.pop_front();
            slot = now;
            importsum = exportsum = 0;
            samples = 0;
        }
        // A missing power adds 0 but still counts as a sample; added as NaN it would spoil the
        // whole slot's average. Imports of 1.2, NaN and 0.6 kW average 0.6.
        importsum += std::isnan(importkw) ? 0 : importkw;
        exportsum += std::isnan(exportkw) ? 0 : exportkw;
        ++samples;
    }
};

WebHub::WebHub(qint64 stale) : stalems(stale) {}

WebHub::Meter &WebHub::meter(const QString &name)
{
    // operator[] adds a null entry for an unknown name, which is how a new meter is told from a
    // known one.
    std::shared_ptr<Meter> &entry = table[name];
    if (!entry) {
        entry = std::make_shared<Meter>();
        entry->name = name;
        byname.insert(std::lower_bound(byname.begin(), byname.end(), name,
                                       [](const std::shared_ptr<Meter> &m, const QString &n) { return m->name < n; }),
                      entry);
    }
    return *entry;
}

bool WebHub::isonline(const Meter &entry, qint64 nowms) const
{
    // With the default of 90000 ms, a meter is online up to 89999 ms after its last telegram and
    // offline from 90000.
    return entry.online && entry.lastms >= 0 && nowms - entry.lastms < stalems;
}

void WebHub::addmeter(const QString &name)
{
    const std::lock_guard<std::mutex> guard(lock);
    meter(name);
}

void WebHub::removemeter(const QString &name)
{
    std::shared_ptr<Meter> gone;
    {
        const std::lock_guard<std::mutex> guard(lock);
        gone = table.take(name);
        if (gone) {
            // Must happen here: an unsubscribe() that comes later finds no meter and returns
            // without touching the count.
            subscribercount -= gone->subscribers.size();
            byname.erase(std::find(byname.begin(), byname.end(), gone));
        }
    }
    if (gone) {
        for (const std::shared_ptr<WebSubscriber> &subscriber : gone->subscribers)
            subscriber->deliver(QByteArray());  // an empty event: the stream ends
    }
}

void WebHub::telegram(const QString &name, const FullTelegram &telegram, const QByteArray &state, qint64 receivedms)
{
    const WebReadings readings = webreadings(telegram);
    std::vector<std::shared_ptr<WebSubscriber>> following;
    {
        const std::lock_guard<std::mutex> guard(lock);
        Meter &entry = meter(name);
        entry.online = true;
        entry.lastms = receivedms;
        ++entry.telegrams;
        entry.hasreadings = true;
        entry.readings = readings;
        entry.state = state;
        entry.addpower(receivedms, readings.powerimport, readings.powerexport);
        if (entry.subscribers.empty())
            return;
        // The copied shared pointers keep the subscribers alive after the lock is let go; one that
        // unsubscribes meanwhile may still get this event.
        following = entry.subscribers;
    }
    // One event's bytes, shared by every subscriber, handed over outside
    // the lock: no subscriber's waking holds up the server's readers.
    QByteArray event;
    // The prefix and the blank line add 8 bytes, which 16 covers. The state stands on a single
    // data line, so it must hold no line feed.
    event.reserve(state.size() + 16);
    event.append("data: ").append(state).append("\n\n");
    for (const std::shared_ptr<WebSubscriber> &subscriber : following)
        subscriber->deliver(event);
}

void WebHub::offline(const QString &name, const QString &reason, qint64 whenms)
{
    const std::lock_guard<std::mutex> guard(lock);
    Meter &entry = meter(name);
    // The readings, state and time of the last telegram stay; the next telegram() sets online
    // again but leaves the fault in place.
    entry.online = false;
    entry.fault = reason;
    entry.faultms = whenms;
}

void WebHub::counters(const QString &name, const WebCounters &counters)
{
    const std::lock_guard<std::mutex> guard(lock);
    meter(name).counters = counters;
}

std::vector<WebHub::MeterView> WebHub::meters(qint64 nowms) const
{
    std::vector<MeterView> views;
    {
        const std::lock_guard<std::mutex> guard(lock);
        views.reserve(byname.size());
        for (const std::shared_ptr<Meter> &entry : byname) {
            MeterView view;
            view.name = entry->name;
            view.online = isonline(*entry, nowms);
            view.lastms = entry->lastms;
            view.telegrams = entry->telegrams;
            view.counters = entry->counters;
            view.fault = entry->fault;
            view.faultms = entry->faultms;
            view.hasreadings = entry->hasreadings;
            view.readings = entry->readings;
            views.push_back(std::move(view));
        }
    }
    return views;
}

QByteArray WebHub::state(const QString &name, bool &known) const
{
    const std::lock_guard<std::mutex> guard(lock);
    const auto entry = table.constFind(name);
    known = entry != table.constEnd();
    return known ? (*entry)->state : QByteArray();
}

std::vector<WebPowerPoint> WebHub::hour(const QString &name, bool &known) const
{
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = table.constFind(name);
    known = found != table.constEnd();
    if (!known)
        return {};
    const Meter &entry = **found;
    std::vector<WebPowerPoint> points(entry.hour.begin(), entry.hour.end());
    // The unfinished slot goes in with its average so far, so the last point may differ at the
    // next call.
    if (entry.samples > 0)
        points.push_back({entry.slot, float(entry.importsum / entry.samples), float(entry.exportsum / entry.samples)});
    return points;
}

bool WebHub::anyonline(qint64 nowms) const
{
    const std::lock_guard<std::mutex> guard(lock);
    for (const std::shared_ptr<Meter> &entry : table) {
        if (isonline(*entry, nowms))
            return true;
    }
    return false;
}

bool WebHub::subscribe(const QString &name, const std::shared_ptr<WebSubscriber> &subscriber)
{
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = table.constFind(name);
    if (found == table.constEnd())
        return false;
    Meter &entry = **found;
    entry.subscribers.push_back(subscriber);
    ++subscribercount;
    // Delivered under the lock, so this state is ahead of any event a later telegram() sends.
    // deliver() must not call back into the hub, whose mutex is not recursive.
    if (!entry.state.isEmpty())
        subscriber->deliver(QByteArray("data: ").append(entry.state).append("\n\n"));
    return true;
}

void WebHub::unsubscribe(const QString &name, const WebSubscriber *subscriber)
{
    const std::lock_guard<std::mutex> guard(lock);
    const auto found = table.constFind(name);
    if (found == table.constEnd())
        return;
    auto &list = (*found)->subscribers;
    const auto end = std::remove_if(list.begin(), list.end(),
                                    [subscriber](const std::shared_ptr<WebSubscriber> &s) { return s.get() == subscriber; });
    // Counted before erase(), which invalidates end; 0 when the subscriber was not in the list.
    subscribercount -= std::size_t(list.end() - end);
    list.erase(end, list.end());
}

void WebHub::deliverall(const QByteArray &bytes)
{
    // A subscriber to two meters gets the bytes twice. They must not be empty, as an empty event
    // ends a stream.
    std::vector<std::shared_ptr<WebSubscriber>> following;
    {
        const std::lock_guard<std::mutex> guard(lock);
        following.reserve(subscribercount);
        for (const std::shared_ptr<Meter> &entry : byname)
            following.insert(following.end(), entry->subscribers.begin(), entry->subscribers.end());
    }
    for (const std::shared_ptr<WebSubscriber> &subscriber : following)
        subscriber->deliver(bytes);
}

std::size_t WebHub::subscribers() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return subscribercount;
}
