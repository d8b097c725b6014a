#pragma once

#include <QByteArray>
#include <QString>

// The options of p1read's MQTT publishing (--mqtt and its companions), and
// where the broker password comes from.

// The environment variable that may hold the broker password.
constexpr const char *mqttpasswordvariable = "KESTRUM_MQTT_PASSWORD";

// What the command line asks of the MQTT publishing.
struct MqttOptions {
    bool enabled = false;      // --mqtt BROKER[:PORT] given
    QString broker;            // as typed, for messages
    QString host;              // the broker's host name or address, without brackets
    int port = 0;              // the port typed; 0 when none was (1883, 8883 with TLS)
    QString topic;             // --topic PREFIX, without a trailing "/"; empty: kestrum/<meter id>
    QString user;              // --mqtt-user NAME; empty: no user name is sent
    QString passwordfile;      // --mqtt-password-file PATH
    bool tls = false;          // --mqtt-tls
    QString cafile;            // --mqtt-cafile PATH; empty: the system's CA store
};

// The broker port to use: the one typed, else 8883 with TLS and 1883 without.
int mqttport(const MqttOptions &mqtt);

// Reads broker, "HOST", "HOST:PORT", "[IPV6]" or "[IPV6]:PORT" (an IPv6
// address with more than one colon and no brackets is taken whole as the
// host), into host and port (0 when none was typed). False with the reason
// in error when the host is empty or the port is not 1 to 65535.
bool parsebroker(const QString &broker, QString &host, int &port, QString &error);

// Reads the topic prefix typed after --topic into topic, its trailing "/"
// taken off. False with a message in error when nothing is left or it holds
// "+", "#" or a NUL.
bool readtopic(QString typed, QString &topic, QString &error);

// Checks the MQTT options once all arguments are read: --mqtt needs both
// --connect and --follow (connect, follow), and the others need --mqtt;
// --mqtt-cafile needs --mqtt-tls. False with a message in error otherwise.
bool checkmqttoptions(const MqttOptions &mqtt, bool connect, bool follow, QString &error);

// The broker password: the first line of --mqtt-password-file (its line end
// taken off), else the value of KESTRUM_MQTT_PASSWORD, else none (empty,
// given false). False with a message in error when the file cannot be read,
// or when a password is there but no --mqtt-user is. The message never holds
// the password.
bool readmqttpassword(const MqttOptions &mqtt, QByteArray &password, bool &given, QString &error);
