#pragma once

#include <QString>

// Files of the configuration that may be systemd credentials. As "%d" in a
// unit file stands for the service's credentials directory, a file named
// "%d/NAME" in the configuration is NAME in credentialsdir (the
// $CREDENTIALS_DIRECTORY systemd sets when a unit has LoadCredential= or
// SetCredential=). Any other value is a path as it is.
//
// Returns the path to open; false with the reason in error when value names
// a credential but credentialsdir is empty, or NAME is empty or leaves the
// directory.
bool credentialpath(const QString &value, const QString &credentialsdir, QString &path, QString &error);

// The same for a postgresql:// URL: each "%d/" in it (as in
// "passfile=%d/pgpass") is credentialsdir and "/". Any other store path is
// returned as it is.
bool credentialurl(const QString &value, const QString &credentialsdir, QString &url, QString &error);
