// The mirror registry: loading mirrors.ini and the alpha URL, selection by
// free slots, error counting and the one-time "no mirror left" message.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include "mirrorsfixture.h"
#include "net/mirrors.h"
#include "testfiles.h"

namespace {

// Mirrors "m0", "m1", ... with the given URLs, in that order.
QByteArray mirrorsIni(const QStringList& urls)
{
    QList<MirrorsFixture::Entry> entries;
    for (const QString& url : urls)
        entries.append({QStringLiteral("m%1").arg(entries.size()), url});
    return MirrorsFixture::ini(entries);
}

int freeSlots(const Mirrors& mirrors)
{
    int maxTotal = 0;
    int inUseTotal = 0;
    mirrors.calcUseStats(maxTotal, inUseTotal);
    return maxTotal - inUseTotal;
}

// Takes one slot of the named mirror through the ordinary selection.
void take(Mirrors& mirrors, const QString& name)
{
    MirrorsFixture::seedToPick(mirrors, name);
    FTPSiteAccessData out;
    QCOMPARE(mirrors.getRandomMirror(out), int(Mirrors::MirrorSelected));
    QCOMPARE(out.name, name);
}

} // namespace

class TestMirrors : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void loading_data();
    void loading();
    void listedEntries_data();
    void listedEntries();
    void selection_data();
    void selection();
    void errorsRemoveAMirror_data();
    void errorsRemoveAMirror();
    void unknownNamesChangeNothing();
    void emptyRegistryReportsOnce();
    void alphaMirror();
    void passwordIsMasked_data();
    void passwordIsMasked();
    void alphaMissing_data();
    void alphaMissing();
    void messagesAreTranslated();

private:
    QString writeIni(const QByteArray& text);
    QTemporaryDir dir;
    int fileNumber = 0;
};

void TestMirrors::init()
{
    QVERIFY(dir.isValid());
}

void TestMirrors::cleanup()
{
    if (QTest::currentTestFailed())
        dir.setAutoRemove(false); // keep the ini files as evidence
}

QString TestMirrors::writeIni(const QByteArray& text)
{
    const QString path = dir.filePath(QStringLiteral("mirrors%1.ini").arg(++fileNumber));
    if (!TestFiles::write(path, text))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestMirrors::loading_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("slotCount");
    QTest::addColumn<int>("retries");

    const auto one = [](const QByteArray& group) {
        return "[mirrors]\nsize=1\n1\\mirror=A\n\n[A]\n" + group;
    };
    QTest::newRow("version appended after a slash")
        << one("url=http://a.example/files\n") << "http://a.example/files/42" << 3 << 2;
    QTest::newRow("trailing slash kept single")
        << one("url=http://a.example/files/\n") << "http://a.example/files/42" << 3 << 2;
    QTest::newRow("mixed-case http") << one("url=Http://a.example\n") << "Http://a.example/42" << 3 << 2;
    QTest::newRow("mixed-case https") << one("url=hTTpS://a.example\n") << "hTTpS://a.example/42" << 3 << 2;
    QTest::newRow("other scheme keeps one slot")
        << one("url=ftp://a.example\n") << "ftp://a.example/42" << 1 << 2;
    QTest::newRow("short url keeps one slot") << one("url=http:/\n") << "http:/42" << 1 << 2;
    QTest::newRow("comma in url survives")
        << one("url=http://a.example/x,y\n") << "http://a.example/x,y/42" << 3 << 2;
    QTest::newRow("retries 1") << one("url=http://a\nretries=1\n") << "http://a/42" << 3 << 1;
    QTest::newRow("retries 7") << one("url=http://a\nretries=7\n") << "http://a/42" << 3 << 7;
    QTest::newRow("retries 0 means default") << one("url=http://a\nretries=0\n") << "http://a/42" << 3 << 2;
    QTest::newRow("retries -1 means default") << one("url=http://a\nretries=-1\n") << "http://a/42" << 3 << 2;
    QTest::newRow("retries text means default")
        << one("url=http://a\nretries=often\n") << "http://a/42" << 3 << 2;
    QTest::newRow("retries beyond int means default")
        << one("url=http://a\nretries=4294967295\n") << "http://a/42" << 3 << 2;
    QTest::newRow("listed without a group")
        << QByteArray("[mirrors]\nsize=1\n1\\mirror=A\n") << "/42" << 1 << 2;
}

