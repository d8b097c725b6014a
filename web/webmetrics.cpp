/*
 * Writes the meters' readings and counters, then the server's own counters, as Prometheus text
 * into one growing buffer. prometheusmetrics() escapes the meter names once, then walks all meters
 * anew for each family, since a family's samples must stand together under its HELP and TYPE.
 * Writer asks for the room of a whole entry first and then copies the pieces in unchecked. Absent
 * values travel as NaN, whether from a reading or from a counter at -1, and Writer::sample()
 * leaves them out.
 */
#include "web/webmetrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace {

// The text, written straight into one buffer: each sample makes room for
// itself once and copies pieces of known length, with no allocation and
// no scanning for ends in between.
class Writer {
public:
    explicit Writer(std::size_t meters)
    {
        // About 2 KiB a meter to start with: 10 meters get 24576 bytes. This first size stops at
        // 256 MiB, and room() grows it from there. It takes resize(), not reserve(), as the bytes
        // are written through at.
        text.resize(int(std::min<std::size_t>(meters * 2048 + 4096, 1u << 28)));
        at = text.data();
    }

    // help goes out as it is, so it must hold no backslash or line feed. A family whose samples
    // are all absent still gets these two lines.
    void family(std::string_view name, std::string_view type, std::string_view help)
    {
        room(name.size() * 2 + type.size() + help.size() + 32);  // 18 bytes around them
        put("# HELP ");
        put(name);
        put(' ');
        put(help);
        put("\n# TYPE ");
        put(name);
        put(' ');
        put(type);
        put('\n');
    }

    // name{meter="METER"[,label="value"]} number
    void sample(std::string_view name, const QByteArray &meter, std::string_view label, std::string_view labelvalue,
                double value)
    {
        // NaN stands for a reading the meter did not send: no line, rather than a false 0.
        if (std::isnan(value))
            return;
        room(name.size() + std::size_t(meter.size()) + label.size() + labelvalue.size() + numberroom + 32);  // 17 around them
        put(name);
        put("{meter=\"");
        put(std::string_view(meter.constData(), std::size_t(meter.size())));
        put('"');
        if (!label.empty()) {
            put(",");
            put(label);
            put("=\"");
            put(labelvalue);
            put('"');
        }
        put("} ");
        number(value);
        put('\n');
    }

    // A sample without labels. It does not check for NaN, which to_chars would write out; the
    // callers pass counts.
    void plain(std::string_view name, double value)
    {
        room(name.size() + numberroom + 2);
        put(name);
        put(' ');
        number(value);
        put('\n');
    }

    // The text written; the writer is done with.
    QByteArray finish()
    {
        text.resize(int(at - text.constData()));
        return std::move(text);
    }

private:
    // The longest number: to_chars' shortest form of a double, or "-Inf".
    static constexpr std::size_t numberroom = 32;

    // At least bytes more fit at at.
    void room(std::size_t bytes)
    {
        // Taken before resize(), which may move the buffer, and used to set at anew.
        const std::size_t used = std::size_t(at - text.constData());
        if (std::size_t(text.size()) - used >= bytes)
            return;
        // QByteArray holds less than 2 GiB: a fleet beyond any collector's.
        const std::size_t most = std::size_t(std::numeric_limits<int>::max()) - 4096;
        // At least doubling keeps the copying rare: with 24500 of 24576 bytes used and 200 asked
        // for, the buffer grows to 49152.
        text.resize(int(std::min(most, std::max(used + bytes, std::size_t(text.size()) * 2))));
        at = text.data() + used;
    }

    // Copies without a bounds check: the caller has asked room() for the whole entry first.
    void put(std::string_view piece)
    {
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    }

    void put(char c) { *at++ = c; }

    void number(double value)
    {
        // to_chars would write inf; the format spells it +Inf and -Inf.
        if (std::isinf(value)) {
            put(value > 0 ? std::string_view("+Inf") : std::string_view("-Inf"));
            return;
        }
        // The shortest digits that read back as the same double, with a decimal point in any
        // locale: 230.1 stays 230.1. They take at most 24 characters, so numberroom suffices and
        // the error code is not looked at.
        at = std::to_chars(at, at + numberroom, value).ptr;
    }

    QByteArray text;
    char *at = nullptr;
};

