/*
 * Checks and takes apart the broker options before a connection uses them. Functions that can fail
 * return false and put a message naming the option or file in error. A port of 0 stands for "not
 * given" from parsebroker() until mqttport() replaces it with a default. The password comes from a
 * file or else from the environment, and is accepted only together with a user.
 */
#include "tools/p1read/mqttoptions.h"

#include "tools/p1read/optionvalues.h"

#include <QFile>

#include <mosquitto.h>

namespace {

// A password file longer than this is no password file.
constexpr qint64 largestpasswordfile = 64 * 1024;

// A port typed after a broker's host: decimal digits only, 1 to 65535.
bool readport(const QString &text, int &port)
{
    const std::optional<int> number = wholenumber(text, 1);
    if (!number || *number > 65535)
        return false;
    port = *number;
    return true;
}

// The first line of the file at path, without its line end.
bool readfirstline(const QString &path, QByteArray &line, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the password file '%1': %2").arg(path, file.errorString());
        return false;
    }
    line = file.read(largestpasswordfile);
    const int lineend = line.indexOf('\n');
    if (lineend >= 0)
        line.truncate(lineend);
    // Handles CRLF files: "secret\r\n" is cut to "secret\r" above and to "secret" here. Other
    // spaces stay part of the password.
    if (line.endsWith('\r'))
        line.chop(1);
    return true;
}

} // namespace

int mqttport(const MqttOptions &mqtt)
{
    if (mqtt.port != 0)
        return mqtt.port;
    // The default port depends on TLS, so it can be chosen only once both options are known.
    return mqtt.tls ? 8883 : 1883;
}

bool parsebroker(const QString &broker, QString &host, int &port, QString &error)
{
    QString porttext;
    bool portgiven = false;
    // Brackets separate the colons of an IPv6 address from the one before the port: "[::1]:8883"
    // gives the host "::1" and the port text "8883". After the closing bracket only a colon or the
    // end is accepted.
    if (broker.startsWith(QLatin1Char('['))) {
        const int close = broker.indexOf(QLatin1Char(']'));
        const QString rest = close < 0 ? QString() : broker.mid(close + 1);
        if (close < 0 || (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))) {
            error = QStringLiteral("option '--mqtt' needs BROKER[:PORT], with an IPv6 address in brackets, not '%1'").arg(broker);
            return false;
        }
        host = broker.mid(1, close - 1);
        portgiven = !rest.isEmpty();
        porttext = rest.mid(1);
    } else if (broker.count(QLatin1Char(':')) == 1) {
        const int colon = broker.indexOf(QLatin1Char(':'));
        host = broker.left(colon);
        portgiven = true;
        porttext = broker.mid(colon + 1);
    } else {
        // Reached with no colon or with several, so an unbracketed "::1" is taken whole as the
        // host, without a port.
        host = broker;
    }
    // Stays 0 when no port was typed; a typed 0 is refused below, so the two cannot be confused.
    port = 0;
    if (host.isEmpty()) {
        error = QStringLiteral("option '--mqtt' needs a broker host, not '%1'").arg(broker);
        return false;
    }
    if (portgiven && !readport(porttext, port)) {
        error = QStringLiteral("option '--mqtt' needs a port from 1 to 65535 after the broker host, not '%1'").arg(porttext);
        return false;
    }
    return true;
}

bool readtopic(QString typed, QString &topic, QString &error)
{
    // Trailing slashes go first, so "home/p1//" becomes "home/p1", and a topic of slashes alone
    // ends up empty and is refused.
    while (typed.endsWith(QLatin1Char('/')))
        typed.chop(1);
    const QByteArray utf8 = typed.toUtf8();
    // The length is passed explicitly, and a NUL byte inside the topic is refused by a test of its
    // own.
    if (typed.isEmpty() || mosquitto_pub_topic_check2(utf8.constData(), size_t(utf8.size())) != MOSQ_ERR_SUCCESS
        || utf8.contains('\0')) {
        error = QStringLiteral("option '--topic' needs a topic without '+' or '#', not '%1'").arg(typed);
        return false;
    }
    topic = typed;
    return true;
}

bool checkmqttoptions(const MqttOptions &mqtt, bool connect, bool follow, QString &error)
{
    if (!mqtt.enabled) {
        // Without --mqtt the options are fine only if none that depends on it was given. The first
        // one set in this order is named: with both a user and TLS, the message is about
        // --mqtt-user.
        const char *needsmqtt = !mqtt.topic.isEmpty()        ? "--topic"
                                : !mqtt.user.isEmpty()         ? "--mqtt-user"
                                : !mqtt.passwordfile.isEmpty() ? "--mqtt-password-file"
                                : mqtt.tls                     ? "--mqtt-tls"
                                : !mqtt.cafile.isEmpty()       ? "--mqtt-cafile"
                                                               : nullptr;
        if (needsmqtt)
            error = QStringLiteral("option '%1' needs '--mqtt'").arg(QLatin1String(needsmqtt));
        return needsmqtt == nullptr;
    }
    if (!connect || !follow) {
        error = QStringLiteral("option '--mqtt' needs '--connect' and '--follow'");
        return false;
    }
    if (!mqtt.cafile.isEmpty() && !mqtt.tls) {
        error = QStringLiteral("option '--mqtt-cafile' needs '--mqtt-tls'");
        return false;
    }
    return true;
}

bool readmqttpassword(const MqttOptions &mqtt, QByteArray &password, bool &given, QString &error)
{
    password.clear();
    given = false;
    const char *source = nullptr;
    // A password file takes precedence, and the environment is then not looked at; a file that
    // cannot be read is an error, not a reason to fall back.
    if (!mqtt.passwordfile.isEmpty()) {
        if (!readfirstline(mqtt.passwordfile, password, error))
            return false;
        given = true;
        source = "--mqtt-password-file";
    } else if (qEnvironmentVariableIsSet(mqttpasswordvariable)) {
        password = qgetenv(mqttpasswordvariable);
        given = true;
        source = mqttpasswordvariable;
    }
    // source names where the password came from, so the message also explains one picked up from
    // the environment unnoticed.
    if (given && mqtt.user.isEmpty()) {
        error = QStringLiteral("a broker password comes from %1, but no '--mqtt-user' is given")
                    .arg(QLatin1String(source));
        return false;
    }
    return true;
}