void TestMirrors::loading()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, url);
    QFETCH(int, slotCount);
    QFETCH(int, retries);

    Mirrors mirrors(nullptr);
    QVERIFY(mirrors.initDefault(writeIni(ini), 42));
    QCOMPARE(mirrors.getMirrorList().size(), 1);
    const FTPSiteAccessData& mirror = mirrors.getMirrorList().constFirst();
    QCOMPARE(mirror.name, QString("A"));
    QCOMPARE(mirror.url, url);
    QCOMPARE(mirror.maxConnections, slotCount);
    QCOMPARE(mirror.retries, retries);
    QCOMPARE(mirror.timeoutTicks, 15);
    QCOMPARE(mirror.inUse, 0);
}

void TestMirrors::listedEntries_data()
{
    QTest::addColumn<QByteArray>("array"); // the [mirrors] group
    QTest::addColumn<QStringList>("names");

    QTest::newRow("in array order") << QByteArray("size=3\n3\\mirror=C\n1\\mirror=A\n2\\mirror=B\n")
                                    << QStringList {"A", "B", "C"};
    QTest::newRow("entries beyond the size left out")
        << QByteArray("size=1\n1\\mirror=A\n2\\mirror=B\n") << QStringList {"A"};
    QTest::newRow("no size, no entries") << QByteArray("1\\mirror=A\n") << QStringList();
    QTest::newRow("gaps skipped") << QByteArray("size=5\n2\\mirror=B\n5\\mirror=E\n")
                                  << QStringList {"B", "E"};
    // Read one index at a time, this size held the updater for hours and
    // took gigabytes for nameless records.
    QTest::newRow("huge size costs nothing")
        << QByteArray("size=2000000000\n1\\mirror=A\n2\\mirror=B\n") << QStringList {"A", "B"};
    QTest::newRow("entry without a name left out")
        << QByteArray("size=3\n1\\mirror=A\n2\\url=http://b\n3\\mirror=C\n") << QStringList {"A", "C"};
    QTest::newRow("name listed twice loaded once")
        << QByteArray("size=3\n1\\mirror=A\n2\\mirror=B\n3\\mirror=A\n") << QStringList {"A", "B"};
}

void TestMirrors::listedEntries()
{
    QFETCH(QByteArray, array);
    QFETCH(QStringList, names);

    Mirrors mirrors(nullptr);
    QVERIFY(mirrors.initDefault(
        writeIni("[mirrors]\n" + array + "\n[A]\nurl=http://a\n[B]\nurl=http://b\n[C]\nurl=http://c\n"), 1));
    QStringList loaded;
    for (const FTPSiteAccessData& mirror : mirrors.getMirrorList())
        loaded.append(mirror.name);
    QCOMPARE(loaded, names);

    // A name listed twice is one mirror: each slot taken is given back to it.
    int maxTotal = 0;
    int inUseTotal = 0;
    mirrors.calcUseStats(maxTotal, inUseTotal);
    QList<QString> taken;
    FTPSiteAccessData out;
    while (mirrors.getRandomMirror(out) == Mirrors::MirrorSelected)
        taken.append(out.name);
    QCOMPARE(taken.size(), maxTotal);
    for (const QString& name : qAsConst(taken))
        mirrors.releaseMirror(name);
    for (const FTPSiteAccessData& mirror : mirrors.getMirrorList())
        QCOMPARE(mirror.inUse, 0);
}

void TestMirrors::selection_data()
{
    QTest::addColumn<QList<int>>("taken"); // slots already held per mirror: A (3 slots), B (1), C (3)
    QTest::addColumn<int>("draw");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("chosen");

    const QList<int> none {0, 0, 0};
    QTest::newRow("draw 0 gives A") << none << 0 << 0 << "m0";
    QTest::newRow("draw 1 gives A") << none << 1 << 0 << "m0";
    QTest::newRow("draw 2 gives A") << none << 2 << 0 << "m0";
    QTest::newRow("draw 3 gives B") << none << 3 << 0 << "m1";
    QTest::newRow("draw 4 gives C") << none << 4 << 0 << "m2";
    QTest::newRow("full A is skipped") << QList<int> {3, 0, 0} << 0 << 0 << "m1";
    QTest::newRow("full B is skipped") << QList<int> {0, 1, 0} << 3 << 0 << "m2";
    QTest::newRow("partly used A counts free slots only") << QList<int> {2, 0, 0} << 1 << 0 << "m1";
    QTest::newRow("all full gives 2") << QList<int> {3, 1, 3} << 0 << 2 << "";
}

