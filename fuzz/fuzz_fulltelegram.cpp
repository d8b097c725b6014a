// Feeds arbitrary bytes to the full telegram decoder and holds its result to
// the decoder's promises; also the shared number reading and the OBIS code
// reading. What is made of the result (JSON, CSV fields, the text of every
// reading) is fuzzed apart, by fuzz_telegramoutputs, so that this target
// runs at the decoder's own speed. Any crash, sanitizer report, escaping
// exception or broken promise below is a finding.

#include "telegram/crc16.h"
#include "telegram/fulltelegram.h"
#include "telegram/metertime.h"
#include "telegram/readnumber.h"
#include "telegram/telegramlines.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char *broken)
{
    std::fprintf(stderr, "broken: %s\n", broken);
    std::abort();
}

void checktime(const MeterTime &time)
{
    if (time.valid != !isotext(time).isNull())
        fail("time valid without ISO text, or the other way round");
    if (time.valid && (!time.date.isValid() || !time.time.isValid() || todatetime(time).isNull()))
        fail("valid time of no real moment");
    if (time.valid && time.offsetseconds != 3600 && time.offsetseconds != 7200)
        fail("offset neither winter nor summer time");
}

void checkreading(const Reading &reading)
{
    if (reading.definition && !reading.isobis)
        fail("known code that is no OBIS code");
    if ((reading.type == ValueType::number || reading.type == ValueType::numberpair) && !std::isfinite(reading.number))
        fail("number not finite");
    if (reading.type == ValueType::numberpair && !std::isfinite(reading.second))
        fail("second number not finite");
    checktime(reading.time);
    for (const PowerFailure &failure : reading.powerfailures) {
        checktime(failure.end);
        if (std::isinf(failure.seconds))
            fail("endless power failure");
    }
    for (int i = 1; i < reading.powerfailures.size(); ++i) {
        const MeterTime &before = reading.powerfailures[i - 1].end;
        const MeterTime &after = reading.powerfailures[i].end;
        if ((!before.valid && after.valid) || (before.valid && after.valid && todatetime(before) < todatetime(after)))
            fail("power failures not newest first");
    }
    for (const DemandPeak &peak : reading.demandpeaks) {
        checktime(peak.period);
        checktime(peak.time);
    }
}

void checktelegram(std::string_view text, const FullTelegram &telegram)
{
    if (telegram.crc != CrcStatus::absent && !telegram.complete)
        fail("CRC checked without a closing line");
    if (telegram.crc == CrcStatus::ok && telegram.crcsent != telegram.crccomputed)
        fail("CRC ok while it differs");
    LineCursor cursor = linesof(text, LineEnds::lf);
    std::string_view line;
    bool ended = false;
    std::size_t lines = 0;
    while (nextline(cursor, line, ended))
        ++lines;
    if (telegram.readings.size() > lines)
        fail("more readings than lines");
    for (const Reading &reading : telegram.readings)
        checkreading(reading);
    checktime(telegram.time);
    for (std::size_t i = 0; i < telegram.mbus.size(); ++i) {
        const MbusChannel &channel = telegram.mbus[i];
        if (channel.channel != static_cast<int>(i + 1))
            fail("channel out of place");
        if (channel.hasreading && (!channel.present || !std::isfinite(channel.value)))
            fail("reading of an absent channel, or not finite");
        checktime(channel.time);
    }
}

// The short way of reading a number agrees with the full one.
void checknumbers(std::string_view text)
{
    for (std::size_t from = 0; from < text.size() && from < 64; ++from) {
        const std::string_view rest = text.substr(from);
        double plain = 0;
        const std::size_t length = readplaindecimal(rest, plain);
        if (length == 0)
            continue;
        double full = 0;
        if (!readnumber(rest.substr(0, length), full) || full != plain || std::signbit(full) != std::signbit(plain))
            fail("short way of reading a number differs");
    }
}

// Whatever reads as an OBIS code reads the same once written out.
void checkcode(std::string_view text)
{
    ObisId id;
    const std::size_t length = readobisprefix(text, id);
    if (length > text.size())
        fail("code longer than its text");
    if (length == 0)
        return;
    const QByteArray written = obistext(id).toLatin1();
    ObisId again;
    if (!readobisid(std::string_view(written.constData(), static_cast<std::size_t>(written.size())), again)
        || again != id)
        fail("written code reads back otherwise");
}

// The CRC checked is that of the text from the "/" that begins the first
// line starting with one, through the "!" that begins the next line starting
// with one.
void checkcrc(std::string_view text, const FullTelegram &telegram)
{
    if (telegram.crc == CrcStatus::absent)
        return;
    std::size_t start = text.empty() || text[0] != '/' ? text.find("\n/") : 0;
    if (start == std::string_view::npos)
        fail("CRC checked without a telegram");
    start += text[start] == '\n' ? 1 : 0;
    const std::size_t bang = text.find("\n!", start);
    if (bang == std::string_view::npos)
        fail("CRC checked without a closing line");
    if (crc16arc(text.substr(start, bang + 2 - start)) != telegram.crccomputed)
        fail("CRC of other text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const FullTelegram telegram = decodetelegram(text);
    checktelegram(text, telegram);
    checknumbers(text);
    checkcode(text);
    checkcrc(text, telegram);
    return 0;
}
