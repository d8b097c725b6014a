/*
 * Feeds argument lists to the shared parser and compares what comes out: the options taken, with
 * their values and order, the arguments left over and the exact message of a refusal. recording()
 * makes this possible by swapping an option's action for a note in a list, so parsing a tool's
 * table changes none of that tool's settings. The tests that start the built programs compare exit
 * status and both output streams, where the program's name and a hint at --help surround the
 * parser's message. Rewording a message or a help text therefore means changing the expectations
 * here as well.
 */
#include "testsupport.h"
#include "tools/commandline.h"
#include "tools/p1bridge/bridgeoptions.h"
#include "tools/p1read/p1readoptions.h"

#include <QtTest>

// The command line both tools share: reading options in both forms, the
// one-line usage errors, --help and --version, on a small table of our own,
// on each tool's real table, and on the programs themselves.

namespace {

// A taken option: its first name and the value it was given.
using Taken = QPair<QString, QString>;
using TakenList = QList<Taken>;

// line with every option's take replaced by one that records into taken;
// a value "bad" is refused.
ToolCommandLine recording(ToolCommandLine line, TakenList &taken)
{
    // line was passed by value, so replacing the takes here leaves the caller's table as it was.
    for (OptionGroup &group : line.groups) {
        for (ToolOption &option : group.options) {
            const QString name = option.names.first();
            // name is copied into the lambda, because the loop variables are gone when the parser
            // calls it. taken is held by reference, so the caller's list must outlive the returned
            // table.
            option.take = [&taken, name](const QString &value, QString &error) {
                taken.append({name, value});
                // The error is filled in even for a value that is accepted. parsing() expects an
                // empty message then, so the parser has to go by the result of take and drop this
                // text when the result is true.
                error = QStringLiteral("bad value for '%1'").arg(name);
                return value != QLatin1String("bad");
            };
        }
    }
    return line;
}

// A table small enough to write out its help in full: an option with a value, a flag with a short
// and a long name, a description with a line break of its own, and a name too long for its column.
// The takes are null, so the table must go through recording() before anything is parsed with it.
ToolCommandLine sampleline()
{
    ToolCommandLine line;
    line.tool = QStringLiteral("sample");
    line.synopsis = QStringLiteral("Usage: sample [options] [FILE]\n");
    line.groups = {{QStringLiteral("Options:"),
                    {{{QStringLiteral("wait")}, QStringLiteral("SECONDS"),
                      QStringLiteral("how long to wait for the meter to send its telegram before giving up, "
                                     "counted afresh after each telegram"), nullptr},
                     {{QStringLiteral("f"), QStringLiteral("follow")}, QString(),
                      QStringLiteral("keep reading\n  an example kept as it is, however long it is made to be here"),
                      nullptr}},
                    QString()},
                   {QStringLiteral("More:"),
                    {{{QStringLiteral("a-rather-long-option")}, QStringLiteral("VALUE"), QStringLiteral("short"),
                      nullptr}},
                    QStringLiteral("A note.\n")}};
    line.epilogue = QStringLiteral("Exit status: 0.\n");
    return line;
}

// The tables of both tools, bound to options that live as long as the test.
QVector<ToolCommandLine> tooltables()
{
    // bothforms() replaces the takes before it parses, so these two objects are not written to
    // there. As they are static, a test that ran the real takes would leave its values behind for
    // the next one.
    static P1readOptions p1read;
    static BridgeOptions p1bridge;
    return {p1readcommandline(p1read), bridgecommandline(p1bridge)};
}

// A tool name other than p1read stands for p1bridge. Both paths are fixed when the test is
// compiled.
ProgramRun runtool(const QString &tool, const QStringList &arguments)
{
    const QString path = tool == QLatin1String("p1read") ? QStringLiteral(P1READ_PATH) : QStringLiteral(P1BRIDGE_PATH);
    return runprogram(path, arguments);
}

}  // namespace

// parsing() and helptext() work on sampleline(), bothforms() on the tools' tables, programs() and
// fulloutput() on the built programs. The member helptext hides the free function of the same
// name, hence the :: where that one is called.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void parsing_data();
    void parsing();
    void bothforms();
    void helptext();
    void programs_data();
    void programs();
    void fulloutput_data();
    void fulloutput();
};