void TestMirrors::selection()
{
    QFETCH(QList<int>, taken);
    QFETCH(int, draw);
    QFETCH(int, result);
    QFETCH(QString, chosen);

    Mirrors mirrors(nullptr);
    mirrors.initDefault(writeIni(mirrorsIni({"http://a", "ftp://b", "https://c"})), 1);
    for (int i = 0; i < taken.size(); ++i) {
        for (int n = 0; n < taken[i]; ++n)
            take(mirrors, QStringLiteral("m%1").arg(i));
    }
    const QVector<FTPSiteAccessData> before = mirrors.getMirrorList();
    if (freeSlots(mirrors) > 0)
        MirrorsFixture::seedForDraw(draw, freeSlots(mirrors));

    FTPSiteAccessData out;
    out.name = "untouched";
    QCOMPARE(mirrors.getRandomMirror(out), result);

    const QVector<FTPSiteAccessData>& after = mirrors.getMirrorList();
    if (result != Mirrors::MirrorSelected) {
        QCOMPARE(out.name, QString("untouched"));
        for (int i = 0; i < before.size(); ++i)
            QCOMPARE(after[i].inUse, before[i].inUse);
        return;
    }
    QCOMPARE(out.name, chosen);
    for (int i = 0; i < before.size(); ++i)
        QCOMPARE(after[i].inUse, before[i].inUse + (after[i].name == chosen ? 1 : 0));
    QCOMPARE(out.inUse, after[mirrors.getMirrorIndex(chosen)].inUse);

    mirrors.releaseMirror(chosen);
    QCOMPARE(mirrors.getMirrorList()[mirrors.getMirrorIndex(chosen)].inUse,
        before[mirrors.getMirrorIndex(chosen)].inUse);
}

void TestMirrors::errorsRemoveAMirror_data()
{
    QTest::addColumn<QByteArray>("retriesLine");
    QTest::addColumn<int>("removedAtError");

    QTest::newRow("default retries: third error") << QByteArray() << 3;
    QTest::newRow("retries 1: second error") << QByteArray("retries=1\n") << 2;
    QTest::newRow("retries 4: fifth error") << QByteArray("retries=4\n") << 5;
}

void TestMirrors::errorsRemoveAMirror()
{
    QFETCH(QByteArray, retriesLine);
    QFETCH(int, removedAtError);

    Mirrors mirrors(nullptr);
    mirrors.initDefault(
        writeIni("[mirrors]\nsize=2\n1\\mirror=A\n2\\mirror=B\n[A]\nurl=http://a\n" + retriesLine), 1);
    QSignalSpy messages(&mirrors, &Mirrors::message);
    for (int error = 1; error < removedAtError; ++error)
        mirrors.addMirrorError("A");
    QCOMPARE(mirrors.getMirrorIndex("A"), 0);
    QCOMPARE(messages.size(), 0);

    mirrors.addMirrorError("A");
    QCOMPARE(mirrors.getMirrorIndex("A"), -1);
    QCOMPARE(mirrors.getMirrorIndex("B"), 0);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QString("Mirror A failed too many times, removing"));
}

void TestMirrors::unknownNamesChangeNothing()
{
    Mirrors mirrors(nullptr);
    mirrors.initDefault(writeIni(mirrorsIni({"http://a", "http://b"})), 1);
    take(mirrors, "m1");
    QSignalSpy messages(&mirrors, &Mirrors::message);
    const auto snapshot = [&] {
        QStringList state;
        for (const FTPSiteAccessData& m : mirrors.getMirrorList())
            state << QStringLiteral("%1 %2 %3").arg(m.name).arg(m.inUse).arg(m.errors);
        return state;
    };
    const QStringList before = snapshot();

    for (const QString& name : {QString("m"), QString("M1"), QString("m1 "), QString()}) {
        mirrors.releaseMirror(name);
        for (int i = 0; i < 5; ++i)
            mirrors.addMirrorError(name);
        mirrors.removeMirror(name);
    }
    QCOMPARE(snapshot(), before);
    QCOMPARE(messages.size(), 0);
}

