#pragma once

#include <QString>
#include <QTemporaryDir>

// A PostgreSQL server of a test's own on 127.0.0.1: a fresh cluster made by
// initdb in a temporary directory and started with pg_ctl, stopped and
// removed when this goes. Debian's programs are found under
// /usr/lib/postgresql/VERSION/bin (the newest version there). PostgreSQL
// refuses to run as root, so when the test runs as root the cluster belongs
// to "nobody" and its programs run as that user (runuser).
//
// The superuser "kestrum" has a password: over TCP the server asks for it
// (scram-sha-256), and the client finds it in passfile(), so a URL never
// holds it. PostgreSQL cannot listen on port 0 and tell the port: a random
// port is tried, and another when its log says it could not bind.
class PostgresServer {
public:
    PostgresServer();
    ~PostgresServer();

    PostgresServer(const PostgresServer &) = delete;
    PostgresServer &operator=(const PostgresServer &) = delete;

    // Makes the cluster and starts it, within about 60 seconds; false with
    // the reason (the log's end) in error.
    bool start(QString &error);
    // Stops it quickly (connections are cut).
    void stop();
    // Starts it again on the same port after stop().
    bool resume(QString &error);

    quint16 port() const { return serverport; }
    // The password file for the client, mode 0600.
    QString passfile() const;
    // postgresql://kestrum@127.0.0.1:PORT/DATABASE?passfile=PATH
    QString url(const QString &database = QStringLiteral("postgres")) const;

private:
    // Runs program of the server's bin directory with arguments, as the
    // cluster's owner, for at most timeoutms; false with its output in error.
    bool run(const QString &program, const QStringList &arguments, int timeoutms, QString &error);
    bool startonport(quint16 port, QString &error);

    QString bindir;
    QTemporaryDir directory;
    QString owner;  // the user the server runs as; empty: this process's
    quint16 serverport = 0;
    bool running = false;
};
