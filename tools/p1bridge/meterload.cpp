#include "tools/p1bridge/meterload.h"

#include <QFile>

#include <cmath>
#include <utility>

namespace {

// A load file holds a number and perhaps a line end: more is no load file.
constexpr qint64 largestfile = 256;

// The load of the file at path; none with why in error.
std::optional<double> loadof(const QString &path, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the load file '%1': %2").arg(path, file.errorString());
        return std::nullopt;
    }
    const QByteArray text = file.read(largestfile + 1);
    const std::optional<double> load = text.size() > largestfile ? std::nullopt : readload(QString::fromLatin1(text));
    if (!load)
        error = QStringLiteral("the load file '%1' holds no load in kW from 0 to %2, such as 2.5")
                    .arg(path)
                    .arg(largestload);
    return load;
}

}  // namespace

std::optional<double> readload(const QString &text)
{
    bool ok = false;
    const double load = text.trimmed().toDouble(&ok);  // C locale: a point, whatever the user's
    if (!ok || !std::isfinite(load) || load < 0 || load > largestload)
        return std::nullopt;
    return load;
}

MeterLoad::MeterLoad(std::optional<double> fixed, const QString &file, Warn warnings)
    : last(fixed), path(file), warn(std::move(warnings))
{
}

bool MeterLoad::check(QString &error) const
{
    return path.isEmpty() || loadof(path, error).has_value();
}

std::optional<double> MeterLoad::next()
{
    if (path.isEmpty())
        return last;
    QString error;
    if (const std::optional<double> load = loadof(path, error)) {
        if (warned && warn)
            warn(QStringLiteral("the load file '%1' reads again: %2 kW").arg(path).arg(*load));
        warned = false;
        last = load;
    } else if (!warned) {
        warned = true;
        if (warn)
            warn(error + (last ? QStringLiteral("; the load stays %1 kW").arg(*last) : QString()));
    }
    return last;
}
