/*
 * Decodes telegrams, whole samples and single lines built here, and compares what comes out with
 * text. The helpers at the top turn a Reading or an M-Bus channel into one line, so a row can
 * state code, key, value, unit, time and leftover groups in a single string. telegramof() wraps
 * loose lines into a telegram with a matching CRC, and referencecrc16() supplies the checksums to
 * compare with. The later tests cover line ends, meters of several countries, unit conversion, a
 * decoder used again and again, and time zones.
 */
#include "telegram/fulltelegram.h"
#include "telegram/meterzone.h"
#include "telegram/telegramjson.h"
#include "testsupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <cmath>

namespace {

// Takes no time zone, and the expected times show Dutch local time: +01:00 in winter, +02:00 in
// summer. meterzone() uses this result as its point of comparison.
FullTelegram decoded(const QByteArray &text)
{
    return decodetelegram(view(text));
}

// Converting the number alone drops leading zeros, so the text is padded to the four digits a
// telegram carries: 0x0A3F becomes "0A3F", not "A3F".
QByteArray crctext(quint16 crc)
{
    return QByteArray::number(crc, 16).toUpper().rightJustified(4, '0');
}

// A telegram of lines after "/TST5\test" and an empty line, closed by "!"
// and its CRC (none when withcrc is false), lines ended by CR LF.
QByteArray telegramof(const QList<QByteArray> &lines, bool withcrc = true)
{
    QByteArray text = "/TST5\\test\r\n\r\n";
    for (const QByteArray &line : lines)
        text += line + "\r\n";
    // The CRC covers everything from the slash up to and including the exclamation mark, so the
    // mark has to be in the text before the checksum is taken.
    text += '!';
    if (withcrc)
        text += crctext(referencecrc16(text));
    return text + "\r\n";
}

// Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3. Rows written with this
// cannot see such noise, so conversions() compares through jsonnumber() instead. NaN gets a fixed
// spelling because printed forms could differ.
QString number(double value)
{
    return std::isnan(value) ? QStringLiteral("nan") : QString::number(value, 'g', 15);
}

// A time that could not be read keeps its raw text behind "null:". A bare "null:" therefore means
// that no time was sent, while "null:000000000000W" means that one was sent but is no date.
QString timetext(const MeterTime &time)
{
    return time.valid ? isotext(time) : QStringLiteral("null:") + time.raw;
}

QString valuetext(const Reading &reading)
{
    QStringList entries;
    // The type decides which fields of the reading hold its value. There is no default case, so a
    // compiler that checks switches can point here when a ValueType is added.
    switch (reading.type) {
    case ValueType::empty: return QString();
    case ValueType::number: return number(reading.number);
    case ValueType::text: return QStringLiteral("'") + reading.text + QStringLiteral("'");
    case ValueType::time: return timetext(reading.time);
    case ValueType::numberpair: return number(reading.number) + QLatin1Char(' ') + number(reading.second);
    // Each entry is the end of the failure and its length in seconds, as "end/seconds", in the
    // order the decoder left them. An empty log gives an empty string.
    case ValueType::powerfailures:
        for (const PowerFailure &failure : reading.powerfailures)
            entries << timetext(failure.end) + QLatin1Char('/') + number(failure.seconds);
        return entries.join(QLatin1Char(','));
    // Each entry is "period/time/valueunit": the month it belongs to, the moment of the peak and
    // the peak itself with its own unit.
    case ValueType::demandpeaks:
        for (const DemandPeak &peak : reading.demandpeaks)
            entries << timetext(peak.period) + QLatin1Char('/') + timetext(peak.time) + QLatin1Char('/')
                           + number(peak.value) + peak.unit;
        return entries.join(QLatin1Char(','));
    case ValueType::groups: return QStringLiteral("groups");
    }
    return QString();
}

// A reading as "code key value unit", then the capture time when it has
// one and the groups kept when there are.
QString described(const Reading &reading)
{
    // The blanks are written even when a part is empty, so expected strings can hold two or three
    // in a row. "ABC(1)(2)" has neither key nor unit and reads "ABC", blank, no key, blank,
    // "groups", blank, no unit, then " [1|2]".
    QString text = readingcode(reading) + QLatin1Char(' ') + readingkey(reading) + QLatin1Char(' ')
                   + valuetext(reading) + QLatin1Char(' ') + reading.unit;
    // The raw text is tested, not valid, so that a time sent but unreadable still shows up as
    // "@null:...". A reading that is itself a time has already printed it as its value.
    if (!reading.time.raw.isEmpty() && reading.type != ValueType::time)
        text += QStringLiteral(" @") + timetext(reading.time);
    // Groups appear only when the decoder kept them, so their absence in an expected string is
    // itself checked. A list holding one empty group is not an empty list and prints as "[]".
    if (!reading.groups.isEmpty())
        text += QStringLiteral(" [") + reading.groups.join(QLatin1Char('|')) + QLatin1Char(']');
    return text;
}

QStringList describedreadings(const FullTelegram &telegram)
{
    QStringList list;
    for (const Reading &reading : telegram.readings)
        list << described(reading);
    return list;
}

// The M-Bus channels that have a reading, as "channel type id value unit time".
QStringList describedchannels(const FullTelegram &telegram)
{
    QStringList list;
    for (const MbusChannel &channel : telegram.mbus) {
        // Channels without a reading are left out here, though they still have an entry in
        // telegram.mbus; channels() checks that too.
        if (channel.hasreading)
            list << QStringLiteral("%1 %2 %3 %4 %5 %6")
                        .arg(channel.channel)
                        .arg(channel.devicetype)
                        .arg(channel.equipmentid, number(channel.value), channel.unit, timetext(channel.time));
    }
    return list;
}

// A reading as "key value unit", the groups kept after it when there are.
QString keyed(const Reading &reading)
{
    // Leaves out the code and the capture time, which lets the country rows name a value by its
    // key alone. A value without a unit ends in a blank, as in "tariff_indicator 2 ".
    QString text = readingkey(reading) + QLatin1Char(' ') + valuetext(reading) + QLatin1Char(' ') + reading.unit;
    if (!reading.groups.isEmpty())
        text += QStringLiteral(" [") + reading.groups.join(QLatin1Char('|')) + QLatin1Char(']');
    return text;
}

// A number as JSON writes it: the shortest digits that read back as it.
QByteArray jsonnumber(double number)
{
    // The number is put in an array to make a JSON document of it, hence the brackets in expected
    // values such as "[0.123]".
    return QJsonDocument(QJsonArray{number}).toJson(QJsonDocument::Compact);
}

QByteArray withlinefeeds(QByteArray text)
{
    // Works on its own copy and replaces only the pair CR LF; a CR standing alone would stay.
    return text.replace("\r\n", "\n");
}

}  // namespace

class TestFullTelegram : public QObject {
    Q_OBJECT

private slots:
    void samples_data();
    void samples();
    void samplereadings_data();
    void samplereadings();
    void channels_data();
    void channels();
    void lines_data();
    void lines();
    void continuation_data();
    void continuation();
    void checksum_data();
    void checksum();
    void framing_data();
    void framing();
    void linefeedsalone_data();
    void linefeedsalone();
    void kinds();
    void names();
    void sampletelegrams_data();
    void sampletelegrams();
    void countries_data();
    void countries();
    void conversions_data();
    void conversions();
    void metersalternating();
    void meterzone_data();
    void meterzone();
};

void TestFullTelegram::samples_data()
{
    // Eight samples, one row each: identification, state of the CRC, number of readings and the
    // telegram's own time. A telegram with a wrong CRC is still expected to give its readings and
    // time, so callers must look at the CRC state themselves.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("meter");
    QTest::addColumn<QString>("crc");
    QTest::addColumn<int>("readings");
    QTest::addColumn<QString>("time");

    QTest::newRow("dsmr 2.2, gas on the next line") << "sample_dsmr22_gasnextline.txt" << "ISk5\\2MT382-1001" << "absent" << 16
                                                   << "null:";
    QTest::newRow("dsmr 3.0, message") << "sample_dsmr30_message.txt" << "ISk5\\2MT382-1000" << "absent" << 16 << "null:";
    QTest::newRow("gas on channel 2") << "sample_gaschannel2.txt" << "ISK5\\2M550T-1011" << "ok" << 26
                                      << "2023-08-15T10:22:33+02:00";
    QTest::newRow("belgian, peak demand") << "sample_belgian_peaks.txt" << "FLU5\\253770234_A" << "ok" << 26
                                          << "2023-12-03T19:45:10+01:00";
    QTest::newRow("power failure log") << "sample_powerfailures.txt" << "KFM5KAIFA-METER" << "ok" << 23
                                       << "2022-03-02T08:15:30+01:00";
    // The time line is there but holds only zeros, so its raw text is expected behind "null:",
    // unlike the two oldest samples, which give a bare "null:".
    QTest::newRow("zero times") << "sample_zerotimes.txt" << "XMX5LGBBLB2410065887" << "ok" << 19
                                << "null:000000000000W";
    QTest::newRow("wrong crc") << "sample_badcrc.txt" << "ISK5\\2M550E-1012" << "bad" << 10 << "2024-06-11T12:13:14+02:00";
    QTest::newRow("luxembourg") << "sample_smarty.txt" << "Lux5\\253694471_M" << "ok" << 40 << "2021-11-30T10:15:30+01:00";
}

