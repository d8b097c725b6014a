/*
 * Plays scripts to TCP clients from a server on its own thread, while other threads watch through
 * one shared record. The constructor fills the record and starts the thread, which listens, writes
 * back its port and runs an event loop. Each accepted socket gets a session with its own copy of
 * the script, played with writes and timers. Server and sessions note what happens in the record
 * under its mutex and wake the condition on which the wait functions sleep. The record must
 * outlive the thread, which holds a reference to it.
 */
#include "fakebridge.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>
#include <functional>

// What the server thread and the other threads share.
struct BridgeRecord {
    mutable QMutex mutex;
    mutable QWaitCondition changed;
    BridgeScript script;
    QByteArray received;
    int opened = 0;
    int closed = 0;
    bool started = false;
    // Before listening this is the wanted port, 0 for a free one; afterwards the port in use, or 0
    // when listening failed.
    quint16 port = 0;
};

BridgeStep BridgeStep::send(const QByteArray &bytes)
{
    return {Kind::Send, bytes, 0};
}

BridgeStep BridgeStep::wait(int ms)
{
    return {Kind::Wait, QByteArray(), ms};
}

BridgeStep BridgeStep::close()
{
    return {Kind::Close, QByteArray(), 0};
}

BridgeStep BridgeStep::repeat(const QByteArray &bytes, int everyms)
{
    return {Kind::Repeat, bytes, everyms};
}

namespace {

// Runs the script for one client on the server thread; lives as long as
// the client's socket.
class BridgeSession : public QObject {
public:
    BridgeSession(QTcpSocket *client, const BridgeScript &steps, BridgeRecord &sharedrecord)
        : QObject(client), socket(client), script(steps), record(sharedrecord)
    {
        // Without this the system may hold back small writes and join the pieces that a script
        // sends apart.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this] { takereceived(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { finish(); });
        // Comes after the connections, since a script that closes at once can end the socket
        // inside this call, and finish() must hear of it.
        advance();
    }

private:
    // Runs steps until one that must wait for time or the end of the script.
    void advance()
    {
        // A Wait timer can still fire between finish() and the deferred deletion, hence the test
        // of finished. As next moves on before the step runs, the timer's call resumes after the
        // Wait: with Send, Wait, Send it finds next at 2.
        while (!finished && next < script.size()) {
            const BridgeStep step = script.at(next++);
            switch (step.kind) {
            case BridgeStep::Kind::Send:
                socket->write(step.bytes);
                break;
            case BridgeStep::Kind::Wait:
                QTimer::singleShot(step.ms, this, [this] { advance(); });
                return;
            case BridgeStep::Kind::Close:
                takereceived();
                socket->disconnectFromHost();
                return;
            case BridgeStep::Kind::Repeat:
                startrepeating(step);
                return;
            }
        }
    }

    void startrepeating(const BridgeStep &step)
    {
        socket->write(step.bytes);
        auto *timer = new QTimer(this);
        const QByteArray bytes = step.bytes;
        connect(timer, &QTimer::timeout, this, [this, bytes] {
            // The timer belongs to the session and may tick once more while the socket is closing.
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write(bytes);
        });
        timer->start(step.ms);
    }

    void takereceived()
    {
        const QByteArray bytes = socket->readAll();
        if (bytes.isEmpty())
            return;
        QMutexLocker lock(&record.mutex);
        record.received += bytes;
        record.changed.wakeAll();
    }

    // Records the last bytes before counting the close, so whoever sees the new count also finds
    // all the bytes. takereceived() locks the same non-recursive mutex, so it must run outside the
    // lock. The socket is deleted later because this runs inside its own signal, and the session
    // goes with it as its child.
    void finish()
    {
        if (finished)
            return;
        finished = true;
        takereceived();
        {
            QMutexLocker lock(&record.mutex);
            ++record.closed;
            record.changed.wakeAll();
        }
        socket->deleteLater();
    }

    QTcpSocket *socket;
    BridgeScript script;
    BridgeRecord &record;
    int next = 0;
    bool finished = false;
};

} // namespace

