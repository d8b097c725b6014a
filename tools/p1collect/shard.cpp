/*
 * Places a meter by the remainder of its name's hash and reads a shard from its K/N text.
 */
#include "tools/p1collect/shard.h"

#include <QStringList>

std::uint32_t namehash(const QString &name)
{
    std::uint32_t hash = 2166136261u;
    for (const char byte : name.toUtf8()) {
        // Plain char may be signed; without the cast, bytes above 127 would sign-extend and change
        // the upper hash bits on some platforms.
        hash ^= std::uint8_t(byte);
        hash *= 16777619u;
    }
    return hash;
}

bool Shard::holds(const QString &name) const
{
    // The count test comes first, so a count of 0 never reaches the modulo.
    return count <= 1 || namehash(name) % count == index;
}

bool parseshard(const QString &text, Shard &shard, QString &error)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    bool indexnumber = false;
    bool countnumber = false;
    const uint index = parts.value(0).toUInt(&indexnumber);
    const uint count = parts.value(1).toUInt(&countnumber);
    if (parts.size() != 2 || !indexnumber || !countnumber || count < 1 || count > 65536 || index >= count) {
        error = QStringLiteral("--shard '%1': give K/N, N from 1 to 65536 and K from 0 to N-1").arg(text);
        return false;
    }
    shard = {std::uint32_t(index), std::uint32_t(count)};
    return true;
}
