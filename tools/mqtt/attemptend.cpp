/*
 * Puts the end of a connection attempt into one line of words. attemptendtext() chooses the
 * sentence from the refusal code and whether the broker had accepted, and refusaltext() or
 * reasontext() supplies the reason after the colon.
 */
#include "tools/mqtt/attemptend.h"

#include <mosquitto.h>

#include <system_error>

namespace {

QString lowerfirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toLower();
    return text;
}

// The MQTT 3.1.1 CONNACK refusal codes.
QString refusaltext(int code, const QString &credentialshint)
{
    switch (code) {
    case 1: return QStringLiteral("the protocol version is not accepted");
    case 2: return QStringLiteral("the client id is rejected");
    case 3: return QStringLiteral("the broker is unavailable");
    case 4: return QStringLiteral("bad user name or password (%1)").arg(credentialshint);
    case 5: return QStringLiteral("not authorised (%1)").arg(credentialshint);
    default: return QStringLiteral("refusal code %1").arg(code);
    }
}

QString reasontext(const AttemptEnd &end, int answerwaitms)
{
    switch (end.result) {
    case noanswerresult: return QStringLiteral("no answer within %1").arg(waittext(answerwaitms));
    // Uses the errno saved with the attempt, since the current one may have changed by now.
    case MOSQ_ERR_ERRNO:
        return lowerfirst(QString::fromStdString(std::generic_category().message(end.savederrno)));
    case MOSQ_ERR_CONN_LOST: return QStringLiteral("the connection was lost");
    case MOSQ_ERR_EAI: return QStringLiteral("host not found");
    case MOSQ_ERR_KEEPALIVE: return QStringLiteral("no answer within the keep-alive time");
    case MOSQ_ERR_TLS:
        return end.lasterror.isEmpty() ? QStringLiteral("TLS failed") : QStringLiteral("TLS failed: ") + end.lasterror;
    default: return lowerfirst(QString::fromUtf8(mosquitto_strerror(end.result)));
    }
}

} // namespace

QString attemptendtext(const AttemptEnd &end, const QString &broker, int answerwaitms, const QString &credentialshint)
{
    // Tested first because a refused attempt has a result as well, and the broker's own code says
    // more than that.
    if (end.refusal != 0)
        return QStringLiteral("MQTT broker %1 refused the connection: %2").arg(broker, refusaltext(end.refusal, credentialshint));
    if (end.wasconnected)
        return QStringLiteral("lost the connection to MQTT broker %1: %2").arg(broker, reasontext(end, answerwaitms));
    return QStringLiteral("cannot connect to MQTT broker %1: %2").arg(broker, reasontext(end, answerwaitms));
}

// Whole seconds are written as such: 2000 gives "2 s", but 1500 gives "1500 ms". The test for 1000
// keeps 0 from becoming "0 s"; it gives "0 ms".
QString waittext(int ms)
{
    if (ms >= 1000 && ms % 1000 == 0)
        return QStringLiteral("%1 s").arg(ms / 1000);
    return QStringLiteral("%1 ms").arg(ms);
}
