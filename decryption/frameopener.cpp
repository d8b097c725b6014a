/*
 * Sorts the assembler's items: plain telegrams pass through, frames go to the decryptor, and
 * failures become warnings. The frame is parsed here first, because a warning must name the meter
 * even when there are no keys. Each warning goes through the limiter under a subject made of its
 * kind and the title's bytes.
 */
#include "decryption/frameopener.h"

#include "decryption/cipheredframe.h"
#include "telegram/telegramassembler.h"

namespace {

std::string_view viewof(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

}  // namespace

// Without keys the decryptor stays null, which openframe() tests before using it. The one-minute
// interval is what spaces out the warnings.
FrameOpener::FrameOpener(const std::optional<FrameKeys> &keys, WarningLimiter::Clock clock)
    : decryptor(keys ? std::make_unique<FrameDecryptor>(*keys) : nullptr)
    , limiter(std::chrono::minutes(1), std::move(clock))
{
}

FrameOpener::~FrameOpener() = default;

OpenedItem FrameOpener::open(const QByteArray &item)
{
    // A plain telegram carries no encryption details, and that is how a caller can tell it from a
    // decrypted one.
    if (!TelegramAssembler::isframe(item))
        return OpenedItem{item, std::nullopt, QString()};
    return openframe(item);
}

OpenedItem FrameOpener::openframe(const QByteArray &frame)
{
    OpenedItem opened;
    const std::optional<CipheredFrame> parts = parsecipheredframe(viewof(frame));
    if (!parts)
        return opened;  // the assembler gives none such
    const QString title = systemtitletext(parts->systemtitle);
    const QByteArray titlebytes(parts->systemtitle.data(), int(parts->systemtitle.size()));
    if (!decryptor) {
        // The prefix keeps the kinds apart, so a warning about a missing key does not hold back
        // one of another kind for the same meter.
        opened.warning = limited("nokey" + titlebytes,
                                 QStringLiteral("encrypted frame from %1: no key file to decrypt it").arg(title));
        return opened;
    }
    DecryptedFrame decrypted = decryptor->decrypt(viewof(frame));
    switch (decrypted.outcome) {
    case DecryptedFrame::Outcome::telegram:
        opened.telegram = std::move(decrypted.telegram);
        opened.encryption = FrameEncryption{title, decrypted.framecounter, decrypted.authenticated};
        break;
    case DecryptedFrame::Outcome::authenticationfailed:
        // The counter appears in the text but not in the subject. Were it part of the subject,
        // frames with rising counters would each count as something new and escape the limit.
        opened.warning = limited("authentication" + titlebytes,
                                 QStringLiteral("frame %1 from %2: authentication failed: wrong authentication key "
                                                "or corrupted frame")
                                     .arg(decrypted.framecounter)
                                     .arg(title));
        break;
    // Both outcomes share one subject and one text, so together they count as one kind of warning.
    case DecryptedFrame::Outcome::notatelegram:
    case DecryptedFrame::Outcome::notaframe:
        opened.warning = limited("plaintext" + titlebytes,
                                 QStringLiteral("frame from %1 does not decrypt to a telegram: wrong key?").arg(title));
        break;
    }
    return opened;
}

QString FrameOpener::limited(const QByteArray &subject, const QString &warning)
{
    // A warning held back becomes an empty string; the item then has neither telegram nor warning.
    return limiter.allows(subject) ? warning : QString();
}
