#pragma once

#include <QStringList>

class QMetaObject;
class QObject;

// Running part of a suite, so that ctest runs the parts of a slow suite side
// by side (see kestrum_test's SHARES in CMakeLists.txt). The part that runs
// "the rest" is told which functions the other parts run, so that a test
// function added later runs in it without being listed anywhere.

// The test functions of a suite, in the order they are declared: its
// private slots, but for the _data functions and initTestCase, cleanupTestCase,
// init and cleanup.
QStringList suitetestfunctions(const QMetaObject &suite);

// Runs suite's test functions as QTest::qExec does with argc and argv; with
// the arguments "--except F1,F2,...", every test function but those. An
// excepted name that is no test function of the suite is an error (status
// 1, before anything runs): a share that names a renamed function would
// leave it out of every part. So is excepting every one.
int runsuite(QObject &suite, int argc, char **argv);

// QTEST_GUILESS_MAIN, with the arguments read by runsuite().
#define KESTRUM_GUILESS_SUITE_MAIN(TestObject) \
    int main(int argc, char *argv[]) \
    { \
        QCoreApplication app(argc, argv); \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        QTEST_SET_MAIN_SOURCE_PATH \
        TestObject suite; \
        return runsuite(suite, argc, argv); \
    }
