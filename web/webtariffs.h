#pragma once

#include <QString>

#include <map>
#include <memory>
#include <mutex>

struct Tariff;

// The tariff of each meter, for the reports of a server whose meters each
// name their own (p1collect's [meter/NAME] tariff =). Set on the collector's
// thread (at the start and on SIGHUP), read on the web server's threads:
// both take the lock, and a tariff handed out stays whole while a report
// prices with it, whatever is set meanwhile.
class WebTariffs {
public:
    struct MeterTariff {
        QString file;                          // as the section names it; empty: none
        std::shared_ptr<const Tariff> tariff;  // null: none
    };
    using Book = std::map<QString, MeterTariff>;  // by the meter's name

    // The tariffs from now on, in place of the ones before.
    void set(Book book);

    struct Choice {
        std::shared_ptr<const Tariff> tariff;  // null: reported without costs
        QString refusal;                       // not empty: the report cannot be priced as asked, and why
    };
    // The tariff of a report of meter: its own (none for a meter not in the
    // book). Of every meter (meter empty): the one tariff they all share
    // (the same file, or none at all); when they differ, a refusal that
    // names two that differ and asks for meter=.
    Choice forreport(const QString &meter) const;

private:
    mutable std::mutex lock;
    Book tariffs;
};
