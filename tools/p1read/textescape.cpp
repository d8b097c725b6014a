/*
 * Builds the escaped copy in one pass over the text, so a backslash it adds is never escaped
 * again.
 */
#include "tools/p1read/textescape.h"

QString escapedtext(const QString &text)
{
    QString written;
    written.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': written += QLatin1String("\\\\"); break;
        case '\t': written += QLatin1String("\\t"); break;
        case '\r': written += QLatin1String("\\r"); break;
        case '\n': written += QLatin1String("\\n"); break;
        default:
            // Padded to two hex digits: ESC (0x1B) becomes \x1b, NUL becomes \x00.
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                written += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                written += c;
        }
    }
    return written;
}