void TestFullTelegram::samples()
{
    QFETCH(QString, name);
    QFETCH(QString, meter);
    QFETCH(QString, crc);
    QFETCH(int, readings);
    QFETCH(QString, time);

    // KESTRUM_TEST_DATA is a string literal that the compiler joins with the "/" after it, before
    // the QString is appended.
    const QByteArray text = readfile(KESTRUM_TEST_DATA "/" + name);
    QVERIFY(!text.isEmpty());
    const FullTelegram telegram = decoded(text);
    QCOMPARE(telegram.meter, meter);
    QVERIFY(telegram.complete);
    QCOMPARE(crcstatusname(telegram.crc), crc);
    QCOMPARE(int(telegram.readings.size()), readings);
    QCOMPARE(timetext(telegram.time), time);
    if (telegram.crc != CrcStatus::absent) {
        // Takes the first exclamation mark in the file as the closing one, so a sample with one in
        // an earlier line would break this check, not the decoder.
        const int bang = text.indexOf('!');
        QCOMPARE(telegram.crccomputed, referencecrc16(text.left(bang + 1)));
        // The CRC sent is turned back into four capital digits and compared with the file's own
        // text, which ties crcsent to the bytes behind the mark even in the sample whose CRC is
        // wrong.
        QCOMPARE(crctext(telegram.crcsent), text.mid(bang + 1, 4));
    }
    // Every line of these telegrams is of a known code, read as its format says.
    for (const Reading &reading : telegram.readings) {
        QVERIFY2(reading.definition, qPrintable(described(reading)));
        // No reading may fall back to bare groups or keep leftovers, so a sample line whose layout
        // the decoder only partly understands fails here.
        QVERIFY2(reading.type != ValueType::groups && reading.groups.isEmpty(), qPrintable(described(reading)));
    }
}

void TestFullTelegram::samplereadings_data()
{
    QTest::addColumn<QString>("name");
    // Only some readings of each sample are listed, each in the exact form of described(). The
    // number of readings is checked in samples(), so the list can stay short.
    QTest::addColumn<QStringList>("someof");

    QTest::newRow("dsmr 2.2") << "sample_dsmr22_gasnextline.txt"
                              << QStringList{"0-0:96.1.1 equipment_id 'KST220000011' ",
                                             "1-0:1.7.0 power_import 0.43 kW",
                                             "0-0:96.14.0 tariff_indicator 2 ",
                                             "0-0:17.0.0 limiter_threshold 999 kW",
                                             "0-0:96.13.1 message_code  ",
                                             "0-1:24.1.0 mbus1_device_type 3 ",
                                             "0-1:24.3.0 mbus1_value 731.266 m3 @2013-07-27T15:00:00+02:00",
                                             "0-1:24.4.0 mbus1_valve_state 1 "};
    QTest::newRow("dsmr 3.0") << "sample_dsmr30_message.txt"
                              << QStringList{"0-0:17.0.0 limiter_threshold 35 A",
                                             "0-0:96.13.1 message_code '303' ",
                                             "0-0:96.13.0 message_text 'Storing op 14-05: meter 2 uur buiten bedrijf. "
                                             "Bel 0800-1234 bij vragen.' ",
                                             "0-1:24.3.0 mbus1_value 1204.87 m3 @2014-10-23T09:00:00+02:00"};
    // Channel 1 is an empty slot: no identifier, value 0 and the time 700101010000W. Its digits
    // would make a date, yet it is expected as null, and channels() accordingly finds no reading
    // on channel 1.
    QTest::newRow("gas on channel 2") << "sample_gaschannel2.txt"
                                      << QStringList{"1-3:0.2.8 p1_version '50' ",
                                                     "0-0:96.1.1 equipment_id 'KST5000000000511' ",
                                                     "1-0:2.7.0 power_export 1.245 kW",
                                                     "1-0:99.97.0 power_failure_log  s",
                                                     "0-0:96.13.0 message_text  ",
                                                     "0-1:96.1.0 mbus1_equipment_id  ",
                                                     "0-1:24.2.1 mbus1_value 0 m3 @null:700101010000W",
                                                     "0-2:24.2.1 mbus2_value 588.913 m3 @2023-08-15T10:20:00+02:00"};
    // The last entry of the history has the time 632525252525W, whose month would be 25. The time
    // becomes null, but the entry stays in the list with its value of 0.
    QTest::newRow("belgian") << "sample_belgian_peaks.txt"
                             << QStringList{"0-0:96.1.4 be_version_info '50221' ",
                                            "1-0:1.4.0 demand_import_current 2.118 kW",
                                            "1-0:1.6.0 demand_import_month_max 4.731 kW @2023-12-01T18:00:00+01:00",
                                            "0-0:98.1.0 demand_import_history 2023-09-01T00:00:00+02:00/"
                                            "2023-08-18T19:15:00+02:00/3.904kW,2023-10-01T00:00:00+02:00/"
                                            "2023-10-23T18:15:00+02:00/5.112kW,2023-11-01T00:00:00+01:00/"
                                            "null:632525252525W/0kW kW",
                                            "1-0:31.7.0 current_l1 6.02 A",
                                            "1-0:31.4.0 fuse_threshold_l1 999 A",
                                            "0-1:24.2.3 mbus1_value_unconverted 2204.517 m3 @2023-12-03T19:40:00+01:00",
                                            "0-2:96.1.1 mbus2_equipment_id 'KSTBEW00000442' "};
    // The entry whose end cannot be read comes last, behind the dated ones, and keeps its 87
    // seconds.
    QTest::newRow("power failures, newest first") << "sample_powerfailures.txt"
                                       << QStringList{"1-0:99.97.0 power_failure_log 2022-01-15T03:22:10+01:00/12034,"
                                                      "2021-07-14T11:09:42+02:00/575,null:000101000001W/87 s"};
    // The voltage and the current come out with the units of their codes, while the M-Bus value
    // stays without one: the same M-Bus code is used for m3 as well as GJ, as other rows show.
    QTest::newRow("zero times, no units") << "sample_zerotimes.txt"
                                          << QStringList{"0-0:1.0.0 timestamp null:000000000000W ",
                                                         "0-0:96.1.1 equipment_id '00000000000000000000' ",
                                                         "1-0:2.7.0 power_export 0 kW",
                                                         "1-0:99.97.0 power_failure_log null:000000000000S/31,"
                                                         "null:000101000000W/0 s",
                                                         "1-0:32.7.0 voltage_l1 230 V", "1-0:31.7.0 current_l1 0.48 A",
                                                         "0-1:24.1.0 mbus1_device_type  ",
                                                         "0-1:24.2.1 mbus1_value 0  @null:000101000000W"};
    QTest::newRow("luxembourg") << "sample_smarty.txt"
                                << QStringList{"0-0:42.0.0 logical_device_name 'KSTLU000000000000000000000000001' ",
                                               "1-0:1.8.0 energy_import_total 4512.802 kWh",
                                               "1-0:4.8.0 reactive_energy_export_total 611.95 kvarh",
                                               "1-0:4.7.0 reactive_power_export 0.118 kvar",
                                               "0-0:17.0.0 limiter_threshold 69 kVA",
                                               "1-1:31.4.0 current_limits 100 -63 A",
                                               "0-1:96.3.10 relay1_state 0 ",
                                               "1-0:14.7.0 frequency 50.01 Hz",
                                               "1-0:15.7.0 power_absolute 0.402 kW",
                                               "0-2:24.2.1 mbus2_value 0 m3 @null:632525252525S"};
}

void TestFullTelegram::samplereadings()
{
    QFETCH(QString, name);
    QFETCH(QStringList, someof);
    const QStringList readings = describedreadings(decoded(readfile(KESTRUM_TEST_DATA "/" + name)));
    // The match is on the whole string, blanks included. A failure prints all readings of the
    // sample, which shows whether the value, the unit or the time is what differs.
    for (const QString &reading : someof)
        QVERIFY2(readings.contains(reading), qPrintable(reading + "\n  not among\n" + readings.join('\n')));
}

