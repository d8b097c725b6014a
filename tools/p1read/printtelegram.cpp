#include "tools/p1read/printtelegram.h"

#include "telegram/telegramblock.h"
#include "telegram/valuetext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace {

// The rows the window has; the walk's later rows show nowhere.
constexpr int shownrows = 26;

// text with backslash, tab, CR and LF written as \\, \t, \r and \n.
QString escaped(const QString &text)
{
    QString written;
    written.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': written += QLatin1String("\\\\"); break;
        case '\t': written += QLatin1String("\\t"); break;
        case '\r': written += QLatin1String("\\r"); break;
        case '\n': written += QLatin1String("\\n"); break;
        default: written += c;
        }
    }
    return written;
}

QString rownumber(int row)
{
    return QStringLiteral("%1").arg(row, 2, 10, QLatin1Char('0'));
}

bool isshownrow(int row)
{
    return row >= 1 && row <= shownrows;
}

void printtab(const QByteArray &block, QTextStream &out)
{
    TelegramDisplay display;
    display.setmetertype = [&out](const QString &metertype) {
        out << "MType\t" << escaped(metertype) << '\n';
    };
    display.setform = [&out](int row, const TelegramField &field) {
        if (!isshownrow(row))
            return;
        out << rownumber(row) << '\t' << escaped(field.description) << '\t'
            << escaped(valuetext(field.value)) << '\t' << escaped(field.unit) << '\n';
    };
    showtelegramblock(block, display);
}

QJsonValue jsonvalue(const FieldValue &value)
{
    if (const auto *text = std::get_if<QString>(&value))
        return *text;
    return std::get<double>(value);
}

void printjson(const QByteArray &block, QTextStream &out)
{
    QString meter;
    QJsonArray rows;
    TelegramDisplay display;
    display.setmetertype = [&meter](const QString &metertype) { meter = metertype; };
    display.setform = [&rows](int row, const TelegramField &field) {
        if (!isshownrow(row))
            return;
        rows.append(QJsonObject{{QStringLiteral("row"), row},
                                {QStringLiteral("description"), field.description},
                                {QStringLiteral("value"), jsonvalue(field.value)},
                                {QStringLiteral("unit"), field.unit}});
    };
    showtelegramblock(block, display);
    const QJsonObject object{{QStringLiteral("meter"), meter}, {QStringLiteral("rows"), rows}};
    out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
}

}  // namespace

void printtelegramblock(const QByteArray &block, OutputForm form, QTextStream &out)
{
    if (form == OutputForm::json)
        printjson(block, out);
    else
        printtab(block, out);
    out.flush();
}

