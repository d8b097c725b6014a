/*
 * Swaps in a whole new book of tariffs under a lock and, under the same lock, picks one report's
 * tariff or words a refusal.
 */
#include "web/webtariffs.h"

#include "costs/tariff.h"

namespace {

QString tarifftext(const QString &meter, const WebTariffs::MeterTariff &entry)
{
    return entry.tariff ? QStringLiteral("'%1' has %2").arg(meter, entry.file) : QStringLiteral("'%1' none").arg(meter);
}

} // namespace

void WebTariffs::set(Book book)
{
    const std::lock_guard<std::mutex> guard(lock);
    tariffs.swap(book);  // the ones before go with book, after the lock
}

WebTariffs::Choice WebTariffs::forreport(const QString &meter) const
{
    const std::lock_guard<std::mutex> guard(lock);
    Choice choice;
    if (!meter.isEmpty()) {
        const auto found = tariffs.find(meter);
        // A meter not found leaves both fields empty, which means no costs, not a refusal.
        if (found != tariffs.end())
            choice.tariff = found->second.tariff;
        return choice;
    }
    if (tariffs.empty())
        return choice;
    const auto first = tariffs.begin();
    // Compares pointers, not contents, so meters agree only by sharing one Tariff object or all
    // having null. With a and b sharing one and c null, the refusal names a and c.
    for (auto at = std::next(first); at != tariffs.end(); ++at)
        if (at->second.tariff != first->second.tariff) {
            choice.refusal = QStringLiteral("the meters are priced with different tariffs (%1, %2): ask for one "
                                            "meter's report with meter=NAME")
                                 .arg(tarifftext(first->first, first->second), tarifftext(at->first, at->second));
            return choice;
        }
    choice.tariff = first->second.tariff;
    return choice;
}
