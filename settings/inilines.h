#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// Where each section and each key of an INI file stands, found by reading
// its text, as QSettings tells no line numbers; and what in it is no INI at
// all. Shared by every file the tools read through QSettings (p1collect's
// configuration, the tariff file), so that their messages point at lines
// the same way: "FILE:LINE: ...".
//
// Contract: pure. Blank lines and lines starting with ';' or '#' are
// skipped. A problem is told for a header without ']', a section given
// twice, a line that is neither a header nor key = value, a key before any
// section and a key given twice in one section (its later line is kept).
struct IniLines {
    QHash<QString, int> sections;  // section name to the line of its header
    QHash<QString, int> keys;      // "SECTION/KEY" to its line (the last, when given twice)
    QStringList problems;          // "PATH:LINE: what is wrong"
};

IniLines scaninilines(const QString &path, const QByteArray &text);

class QSettings;

// Reads the values of an INI file through QSettings and collects its
// problems against the lines scaninilines() found: "FILE:LINE: [SECTION]
// ...", "FILE:LINE: KEY: ..." and "FILE: ...". Starts with the scan's own
// problems. The readers of each kind of file add their own checks on top.
class IniChecker {
public:
    IniChecker(const QString &path, const IniLines &lines, QSettings &settings);

    void atsection(const QString &section, const QString &message);
    void atkey(const QString &section, const QString &key, const QString &message);
    void atfile(const QString &message);

    bool has(const QString &section, const QString &key) const;
    // The value of key in section as written: QSettings reads a value with
    // commas as a list, joined again here.
    QString text(const QString &section, const QString &key) const;
    // The keys of section in the order of the file.
    QStringList keys(const QString &section) const;

    const QString path;
    const IniLines &lines;
    QStringList problems;

protected:
    QSettings &settings;
};
