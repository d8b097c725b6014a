/*
 * Runs a Qt Test suite whole or without some of its functions. runsuite() takes "--except" and its
 * list out of the arguments, checks the names against suitetestfunctions(), and hands the
 * remaining functions to QTest::qExec() by name.
 */
#include "suiteshares.h"

#include <QMetaMethod>
#include <QMetaObject>
#include <QObject>
#include <QTest>

#include <algorithm>
#include <cstdio>

namespace {

bool isfixture(const QByteArray &name)
{
    return name == "initTestCase" || name == "cleanupTestCase" || name == "init" || name == "cleanup";
}

}  // namespace

QStringList suitetestfunctions(const QMetaObject &suite)
{
    QStringList functions;
    // Starting at methodOffset() leaves out what the suite inherits, such as QObject's own slots.
    for (int index = suite.methodOffset(); index < suite.methodCount(); ++index) {
        const QMetaMethod method = suite.method(index);
        const QByteArray name = method.name();
        if (method.methodType() != QMetaMethod::Slot || method.access() != QMetaMethod::Private
            || method.parameterCount() != 0 || name.endsWith("_data") || isfixture(name))
            continue;
        functions.append(QString::fromLatin1(name));
    }
    return functions;
}

int runsuite(QObject &suite, int argc, char **argv)
{
    QStringList arguments;
    for (int index = 0; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));
    const int at = arguments.indexOf(QStringLiteral("--except"));
    if (at < 0)
        return QTest::qExec(&suite, arguments);
    // value() gives an empty string when nothing follows "--except"; the list is then empty and
    // every function runs.
    const QStringList excepted = arguments.value(at + 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // The limit keeps the erase inside the list: with 3 arguments and "--except" at index 2, the
    // end is 3 and not 4.
    arguments.erase(arguments.begin() + at, arguments.begin() + std::min(at + 2, int(arguments.size())));
    const QStringList functions = suitetestfunctions(*suite.metaObject());
    for (const QString &name : excepted) {
        if (!functions.contains(name)) {
            std::fprintf(stderr, "--except: %s is no test function of %s\n", qPrintable(name),
                         suite.metaObject()->className());
            return 1;
        }
    }
    int left = 0;
    for (const QString &function : functions) {
        if (!excepted.contains(function)) {
            arguments.append(function);
            ++left;
        }
    }
    // Without a function name qExec() would run the whole suite, the opposite of what was asked.
    if (left == 0) {
        std::fprintf(stderr, "--except leaves no test function of %s\n", suite.metaObject()->className());
        return 1;
    }
    return QTest::qExec(&suite, arguments);
}