// Rows have the form "channel type id value unit time". Only channels with a reading are listed,
// so a placeholder shows by its absence.
void TestFullTelegram::channels_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("channels");
    QTest::newRow("dsmr 2.2") << "sample_dsmr22_gasnextline.txt"
                              << QStringList{"1 3 KSTG22000077 731.266 m3 2013-07-27T15:00:00+02:00"};
    QTest::newRow("dsmr 3.0") << "sample_dsmr30_message.txt"
                              << QStringList{"1 3 KSTG30000000303 1204.87 m3 2014-10-23T09:00:00+02:00"};
    QTest::newRow("gas on channel 2, channel 1 empty")
        << "sample_gaschannel2.txt" << QStringList{"2 3 KSTG50000000222 588.913 m3 2023-08-15T10:20:00+02:00"};
    QTest::newRow("belgian gas and water")
        << "sample_belgian_peaks.txt"
        << QStringList{"1 3 KSTBEG00000441 2204.517 m3 2023-12-03T19:40:00+01:00",
                       "2 7 KSTBEW00000442 316.044 m3 2023-12-03T19:30:00+01:00"};
    QTest::newRow("zero times: no reading") << "sample_zerotimes.txt" << QStringList();
    // The bad CRC is not what empties the list: linefeedsalone() expects the same channels under a
    // failed CRC as under a good one. This sample simply yields no channel with a reading.
    QTest::newRow("wrong crc: no channels") << "sample_badcrc.txt" << QStringList();
    // Channel 2 sends a value of 0 m3 with the time 632525252525S, which is no date; a placeholder
    // like this does not count as a reading.
    QTest::newRow("luxembourg: gas on 1 and 4, water placeholders on 2 and 3")
        << "sample_smarty.txt"
        << QStringList{"1 3 KSTLUG0000000001 1017.361 m3 2021-11-30T10:10:00+01:00",
                       "4 3 KSTLUG0000000004 12.004 m3 2021-11-30T10:10:00+01:00"};
}

void TestFullTelegram::channels()
{
    QFETCH(QString, name);
    QFETCH(QStringList, channels);
    const FullTelegram telegram = decoded(readfile(KESTRUM_TEST_DATA "/" + name));
    QCOMPARE(describedchannels(telegram), channels);
    // Entry i belongs to channel i + 1 without gaps, even when only channel 2 has a meter. Code
    // that indexes mbus by channel number, as kinds() does, rests on this.
    for (std::size_t i = 0; i < telegram.mbus.size(); ++i)
        QCOMPARE(telegram.mbus[i].channel, int(i + 1));
}

