#pragma once

// The SQLite store the report benchmarks read, made once in a temporary
// directory: benchfleet meters with every quarter hour of December 2026
// (series 1 to benchfleet), one more meter with every quarter hour of 2026
// (series benchfleet + 1), and the day rows those quarter hours leave.

#include "history/sqllink.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

constexpr int benchfleet = 1000;

// What the quarter hours hold beside their registers, as SQL over q.n (the
// quarter hour's number from the first) and s.id (the series).
struct BenchQuarters {
    std::string usedimporttotal;
    std::string demand;
};

class BenchStore {
public:
    // Makes and fills the store, in one transaction with what more adds;
    // ends the program with status 2, telling program's name and the error,
    // when any of it fails.
    BenchStore(const char *program, const BenchQuarters &quarters,
               const std::function<void(BenchStore &)> &more = nullptr);

    // Runs sql, or ends the program as above.
    void exec(const std::string &sql);
    // Ends the program with status 2, telling program's name and error.
    [[noreturn]] void fail(const QString &error) const;

    QTemporaryDir dir;
    std::unique_ptr<SqlLink> link;

private:
    const char *program;
};
