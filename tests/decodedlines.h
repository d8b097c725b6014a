#pragma once

#include "telegram/fulltelegram.h"
#include "testsupport.h"

#include <QList>

// A telegram of lines, closed by "!" without CRC, decoded.
inline FullTelegram decodedlines(const QList<QByteArray> &lines)
{
    QByteArray text = "/TST5\\lines\r\n\r\n";
    for (const QByteArray &line : lines)
        text += line + "\r\n";
    return decodetelegram(view(text + "!\r\n"));
}