// Each row is one data line and the single reading expected from it, in the form of described().
// The rows state what the decoder does with odd input too: as a rule it keeps what was sent
// instead of dropping the line.
void TestFullTelegram::lines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("reading");

    auto row = [](const char *name, const QByteArray &line, const QString &reading) {
        QTest::newRow(name) << line << reading;
    };
    // Codes in the forms meters and documents show.
    row("F group after a point", "1-0:31.7.0.255(001*A)", "1-0:31.7.0 current_l1 1 A");
    row("F group after a star", "1-0:1.8.1*255(000123.456*kWh)", "1-0:1.8.1 energy_import_t1 123.456 kWh");
    // The code is tidied to its usual form in the output, 72:32.0 to 72.32.0, so that a lookup by
    // code finds it.
    row("colon for a point", "1-0:72:32.0(00002)", "1-0:72.32.0 voltage_sags_l3 2 ");
    // The code stays 0-0 as sent, but the key is that of the voltage sags of phase 1: differing
    // codes can share one key.
    row("sags as LU's table prints them", "0-0:32.32.0(00002)", "0-0:32.32.0 voltage_sags_l1 2 ");
    row("LU current limits as printed", "1-1:34.4.0(100*A)(-063*A)", "1-1:34.4.0 current_limits 100 -63 A");
    row("tariff 16", "1-0:1.8.16(000001.000*kWh)", "1-0:1.8.16 energy_import_t16 1 kWh");
    row("breaker before 3.0", "0-0:24.4.0(1)", "0-0:24.4.0 breaker_state 1 ");
    row("E-meter id of some meters", "0-0:96.1.0(4B5354)", "0-0:96.1.0 equipment_id 'KST' ");

    // Numbers and units.
    row("plus sign", "1-0:1.7.0(+01.193*kW)", "1-0:1.7.0 power_import 1.193 kW");
    row("exponent", "1-0:1.7.0(1.5e-3*kW)", "1-0:1.7.0 power_import 0.0015 kW");
    // Leading zeros do not use up precision: of the 35 characters sent, the 11 digits of
    // 12345.678901 count.
    row("many digits", "1-0:1.8.1(0000000000000000000000012345.678901*kWh)",
        "1-0:1.8.1 energy_import_t1 12345.678901 kWh");
    // A number without a unit takes the one its code defines, and so does one with a star and
    // nothing behind it.
    row("no unit: the code's", "1-0:1.7.0(00.000)", "1-0:1.7.0 power_import 0 kW");
    row("empty unit: the code's", "1-0:32.7.0(230.1*)", "1-0:32.7.0 voltage_l1 230.1 V");
    // Units are matched without regard to case and come out in the code's spelling, so KWH reads
    // kWh and kVar reads kvar.
    row("unit in other case", "1-0:1.8.1(000001.000*KWH)", "1-0:1.8.1 energy_import_t1 1 kWh");
    row("reactive unit spelt kVar", "1-0:3.7.0(00.118*kVar)", "1-0:3.7.0 reactive_power_import 0.118 kvar");
    // The value is brought to the unit of the code: 6545766 Wh / 1000 = 6545.766 kWh. Number and
    // unit change together, so no reading is left with the one converted and the other not.
    row("watt hours made kilowatt hours", "1-0:1.8.1(006545766*Wh)", "1-0:1.8.1 energy_import_t1 6545.766 kWh");
    row("watts made kilowatts", "1-0:1.7.0(000000286*W)", "1-0:1.7.0 power_import 0.286 kW");
    row("var hours made kvar hours", "1-0:3.8.0(0001500*varh)", "1-0:3.8.0 reactive_energy_import_total 1.5 kvarh");
    row("kilovolts made volts", "1-0:32.7.0(0.23*kV)", "1-0:32.7.0 voltage_l1 230 V");
    // A unit that is not converted stays as sent with its number untouched: 0.23 MV is not turned
    // into volts.
    row("other unit kept", "1-0:32.7.0(0.23*MV)", "1-0:32.7.0 voltage_l1 0.23 MV");
    // The group is split at its first star, so everything behind it, further stars included, is
    // the unit.
    row("unit with a star", "1-0:1.7.0(1*kW*x)", "1-0:1.7.0 power_import 1 kW*x");
    // The limiter is sent in A, kW or kVA depending on the meter, as the samples show, so its unit
    // is passed on and not forced to one.
    row("unit of the limiter as sent", "0-0:17.0.0(016*A)", "0-0:17.0.0 limiter_threshold 16 A");
    // A decimal comma does not make a number. The value is kept as text and the unit stays beside
    // it, so nothing sent is lost.
    row("not a number: text", "1-0:1.7.0(1,5*kW)", "1-0:1.7.0 power_import '1,5' kW");
    row("nan is no number", "1-0:1.7.0(nan*kW)", "1-0:1.7.0 power_import 'nan' kW");
    // 1e400 is beyond the largest double, about 1.8e308. It becomes text, not infinity, so a
    // reading of type number does not carry an infinite value from here.
    row("too large for a double", "1-0:1.7.0(1e400*kW)", "1-0:1.7.0 power_import '1e400' kW");
    // An empty group gives type empty, not zero, and no unit is added to it.
    row("empty group", "1-0:1.7.0()", "1-0:1.7.0 power_import  ");
    // Doubled brackets, a missing closing one and text behind it are all tolerated: the three
    // lines give the same 1.5 kW and leave no groups behind.
    row("double parentheses", "1-0:1.7.0((01.500*kW))", "1-0:1.7.0 power_import 1.5 kW");
    row("group not closed", "1-0:1.7.0(01.500*kW", "1-0:1.7.0 power_import 1.5 kW");
    row("text behind the group", "1-0:1.7.0(01.500*kW)x", "1-0:1.7.0 power_import 1.5 kW");
    // One value was expected but two came. The last is used, and both are kept as groups so that
    // the choice can be seen.
    row("two groups: the last, both kept", "1-0:1.7.0(5)(7*kW)", "1-0:1.7.0 power_import 7 kW [5|7*kW]");
    row("no group", "1-0:1.7.0", "1-0:1.7.0 power_import  ");
    row("tariff as a number", "0-0:96.14.0(0002)", "0-0:96.14.0 tariff_indicator 2 ");

    // Texts, identifiers and messages.
    row("version stays text", "1-3:0.2.8(050)", "1-3:0.2.8 p1_version '050' ");
    row("identifier", "0-0:96.1.1(4B53542D3031)", "0-0:96.1.1 equipment_id 'KST-01' ");
    // Hex digits of an identifier may be small or capital. The pairs 4b, 53, 54 are the characters
    // K, S and T.
    row("identifier in small letters", "0-0:96.1.1(4b5354)", "0-0:96.1.1 equipment_id 'KST' ");
    // An identifier is turned into text only when its bytes make readable text. Zeros, control
    // bytes, an odd number of digits, non-hex characters and broken UTF-8 all leave it exactly as
    // sent.
    row("identifier of zeros: as sent", "0-0:96.1.1(00000000000000)", "0-0:96.1.1 equipment_id '00000000000000' ");
    row("identifier with control bytes: as sent", "0-0:96.1.1(3960221976967177)",
        "0-0:96.1.1 equipment_id '3960221976967177' ");
    row("identifier of odd length: as sent", "0-0:96.1.1(4B535)", "0-0:96.1.1 equipment_id '4B535' ");
    row("identifier not hex: as sent", "0-0:96.1.1(K8EG0040)", "0-0:96.1.1 equipment_id 'K8EG0040' ");
    row("identifier in UTF-8", "0-0:96.1.1(E282AC31)", QStringLiteral("0-0:96.1.1 equipment_id '\u20ac1' "));
    // 0xC3 opens a two-byte UTF-8 character, but 0x28 cannot continue one, so the hex digits are
    // kept as the identifier.
    row("identifier not UTF-8: as sent", "0-0:96.1.1(C328)", "0-0:96.1.1 equipment_id 'C328' ");
    row("message", "0-0:96.13.0(48616C6C6F)", "0-0:96.13.0 message_text 'Hallo' ");
    // The bytes 0D, 0A and 09 are control bytes too, but in a message they are line breaks and a
    // tab, and they belong to the text.
    row("message with line breaks and a tab", "0-0:96.13.0(610D0A6209)",
        "0-0:96.13.0 message_text 'a\r\nb\t' ");
    row("message in UTF-8", "0-0:96.13.0(C3A9)", QStringLiteral("0-0:96.13.0 message_text '\u00e9' "));
    // A message is treated differently from an identifier: the bad byte 0xE9 becomes the
    // replacement character so that the rest stays readable, and the hex is kept as a group
    // because the text alone no longer holds every byte.
    row("message not UTF-8: replaced, hex kept", "0-0:96.13.0(41E942)",
        QStringLiteral("0-0:96.13.0 message_text 'A\ufffdB'  [41E942]"));
    row("message not hex: as sent", "0-0:96.13.0(Hallo)", "0-0:96.13.0 message_text 'Hallo' ");
    row("message of LU channel 3", "0-0:96.13.3()", "0-0:96.13.3 message_text_3  ");
    // This text is sent as plain characters, not hex. The bad byte is replaced and, unlike in a
    // message, no group is kept.
    row("text bytes not UTF-8 replaced", "1-3:0.2.8(5\xFF)", QStringLiteral("1-3:0.2.8 p1_version '5\ufffd' "));

    // Timed values.
    row("M-Bus value with its time", "0-1:24.2.1(101209112500W)(12785.123*m3)",
        "0-1:24.2.1 mbus1_value 12785.123 m3 @2010-12-09T11:25:00+01:00");
    // The time group is missing. The value is still read, and the group is kept because the line
    // does not have the expected two.
    row("M-Bus value alone", "0-1:24.2.1(00012.345*m3)", "0-1:24.2.1 mbus1_value 12.345 m3 [00012.345*m3]");
    row("M-Bus value in GJ", "0-3:24.2.1(101209112500W)(00123.45*GJ)",
        "0-3:24.2.1 mbus3_value 123.45 GJ @2010-12-09T11:25:00+01:00");
    // The digits would make a date, but the letter behind them is X, neither W nor S, so the time
    // is null. The peak value does not suffer from it.
    row("peak with impossible time", "1-0:1.6.0(200509134558X)(02.589*kW)",
        "1-0:1.6.0 demand_import_month_max 2.589 kW @null:200509134558X");

    // The last processings of the value groups.
    row("average of period 3", "1-0:16.24.0(01.234*kW)", "1-0:16.24.0 demand_net_current_3 1.234 kW");
    row("minimum power factor", "1-0:13.3.0(0.912)", "1-0:13.3.0 power_factor_min 0.912 ");
    row("second tariff indicator", "0-0:96.14.1(0002)", "0-0:96.14.1 tariff_indicator_2 2 ");
    row("measuring period in seconds", "1-0:0.8.2(00900*s)", "1-0:0.8.2 measuring_period_3 900 s");
    row("highest voltage of period 3 with its time", "1-0:32.26.0(260115113000W)(241.2*V)",
        "1-0:32.26.0 voltage_max_3_l1 241.2 V @2026-01-15T11:30:00+01:00");

    // Lists.
    row("log without failures", "1-0:99.97.0(0)(0-0:96.7.19)", "1-0:99.97.0 power_failure_log  s");
    // The code inside the log may start with 1-0 instead of 0-0; the entries are read all the
    // same.
    row("log with the code of 4.0.4", "1-0:99.97.0(1)(1-0:96.7.19)(101208152415W)(0000000240*s)",
        "1-0:99.97.0 power_failure_log 2010-12-08T15:24:15+01:00/240 s");
    // One empty group leaves an empty list and is itself kept, shown as "[]". With a count of 0 in
    // front, as in the next row, nothing is kept.
    row("log empty", "1-0:99.97.0()", "1-0:99.97.0 power_failure_log  s []");
    row("log with empty groups", "1-0:99.97.0(0)()", "1-0:99.97.0 power_failure_log  s");
    // The count announces one entry, so one is made although its groups are empty: an end without
    // text and a length of NaN.
    row("log entry of empty groups", "1-0:99.97.0(1)()()()", "1-0:99.97.0 power_failure_log null:/nan s");
    // The entries present win over the count: both are read although it says 1. Since the two
    // disagree, all groups are kept as well.
    row("log counts fewer than it holds", "1-0:99.97.0(1)(0-0:96.7.19)(101208152415W)(240*s)(101208151004W)(301*s)",
        "1-0:99.97.0 power_failure_log 2010-12-08T15:24:15+01:00/240,2010-12-08T15:10:04+01:00/301 s "
        "[1|0-0:96.7.19|101208152415W|240*s|101208151004W|301*s]");
    // The second entry has an end but no length. Only the complete first one is read, and the
    // groups keep the rest from being lost.
    row("log cut after an end", "1-0:99.97.0(2)(0-0:96.7.19)(101208152415W)(240*s)(101208151004W)",
        "1-0:99.97.0 power_failure_log 2010-12-08T15:24:15+01:00/240 s "
        "[2|0-0:96.7.19|101208152415W|240*s|101208151004W]");
    // Sent out of order: the entries are sorted by their end, newest first, and the one without a
    // readable end goes last.
    row("log sorted newest first", "1-0:99.97.0(3)(0-0:96.7.19)(101208151004W)(301*s)(000000000000W)(5*s)(101208152415W)(240*s)",
        "1-0:99.97.0 power_failure_log 2010-12-08T15:24:15+01:00/240,2010-12-08T15:10:04+01:00/301,"
        "null:000000000000W/5 s");
    // The entry stays with its end and a length of NaN, because the time of the failure is still
    // useful.
    row("log duration not a number", "1-0:99.97.0(1)(0-0:96.7.19)(101208152415W)(x*s)",
        "1-0:99.97.0 power_failure_log 2010-12-08T15:24:15+01:00/nan s");
    // These two groups, a time and a value, are not the layout of a history, so nothing is
    // interpreted and the groups are passed on.
    row("history of another layout", "0-0:98.1.0(200501000000S)(03.695*kW)",
        "0-0:98.1.0 demand_import_history groups  [200501000000S|03.695*kW]");
    row("history without months", "0-0:98.1.0(0)(1-0:1.6.0)(1-0:1.6.0)", "0-0:98.1.0 demand_import_history  kW");
    // The single month breaks off before its value. No peak is made from half an entry, and all
    // groups sent are kept.
    row("history cut", "0-0:98.1.0(1)(1-0:1.6.0)(1-0:1.6.0)(200501000000S)(200423192538S)",
        "0-0:98.1.0 demand_import_history  kW [1|1-0:1.6.0|1-0:1.6.0|200501000000S|200423192538S]");
    // Month starts are local midnight of the first, whatever letter they
    // carry; a peak in the repeated autumn hour is placed by its letter.
    row("history months by the calendar",
        "0-0:98.1.0(3)(1-0:1.6.0)(1-0:1.6.0)(200301000000S)(200210035421W)(04.318*kW)"
        "(200401000000W)(200329030500S)(05.980*kW)(201101000000S)(201025021500W)(03.695*kW)",
        "0-0:98.1.0 demand_import_history 2020-03-01T00:00:00+01:00/2020-02-10T03:54:21+01:00/4.318kW,"
        "2020-04-01T00:00:00+02:00/2020-03-29T03:05:00+02:00/5.98kW,"
        "2020-11-01T00:00:00+01:00/2020-10-25T02:15:00+01:00/3.695kW kW");
    // A pair needs exactly two numbers. With one of them unreadable or missing, both fall back to
    // groups, so no half-filled pair comes out.
    row("pair not numbers", "1-1:31.4.0(100*A)(x)", "1-1:31.4.0 current_limits groups  [100*A|x]");
    row("pair of one", "1-1:31.4.0(100*A)", "1-1:31.4.0 current_limits groups  [100*A]");

    // Codes the decoder does not know: kept with their groups.
    row("unknown OBIS code", "1-0:13.9.0(0.99)(x)", "1-0:13.9.0 obis_1_0_13_9_0 groups  [0.99|x]");
    // The key of an unknown code is made from its digits, 1-0:13.9.0 giving obis_1_0_13_9_0, so
    // such a reading can still be found by name.
    row("unknown code without groups", "1-0:13.9.0", "1-0:13.9.0 obis_1_0_13_9_0  ");
    // Text that is no OBIS code gets no key at all. It is kept under the text before its first
    // bracket.
    row("no OBIS code", "ABC(1)(2)", "ABC  groups  [1|2]");
    // The blank before the bracket becomes part of the code, which then matches nothing: no key,
    // and the value is left as a group.
    row("code with a blank", "1-0:1.8.1 (1*kWh)", "1-0:1.8.1   groups  [1*kWh]");
    row("no code, no group", "hello", "hello   ");
}