// The server's own thread: listens, starts a session for each client and
// runs the event loop until asked to quit.
class BridgeThread : public QThread {
public:
    explicit BridgeThread(BridgeRecord &sharedrecord) : record(sharedrecord) {}

protected:
    void run() override
    {
        QTcpServer server;
        quint16 wanted;
        {
            QMutexLocker lock(&record.mutex);
            wanted = record.port;
        }
        const bool listening = server.listen(QHostAddress::LocalHost, wanted);
        {
            QMutexLocker lock(&record.mutex);
            // Set on failure too, together with started, so that the waiting constructor wakes at
            // once instead of after its timeout.
            record.port = listening ? server.serverPort() : 0;
            record.started = true;
            record.changed.wakeAll();
        }
        if (!listening)
            return;
        // The context is the server, which lives on this thread; the thread object itself belongs
        // to the thread that created it. One signal may stand for several clients, hence the loop.
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                accept(socket);
        });
        exec();
        // The sessions go before their sockets, so that no session sees its
        // socket half destroyed.
        for (QTcpSocket *socket : server.findChildren<QTcpSocket *>()) {
            for (QObject *child : socket->children())
                delete dynamic_cast<BridgeSession *>(child);
            socket->abort();
        }
    }

private:
    // Counts the client and copies the script under one lock, so after waitforopened() a
    // setscript() no longer changes what that client gets. The session is made after unlocking,
    // because its constructor can run steps that take the lock again.
    void accept(QTcpSocket *socket)
    {
        BridgeScript script;
        {
            QMutexLocker lock(&record.mutex);
            ++record.opened;
            script = record.script;
            record.changed.wakeAll();
        }
        new BridgeSession(socket, script, record);
    }

    BridgeRecord &record;
};

namespace {

// Waits until done() holds under the record's lock, at most timeoutms.
bool waitfor(const BridgeRecord &record, const std::function<bool()> &done, int timeoutms)
{
    const QDeadlineTimer deadline(timeoutms);
    QMutexLocker lock(&record.mutex);
    while (!done()) {
        if (!record.changed.wait(&record.mutex, deadline))
            return done();
    }
    return true;
}

} // namespace

FakeBridge::FakeBridge(const BridgeScript &script, quint16 port)
    : record(std::make_unique<BridgeRecord>())
{
    record->script = script;
    record->port = port;
    thread = std::make_unique<BridgeThread>(*record);
    thread->start();
    waitfor(*record, [this] { return record->started; }, 10000);
}

FakeBridge::~FakeBridge()
{
    // The loop must have ended before the members go, as a QThread may not be destroyed while it
    // runs.
    thread->quit();
    thread->wait();
}

bool FakeBridge::islistening() const
{
    QMutexLocker lock(&record->mutex);
    return record->port != 0;
}

QString FakeBridge::host() const
{
    return QStringLiteral("127.0.0.1");
}

quint16 FakeBridge::port() const
{
    QMutexLocker lock(&record->mutex);
    return record->port;
}

QString FakeBridge::porttext() const
{
    return QString::number(port());
}

void FakeBridge::setscript(const BridgeScript &script)
{
    QMutexLocker lock(&record->mutex);
    record->script = script;
}

QByteArray FakeBridge::received() const
{
    QMutexLocker lock(&record->mutex);
    return record->received;
}

int FakeBridge::opened() const
{
    QMutexLocker lock(&record->mutex);
    return record->opened;
}

int FakeBridge::closed() const
{
    QMutexLocker lock(&record->mutex);
    return record->closed;
}

bool FakeBridge::waitforreceived(int count, int timeoutms) const
{
    return waitfor(*record, [this, count] { return record->received.size() >= count; }, timeoutms);
}

bool FakeBridge::waitforopened(int count, int timeoutms) const
{
    return waitfor(*record, [this, count] { return record->opened >= count; }, timeoutms);
}

bool FakeBridge::waitforclosed(int count, int timeoutms) const
{
    return waitfor(*record, [this, count] { return record->closed >= count; }, timeoutms);
}

// Ten bytes in pieces of 4 become sends of 4, 4 and 2 bytes, each followed by a wait, the last one
// too. Empty bytes give an empty script. piecesize must be above 0, or the loop would not advance.
BridgeScript inpieces(const QByteArray &bytes, int piecesize, int waitms)
{
    BridgeScript script;
    for (int at = 0; at < bytes.size(); at += piecesize)
        script << BridgeStep::send(bytes.mid(at, piecesize)) << BridgeStep::wait(waitms);
    return script;
}
