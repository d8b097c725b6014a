/*
 * Writes key files of many shapes into a temporary directory, reads them with readkeyfile and
 * checks the keys, the error or the warnings that come back. Good and bad contents run through one
 * table, while missing files, directories and permissions have tests of their own. Errors and
 * warnings must name the path but never show a part of a key, which showskey checks on the message
 * text.
 */
#include "decryption/keyfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// The two keys differ in the case of their letters, so the reader is tried with both. Each has 32
// digits, that is 16 bytes.
const QByteArray encryptionhex = "00112233445566778899AABBCCDDEEFF";
const QByteArray authenticationhex = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Whether text holds any part of a key, 8 digits or more.
bool showskey(const QString &text)
{
    for (const QByteArray &key : {encryptionhex, authenticationhex}) {
        // Slides a window of 8 digits over the key, 25 positions for 32 digits, so a shortened or
        // partly masked key is found too. Case is ignored because a message might print the digits
        // in either.
        for (int at = 0; at + 8 <= key.size(); ++at) {
            if (text.contains(QString::fromLatin1(key.mid(at, 8)), Qt::CaseInsensitive))
                return true;
        }
    }
    return false;
}

}  // namespace

class TestKeyFile : public QObject {
    Q_OBJECT

private slots:
    void contents_data();
    void contents();
    void missingAndUnreadable();
    void readableByOthers();

private:
    // Replaces the one key file of the directory and returns its path, or an empty string when it
    // could not be written. The default permissions let the owner alone read it, so no warning is
    // due.
    QString write(const QByteArray &content, QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QTemporaryDir directory;
};

QString TestKeyFile::write(const QByteArray &content, QFileDevice::Permissions permissions)
{
    const QString path = directory.filePath(QStringLiteral("Kestrum.key"));
    // A file left by an earlier case may have permissions that forbid opening it, so it is removed
    // instead of overwritten.
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    file.close();
    file.setPermissions(permissions);
    return path;
}

void TestKeyFile::contents_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("authentication");
    QTest::addColumn<QString>("error");  // a part of it; empty when the keys are read

    QTest::newRow("encryption key") << encryptionhex + "\n" << false << QString();
    QTest::newRow("no line end") << encryptionhex << false << QString();
    QTest::newRow("both keys, CR LF, spaces, empty lines after")
        << "  " + encryptionhex + " \r\n" + authenticationhex + "\r\n\r\n\n" << true << QString();
    // From here on each row breaks one rule. Empty lines are accepted after the keys but not
    // before them, and a bad second line fails the whole file even though the first is good.
    QTest::newRow("empty") << QByteArray() << false << "it is empty";
    QTest::newRow("31 digits") << encryptionhex.left(31) + "\n" << false << "first line is not an encryption key";
    QTest::newRow("not hexadecimal") << encryptionhex.left(31) + "G\n" << false << "first line is not an encryption key";
    QTest::newRow("spaces within") << QByteArray("00112233 445566778899AABBCCDDEEFF\n") << false << "first line";
    QTest::newRow("empty first line") << "\n" + encryptionhex + "\n" << false << "first line";
    QTest::newRow("bad second line") << encryptionhex + "\n" + authenticationhex.left(30) + "\n" << false
                                     << "second line is not an authentication key";
    QTest::newRow("three lines") << encryptionhex + "\n" + authenticationhex + "\n" + authenticationhex << false
                                 << "more than two lines";
    // These are all valid hexadecimal digits, so it is the size that has to be refused.
    QTest::newRow("far too long") << QByteArray(100000, 'A') << false << "larger than a key file";
}

void TestKeyFile::contents()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, authentication);
    QFETCH(QString, error);
    const QString path = write(content);
    QVERIFY(!path.isEmpty());
    const KeyFile keyfile = readkeyfile(path);
    if (error.isEmpty()) {
        QCOMPARE(keyfile.error, QString());
        QCOMPARE(keyfile.keys.encryption, QByteArray::fromHex(encryptionhex));
        QCOMPARE(keyfile.keys.authentication, authentication ? QByteArray::fromHex(authenticationhex) : QByteArray());
        QCOMPARE(keyfile.warnings, QStringList());
        return;
    }
    QVERIFY2(keyfile.error.contains(error), qPrintable(keyfile.error));
    QVERIFY2(keyfile.error.contains(path), qPrintable(keyfile.error));
    QVERIFY(!showskey(keyfile.error));
    // A failed read must not hand out a key, not even when the first line was good, as in the rows
    // with a bad second or a third line.
    QVERIFY(keyfile.keys.encryption.isEmpty());
}

void TestKeyFile::missingAndUnreadable()
{
    const QString missing = directory.filePath(QStringLiteral("none.key"));
    QVERIFY(readkeyfile(missing).error.contains(missing + ": no such file"));
    QVERIFY(readkeyfile(directory.path()).error.contains("it is a directory"));
    if (geteuid() != 0) {  // root reads whatever the permissions say
        // The owner may write this file but not read it, so it exists and only opening it for
        // reading fails.
        const QString path = write(encryptionhex, QFileDevice::WriteOwner);
        QVERIFY(readkeyfile(path).error.contains("cannot be read"));
    }
}

void TestKeyFile::readableByOthers()
{
    // Reading by the group and by others is tried separately, as either alone must bring exactly
    // one warning. It remains a warning: the keys are still read and no error is set.
    for (const QFileDevice::Permissions others : {QFileDevice::ReadGroup, QFileDevice::ReadOther}) {
        const QString path = write(encryptionhex + "\n" + authenticationhex + "\n",
                                   QFileDevice::ReadOwner | QFileDevice::WriteOwner | others);
        const KeyFile keyfile = readkeyfile(path);
        QCOMPARE(keyfile.error, QString());
        QCOMPARE(keyfile.warnings.size(), 1);
        QVERIFY(keyfile.warnings.first().contains(path));
        QVERIFY(keyfile.warnings.first().contains("readable by other users"));
        QVERIFY(!showskey(keyfile.warnings.first()));
        QCOMPARE(keyfile.keys.encryption, QByteArray::fromHex(encryptionhex));
    }
}

QTEST_GUILESS_MAIN(TestKeyFile)
#include "test_keyfile.moc"