// An option is recorded under its first name, whichever name was typed. In rows that expect an
// error, taken and positional are not compared, as parsing() returns once the refusal is
// confirmed.
void TestCommandLine::parsing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<TakenList>("taken");          // the takes called, in order
    QTest::addColumn<QStringList>("positional");
    QTest::addColumn<QString>("error");            // empty: accepted

    const TakenList none;
    QTest::newRow("nothing") << QStringList() << none << QStringList() << QString();
    QTest::newRow("value apart") << QStringList{"--wait", "5"} << TakenList{{"wait", "5"}} << QStringList() << QString();
    QTest::newRow("value after =") << QStringList{"--wait=5"} << TakenList{{"wait", "5"}} << QStringList() << QString();
    QTest::newRow("empty value after =") << QStringList{"--wait="} << TakenList{{"wait", ""}} << QStringList() << QString();
    // The first '=' ends the name; later ones belong to the value.
    QTest::newRow("value with =") << QStringList{"--wait=a=b"} << TakenList{{"wait", "a=b"}} << QStringList() << QString();
    // An option that needs a value takes the next argument even when that begins with a dash.
    QTest::newRow("value like an option") << QStringList{"--wait", "-1"} << TakenList{{"wait", "-1"}} << QStringList()
                                          << QString();
    // Other arguments may stand between options, and a repeated option with a value calls its take
    // again each time.
    QTest::newRow("values in order") << QStringList{"--wait=1", "file", "--wait", "2"}
                                     << TakenList{{"wait", "1"}, {"wait", "2"}} << QStringList{"file"} << QString();
    // A repeated flag is different: f and follow name one option, and its take is called once for
    // the two.
    QTest::newRow("flag by either name, once") << QStringList{"-f", "--follow"} << TakenList{{"f", ""}}
                                               << QStringList() << QString();
    QTest::newRow("dash alone is an argument") << QStringList{"-"} << none << QStringList{"-"} << QString();
    // What follows '--' is positional, known options included; the '--' itself is dropped.
    QTest::newRow("double dash ends options") << QStringList{"--", "--wait", "-f"} << none
                                              << QStringList{"--wait", "-f"} << QString();
    QTest::newRow("unknown") << QStringList{"--bogus"} << none << QStringList() << "unknown option '--bogus'";
    QTest::newRow("unknown with value") << QStringList{"--bogus=1"} << none << QStringList() << "unknown option '--bogus'";
    QTest::newRow("unknown short") << QStringList{"-x"} << none << QStringList() << "unknown option '-x'";
    QTest::newRow("unknown after a good one") << QStringList{"--wait", "1", "--nope"} << none << QStringList()
                                              << "unknown option '--nope'";
    QTest::newRow("missing value") << QStringList{"--wait"} << none << QStringList() << "option '--wait' needs a value";
    QTest::newRow("flag given a value") << QStringList{"--follow=yes"} << none << QStringList()
                                        << "option '--follow' takes no value";
    QTest::newRow("value refused") << QStringList{"--wait", "bad"} << TakenList{{"wait", "bad"}} << QStringList()
                                   << "bad value for 'wait'";
    // With --help present a refused value no longer fails the parse, although its take has been
    // called. Someone who asks for help gets it in spite of a bad value.
    QTest::newRow("help skips refusals") << QStringList{"--wait", "bad", "--help"} << TakenList{{"wait", "bad"}, {"h", ""}}
                                         << QStringList() << QString();
    // An option that does not exist is refused even after --help, so the help request does not
    // cover up a misspelt name.
    QTest::newRow("help still needs known options") << QStringList{"--help", "--bogus"} << none << QStringList()
                                                    << "unknown option '--bogus'";
}

void TestCommandLine::parsing()
{
    QFETCH(QStringList, arguments);
    QFETCH(TakenList, taken);
    QFETCH(QStringList, positional);
    QFETCH(QString, error);

    TakenList calls;
    CommandLineRequest request;
    QString message;
    const bool parsed = parsecommandline(recording(sampleline(), calls), arguments, request, message);
    // The message is compared before the result, so a failing row shows the text and not just true
    // against false.
    QCOMPARE(message, error);
    QCOMPARE(parsed, error.isEmpty());
    if (!parsed)
        return;
    // The recorder sees only the sample's own options; --help and --version
    // are the parser's.
    calls.erase(std::remove_if(calls.begin(), calls.end(), [](const Taken &call) { return call.first == "h"; }),
                calls.end());
    taken.erase(std::remove_if(taken.begin(), taken.end(), [](const Taken &call) { return call.first == "h"; }),
                taken.end());
    QCOMPARE(calls, taken);
    QCOMPARE(request.positional, positional);
    QCOMPARE(request.help, arguments.contains("--help"));
}

