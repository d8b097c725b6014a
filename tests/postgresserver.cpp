/*
 * Runs a throwaway PostgreSQL server by driving its command-line programs as child processes.
 * start() writes the password files, runs initdb once and then tries random ports through
 * startonport(). stop() and resume() work on the data directory that start() made, so resume()
 * needs an earlier start() that succeeded. Every PostgreSQL program goes through run(), which
 * changes user when owner is set. serverport outlives stop(), while running tells stop() whether
 * there is a server to end.
 */
#include "postgresserver.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString password = QStringLiteral("kestrum-test-secret");

// The bin directory of the newest PostgreSQL of Debian's layout.
QString findbindir()
{
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator numeric;
    numeric.setNumericMode(true);
    // Newest first: numeric mode compares runs of digits as numbers, so "15" comes before "9",
    // where plain text order would put "9" first.
    std::sort(versions.begin(), versions.end(), [&numeric](const QString &a, const QString &b) {
        return numeric.compare(a, b) > 0;
    });
    for (const QString &version : versions) {
        const QString bin = root.filePath(version + QStringLiteral("/bin"));
        // A version's directory may lack the server's programs, so one without both of these is
        // passed over for the next older one.
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return QString();
}

bool writefile(const QString &path, const QByteArray &text, QFile::Permissions permissions)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size()
           && file.setPermissions(permissions);
}

// Gives path to user (nothing to do when user is empty).
bool giveto(const QString &path, const QString &user)
{
    if (user.isEmpty())
        return true;
    // getpwnam() gives null for an unknown user, which makes this false instead of reading through
    // the pointer.
    const passwd *account = getpwnam(user.toLocal8Bit().constData());
    return account && chown(QFile::encodeName(path).constData(), account->pw_uid, account->pw_gid) == 0;
}

} // namespace

PostgresServer::PostgresServer() : bindir(findbindir())
{
    // For any other user owner stays empty: giveto() then changes nothing and run() starts
    // programs directly.
    if (geteuid() == 0)
        owner = QStringLiteral("nobody");
}

PostgresServer::~PostgresServer()
{
    // The server must end before the members go, since the destructor of directory removes the
    // files it runs on.
    stop();
}

QString PostgresServer::passfile() const
{
    return directory.filePath(QStringLiteral("client.pgpass"));
}

QString PostgresServer::url(const QString &database) const
{
    // Database and path are filled in by one arg() call, so a "%3" inside the database name is not
    // taken for a place marker.
    return QStringLiteral("postgresql://kestrum@127.0.0.1:%1/%2?passfile=%3").arg(serverport).arg(database, passfile());
}

