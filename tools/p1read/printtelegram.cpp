/*
 * Walks a telegram block and writes what the walk displays, as tab-separated lines or as one JSON
 * object. The walker reports through the callbacks of a TelegramDisplay: the tab form writes at
 * each call, so its lines keep the walk's order, while the JSON form collects rows and writes them
 * once the walk is over. blockprinter uses one walker for all its blocks, whereas the overload
 * without a walker starts with a new one each time.
 */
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

// Pads to two digits: row 3 gives 03, row 12 stays 12.
QString rownumber(int row)
{
    return QStringLiteral("%1").arg(row, 2, 10, QLatin1Char('0'));
}

bool isshownrow(int row)
{
    return row >= 1 && row <= shownrows;
}

void printtab(const QByteArray &block, TelegramWalker &walker, QTextStream &out)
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
    walker.walk(block, display);
}

QJsonValue jsonvalue(const FieldValue &value)
{
    if (const auto *text = std::get_if<QString>(&value))
        return *text;
    // What is not text must be a double, as std::get throws otherwise. It stays a number in the
    // JSON, without the text formatting the tab form gives it.
    return std::get<double>(value);
}

void printjson(const QByteArray &block, TelegramWalker &walker, QTextStream &out)
{
    QString meter;
    QJsonArray rows;
    TelegramDisplay display;
    // The last meter type set wins here, while the tab form writes a line for each.
    display.setmetertype = [&meter](const QString &metertype) { meter = metertype; };
    display.setform = [&rows](int row, const TelegramField &field) {
        if (!isshownrow(row))
            return;
        rows.append(QJsonObject{{QStringLiteral("row"), row},
                                {QStringLiteral("description"), field.description},
                                {QStringLiteral("value"), jsonvalue(field.value)},
                                {QStringLiteral("unit"), field.unit}});
    };
    walker.walk(block, display);
    const QJsonObject object{{QStringLiteral("meter"), meter}, {QStringLiteral("rows"), rows}};
    out << QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) << '\n';
}

}  // namespace

bool printtelegramblock(const QByteArray &block, OutputForm form, QTextStream &out)
{
    TelegramWalker walker;
    return printtelegramblock(block, form, walker, out);
}

bool printtelegramblock(const QByteArray &block, OutputForm form, TelegramWalker &walker, QTextStream &out)
{
    if (form == OutputForm::json)
        printjson(block, walker, out);
    else
        printtab(block, walker, out);
    out.flush();
    return out.status() == QTextStream::Ok;
}


BlockPrinter blockprinter(OutputForm form, QTextStream &out)
{
    // The meter's blocks, walked one after the other by one walker.
    struct Printing {
        TelegramWalker walker;
        int printed = 0;
    };
    // std::function may be copied, and the shared pointer makes all copies use the same walker and
    // count. out is held by reference and must outlive them.
    auto printing = std::make_shared<Printing>();
    return [form, &out, printing](const QByteArray &block) {
        // JSON objects already stand on a line each and need no blank line between them.
        if (printing->printed > 0 && form == OutputForm::tab)
            out << '\n';
        ++printing->printed;
        return printtelegramblock(block, form, printing->walker, out);
    };
}