// A label value as the format escapes it: backslash, double quote and line
// feed.
QByteArray labelvalue(const QString &value)
{
    QByteArray bytes = value.toUtf8();
    if (bytes.contains('\\') || bytes.contains('"') || bytes.contains('\n')) {
        // Backslash first: done last, it would double the ones the other two put in, and a quote
        // would come out as two backslashes and a bare quote.
        bytes.replace('\\', "\\\\");
        bytes.replace('"', "\\\"");
        bytes.replace('\n', "\\n");
    }
    return bytes;
}

double joules(double kwh)
{
    // Rounding to whole joules clears the noise of the multiplication: 1234.567 kWh gives
    // 4444441200.
    return std::isnan(kwh) ? kwh : std::round(kwh * 3.6e6);
}

double watts(double kw)
{
    // Rounded to milliwatts: 0.329 kW becomes 329000 mW, then 329 W.
    return std::isnan(kw) ? kw : std::round(kw * 1e6) / 1e3;
}

double counter(qint64 value)
{
    // -1 becomes NaN and so gives no sample, while a true 0 is written.
    return value < 0 ? std::nan("") : double(value);
}

constexpr std::string_view tariffs[] = {"all", "1", "2", "3", "4"};
constexpr std::string_view phases[] = {"L1", "L2", "L3"};

} // namespace

