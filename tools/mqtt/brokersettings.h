#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// Where and how to reach MQTT brokers: the settings p1read and p1collect
// share.

// One broker's address.
struct BrokerAddress {
    QString host;  // a name or an address, an IPv6 address without brackets
    int port = 0;  // 1 to 65535
};

struct BrokerSettings {
    std::vector<BrokerAddress> brokers;  // tried in turn; at least one to connect
    QString user;                        // empty: no user name is sent
    QByteArray password;                 // sent when passwordgiven; never written anywhere else
    bool passwordgiven = false;
    bool tls = false;                    // TLS, the broker's certificate and host name checked
    QString cafile;                      // the CA that signed the broker's certificate; empty: the system's CA store
};

// "host:port", an IPv6 address in brackets.
QString brokertext(const BrokerAddress &broker);
