/*
 * Replaces the "%d/" marker in configured values with the credentials directory. credentialpath()
 * accepts it only at the start of a plain path, credentialurl() anywhere in a PostgreSQL URL. Both
 * pass other values through unchanged, and on failure they set error and leave the result
 * untouched.
 */
#include "tools/p1collect/credentialpath.h"

#include <QUrl>

namespace {

const QString marker = QStringLiteral("%d/");

QString unsetmessage(const QString &value)
{
    return QStringLiteral("'%1' names a systemd credential, but CREDENTIALS_DIRECTORY is not set (start p1collect "
                          "from a unit with LoadCredential=, or name the file by its path)")
        .arg(value);
}

} // namespace

bool credentialpath(const QString &value, const QString &credentialsdir, QString &path, QString &error)
{
    if (!value.startsWith(marker)) {
        path = value;
        return true;
    }
    const QString name = value.mid(marker.size());
    // Refuses "%d/", "%d/a/b" and "%d/..", so the name stays directly inside the directory. This
    // comes before the directory check, so a malformed name is reported as such even when no
    // directory is set.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String(".") || name == QLatin1String("..")) {
        error = QStringLiteral("'%1': a credential is named %d/NAME, NAME without \"/\"").arg(value);
        return false;
    }
    if (credentialsdir.isEmpty()) {
        error = unsetmessage(value);
        return false;
    }
    path = credentialsdir + QLatin1Char('/') + name;
    return true;
}

bool credentialurl(const QString &value, const QString &credentialsdir, QString &url, QString &error)
{
    const bool postgresql = value.startsWith(QLatin1String("postgresql://")) || value.startsWith(QLatin1String("postgres://"));
    if (!postgresql || !value.contains(marker)) {
        url = value;
        return true;
    }
    if (credentialsdir.isEmpty()) {
        error = unsetmessage(value);
        return false;
    }
    // Percent-encoded, as the URL holds it; "/" as it is.
    url = value;
    // Replaces each marker: with the directory "/run/my creds", "passfile=%d/pgpass" becomes
    // "passfile=/run/my%20creds/pgpass".
    url.replace(marker, QString::fromLatin1(QUrl::toPercentEncoding(credentialsdir, "/")) + QLatin1Char('/'));
    return true;
}
