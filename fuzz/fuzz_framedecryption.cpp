// Feeds arbitrary bytes through what every front end does with a meter's
// stream: the assembler finds telegrams and encrypted frames, the frame
// opener decrypts the frames, the decoder reads what comes out. Besides
// finding crashes, it holds the frame opener to its promises: a telegram out
// of a frame begins with "/" and ends with a line feed, only a frame carries
// encryption details, only a checked tag makes one authenticated. And a
// frame made of the input's own bytes decrypts back to them.
//
// Input: the first byte gives the piece size (1 to 64) in its low 6 bits;
// bit 6 says the keys hold an authentication key. The rest is the stream.

#include "decryption/frameencryptor.h"
#include "decryption/frameopener.h"
#include "telegram/fulltelegram.h"
#include "telegram/telegramassembler.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool holds, const char *broken)
{
    if (!holds) {
        std::fprintf(stderr, "broken: %s\n", broken);
        std::abort();
    }
}

FrameKeys fuzzkeys(bool withauthenticationkey)
{
    return FrameKeys{QByteArray::fromHex("00112233445566778899AABBCCDDEEFF"),
                     withauthenticationkey ? QByteArray::fromHex("0F1E2D3C4B5A69788796A5B4C3D2E1F0") : QByteArray()};
}

void openitem(FrameOpener &opener, const QByteArray &item, bool withauthenticationkey)
{
    const OpenedItem opened = opener.open(item);
    const bool frame = TelegramAssembler::isframe(item);
    check(opened.encryption.has_value() == (frame && !opened.telegram.isEmpty()), "encryption details without a frame");
    if (opened.encryption)
        check(opened.encryption->authenticated == withauthenticationkey, "authenticated without a checked tag");
    if (opened.telegram.isEmpty())
        return;
    check(opened.telegram.startsWith('/') && opened.telegram.endsWith('\n'), "opened telegram not whole");
    const FullTelegram decoded = decodetelegram(std::string_view(opened.telegram.constData(), std::size_t(opened.telegram.size())));
    (void)decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piecesize = std::size_t(data[0] & 0x3F) + 1;
    const bool withauthenticationkey = data[0] & 0x40;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), int(size - 1));
    FrameOpener opener(fuzzkeys(withauthenticationkey));

    // The input's bytes as a frame's plaintext: they come back when they
    // begin as a telegram.
    FrameEncryptor encryptor(fuzzkeys(withauthenticationkey), defaultsystemtitle(), 7);
    const QByteArray ownframe = encryptor.encrypt(stream);
    if (!ownframe.isEmpty()) {
        const OpenedItem opened = opener.open(ownframe);
        if (!opened.telegram.isEmpty())
            check(opened.telegram == stream || opened.telegram == stream + "\r\n", "own frame did not come back");
    }

    TelegramAssembler assembler;
    for (int at = 0; at < stream.size(); at += int(piecesize)) {
        assembler.feed(std::string_view(stream.constData() + at, std::min<std::size_t>(piecesize, std::size_t(stream.size() - at))));
        while (assembler.waiting() > 0)
            openitem(opener, assembler.takeoldest(), withauthenticationkey);
    }
    return 0;
}
