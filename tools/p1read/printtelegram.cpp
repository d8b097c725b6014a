#include "tools/p1read/printtelegram.h"

#include "telegram/telegramblock.h"
#include "telegram/valuetext.h"
#include "tools/p1read/textescape.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <memory>

namespace {

// The rows the window has; the walk's later rows show nowhere.
constexpr int shownrows = 26;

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
        out << "MType\t" << escapedtext(metertype) << '\n';
    };
    display.setform = [&out](int row, const TelegramField &field) {
        if (!isshownrow(row))
            return;
        out << rownumber(row) << '\t' << escapedtext(field.description) << '\t'
            << escapedtext(valuetext(field.value)) << '\t' << escapedtext(field.unit) << '\n';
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

bool printtelegramblock(const QByteArray &block, OutputForm form, QTextStream &out)
{
    if (form == OutputForm::json)
        printjson(block, out);
    else
        printtab(block, out);
    out.flush();
    return out.status() == QTextStream::Ok;
}


BlockPrinter blockprinter(OutputForm form, QTextStream &out)
{
    auto printed = std::make_shared<int>(0);
    return [form, &out, printed](const QByteArray &block) {
        if (*printed > 0 && form == OutputForm::tab)
            out << '\n';
        ++*printed;
        return printtelegramblock(block, form, out);
    };
}
