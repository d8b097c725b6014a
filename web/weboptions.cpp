/*
 * Turns the text of the web options into settings the server can start with, or into a one-line
 * reason why it cannot. The handlers from weboptiongroup() fill WebOptions; websettings() then
 * splits the listen text with parselisten(), reads the password, certificate and key files and
 * checks that the choices fit together. The password is read before the loopback check, which
 * depends on it. When false comes back, the settings may be half filled and must not be used.
 */
#include "web/weboptions.h"

#include <QFile>

namespace {

// Reads a whole file of at most limit bytes; false with error naming it.
bool readsmallfile(const QString &path, qint64 limit, QByteArray &contents, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read '%1': %2").arg(path, file.errorString());
        return false;
    }
    // One byte more than the limit is asked for, so that a file of exactly limit bytes passes and
    // a larger one shows without being read whole: with a limit of 4096, 4097 bytes mean too
    // large.
    contents = file.read(limit + 1);
    if (contents.size() > limit) {
        error = QStringLiteral("'%1' is larger than %2 bytes").arg(path).arg(limit);
        return false;
    }
    return true;
}

} // namespace

// Splits at the last colon: "[::1]:8080" gives the host "[::1]" and the port "8080", and "8080"
// alone gives only a port. An empty text fails, because an empty port is no number, so whether a
// server is wanted at all must be settled before the call. port is written before the host is
// checked; both count only when true comes back.
bool parselisten(const QString &text, QHostAddress &host, quint16 &port, QString &error)
{
    QString hostpart;
    QString portpart = text.trimmed();
    const int colon = portpart.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        hostpart = portpart.left(colon);
        portpart = portpart.mid(colon + 1);
        // Without brackets the last colon may belong to the address: "::1" would split into the
        // host ":" and port 1. A colon left in an unbracketed host is therefore refused.
        if (hostpart.startsWith(QLatin1Char('[')) && hostpart.endsWith(QLatin1Char(']')))
            hostpart = hostpart.mid(1, hostpart.size() - 2);
        else if (hostpart.contains(QLatin1Char(':'))) {
            error = QStringLiteral("'%1': an IPv6 address goes in brackets, as [::1]:8080").arg(text);
            return false;
        }
    }
    bool number = false;
    const uint value = portpart.toUInt(&number);
    // The range is checked on the uint, before the cast to quint16 would turn 65616 into port 80.
    if (!number || value > 65535) {
        error = QStringLiteral("'%1': the port is no number from 0 (any free port) to 65535").arg(text);
        return false;
    }
    port = quint16(value);
    if (hostpart.isEmpty() || hostpart == QLatin1String("localhost")) {
        host = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    if (!host.setAddress(hostpart)) {
        error = QStringLiteral("'%1': '%2' is no IP address (give an address such as 0.0.0.0 or [::], not a name)")
                    .arg(text, hostpart);
        return false;
    }
    return true;
}

bool websettings(const WebOptions &options, WebSettings &settings, QString &error)
{
    if (!parselisten(options.listen, settings.host, settings.port, error))
        return false;
    if (!options.passwordfile.isEmpty()) {
        QByteArray contents;
        if (!readsmallfile(options.passwordfile, 4096, contents, error))
            return false;
        // Only the line end is cut: "abc\r\nnote" gives "abc", while blanks stay part of the
        // password.
        const int end = contents.indexOf('\n');
        settings.password = end < 0 ? contents : contents.left(end);
        if (settings.password.endsWith('\r'))
            settings.password.chop(1);
        // An empty password in WebSettings means no authentication, so a password file with an
        // empty first line has to fail instead of switching it off.
        if (settings.password.isEmpty()) {
            error = QStringLiteral("'%1': the first line, the password, is empty").arg(options.passwordfile);
            return false;
        }
    }
    const bool loopback = settings.host.isLoopback();
    if (!loopback && settings.password.isEmpty() && !options.open) {
        error = QStringLiteral("the web server would listen on %1, which other machines reach, without a password; "
                               "give a password file, or say open to serve it to anyone who reaches it")
                    .arg(settings.host.toString());
        return false;
    }
    if (options.certfile.isEmpty() != options.keyfile.isEmpty()) {
        error = QStringLiteral("TLS needs both a certificate file and a key file");
        return false;
    }
    if (!options.certfile.isEmpty()) {
        if (!readsmallfile(options.certfile, 1 << 20, settings.certificate, error)
            || !readsmallfile(options.keyfile, 1 << 20, settings.key, error))
            return false;
        // Looks only for the PEM marker; whether the certificate and key can be used shows when
        // the server starts.
        if (!settings.certificate.contains("-----BEGIN") || !settings.key.contains("-----BEGIN")) {
            error = QStringLiteral("'%1' and '%2' must be PEM files").arg(options.certfile, options.keyfile);
            return false;
        }
    }
    return true;
}

OptionGroup weboptiongroup(WebOptions &options)
{
    // Makes the handler that stores an option's value in one field. The handlers keep references
    // into options, which must therefore outlive the returned group.
    const auto text = [](QString &field) {
        return [&field](const QString &value, QString &error) {
            field = value;
            if (value.isEmpty())
                error = QStringLiteral("empty value");
            return !value.isEmpty();
        };
    };
    QVector<ToolOption> table = {
        {{QStringLiteral("http")}, QStringLiteral("[HOST:]PORT"),
         QStringLiteral("with --follow, serve the dashboard, the meter's state and events, /metrics for Prometheus "
                        "and /healthz at HOST:PORT (HOST 127.0.0.1 when left out)"),
         text(options.listen)},
        {{QStringLiteral("http-password-file")}, QStringLiteral("FILE"),
         QStringLiteral("ask for HTTP basic authentication as user 'kestrum' with FILE's first line as the "
                        "password; needed to listen on an address other than loopback"),
         text(options.passwordfile)},
        {{QStringLiteral("http-open")}, QString(),
         QStringLiteral("listen on an address other than loopback without a password"),
         [&options](const QString &, QString &) {
             options.open = true;
             return true;
         }},
        {{QStringLiteral("http-cert")}, QStringLiteral("FILE"),
         QStringLiteral("serve HTTPS with this certificate chain (PEM); needs --http-key"), text(options.certfile)},
        {{QStringLiteral("http-key")}, QStringLiteral("FILE"), QStringLiteral("the certificate's private key (PEM)"),
         text(options.keyfile)},
    };
    return {QStringLiteral("Web server:"), table, QString()};
}