bool PostgresServer::run(const QString &program, const QStringList &arguments, int timeoutms, QString &error)
{
    QProcess process;
    // PostgreSQL's programs report failures on stderr; merging the channels brings that text into
    // error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The test's current directory may be closed to owner, while this one has been given to it.
    process.setWorkingDirectory(directory.path());
    const QString path = bindir + QLatin1Char('/') + program;
    if (owner.isEmpty())
        process.start(path, arguments);
    else
        process.start(QStringLiteral("runuser"), QStringList{QStringLiteral("-u"), owner, QStringLiteral("--"), path} + arguments);
    const bool finished = process.waitForStarted(5000) && process.waitForFinished(timeoutms);
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    // This is set on success too, so callers look at it only when the result is false. Only the
    // last 2000 characters are kept.
    error = QStringLiteral("%1: %2").arg(program, QString::fromLocal8Bit(process.readAll()).trimmed().right(2000));
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PostgresServer::start(QString &error)
{
    if (bindir.isEmpty()) {
        error = QStringLiteral("no PostgreSQL server under /usr/lib/postgresql (scripts/install-deps.sh installs it)");
        return false;
    }
    const QString serverpass = directory.filePath(QStringLiteral("server.pw"));
    // The directory changes hands first because initdb, running as owner, creates the data
    // directory in it, and server.pw follows because initdb reads it. client.pgpass stays with the
    // test's user, whose client reads it; libpq ignores a password file that group or others can
    // access. Its asterisks match any port and database, so it holds for whichever port is found.
    if (!directory.isValid() || !giveto(directory.path(), owner)
        || !writefile(serverpass, password.toUtf8(), QFile::ReadOwner | QFile::WriteOwner) || !giveto(serverpass, owner)
        || !writefile(passfile(), QStringLiteral("127.0.0.1:*:*:kestrum:%1\n").arg(password).toUtf8(),
                      QFile::ReadOwner | QFile::WriteOwner)) {
        error = QStringLiteral("cannot prepare %1 for the server").arg(directory.path());
        return false;
    }
    // The C locale gives the same sort order on every machine, and --no-sync saves time on data
    // that need not survive a crash.
    if (!run(QStringLiteral("initdb"),
             {QStringLiteral("-D"), directory.filePath(QStringLiteral("data")), QStringLiteral("-U"),
              QStringLiteral("kestrum"), QStringLiteral("--pwfile=") + serverpass, QStringLiteral("--auth-local=trust"),
              QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
              QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
             60000, error))
        return false;
    for (int attempt = 0; attempt < 10; ++attempt) {
        // bounded(40000) gives 0 to 39999, so candidates run from 20000 to 59999 and fit a
        // quint16.
        const quint16 candidate = quint16(20000 + QRandomGenerator::global()->bounded(40000));
        if (startonport(candidate, error)) {
            serverport = candidate;
            running = true;
            return true;
        }
        // Only a taken port is worth another try; any other failure would come back on every port.
        // The words looked for come from the server's log, which startonport() appends to error.
        if (!error.contains(QLatin1String("could not bind")) && !error.contains(QLatin1String("Address already in use")))
            return false;
    }
    return false;
}

bool PostgresServer::startonport(quint16 port, QString &error)
{
    const QString log = directory.filePath(QStringLiteral("server.log"));
    // pg_ctl appends to an existing log, so a bind failure left from an earlier attempt would be
    // read as this one's.
    QFile::remove(log);
    const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off")
                                .arg(port)
                                .arg(directory.path());
    // pg_ctl waits up to 30 s for the server; the 40 s for run() let it give up by itself and say
    // why.
    if (run(QStringLiteral("pg_ctl"),
            {QStringLiteral("start"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("30"),
             QStringLiteral("-D"), directory.filePath(QStringLiteral("data")), QStringLiteral("-l"), log,
             QStringLiteral("-o"), options},
            40000, error))
        return true;
    QFile file(log);
    if (file.open(QIODevice::ReadOnly))
        error += QStringLiteral("\n") + QString::fromLocal8Bit(file.readAll()).right(2000);
    QString ignored;
    // A server may still be coming up after pg_ctl stopped waiting, and would hold the data
    // directory against the next attempt. The output goes to ignored so that error keeps the
    // reason for the failure.
    run(QStringLiteral("pg_ctl"), {QStringLiteral("stop"), QStringLiteral("-m"), QStringLiteral("immediate"),
                                   QStringLiteral("-D"), directory.filePath(QStringLiteral("data"))},
        20000, ignored);
    return false;
}

bool PostgresServer::resume(QString &error)
{
    // Port 0 means start() never succeeded: the result is false and error stays as it was. No
    // other port is tried, so URLs handed out earlier keep their meaning.
    running = serverport != 0 && startonport(serverport, error);
    return running;
}

void PostgresServer::stop()
{
    // Makes a second call do nothing, such as the destructor's after an explicit stop(). A failed
    // resume() also ends here, as startonport() has already cleaned up.
    if (!running)
        return;
    running = false;
    QString ignored;
    run(QStringLiteral("pg_ctl"), {QStringLiteral("stop"), QStringLiteral("-w"), QStringLiteral("-t"),
                                   QStringLiteral("20"), QStringLiteral("-m"), QStringLiteral("fast"),
                                   QStringLiteral("-D"), directory.filePath(QStringLiteral("data"))},
        30000, ignored);
}