void TestFullTelegram::lines()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, reading);
    const FullTelegram telegram = decoded(telegramof({line}));
    QCOMPARE(telegram.crc, CrcStatus::ok);
    // QCOMPARE leaves the function when it fails, so front() below is not reached on an empty
    // list.
    QCOMPARE(int(telegram.readings.size()), 1);
    QCOMPARE(described(telegram.readings.front()), reading);
}

void TestFullTelegram::continuation_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<QStringList>("readings");

    // In a profile line the first group is the capture time and the last the unit; the value
    // follows on the next line. The time carries no W or S, so summer or winter has to come from
    // the date: February gives +01:00.
    const QByteArray profile = "0-1:24.3.0(090212160000)(00)(60)(1)(0-1:24.2.1)(m3)";
    const QString profiletime = " @2009-02-12T16:00:00+01:00";
    QTest::newRow("value on the next line") << QList<QByteArray>{profile, "(00001.001)"}
                                            << QStringList{"0-1:24.3.0 mbus1_value 1.001 m3" + profiletime};
    // A unit sent with the value goes before the one in the profile line, so GJ is expected and
    // not m3.
    QTest::newRow("value with its own unit") << QList<QByteArray>{profile, "(00001.001*GJ)"}
                                             << QStringList{"0-1:24.3.0 mbus1_value 1.001 GJ" + profiletime};
    // The reading stays, without a value but with its time and unit, and the next coded line is
    // not taken for its value.
    QTest::newRow("no value line") << QList<QByteArray>{profile, "0-1:24.4.0(1)"}
                                   << QStringList{"0-1:24.3.0 mbus1_value  m3" + profiletime,
                                                  "0-1:24.4.0 mbus1_valve_state 1 "};
    QTest::newRow("empty line between") << QList<QByteArray>{profile, "", "(00001.001)"}
                                        << QStringList{"0-1:24.3.0 mbus1_value 1.001 m3" + profiletime};
    QTest::newRow("value not a number") << QList<QByteArray>{profile, "(x)"}
                                        << QStringList{"0-1:24.3.0 mbus1_value 'x' m3" + profiletime};
    // The first line supplies the value, 1.001. The second does not replace it and is kept as a
    // group, unlike two groups on one line, where the last becomes the value.
    QTest::newRow("two value lines: the second kept")
        << QList<QByteArray>{profile, "(00001.001)", "(00002.002)"}
        << QStringList{"0-1:24.3.0 mbus1_value 1.001 m3" + profiletime + " [00002.002]"};
    QTest::newRow("cold reading of a heat meter")
        << QList<QByteArray>{"0-1:24.3.1(090212160000)(00)(60)(1)(0-1:24.2.1)(GJ)", "(00012.34)"}
        << QStringList{"0-1:24.3.1 mbus1_cold_value 12.34 GJ" + profiletime};
    // Two groups are too few to hold a unit, so the unit stays empty. Time and value are still
    // used, and the two groups are kept because the layout was not the expected one.
    QTest::newRow("profile of too few groups")
        << QList<QByteArray>{"0-1:24.3.0(090212160000)(00)", "(00001.001)"}
        << QStringList{"0-1:24.3.0 mbus1_value 1.001 " + profiletime + " [090212160000|00]"};
    // The line already had its value, so the continuation changes nothing and is kept as a group.
    QTest::newRow("continues a known line") << QList<QByteArray>{"1-0:1.7.0(00.100*kW)", "(7)"}
                                            << QStringList{"1-0:1.7.0 power_import 0.1 kW [7]"};
    QTest::newRow("continues an unknown line") << QList<QByteArray>{"1-0:13.9.0(1)", "(2)(3)"}
                                               << QStringList{"1-0:13.9.0 obis_1_0_13_9_0 groups  [1|2|3]"};
    // A line of groups with nothing before it becomes a reading with neither code nor key, instead
    // of being dropped.
    QTest::newRow("continues nothing") << QList<QByteArray>{"(00001.001)"} << QStringList{"  groups  [00001.001]"};

    // A value whose line ends before its ")": joined with the lines that
    // carry it on, none of which is a reading of its own.
    const QByteArray message = "0-0:96.13.0(48616C6C";
    const QString hallo = "0-0:96.13.0 message_text 'Hallo wereld' ";
    const QString after = "1-0:1.8.1 energy_import_t1 1.5 kWh";
    QTest::newRow("message over two lines")
        << QList<QByteArray>{message, "6F20776572656C64)", "1-0:1.8.1(000001.500*kWh)"} << QStringList{hallo, after};
    // The pieces are joined before the hex is decoded, so a cut may fall anywhere among the digits
    // and over several lines.
    QTest::newRow("message over four lines")
        << QList<QByteArray>{"0-0:96.13.0(4861", "6C6C", "6F2077", "6572656C64)", "1-0:1.8.1(000001.500*kWh)"}
        << QStringList{hallo, after};
    QTest::newRow("cut right after its open bracket")
        << QList<QByteArray>{"0-0:96.13.0(", "48616C6C6F20776572656C64)"} << QStringList{hallo};
    QTest::newRow("empty line inside the message")
        << QList<QByteArray>{message, "", "6F20776572656C64)"} << QStringList{hallo};
    // Joining depends on an open bracket. Here it is closed, so the next line stands alone and,
    // having no opening bracket, is taken whole as a code.
    QTest::newRow("closed on the line that opened it: nothing joined")
        << QList<QByteArray>{"0-0:96.13.0(48616C6C6F)", "776572656C64)"}
        << QStringList{"0-0:96.13.0 message_text 'Hallo' ", "776572656C64)   "};
    // A line that starts with a code ends the joining even though no bracket has closed. Otherwise
    // one lost character would swallow every reading after it. What was gathered, 48616C6C and
    // 6F20, decodes to "Hallo " with its blank.
    QTest::newRow("never closed: the next reading line stands alone")
        << QList<QByteArray>{message, "6F20", "1-0:1.8.1(000001.500*kWh)"}
        << QStringList{"0-0:96.13.0 message_text 'Hallo ' ", after};
    // A line starting with a bracket ends the joining as well. The cut-off "m3" is accepted as the
    // unit and the line that follows as the value of the profile.
    QTest::newRow("never closed: a line of groups stands alone")
        << QList<QByteArray>{"0-1:24.3.0(090212160000)(00)(60)(1)(0-1:24.2.1)(m3", "(00001.001)"}
        << QStringList{"0-1:24.3.0 mbus1_value 1.001 m3 @2009-02-12T16:00:00+01:00"};
    QTest::newRow("never closed, up to the end of the telegram")
        << QList<QByteArray>{message, "6F20"} << QStringList{"0-0:96.13.0 message_text 'Hallo ' "};
    // The pieces "1" and "2)" make the one group 12, not two groups: joining works on the text and
    // does not need to know the code.
    QTest::newRow("an unknown code's open group")
        << QList<QByteArray>{"1-0:13.9.0(1", "2)", "0-0:96.13.0(48616C6C6F)"}
        << QStringList{"1-0:13.9.0 obis_1_0_13_9_0 groups  [12]", "0-0:96.13.0 message_text 'Hallo' "};
}

void TestFullTelegram::continuation()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(QStringList, readings);
    // Built without a CRC, which these rows do not look at; checksum() covers it.
    QCOMPARE(describedreadings(decoded(telegramof(lines, false))), readings);
}

void TestFullTelegram::checksum_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("crc");
    QTest::addColumn<int>("sent");

    // The body ends with the exclamation mark, so its checksum is the one a telegram carries right
    // behind it.
    const QByteArray body = "/TST5\\test\r\n\r\n1-0:1.8.1(000123.456*kWh)\r\n!";
    const quint16 right = referencecrc16(body);
    QTest::newRow("right") << body + crctext(right) + "\r\n" << "ok" << int(right);
    QTest::newRow("right, small letters") << body + crctext(right).toLower() + "\r\n" << "ok" << int(right);
    // Flipping one bit makes sure the value differs from the right one, while crctext() still
    // writes four digits. The wrong value must be reported as the one sent.
    QTest::newRow("wrong") << body + crctext(right ^ 0x0100) + "\r\n" << "bad" << int(right ^ 0x0100);
    QTest::newRow("none") << body + "\r\n" << "absent" << 0;
    // Something stands behind the mark but it is no CRC. That counts as bad, not absent, with 0 as
    // the value sent; five digits or a blank at the end are treated alike.
    QTest::newRow("not hex") << body + "XYZ1\r\n" << "bad" << 0;
    QTest::newRow("five digits") << body + crctext(right) + "0\r\n" << "bad" << 0;
    QTest::newRow("blank behind") << body + crctext(right) + " \r\n" << "bad" << 0;
    QTest::newRow("closing line cut off after the CRC") << body + crctext(right) << "ok" << int(right);

    // A meter that drops the leading zero of its CRC.
    QByteArray shortcrc;
    // Counts the load up until the checksum falls below 0x1000 and so has a leading zero. About
    // one value in sixteen does, so the search is short, and the same text is found on each run.
    for (int load = 0;; ++load) {
        shortcrc = "/TST5\\test\r\n\r\n1-0:1.7.0(" + QByteArray::number(load) + "*W)\r\n!";
        if (referencecrc16(shortcrc) < 0x1000)
            break;
    }
    const quint16 small = referencecrc16(shortcrc);
    // Written without crctext(), so the leading zero is missing: 0x0A3F would be sent as "a3f" and
    // has to be accepted.
    QTest::newRow("three digits") << shortcrc + QByteArray::number(small, 16) + "\r\n" << "ok" << int(small);
    // Flipping the lowest bit keeps the value below 0x1000, so this CRC is short as well and is
    // refused for its value, not for its length.
    QTest::newRow("three digits, wrong") << shortcrc + QByteArray::number(small ^ 1, 16) + "\r\n" << "bad"
                                         << int(small ^ 1);
}

