#include "telegram/textcache.h"

#include <QtTest>

#include <string>

namespace {

int made = 0;

// A maker that counts its calls and gives a text that shows its bytes.
QString bracketed(std::string_view bytes)
{
    ++made;
    return QLatin1Char('[') + QString::fromLatin1(bytes.data(), static_cast<int>(bytes.size())) + QLatin1Char(']');
}

}  // namespace

class TestTextCache : public QObject {
    Q_OBJECT

private slots:
    void keptbytes();
    void texts();
};

void TestTextCache::keptbytes()
{
    KeptBytes kept;
    QVERIFY(!kept.same(""));
    kept.keep("abc");
    QVERIFY(kept.same("abc"));
    QVERIFY(!kept.same("abd"));
    QVERIFY(!kept.same("ab"));
    kept.keep("");
    QVERIFY(kept.same(""));
    QVERIFY(!kept.same("abc"));
    const std::string longest(keptbytesmost, 'x');
    kept.keep(longest);
    QVERIFY(kept.same(longest));
    kept.keep(longest + "x");  // too long to keep: none is kept
    QVERIFY(!kept.same(longest + "x"));
    QVERIFY(!kept.same(longest));
    kept.keep("abc");
    kept.forget();
    QVERIFY(!kept.same("abc"));
}

void TestTextCache::texts()
{
    TextCache cache(bracketed);
    made = 0;
    // Texts of one kind: the same sizes, most bytes alike; more of them
    // than the cache holds, each asked for twice in a row and again later.
    QStringList sent;
    for (int second = 0; second < 20; ++second)
        sent << QStringLiteral("2403151430%1W").arg(second, 2, 10, QLatin1Char('0'));
    sent << QString() << QStringLiteral("5") << QString(keptbytesmost + 1, QLatin1Char('y'));
    for (int round = 0; round < 2; ++round) {
        for (const QString &text : sent) {
            const QByteArray bytes = text.toLatin1();
            const std::string_view view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            const QString first = cache.text(view);
            const QString again = cache.text(view);
            QCOMPARE(first, bracketed(view));
            QCOMPARE(again, first);
            if (bytes.size() <= int(keptbytesmost))
                QCOMPARE(again.constData(), first.constData());  // shared, not made again
        }
    }
    QVERIFY(made > 0);
}

QTEST_GUILESS_MAIN(TestTextCache)
#include "test_textcache.moc"
