#pragma once

#include <QString>

// How one attempt to be connected to an MQTT broker ended, and the words
// that tell it.

// Not a libmosquitto result: the broker did not accept the connection in
// time.
constexpr int noanswerresult = -1000;

struct AttemptEnd {
    int result = 0;             // what ended it: a libmosquitto result, or noanswerresult
    int savederrno = 0;         // errno right after, for MOSQ_ERR_ERRNO
    int refusal = 0;            // the broker's CONNACK refusal code, 0 when none
    bool wasconnected = false;  // the broker had accepted the connection
    QString lasterror;          // libmosquitto's last error log line (TLS details)
};

// The words for end on broker ("127.0.0.1:1883"): "cannot connect to MQTT
// broker B: connection refused", "lost the connection to MQTT broker B: the
// connection was lost", "MQTT broker B refused the connection: not
// authorised (CREDENTIALSHINT)". answerwaitms: how long an answer was waited
// for; credentialshint: what to check when the broker refuses the user or
// its password ("check --mqtt-user and the password").
QString attemptendtext(const AttemptEnd &end, const QString &broker, int answerwaitms, const QString &credentialshint);

// A wait for messages: "1 s", "250 ms".
QString waittext(int ms);
