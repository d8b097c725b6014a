#pragma once

#include "postgresserver.h"

#include "history/sqllink.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// Fresh, empty history databases for tests that run the same cases on both
// stores: "sqlite", a file in a temporary directory of its own, or
// "postgresql", a database of its own on a PostgreSQL server of the test's
// own, started on first use and stopped when this goes.
class HistoryStores {
public:
    // Adds a QString column "store" and a row for each store to the _data
    // function being run.
    static void addrows();

    // A link to a fresh database of store; its target (file or URL) in
    // target. nullptr with error set when it cannot be made.
    std::unique_ptr<SqlLink> fresh(const QString &store, QString &target, QString &error);

private:
    QTemporaryDir files;
    std::unique_ptr<PostgresServer> server;
    int made = 0;
};