void TestFullTelegram::checksum()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, crc);
    QFETCH(int, sent);
    const FullTelegram telegram = decoded(text);
    // complete only says that the closing line was found; it is true for a bad or absent CRC too.
    QVERIFY(telegram.complete);
    QCOMPARE(crcstatusname(telegram.crc), crc);
    QCOMPARE(int(telegram.crcsent), sent);
    if (telegram.crc != CrcStatus::absent)
        QCOMPARE(telegram.crccomputed, referencecrc16(text.left(text.indexOf('!') + 1)));
    QCOMPARE(int(telegram.readings.size()), 1);
}

void TestFullTelegram::framing_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("meter");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("crc");
    QTest::addColumn<QStringList>("readings");

    const QByteArray telegram = telegramof({"1-0:1.8.1(000001.000*kWh)"});
    const QStringList one{"1-0:1.8.1 energy_import_t1 1 kWh"};
    QTest::newRow("whole") << telegram << "TST5\\test" << true << "ok" << one;
    // The junk holds a closing line and a slash inside a line. Neither may begin or end the
    // telegram: a start is a slash at the beginning of a line.
    QTest::newRow("junk before") << "1.000*kWh)\r\n!AB12\r\nxx/yy\r\n" + telegram << "TST5\\test" << true << "ok" << one;
    QTest::newRow("junk ending in a line feed before") << "\n" + telegram << "TST5\\test" << true << "ok" << one;
    // Decoding stops at the first closing line, so the telegram behind it adds no reading.
    QTest::newRow("more after the closing line")
        << telegram + "/OTHER5\r\n1-0:1.8.2(2*kWh)\r\n!\r\n" << "TST5\\test" << true << "ok" << one;
    // The half line is dropped, since its last digits may be missing. In the next row the line
    // ended before the cut, so its reading counts although the telegram is not complete.
    QTest::newRow("cut inside a line") << telegram.left(telegram.indexOf("kWh")) << "TST5\\test" << false << "absent"
                                       << QStringList();
    QTest::newRow("cut after a line") << telegram.left(telegram.indexOf('!')) << "TST5\\test" << false << "absent" << one;
    // A new identification line ends the telegram before it. The first, without its closing line,
    // is the one returned; the second is not joined to it.
    QTest::newRow("next telegram before the closing line")
        << telegram.left(telegram.indexOf('!')) + telegram << "TST5\\test" << false << "absent" << one;
    // An identification line cut off before its line end still names the meter, unlike a data
    // line, which needs its end.
    QTest::newRow("identification alone") << QByteArray("/ABC5") << "ABC5" << false << "absent" << QStringList();
    QTest::newRow("identification and closing line") << QByteArray("/ABC5\r\n!\r\n") << "ABC5" << true << "absent"
                                                     << QStringList();
    QTest::newRow("nothing") << QByteArray() << "" << false << "absent" << QStringList();
    QTest::newRow("no telegram") << QByteArray("1-0:1.8.1(1*kWh)\r\n!\r\n") << "" << false << "absent" << QStringList();
    QTest::newRow("slash inside a line is no start") << QByteArray("x/ABC5\r\n!\r\n") << "" << false << "absent"
                                                     << QStringList();
    // A CR alone ends no line, so both codes fall into one line. The first code counts, its two
    // groups are 1*kWh and 2*kWh, and by the rule for two groups the last gives the value.
    QTest::newRow("lone CR stays in its line")
        << QByteArray("/ABC5\r\n1-0:1.8.1(1*kWh)\r1-0:1.8.2(2*kWh)\r\n!\r\n") << "ABC5" << true << "absent"
        << QStringList{"1-0:1.8.1 energy_import_t1 2 kWh [1*kWh|2*kWh]"};
    QTest::newRow("meter type in UTF-8") << QByteArray("/ABC5\xC3\xA9\r\n!\r\n") << QStringLiteral("ABC5\u00e9") << true
                                         << "absent" << QStringList();
    QTest::newRow("meter type not UTF-8") << QByteArray("/ABC5\xFF\x01\r\n!\r\n") << QStringLiteral("ABC5\ufffd\x01")
                                          << true << "absent" << QStringList();
    // An array with its size taken by sizeof, less the closing zero, because a plain C string
    // would end at the first zero byte inside.
    static const char zeros[] = "/AB\0C\r\n1-0:1.8.1(1\0*kWh)\r\n!\r\n";
    // Zero bytes are kept as characters. "1" followed by one is no number, so the value comes out
    // as text.
    QTest::newRow("zero bytes") << QByteArray(zeros, sizeof zeros - 1) << QString("AB") + QChar(0) + "C"
                                << true << "absent" << QStringList{QString("1-0:1.8.1 energy_import_t1 '1") + QChar(0) + "' kWh"};
}

void TestFullTelegram::framing()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, meter);
    QFETCH(bool, complete);
    QFETCH(QString, crc);
    QFETCH(QStringList, readings);
    const FullTelegram telegram = decoded(text);
    QCOMPARE(telegram.meter, meter);
    QCOMPARE(telegram.complete, complete);
    QCOMPARE(crcstatusname(telegram.crc), crc);
    QCOMPARE(describedreadings(telegram), readings);
}

void TestFullTelegram::linefeedsalone_data()
{
    QTest::addColumn<QString>("name");
    // Reads the directory, so a sample added there is tested without a new row here.
    const QStringList names = QDir(KESTRUM_TEST_DATA).entryList({"sample_*.txt"}, QDir::Files, QDir::Name);
    // Without this, a wrong directory would yield no rows and the test would pass without having
    // decoded anything.
    QVERIFY(names.size() >= 8);
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << name;
}

void TestFullTelegram::linefeedsalone()
{
    // The same telegram with LF line ends gives the same readings; its CRC,
    // made over CR LF, no longer holds.
    QFETCH(QString, name);
    const QByteArray text = readfile(KESTRUM_TEST_DATA "/" + name);
    const FullTelegram crlf = decoded(text);
    const FullTelegram lf = decoded(withlinefeeds(text));
    QCOMPARE(lf.meter, crlf.meter);
    QVERIFY(lf.complete);
    QCOMPARE(describedreadings(lf), describedreadings(crlf));
    QCOMPARE(describedchannels(lf), describedchannels(crlf));
    // A CRC that was right is now bad, one that was wrong stays bad, and a telegram that never had
    // one must not gain a failure.
    QCOMPARE(lf.crc, crlf.crc == CrcStatus::absent ? CrcStatus::absent : CrcStatus::bad);

    // With a CRC made over its own bytes it holds again.
    if (crlf.crc == CrcStatus::absent)
        return;
    QByteArray resent = withlinefeeds(text);
    // Cuts off the old CRC and its line end but keeps the exclamation mark, which belongs to the
    // bytes the new CRC is made over. The checksum is thus taken over the bytes as they came, not
    // over a form with CR LF restored.
    resent.truncate(resent.indexOf('!') + 1);
    resent += crctext(referencecrc16(resent)) + '\n';
    QCOMPARE(decoded(resent).crc, CrcStatus::ok);
}

