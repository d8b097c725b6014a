#include "publish/topics.h"

#include "telegram/telegramfields.h"

namespace {

constexpr int longesttopicname = 64;

bool isnamecharacter(QChar c)
{
    const char16_t code = c.unicode();
    return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')
           || code == '_' || code == '-';
}

// Whether name can tell a meter apart: it has a letter or a digit other
// than 0 (an identifier of zeros is a meter's placeholder).
bool isdistinct(const QString &name)
{
    for (const QChar c : name) {
        if (c.isLetter() || (c.isDigit() && c != QLatin1Char('0')))
            return true;
    }
    return false;
}

// The text of the first reading of telegram with code, when it is a text.
QString textreading(const FullTelegram &telegram, ObisId code)
{
    const Reading *reading = findreading(telegram, code);
    return reading && reading->type == ValueType::text ? reading->text : QString();
}

} // namespace

QString topicname(const QString &text)
{
    QString name = text.left(longesttopicname);
    for (QChar &c : name) {
        if (!isnamecharacter(c))
            c = QLatin1Char('_');
    }
    return name;
}

QString meterid(const FullTelegram &telegram)
{
    const ObisId equipment{0, 0, 96, 1, 1}, oldequipment{0, 0, 96, 1, 0}, devicename{0, 0, 42, 0, 0},
        swissnumber{0, 0, 0, 0, 0};
    const QString candidates[] = {textreading(telegram, equipment), textreading(telegram, oldequipment),
                                  textreading(telegram, devicename), textreading(telegram, swissnumber),
                                  telegram.meter};
    for (const QString &candidate : candidates) {
        const QString name = topicname(candidate);
        if (isdistinct(name))
            return name;
    }
    return QStringLiteral("meter");
}

QString defaulttopicprefix(const QString &meterid)
{
    return QStringLiteral("kestrum/") + meterid;
}

QString statetopic(const QString &prefix)
{
    return prefix + QStringLiteral("/state");
}

QString statustopic(const QString &prefix)
{
    return prefix + QStringLiteral("/status");
}