QByteArray prometheusmetrics(const std::vector<WebHub::MeterView> &meters, qint64 nowms,
                             const WebServerCounters &server)
{
    Writer out(meters.size());
    // Escaped once and used in every family with a meter label; names[index] belongs to
    // meters[index].
    std::vector<QByteArray> names;
    names.reserve(meters.size());
    for (const WebHub::MeterView &meter : meters)
        names.push_back(labelvalue(meter.name));

    // Energy per tariff; "all" only from a meter that sends no tariff's register.
    const auto energy = [&](std::string_view name, std::string_view help, bool imported) {
        out.family(name, "counter", help);
        for (std::size_t index = 0; index < meters.size(); ++index) {
            const std::array<double, 5> &registers =
                imported ? meters[index].readings.energyimport : meters[index].readings.energyexport;
            // Writing the total beside its tariffs would make a sum over the label count the
            // energy twice. Registers of 300, 100 and 200 kWh give samples for tariffs 1 and 2
            // only; a total of 300 alone gives "all". A tariff register at 0 counts as sent.
            bool pertariff = false;
            for (int tariff = 1; tariff <= 4; ++tariff) {
                pertariff = pertariff || !std::isnan(registers[std::size_t(tariff)]);
                out.sample(name, names[index], "tariff", tariffs[tariff], joules(registers[std::size_t(tariff)]));
            }
            if (!pertariff)
                out.sample(name, names[index], "tariff", tariffs[0], joules(registers[0]));
        }
    };
    energy("kestrum_energy_imported_joules_total", "Energy imported from the grid, by tariff.", true);
    energy("kestrum_energy_exported_joules_total", "Energy exported to the grid, by tariff.", false);

    const auto gauge = [&](std::string_view name, std::string_view help, auto value) {
        out.family(name, "gauge", help);
        for (std::size_t index = 0; index < meters.size(); ++index)
            out.sample(name, names[index], {}, {}, value(meters[index]));
    };
    const auto perphase = [&](std::string_view name, std::string_view help, auto values) {
        out.family(name, "gauge", help);
        for (std::size_t index = 0; index < meters.size(); ++index) {
            // The functions passed in return arrays by value; binding the result to a const
            // reference keeps it alive for the loop.
            const std::array<double, 3> &list = values(meters[index]);
            for (std::size_t phase = 0; phase < 3; ++phase)
                out.sample(name, names[index], "phase", phases[phase], list[phase]);
        }
    };
    using View = WebHub::MeterView;
    gauge("kestrum_power_imported_watts", "Power imported now, all phases.",
          [](const View &m) { return watts(m.readings.powerimport); });
    gauge("kestrum_power_exported_watts", "Power exported now, all phases.",
          [](const View &m) { return watts(m.readings.powerexport); });
    perphase("kestrum_phase_voltage_volts", "Voltage per phase.", [](const View &m) { return m.readings.voltage; });
    perphase("kestrum_phase_current_amperes", "Current per phase.", [](const View &m) { return m.readings.current; });
    perphase("kestrum_phase_power_imported_watts", "Power imported per phase.", [](const View &m) {
        std::array<double, 3> w{};
        for (std::size_t i = 0; i < 3; ++i)
            w[i] = watts(m.readings.phaseimport[i]);
        return w;
    });
    perphase("kestrum_phase_power_exported_watts", "Power exported per phase.", [](const View &m) {
        std::array<double, 3> w{};
        for (std::size_t i = 0; i < 3; ++i)
            w[i] = watts(m.readings.phaseexport[i]);
        return w;
    });
    gauge("kestrum_tariff_indicator", "The tariff in force (1 low, 2 normal in the Netherlands).",
          [](const View &m) { return m.readings.tariff; });
    // Written out here because gauge() would declare the wrong type, and count() is defined
    // further down.
    out.family("kestrum_gas_cubic_meters_total", "counter", "Gas delivered, the gas meter's last reading.");
    for (std::size_t index = 0; index < meters.size(); ++index)
        out.sample("kestrum_gas_cubic_meters_total", names[index], {}, {}, meters[index].readings.gas);
    gauge("kestrum_demand_quarter_hour_watts", "Import demand of the running quarter hour.",
          [](const View &m) { return watts(m.readings.demandcurrent); });
    gauge("kestrum_demand_month_peak_watts", "The highest quarter-hour import demand of the month.",
          [](const View &m) { return watts(m.readings.demandpeak); });

    gauge("kestrum_meter_up", "1 while telegrams come from the meter, 0 when it is offline.",
          [](const View &m) { return m.online ? 1.0 : 0.0; });
    // A telegram stamped after nowms counts as 0 seconds old, not negative; 2500 ms gives 2.5. A
    // meter with no telegram yet gives no sample.
    gauge("kestrum_meter_last_telegram_age_seconds", "Seconds since the meter's last telegram.",
          [nowms](const View &m) { return m.lastms < 0 ? std::nan("") : double(std::max<qint64>(0, nowms - m.lastms)) / 1000; });
    const auto count = [&](std::string_view name, std::string_view help, auto value) {
        out.family(name, "counter", help);
        for (std::size_t index = 0; index < meters.size(); ++index)
            out.sample(name, names[index], {}, {}, value(meters[index]));
    };
    // Written from 0 on, unlike the counters below, which pass through counter() and may be
    // absent.
    count("kestrum_telegrams_total", "Telegrams published.", [](const View &m) { return double(m.telegrams); });
    count("kestrum_checksum_failures_total", "Telegrams refused for a bad checksum.",
          [](const View &m) { return counter(m.counters.checksumfailures); });
    count("kestrum_decryption_failures_total", "Encrypted frames that could not be decrypted.",
          [](const View &m) { return counter(m.counters.decryptionfailures); });
    count("kestrum_reconnects_total", "Links to the meter opened again after a loss.",
          [](const View &m) { return counter(m.counters.reconnects); });
    count("kestrum_store_dropped_total", "Telegrams the history store had to drop.",
          [](const View &m) { return counter(m.counters.storedropped); });
    count("kestrum_telegrams_dropped_total", "Telegrams the link dropped unfinished: cut short, too long or incomplete.",
          [](const View &m) { return counter(m.counters.telegramsdropped); });
    count("kestrum_store_future_total", "Telegrams the history store did not keep, their meter time over an hour ahead.",
          [](const View &m) { return counter(m.counters.storefuture); });

    // These belong to the server, not to a meter: they carry no meter label and are written even
    // when meters is empty.
    out.family("kestrum_http_requests_total", "counter", "Requests the web server answered.");
    out.plain("kestrum_http_requests_total", double(server.requests));
    out.family("kestrum_http_auth_failures_total", "counter", "Requests refused for a missing or wrong password.");
    out.plain("kestrum_http_auth_failures_total", double(server.authfailures));
    out.family("kestrum_http_event_streams", "gauge", "Event streams open now.");
    out.plain("kestrum_http_event_streams", double(server.eventclients));
    out.family("kestrum_http_event_streams_dropped_total", "counter", "Event streams ended for falling behind.");
    out.plain("kestrum_http_event_streams_dropped_total", double(server.eventsdropped));
    return out.finish();
}