void TestMirrors::emptyRegistryReportsOnce()
{
    Mirrors mirrors(nullptr);
    QVERIFY(mirrors.initDefault(dir.filePath("no-such-mirrors.ini"), 1));
    QSignalSpy messages(&mirrors, &Mirrors::message);
    FTPSiteAccessData out;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(mirrors.getRandomMirror(out), int(Mirrors::NoMirrorLeft));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).at(0).toString(), QString("There are no (more) known working mirrors available"));
    QVERIFY(out.name.isEmpty());
}

void TestMirrors::alphaMirror()
{
    Mirrors mirrors(nullptr);
    QSignalSpy messages(&mirrors, &Mirrors::message);
    QVERIFY(mirrors.initAlpha(writeIni("[Channel]\nalpha=https://alpha.example/builds\n"), 7));
    QCOMPARE(mirrors.getMirrorList().size(), 1);
    const FTPSiteAccessData alpha = mirrors.getMirrorList().constFirst();
    QCOMPARE(alpha.name, QString("Alpha Channel"));
    QCOMPARE(alpha.url, QString("https://alpha.example/builds/7"));
    QCOMPARE(alpha.maxConnections, 4);
    QCOMPARE(alpha.retries, 0);

    // Its first error removes it; the next request finds nothing.
    mirrors.addMirrorError("Alpha Channel");
    FTPSiteAccessData out;
    QCOMPARE(mirrors.getRandomMirror(out), int(Mirrors::NoMirrorLeft));
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(1).at(0).toString(), QString("There are no (more) known working mirrors available"));
}

void TestMirrors::alphaMissing_data()
{
    QTest::addColumn<QByteArray>("updateIni");
    QTest::newRow("no channel group") << QByteArray("[update]\nstreams=2\n");
    QTest::newRow("empty alpha") << QByteArray("[Channel]\nalpha=\nbeta=1\n");
}

void TestMirrors::alphaMissing()
{
    QFETCH(QByteArray, updateIni);
    Mirrors mirrors(nullptr);
    QSignalSpy fatal(&mirrors, &Mirrors::fatalError);
    QVERIFY(!mirrors.initAlpha(writeIni(updateIni), 7));
    QCOMPARE(fatal.size(), 1);
    QCOMPARE(fatal.at(0).at(0).toString(),
        QString("Alpha parameter in channel section in update ini file not found"));
    QVERIFY(mirrors.getMirrorList().isEmpty());
}

void TestMirrors::messagesAreTranslated()
{
    QTranslator german;
    QVERIFY(german.load(QStringLiteral(":/i18n/update_de.qm")));
    QCoreApplication::installTranslator(&german);
    Mirrors mirrors(nullptr);
    mirrors.initDefault(writeIni(mirrorsIni({"http://a"})), 1);
    QSignalSpy messages(&mirrors, &Mirrors::message);
    for (int i = 0; i < 3; ++i)
        mirrors.addMirrorError("m0");
    FTPSiteAccessData out;
    mirrors.getRandomMirror(out);
    QCoreApplication::removeTranslator(&german);

    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0).at(0).toString(), QString("Mirror m0 zu oft fehlgeschlagen, entferne"));
    QCOMPARE(messages.at(1).at(0).toString(), QString("Es gibt keine weiteren bekannten Mirrors"));
}

void TestMirrors::passwordIsMasked_data()
{
    QTest::addColumn<QString>("mirrorUrl");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    const QString url = QStringLiteral("http://fetch:s%40cret%3A1@mirror.example/client/42");
    QTest::newRow("as written in mirrors.ini")
        << url << url + "/a.txt returned 404"
        << "http://fetch:***@mirror.example/client/42/a.txt returned 404";
    QTest::newRow("as the network layer prints it")
        << url
        << "Error transferring http://fetch:s@cret:1@mirror.example/client/42/a.txt - server replied: Gone"
        << "Error transferring http://fetch:***@mirror.example/client/42/a.txt - server replied: Gone";
    QTest::newRow("no password, nothing to mask")
        << "http://fetch@mirror.example/client/42"
        << "http://fetch@mirror.example/client/42/a.txt returned 404"
        << "http://fetch@mirror.example/client/42/a.txt returned 404";
    QTest::newRow("other text stays") << url << "file a.txt timed out on mirror first"
                                      << "file a.txt timed out on mirror first";
}

void TestMirrors::passwordIsMasked()
{
    QFETCH(QString, mirrorUrl);
    QFETCH(QString, text);
    QTEST(Mirrors::maskPassword(text, mirrorUrl), "shown");
}

QTEST_GUILESS_MAIN(TestMirrors)
#include "tst_mirrors.moc"
