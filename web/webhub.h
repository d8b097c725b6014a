#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

struct FullTelegram;

// What the web server shows of the meters a process reads, handed over by
// the reading side and read by the server's threads.
//
// Contract: every member may be called from any thread. The reading side
// only ever takes the hub's lock for a short copy (never while a browser is
// written to: subscribers queue what they get and return, and get it
// outside the lock); the server copies what it serves out under the lock
// and formats it outside. One meter's telegrams come from one thread, so
// that its subscribers get its states in order.

// The readings of a telegram the page and /metrics show; NaN when the
// telegram has none.
struct WebReadings {
    static constexpr double none = std::numeric_limits<double>::quiet_NaN();
    std::array<double, 5> energyimport{none, none, none, none, none};  // kWh, [0] all tariffs, [1..4] tariff 1..4
    std::array<double, 5> energyexport{none, none, none, none, none};
    double powerimport = none;  // kW
    double powerexport = none;
    std::array<double, 3> voltage{none, none, none};      // V, L1..L3
    std::array<double, 3> current{none, none, none};      // A
    std::array<double, 3> phaseimport{none, none, none};  // kW
    std::array<double, 3> phaseexport{none, none, none};
    double tariff = none;
    double gas = none;           // m3, the first gas channel
    double demandcurrent = none; // kW, the running quarter hour
    double demandpeak = none;    // kW, the month's highest
};

WebReadings webreadings(const FullTelegram &telegram);

// How the link to a meter fares, as its reader counts it; -1: not counted.
struct WebCounters {
    qint64 checksumfailures = -1;
    qint64 decryptionfailures = -1;
    qint64 reconnects = -1;
    qint64 storedropped = -1;
    qint64 telegramsdropped = -1;  // telegrams the link dropped unfinished
    qint64 storefuture = -1;       // telegrams the store did not keep, their meter time over an hour ahead
};

// One point of the last hour: the average power in a 10-second slot.
struct WebPowerPoint {
    qint64 second = 0;       // the slot's start, Unix seconds
    float importkw = 0;
    float exportkw = 0;
};

// Someone who follows a meter's states (an events stream): gets each
// event's bytes; must not block.
class WebSubscriber {
public:
    virtual ~WebSubscriber() = default;
    virtual void deliver(const QByteArray &event) = 0;
};

class WebHub {
public:
    // A meter with no telegram for stalems counts as offline even when its
    // reader did not say so.
    explicit WebHub(qint64 stalems = 90 * 1000);

    // The reading side.
    void addmeter(const QString &name);
    void removemeter(const QString &name);
    // A telegram published as state (the MQTT state payload), received at
    // receivedms (milliseconds since the epoch).
    void telegram(const QString &name, const FullTelegram &telegram, const QByteArray &state, qint64 receivedms);
    void offline(const QString &name, const QString &reason, qint64 whenms);
    void counters(const QString &name, const WebCounters &counters);

    // The server's side.
    struct MeterView {
        QString name;
        bool online = false;
        qint64 lastms = -1;       // the last telegram; -1: none yet
        quint64 telegrams = 0;
        WebCounters counters;
        QString fault;            // the last fault; empty: none
        qint64 faultms = -1;
        bool hasreadings = false;
        WebReadings readings;
    };
    // Every meter, sorted by name.
    std::vector<MeterView> meters(qint64 nowms) const;
    // The newest state of name; known false when there is no such meter.
    QByteArray state(const QString &name, bool &known) const;
    // The last hour of power of name, oldest first.
    std::vector<WebPowerPoint> hour(const QString &name, bool &known) const;
    // Whether at least one meter is online.
    bool anyonline(qint64 nowms) const;

    // Adds subscriber to name's states; the current state goes to it at
    // once. False when there is no such meter.
    bool subscribe(const QString &name, const std::shared_ptr<WebSubscriber> &subscriber);
    void unsubscribe(const QString &name, const WebSubscriber *subscriber);
    // Hands bytes to every subscriber of every meter (a keep-alive comment).
    void deliverall(const QByteArray &bytes);
    std::size_t subscribers() const;

private:
    struct Meter;
    Meter &meter(const QString &name);  // lock held
    bool isonline(const Meter &meter, qint64 nowms) const;

    const qint64 stalems;
    mutable std::mutex lock;
    QHash<QString, std::shared_ptr<Meter>> table;
    std::vector<std::shared_ptr<Meter>> byname;  // the table's meters, sorted by name
    std::size_t subscribercount = 0;
};