// Every option of both tools, in every form: "--name value" and
// "--name=value" hand the same value to the same option, a missing value and
// a value given to a flag are refused with the option named, and every
// option is in --help.
void TestCommandLine::bothforms()
{
    const QVector<ToolCommandLine> tables = tooltables();
    for (const ToolCommandLine &table : tables) {
        TakenList calls;
        const ToolCommandLine line = recording(table, calls);
        const QString help = ::helptext(table);
        for (const OptionGroup &group : line.groups) {
            for (const ToolOption &option : group.options) {
                const QString name = option.names.first();
                // Two dashes go before the first name, so an option in the tools' tables has to
                // list a long name first.
                const QString typed = QStringLiteral("--") + name;
                QVERIFY2(help.contains(typed), qPrintable(table.tool + " --help lacks " + typed));
                const bool takesvalue = !option.valuename.isEmpty();
                // The value holds a space, which shows that it reaches the option in one piece.
                const QList<QStringList> forms = takesvalue
                    ? QList<QStringList>{{typed, "a value"}, {typed + "=a value"}}
                    : QList<QStringList>{{typed}};
                for (const QStringList &arguments : forms) {
                    calls.clear();
                    CommandLineRequest request;
                    QString error;
                    QVERIFY2(parsecommandline(line, arguments, request, error), qPrintable(error));
                    // calls was emptied for this form, so the comparison also shows that nothing
                    // else was taken and nothing was taken twice.
                    QCOMPARE(calls, TakenList({{name, takesvalue ? "a value" : ""}}));
                }
                CommandLineRequest request;
                QString error;
                // The mistake that fits the kind of option: the value left out, or =1 added to a
                // flag.
                const QStringList wrong = takesvalue ? QStringList{typed} : QStringList{typed + "=1"};
                QVERIFY(!parsecommandline(line, wrong, request, error));
                QCOMPARE(error, QStringLiteral("option '%1' %2").arg(typed, takesvalue ? "needs a value" : "takes no value"));
            }
        }
    }
}

void TestCommandLine::helptext()
{
    const QString help = ::helptext(sampleline());
    // Descriptions start at column 22. The first line of --wait is 73 characters long and would
    // reach 80 with " before", so it breaks there. After a line break of its own, a description is
    // not wrapped: its two spaces of indent are added to the 22. The long option fills 30 columns,
    // so its description moves to the next line. --help and --version are added to the end of the
    // first group.
    const QString expected = QStringLiteral(
        "Usage: sample [options] [FILE]\n"
        "\n"
        "Options:\n"
        "  --wait SECONDS      how long to wait for the meter to send its telegram\n"
        "                      before giving up, counted afresh after each telegram\n"
        "  -f, --follow        keep reading\n"
        "                        an example kept as it is, however long it is made to be here\n"
        "  -h, --help          print this help and exit\n"
        "  --version           print the version and exit\n"
        "\n"
        "More:\n"
        "  --a-rather-long-option VALUE\n"
        "                      short\n"
        "A note.\n"
        "\n"
        "Exit status: 0.\n");
    QCOMPARE(help, expected);
}

