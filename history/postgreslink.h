#pragma once

#include "history/sqllink.h"

// The history on a PostgreSQL server, through libpq.
//
// url is a postgresql:// (or postgres://) URL as libpq reads it:
// postgresql://USER@HOST:PORT/DATABASE?passfile=PATH. A password never
// stands in it: a URL with one is refused, and the password comes from the
// file named by passfile=, else PGPASSFILE, else ~/.pgpass, as libpq reads
// them. where() is USER@HOST:PORT/DATABASE, never a password.
//
// Values come back typed by their column's type: integers as int64,
// floating-point and numeric as double, NULL as NULL, anything else as
// text. A statement that fails leaves the connection usable; when the
// server went away, every statement fails with libpq's words until the link
// is opened again.

// Opens a connection to the server that url names. nullptr with error
// "cannot open history store WHERE: REASON" when it cannot (REASON one
// line).
std::unique_ptr<SqlLink> openpostgreslink(const QString &url, QString &error);
