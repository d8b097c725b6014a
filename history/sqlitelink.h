#pragma once

#include "history/sqllink.h"

// The history in an SQLite file, through libsqlite3.
//
// The file is opened in write-ahead-log mode with synchronous=FULL: the
// log is synced at every commit, so a committed transaction survives the
// program being killed and a power cut alike; a power cut loses only a
// transaction not yet committed, never the file. Writers begin with BEGIN
// IMMEDIATE (sqlbeginwriting()); one that finds the file locked by another
// waits up to busyms before it fails with "database is locked". Foreign
// keys are enforced.

// Opens (and creates) path. nullptr with error "cannot open history store
// PATH: REASON" when it cannot.
std::unique_ptr<SqlLink> opensqlitelink(const QString &path, QString &error, int busyms = 10000);
