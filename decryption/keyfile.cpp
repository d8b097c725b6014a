/*
 * Turns a small text file into binary keys, or into one message that names the file. The content
 * is read up to a bound, cut into trimmed lines and checked as a whole before any digit is
 * converted, so a failed read leaves the keys unset. Access by other users adds a warning but
 * still yields the keys.
 */
#include "decryption/keyfile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

constexpr int keydigits = 32;
// Two keys, their line ends and room for spaces and empty lines.
constexpr qint64 maxkeyfilebytes = 4096;

bool iskey(const QByteArray &line)
{
    return line.size() == keydigits && std::all_of(line.begin(), line.end(), [](char digit) {
               return (digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f') || (digit >= 'A' && digit <= 'F');
           });
}

// The key file's lines, trimmed, without the empty lines at its end.
QList<QByteArray> keylines(const QByteArray &content)
{
    QList<QByteArray> lines;
    // Trimming also removes the CR of a CR LF end: "A\r\nB\r\n" splits into "A\r", "B\r" and an
    // empty piece, and leaves A and B. An empty line before or between keys stays, so it is
    // refused as a bad key.
    for (const QByteArray &line : content.split('\n'))
        lines << line.trimmed();
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QString problem(const QString &path, const QString &what)
{
    return QStringLiteral("key file %1: %2").arg(path, what);
}

// What is wrong with the lines of a key file; empty when nothing is.
QString lineproblem(const QList<QByteArray> &lines)
{
    if (lines.isEmpty())
        return QStringLiteral("it is empty; its first line must hold the encryption key, 32 hexadecimal digits");
    if (!iskey(lines.at(0)))
        return QStringLiteral("its first line is not an encryption key of 32 hexadecimal digits");
    if (lines.size() > 1 && !iskey(lines.at(1)))
        return QStringLiteral("its second line is not an authentication key of 32 hexadecimal digits");
    if (lines.size() > 2)
        return QStringLiteral("it holds more than two lines; only the encryption key and the authentication key belong in it");
    return QString();
}

}  // namespace

KeyFile readkeyfile(const QString &path)
{
    KeyFile keyfile;
    const QFileInfo info(path);
    if (!info.exists()) {
        keyfile.error = problem(path, QStringLiteral("no such file"));
        return keyfile;
    }
    QFile file(path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        keyfile.error = problem(path, QStringLiteral("cannot be read: %1")
                                          .arg(info.isDir() ? QStringLiteral("it is a directory") : file.errorString()));
        return keyfile;
    }
    // Asking for one byte past the bound tells a file of exactly 4096 bytes, which is accepted,
    // from a larger one, without reading all of it.
    const QByteArray content = file.read(maxkeyfilebytes + 1);
    if (content.size() > maxkeyfilebytes) {
        keyfile.error = problem(path, QStringLiteral("larger than a key file can be"));
        return keyfile;
    }
    const QList<QByteArray> lines = keylines(content);
    keyfile.error = lineproblem(lines);
    if (!keyfile.error.isEmpty()) {
        keyfile.error = problem(path, keyfile.error);
        return keyfile;
    }
    // fromHex skips characters that are not hexadecimal instead of failing, so it relies on the
    // checks above: 32 digits give exactly 16 bytes.
    keyfile.keys.encryption = QByteArray::fromHex(lines.at(0));
    if (lines.size() > 1)
        keyfile.keys.authentication = QByteArray::fromHex(lines.at(1));
    if (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther))
        keyfile.warnings << problem(path, QStringLiteral("readable by other users; make it readable by its owner "
                                                         "only (chmod 600)"));
    return keyfile;
}