void TestFullTelegram::kinds()
{
    // By the code, and for M-Bus readings by the device's type (then unit).
    const FullTelegram telegram = decoded(telegramof({
        "1-0:1.8.1(000001.000*kWh)", "1-0:1.7.0(01.000*kW)", "1-0:32.7.0(230.0*V)", "1-0:31.7.0(001*A)",
        "0-0:96.7.21(00001)", "0-1:24.1.0(003)", "0-1:24.2.1(200101000000W)(00001.000*m3)", "0-2:24.1.0(007)",
        "0-2:24.2.1(200101000000W)(00002.000*m3)", "0-3:24.1.0(002)", "0-3:24.2.1(200101000000W)(00003.000*kWh)",
        "0-4:24.2.1(200101000000W)(00004.000*GJ)", "1-0:13.9.0(1)"}));
    QList<ReadingKind> kinds;
    for (const Reading &reading : telegram.readings)
        kinds << reading.kind;
    // In the order of the lines above. Channel 1 has type 3 and its value is gas; channel 2 is a
    // water meter and gives other; channel 3 is energy by its kWh; channel 4 sends no type, and
    // its GJ give other.
    const QList<ReadingKind> expected{ReadingKind::energy, ReadingKind::power,  ReadingKind::voltage,
                                      ReadingKind::current, ReadingKind::other, ReadingKind::other,
                                      ReadingKind::gas,     ReadingKind::other, ReadingKind::other,
                                      ReadingKind::other,   ReadingKind::energy, ReadingKind::other,
                                      ReadingKind::other};
    QCOMPARE(kinds, expected);
    QCOMPARE(mediumname(telegram.mbus[0].devicetype), QStringLiteral("gas"));
    QCOMPARE(mediumname(telegram.mbus[1].devicetype), QStringLiteral("water"));
    QCOMPARE(mediumname(telegram.mbus[2].devicetype), QStringLiteral("electricity"));
    // Channel 4 never sent a type, so its medium has no name. A type that is sent but not known,
    // such as 99, is named other instead.
    QCOMPARE(mediumname(telegram.mbus[3].devicetype), QString());
    QCOMPARE(mediumname(99), QStringLiteral("other"));
}

void TestFullTelegram::names()
{
    const FullTelegram telegram = decoded(telegramof({"1-0:1.8.1(1*kWh)", "1-0:13.9.0(1)", "XY(1)"}));
    QCOMPARE(readingname(telegram.readings[0]), QStringLiteral("Energy imported, tariff 1"));
    // Without a definition the code itself serves as the name, and text that is no OBIS code is
    // shown as sent. A display thus has something to show even where readingkey() is empty.
    QCOMPARE(readingname(telegram.readings[1]), QStringLiteral("1-0:13.9.0"));
    QCOMPARE(readingkey(telegram.readings[2]), QString());
    QCOMPARE(readingname(telegram.readings[2]), QStringLiteral("XY"));
    QCOMPARE(crcstatusname(CrcStatus::ok), QStringLiteral("ok"));
    QCOMPARE(crcstatusname(CrcStatus::bad), QStringLiteral("bad"));
    QCOMPARE(crcstatusname(CrcStatus::absent), QStringLiteral("absent"));
}

void TestFullTelegram::sampletelegrams_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("crc");
    QTest::addColumn<QString>("gas");  // first gas channel: "channel value", or empty

    QTest::newRow("belgian") << "sample_belgian_peaks.txt" << "ok" << "1 2204.517";
    QTest::newRow("dsmr22") << "sample_dsmr22_gasnextline.txt" << "absent" << "1 731.266";
    QTest::newRow("dsmr30") << "sample_dsmr30_message.txt" << "absent" << "1 1204.87";
    QTest::newRow("dsmr42") << "sample_powerfailures.txt" << "ok" << "1 1140.262";
    QTest::newRow("wrong checksum") << "sample_badcrc.txt" << "bad" << "";
    QTest::newRow("gas on channel 2") << "sample_gaschannel2.txt" << "ok" << "2 588.913";
    QTest::newRow("zero timestamps") << "sample_zerotimes.txt" << "ok" << "";
    QTest::newRow("smarty") << "sample_smarty.txt" << "ok" << "1 1017.361";
}

void TestFullTelegram::sampletelegrams()
{
    // Each sample of a kind of meter: whole, its checksum as written, its
    // gas meter found, and every line a code the decoder knows.
    QFETCH(QString, file);
    QFETCH(QString, crc);
    QFETCH(QString, gas);
    const FullTelegram telegram = decoded(readfile(samplepath(file)));
    QVERIFY(telegram.complete);
    QCOMPARE(crcstatusname(telegram.crc), crc);
    QString firstgas;
    for (const MbusChannel &channel : telegram.mbus) {
        // Type 3 is the gas meter, as mediumname() confirms in kinds(). The loop stops at the
        // lowest channel with a reading, so the Luxembourg sample gives channel 1 although channel
        // 4 has gas too.
        if (channel.hasreading && channel.devicetype == 3) {
            firstgas = QString::number(channel.channel) + ' ' + number(channel.value);
            break;
        }
    }
    QCOMPARE(firstgas, gas);
    for (const Reading &reading : telegram.readings)
        QVERIFY2(reading.definition, qPrintable(described(reading)));
}

void TestFullTelegram::countries_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("crc");
    QTest::addColumn<QStringList>("someof");  // "key value unit"
    QTest::addColumn<QStringList>("unknown"); // the codes the decoder need not know

    QTest::newRow("NL DSMR 2.2") << "sample_dsmr22_gasnextline.txt" << "absent"
                                 << QStringList{"energy_import_t1 412.118 kWh", "mbus1_value 731.266 m3"}
                                 << QStringList();
    QTest::newRow("NL DSMR 4.2") << "sample_powerfailures.txt" << "ok"
                                 << QStringList{"p1_version '42' ", "long_power_failures 3 "} << QStringList();
    QTest::newRow("NL DSMR 5.0") << "sample_gaschannel2.txt" << "ok"
                                 << QStringList{"power_export 1.245 kW", "mbus2_value 588.913 m3"} << QStringList();
    QTest::newRow("BE e-MUCS") << "sample_belgian_peaks.txt" << "ok"
                               << QStringList{"be_version_info '50221' ", "demand_import_month_max 4.731 kW"}
                               << QStringList();
    QTest::newRow("LU Smarty") << "sample_smarty.txt" << "ok"
                               << QStringList{"energy_import_total 4512.802 kWh",
                                              "logical_device_name 'KSTLU000000000000000000000000001' "}
                               << QStringList();
    // This meter sends base units, and the values are expected in the units of the codes. A power
    // of 737.28 W, for example, reads 0.73728 kW.
    QTest::newRow("AT, base units") << "sample_austria.txt" << "ok"
                                    << QStringList{"equipment_id 'KSTAT0000000042' ",
                                                   "energy_import_total 12345.678 kWh",
                                                   "energy_export_total 120.456 kWh",
                                                   "reactive_energy_import_total 1234.567 kvarh",
                                                   "power_import 0.73728 kW",
                                                   "reactive_power_import 0.12 kvar",
                                                   "apparent_power_import 0.756 kVA",
                                                   "power_factor 0.975 "}
                                    << QStringList();
    QTest::newRow("SE, no version line") << "sample_sweden.txt" << "ok"
                                         << QStringList{"energy_import_total 6678.394 kWh",
                                                        "reactive_energy_export_total 1020.971 kvarh",
                                                        "reactive_power_export_l2 0.161 kvar",
                                                        "reactive_power_import_l3 0 kvar",
                                                        "energy_import_total_l1 2226.131 kWh",
                                                        "reactive_energy_import_total_l1 7.33 kvarh",
                                                        "power_import_l3 0.353 kW", "current_l3 1.7 A"}
                                         << QStringList();
    QTest::newRow("CH, 0-0:0.0.0") << "sample_switzerland.txt" << "ok"
                                   << QStringList{"equipment_id '41234567' ", "energy_import_t2 4321.009 kWh",
                                                  "energy_export_t1 100.25 kWh", "tariff_indicator 2 "}
                                   << QStringList();
    // The conversion goes the other way here: values sent in kV, kA and kHz are expected in V, A
    // and Hz.
    QTest::newRow("LT, four tariffs, kV kA kHz") << "sample_lithuania.txt" << "ok"
                                                 << QStringList{"energy_import_t3 2000.3 kWh",
                                                                "energy_import_t4 1000.9 kWh",
                                                                "energy_export_t4 50 kWh", "voltage_l1 231.6 V",
                                                                "current_l1 5.4 A", "frequency 49.98 Hz",
                                                                "demand_import_month_max 3.21 kW"}
                                                 << QStringList();
    // The one code without a definition is named in the last column. Its value ON is still there,
    // as a group under a key made from the code.
    QTest::newRow("HU, four tariffs, text values") << "sample_hungary.txt" << "ok"
                                                   << QStringList{"energy_export_t2 225.348 kWh",
                                                                  "energy_import_t4 0 kWh",
                                                                  "reactive_energy_q1_total 0.668 kvarh",
                                                                  "reactive_energy_q4_total 143.346 kvarh",
                                                                  "power_factor_l1 0.958 ", "frequency 49.972 Hz",
                                                                  "obis_0_0_96_50_68 groups  [ON]",
                                                                  "fuse_threshold_l1 200 A"}
                                                   << QStringList{"0-0:96.50.68"};
}

void TestFullTelegram::countries()
{
    // A telegram of each kind of meter read in full: whole, its checksum
    // as sent, every code but those named known, and the readings right.
    QFETCH(QString, file);
    QFETCH(QString, crc);
    QFETCH(QStringList, someof);
    QFETCH(QStringList, unknown);
    const FullTelegram telegram = decoded(readfile(samplepath(file)));
    QVERIFY(telegram.complete);
    QCOMPARE(crcstatusname(telegram.crc), crc);
    QStringList readings;
    for (const Reading &reading : telegram.readings) {
        readings << keyed(reading);
        // Works in both directions: a code without a definition must be listed, and a listed one
        // must have none. Whoever teaches the decoder 0-0:96.50.68 has to take it out of the row.
        QCOMPARE(!reading.definition, unknown.contains(readingcode(reading)));
    }
    for (const QString &reading : someof)
        QVERIFY2(readings.contains(reading), qPrintable(reading + "\n  not among\n" + readings.join('\n')));
}