void TestCommandLine::programs_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");  // what standard output begins with
    QTest::addColumn<QByteArray>("err");  // all of standard error

    const QByteArray version = KESTRUM_VERSION "\n";
    for (const char *tool : {"p1read", "p1bridge"}) {
        const QByteArray name = tool;
        const QString program = QString::fromLatin1(tool);
        // The programs append this hint; the messages that parsing() gets from the parser are
        // without it.
        const QByteArray tryhelp = "; try '" + name + " --help'\n";
        QTest::newRow(name + " --help") << program << QStringList{"--help"} << 0 << "Usage: " + name + " [" << QByteArray();
        QTest::newRow(name + " -h") << program << QStringList{"-h"} << 0 << "Usage: " + name + " [" << QByteArray();
        QTest::newRow(name + " --version") << program << QStringList{"--version"} << 0 << name + " " + version
                                           << QByteArray();
        QTest::newRow(name + " unknown") << program << QStringList{"--bogus"} << 2 << QByteArray()
                                         << name + ": unknown option '--bogus'" + tryhelp;
        QTest::newRow(name + " unknown with value") << program << QStringList{"--bogus=1"} << 2 << QByteArray()
                                                    << name + ": unknown option '--bogus'" + tryhelp;
        QTest::newRow(name + " unknown short") << program << QStringList{"-q"} << 2 << QByteArray()
                                               << name + ": unknown option '-q'" + tryhelp;
        QTest::newRow(name + " version given a value") << program << QStringList{"--version=2"} << 2 << QByteArray()
                                                       << name + ": option '--version' takes no value" + tryhelp;
    }
    QTest::newRow("p1read missing value") << QStringLiteral("p1read") << QStringList{"--connect", "h", "--wait"} << 2 << QByteArray()
                                          << QByteArray("p1read: option '--wait' needs a value; try 'p1read --help'\n");
    // The bad value ends the program with status 2 before it has any use for the host h.
    QTest::newRow("p1read bad value after =") << QStringLiteral("p1read") << QStringList{"--connect=h", "--wait=0"} << 2 << QByteArray()
                                              << QByteArray("p1read: option '--wait' needs a whole number of seconds, "
                                                            "1 or more, not '0'; try 'p1read --help'\n");
    // --csv is a valid option by itself, so the parser accepts it. The rule that ties it to --all
    // comes afterwards, yet fails in the same form and with the same status.
    QTest::newRow("p1read rule after parsing") << QStringLiteral("p1read") << QStringList{"--csv"} << 2 << QByteArray()
                                               << QByteArray("p1read: option '--csv' needs '--all'; try 'p1read --help'\n");
    QTest::newRow("p1bridge missing value") << QStringLiteral("p1bridge") << QStringList{"--port"} << 2 << QByteArray()
                                            << QByteArray("p1bridge: option '--port' needs a value; try 'p1bridge --help'\n");
    QTest::newRow("p1bridge bad value after =") << QStringLiteral("p1bridge") << QStringList{"--port=70000"} << 2 << QByteArray()
                                                << QByteArray("p1bridge: --port: '70000' is not a port number from 0 to "
                                                              "65535; try 'p1bridge --help'\n");
    // A run that succeeds, with a sample telegram as its file. Of the output just the CSV header
    // is compared.
    QTest::newRow("p1read value after =") << QStringLiteral("p1read")
                                          << QStringList{"--all", "--csv", "--fields=1-0:1.8.1",
                                                         samplepath("telegram_dsmr50.txt")}
                                          << 0 << QByteArray("time,1-0:1.8.1\n") << QByteArray();
}

void TestCommandLine::programs()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    const ProgramRun run = runtool(tool, arguments);
    // Checked first, because the status of a run that hung or crashed would mean nothing.
    QVERIFY(run.finished && !run.crashed);
    QCOMPARE(run.status, status);
    QCOMPARE(run.err, err);
    QVERIFY2(run.out.startsWith(out), run.out.constData());
    // startsWith() holds for an empty prefix whatever was printed, so rows that expect no output
    // need this exact comparison.
    if (out.isEmpty())
        QCOMPARE(run.out, QByteArray());
}

// What the tools print before they run fails with status 2 and one line
// when it cannot be written: /dev/full takes nothing, as a full disk.
void TestCommandLine::fulloutput_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    for (const char *tool : {"p1read", "p1bridge"}) {
        const QString program = QString::fromLatin1(tool);
        QTest::newRow(qPrintable(program + " --help")) << program << QStringList{"--help"};
        QTest::newRow(qPrintable(program + " --version")) << program << QStringList{"--version"};
    }
    // The list of meters is also printed in place of a normal run, so it has to meet the same
    // rule.
    QTest::newRow("p1bridge --list") << QStringLiteral("p1bridge") << QStringList{"--list"};
}

void TestCommandLine::fulloutput()
{
#ifdef Q_OS_LINUX
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    const QString path = tool == QLatin1String("p1read") ? QStringLiteral(P1READ_PATH) : QStringLiteral(P1BRIDGE_PATH);
    const ProgramRun run = runprogramwritingto(path, arguments, QStringLiteral("/dev/full"));
    QVERIFY(run.finished && !run.crashed);
    QCOMPARE(run.status, 2);
    // The end of the line is the system's text for the error that /dev/full gives. Output this
    // short may wait in a buffer until it is flushed, so the failure can show up at the flush and
    // not at the print.
    QCOMPARE(run.err, tool.toUtf8() + ": cannot write to standard output: No space left on device\n");
#else
    QSKIP("/dev/full is Linux's");
#endif
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
