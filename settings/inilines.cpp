/*
 * Scans the text of an INI file for line numbers and faults of form, then pairs that scan with the
 * values QSettings reads, so that a message can name a line. The scan comes first: the checker
 * starts from a copy of its problems and looks lines up in its tables under "SECTION/KEY", the
 * same path it gives QSettings. It holds the scan and the settings by reference, so both must
 * outlive it.
 */
#include "settings/inilines.h"

#include <QSettings>

#include <algorithm>

IniLines scaninilines(const QString &path, const QByteArray &text)
{
    IniLines lines;
    QString section;
    const QList<QByteArray> rows = text.split('\n');
    for (int at = 0; at < rows.size(); ++at) {
        const int number = at + 1;
        // Trimming also drops the carriage return that a CR LF file leaves before each split,
        // which would otherwise hide a closing "]".
        const QString row = QString::fromUtf8(rows.at(at)).trimmed();
        const QString where = QStringLiteral("%1:%2: ").arg(path).arg(number);
        if (row.isEmpty() || row.startsWith(QLatin1Char(';')) || row.startsWith(QLatin1Char('#')))
            continue;
        if (row.startsWith(QLatin1Char('['))) {
            if (!row.endsWith(QLatin1Char(']'))) {
                lines.problems << where + QStringLiteral("a section header must end with \"]\"");
                continue;
            }
            // "[ meter ]" gives "meter"; "[]" gives an empty name, so keys under it are reported
            // as standing before any section.
            section = row.mid(1, row.size() - 2).trimmed();
            if (lines.sections.contains(section))
                lines.problems << where + QStringLiteral("section [%1] was already given on line %2")
                                              .arg(section)
                                              .arg(lines.sections.value(section));
            else
                lines.sections.insert(section, number);
            continue;
        }
        const int equals = row.indexOf(QLatin1Char('='));
        // Catches both a row without "=" (-1) and one with nothing before it (0), such as "= 5".
        if (equals <= 0) {
            lines.problems << where + QStringLiteral("neither a [section] nor key = value");
            continue;
        }
        const QString key = row.left(equals).trimmed();
        if (section.isEmpty()) {
            lines.problems << where + QStringLiteral("\"%1\" stands before any section").arg(key);
            continue;
        }
        const QString full = section + QLatin1Char('/') + key;
        if (lines.keys.contains(full))
            lines.problems << where + QStringLiteral("%1 was already given in [%2] on line %3")
                                          .arg(key, section)
                                          .arg(lines.keys.value(full));
        lines.keys.insert(full, number);
    }
    return lines;
}

IniChecker::IniChecker(const QString &filepath, const IniLines &filelines, QSettings &ini)
    : path(filepath), lines(filelines), problems(filelines.problems), settings(ini)
{
}

void IniChecker::atsection(const QString &section, const QString &message)
{
    problems << QStringLiteral("%1:%2: [%3] %4").arg(path).arg(lines.sections.value(section)).arg(section, message);
}

void IniChecker::atkey(const QString &section, const QString &key, const QString &message)
{
    problems << QStringLiteral("%1:%2: %3: %4").arg(path).arg(lines.keys.value(section + QLatin1Char('/') + key)).arg(key, message);
}

void IniChecker::atfile(const QString &message)
{
    problems << QStringLiteral("%1: %2").arg(path, message);
}

bool IniChecker::has(const QString &section, const QString &key) const
{
    return settings.contains(section + QLatin1Char('/') + key);
}

QString IniChecker::text(const QString &section, const QString &key) const
{
    // A missing key gives an empty text, as an empty value does; has() tells them apart.
    const QVariant value = settings.value(section + QLatin1Char('/') + key);
    if (value.type() == QVariant::StringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString().trimmed();
}

QStringList IniChecker::keys(const QString &section) const
{
    settings.beginGroup(section);
    QStringList found = settings.childKeys();
    // Without this, later lookups by has() and text() would be made inside section.
    settings.endGroup();
    const auto line = [this, &section](const QString &key) { return lines.keys.value(section + QLatin1Char('/') + key); };
    std::sort(found.begin(), found.end(), [&line](const QString &a, const QString &b) { return line(a) < line(b); });
    return found;
}
