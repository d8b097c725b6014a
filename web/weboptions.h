#pragma once

#include "tools/commandline.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QTimeZone>

#include <memory>

struct Tariff;
class WebTariffs;

// How the web server is asked for: p1read's --http options, p1collect's
// [http] section. Both read into WebOptions, and websettings() turns them
// into what the server needs, reading the files they name.

struct WebOptions {
    QString listen;        // "[HOST:]PORT"; empty: no server
    QString passwordfile;  // its first line is the password of user "kestrum"
    bool open = false;     // serve another address than loopback without a password
    QString certfile;      // TLS: the certificate chain (PEM) ...
    QString keyfile;       // ... and its key (PEM); both or neither
};

struct WebSettings {
    QHostAddress host;
    quint16 port = 0;
    QByteArray password;   // empty: no authentication
    QByteArray certificate;  // PEM; empty: plain HTTP
    QByteArray key;
    QString storetarget;   // the history store reports are read from; empty: none
    std::shared_ptr<const Tariff> tariff;  // prices the reports and gives capacity its rule; null: none
    // Each meter's own tariff (p1collect), in place of tariff when set: a
    // report of a meter is priced with that meter's (see WebTariffs).
    std::shared_ptr<const WebTariffs> tariffs;
    int idleseconds = 20;  // a connection that sends and takes nothing this long is closed
};

// Reads "[HOST:]PORT" (HOST an IPv4 address, an IPv6 one in brackets, or
// "localhost"; 127.0.0.1 when left out). False with the reason in error.
bool parselisten(const QString &text, QHostAddress &host, quint16 &port, QString &error);

// Checks options and reads the files they name into settings. A host other
// than loopback needs a password file or open. False with a one-line
// reason in error that names the option or file (what names an option:
// prefix, "--http" or "[http] listen").
bool websettings(const WebOptions &options, WebSettings &settings, QString &error);

// p1read's --http, --http-password-file, --http-open, --http-cert and
// --http-key.
OptionGroup weboptiongroup(WebOptions &options);