void TestFullTelegram::conversions_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("json");  // the value as JSON writes it
    QTest::addColumn<QString>("unit");

    // Three places to the left: 737.28 becomes 0.73728 as text and only then a double, the one
    // nearest to it. Dividing the double 737.28 by 1000 could land on its neighbour, and the JSON
    // would then show a long tail of digits.
    QTest::newRow("W with decimals") << QByteArray("1-0:1.7.0(000737.28*W)") << QByteArray("[0.73728]") << "kW";
    QTest::newRow("Wh") << QByteArray("1-0:1.8.0(000012345678*Wh)") << QByteArray("[12345.678]") << "kWh";
    // The point moves past the first digit, so zeros have to be put in: 0.3 becomes 0.0003.
    QTest::newRow("Wh, a tenth") << QByteArray("1-0:2.8.1(0000000.3*Wh)") << QByteArray("[0.0003]") << "kWh";
    QTest::newRow("varh") << QByteArray("1-0:3.8.1(000000000123*varh)") << QByteArray("[0.123]") << "kvarh";
    QTest::newRow("var") << QByteArray("1-0:23.7.0(000000.7*var)") << QByteArray("[0.0007]") << "kvar";
    QTest::newRow("VA") << QByteArray("1-0:9.7.0(001234.5*VA)") << QByteArray("[1.2345]") << "kVA";
    QTest::newRow("VAh") << QByteArray("1-0:10.8.0(000000071*VAh)") << QByteArray("[0.071]") << "kVAh";
    // Three places to the right instead: 0.0123456 MWh is 12.3456 kWh.
    QTest::newRow("MWh") << QByteArray("1-0:1.8.2(0.0123456*MWh)") << QByteArray("[12.3456]") << "kWh";
    QTest::newRow("kV") << QByteArray("1-0:52.7.0(0.2301*kV)") << QByteArray("[230.1]") << "V";
    QTest::newRow("kA") << QByteArray("1-0:71.7.0(0.0003*kA)") << QByteArray("[0.3]") << "A";
    QTest::newRow("kHz") << QByteArray("1-0:14.7.0(0.04997*kHz)") << QByteArray("[49.97]") << "Hz";
    QTest::newRow("case of the unit") << QByteArray("1-0:1.7.0(000737.28*w)") << QByteArray("[0.73728]") << "kW";
    QTest::newRow("negative") << QByteArray("1-0:16.7.0(-000123.4*W)") << QByteArray("[-0.1234]") << "kW";
    // With an exponent the result must be the same as for 737.28 written out, since 7.3728e2 is
    // that number.
    QTest::newRow("with an exponent") << QByteArray("1-0:1.7.0(7.3728e2*W)") << QByteArray("[0.73728]") << "kW";
    QTest::newRow("unit of the code: kept") << QByteArray("1-0:1.7.0(00.737*kW)") << QByteArray("[0.737]") << "kW";
    QTest::newRow("no unit: the code's") << QByteArray("1-0:2.7.0(00000)") << QByteArray("[0]") << "kW";
    // A pair holds two numbers, and 0.1 kA makes 100 A. Only the first is compared below; the
    // second, -0.063 kA, is not looked at here.
    QTest::newRow("in a pair") << QByteArray("1-1:31.4.0(0.1*kA)(-0.063*kA)") << QByteArray("[100]") << "A";
    // The time group in front must not keep the value from being converted: 3210.7 W gives 3.2107
    // kW.
    QTest::newRow("maximum demand, with its time") << QByteArray("1-0:2.6.1(240301081500W)(003210.7*W)")
                                                   << QByteArray("[3.2107]") << "kW";
}

void TestFullTelegram::conversions()
{
    // Converted by moving the decimal point in the text: no binary noise.
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, json);
    QFETCH(QString, unit);
    const FullTelegram telegram = decoded(telegramof({line}));
    QCOMPARE(int(telegram.readings.size()), 1);
    const Reading &reading = telegram.readings.front();
    QVERIFY2(reading.definition, qPrintable(described(reading)));
    QVERIFY2(reading.groups.isEmpty(), qPrintable(described(reading)));
    // Compared as JSON because that writes the shortest digits that read back as the same double;
    // a result one step off would show, where a fuzzy comparison of doubles would let it pass.
    QCOMPARE(jsonnumber(reading.number), json);
    QCOMPARE(reading.unit, unit);
}

void TestFullTelegram::metersalternating()
{
    // Meters whose texts (identification, version, identifiers, times)
    // differ, decoded in turn by one decoder, in March and October of
    // different years among them: each decodes as by a new decoder.
    const QStringList names = {"telegram_dsmr50.txt", "sample_belgian_peaks.txt", "telegram_dsmr50.txt",
                               "sample_powerfailures.txt", "telegram_dsmr42.txt", "sample_belgian_peaks.txt",
                               "sample_smarty.txt", "sample_zerotimes.txt", "telegram_dsmr50.txt"};
    // Turns the whole telegram into text, so one comparison covers everything the JSON holds and
    // not just a few chosen fields.
    const auto json = [](const FullTelegram &telegram) {
        return QJsonDocument(telegramjson(telegram)).toJson(QJsonDocument::Compact);
    };
    TelegramDecoder decoder;
    for (const QString &name : names) {
        const QByteArray text = readfile(samplepath(name));
        QVERIFY2(!text.isEmpty(), qPrintable(name));
        // The decoder in use has just seen another meter, the one beside it has seen nothing. A
        // text or time left over from the telegram before would make the two differ.
        QCOMPARE(json(decoder.decode(view(text))), json(TelegramDecoder().decode(view(text))));
        // The same telegram a second time in a row, which covers the case where everything matches
        // what the decoder saw last.
        QCOMPARE(json(decoder.decode(view(text))), json(decoded(text)));
    }
}

void TestFullTelegram::meterzone_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QStringList>("times");  // the telegram's, then those of its readings in order
    // The meter sends local time without a zone. 10:20:30 stays 10:20:30 in this row and the next;
    // only the offset changes, +02:00 for Vilnius and +01:00 for Amsterdam in winter.
    QTest::newRow("Lithuanian meter in Vilnius")
        << "sample_lithuania.txt" << "Europe/Vilnius"
        << QStringList{"2024-03-15T10:20:30+02:00", "2024-03-15T10:20:30+02:00", "2024-03-01T08:15:00+02:00"};
    QTest::newRow("Lithuanian meter read as Dutch")
        << "sample_lithuania.txt" << "Europe/Amsterdam"
        << QStringList{"2024-03-15T10:20:30+01:00", "2024-03-15T10:20:30+01:00", "2024-03-01T08:15:00+01:00"};
    // No times are listed, so for this row only the comparison with the Dutch reading further down
    // applies.
    QTest::newRow("Belgian peaks in Brussels")
        << "sample_belgian_peaks.txt" << "Europe/Brussels" << QStringList();
}

void TestFullTelegram::meterzone()
{
    // A decoder reads every time of a telegram in its meter's zone, and
    // the zone changes nothing else.
    QFETCH(QString, file);
    QFETCH(QString, zone);
    QFETCH(QStringList, times);
    const std::optional<MeterZone> meterzone = MeterZone::named(zone);
    // Checked before the value is used, since the name of a zone may not be known and the optional
    // would then be empty.
    QVERIFY2(meterzone, qPrintable(zone));
    const QByteArray text = readfile(samplepath(file));
    TelegramDecoder decoder(*meterzone);
    QCOMPARE(decoder.zone().name(), zone);
    const FullTelegram telegram = decoder.decode(view(text));
    QCOMPARE(telegram.crc, CrcStatus::ok);
    // The telegram's time comes first and then again among the readings, because the line it comes
    // from is a reading too. That is why the expected lists start with the same time twice.
    QStringList found{isotext(telegram.time)};
    for (const Reading &reading : telegram.readings)
        if (reading.time.valid)
            found << isotext(reading.time);
    if (!times.isEmpty())
        QCOMPARE(found, times);
    const FullTelegram dutch = decoded(text);
    // Equal sizes are settled first, so that the loop can use one index for both lists.
    QCOMPARE(telegram.readings.size(), dutch.readings.size());
    for (std::size_t at = 0; at < dutch.readings.size(); ++at) {
        QCOMPARE(telegram.readings[at].type, dutch.readings[at].type);
        QCOMPARE(telegram.readings[at].text, dutch.readings[at].text);
        QCOMPARE(telegram.readings[at].number, dutch.readings[at].number);
        // The raw text has to be the same in both, since the zone only affects how it is
        // interpreted.
        QCOMPARE(telegram.readings[at].time.raw, dutch.readings[at].time.raw);
    }
}

// Runs without a GUI application, so no display is needed. The moc output is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFullTelegram)
#include "test_fulltelegram.moc"
