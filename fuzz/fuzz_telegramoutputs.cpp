// Feeds arbitrary bytes to the full telegram decoder and checks what is made
// of its result: the JSON object, which must be UTF-8 without control
// characters and read back, the CSV fields and the text and name of every
// reading. Any crash, sanitizer report, escaping exception or broken promise
// below is a finding.

#include "telegram/fulltelegram.h"
#include "telegram/telegramfields.h"
#include "telegram/telegramjson.h"
#include "telegram/utf8.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char *broken)
{
    std::fprintf(stderr, "broken: %s\n", broken);
    std::abort();
}

void checkjson(const FullTelegram &telegram)
{
    const QByteArray json = QJsonDocument(telegramjson(telegram)).toJson(QJsonDocument::Compact);
    if (!isutf8(std::string_view(json.constData(), static_cast<std::size_t>(json.size()))))
        fail("JSON not UTF-8");
    for (const char c : json) {
        if (static_cast<unsigned char>(c) < 0x20)
            fail("control character in JSON");
    }
    QJsonParseError error;
    QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        fail("JSON does not read back");
}

void checktexts(const FullTelegram &telegram)
{
    for (const QString &field : mainfields())
        fieldtext(telegram, field);
    for (const Reading &reading : telegram.readings) {
        readingvaluetext(reading);
        readingname(reading);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > 1 << 20)
        return 0;
    const FullTelegram telegram = decodetelegram(std::string_view(reinterpret_cast<const char *>(data), size));
    checkjson(telegram);
    checktexts(telegram);
    return 0;
}
