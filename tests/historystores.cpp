/*
 * Makes each database under a new numbered name, as an SQLite file or on a PostgreSQL server that
 * later calls share.
 */
#include "historystores.h"

#include <QtTest>

void HistoryStores::addrows()
{
    QTest::addColumn<QString>("store");
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

std::unique_ptr<SqlLink> HistoryStores::fresh(const QString &store, QString &target, QString &error)
{
    // Failed calls use up a number too, so no name comes twice.
    const QString name = QStringLiteral("history%1").arg(++made);
    if (store == QLatin1String("sqlite")) {
        target = files.filePath(name + QStringLiteral(".db"));
        return opensqllink(target, error);
    }
    if (!server) {
        server = std::make_unique<PostgresServer>();
        if (!server->start(error)) {
            // A server kept after a failed start would pass for a running one in the next call.
            server.reset();
            return nullptr;
        }
    }
    auto admin = opensqllink(server->url(), error);
    if (!admin || !admin->exec("CREATE DATABASE " + name.toStdString(), {}, nullptr, error))
        return nullptr;
    target = server->url(name);
    return opensqllink(target, error);
}
