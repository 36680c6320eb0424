// The update engine on its own: the proxy of update.ini, the fatal errors
// that reach a window connected after construction, and directory clean-up.
#include "core/configuration.h"
#include "core/updateengine.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class tst_UpdateEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void proxy_data();
    void proxy();
    void cleanupDirectoryKeepsLinksAndTheirTargets();

private:
    std::unique_ptr<QTemporaryDir> clientDir;
};

void tst_UpdateEngine::init()
{
    clientDir = std::make_unique<QTemporaryDir>();
    QVERIFY(clientDir->isValid());
    Configuration::setAppRootPathOverride(clientDir->path());
}

void tst_UpdateEngine::cleanup()
{
    Configuration::setAppRootPathOverride(QString());
    if (QTest::currentTestFailed())
        clientDir->setAutoRemove(false);
}

void tst_UpdateEngine::proxy_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("fatal");

    QTest::newRow("no proxy is an explicit direct connection")
        << QString() << int(QNetworkProxy::NoProxy) << QString() << 0 << false;
    QTest::newRow("host and port") << "http://proxy:8080" << int(QNetworkProxy::HttpProxy) << "proxy" << 8080 << false;
    QTest::newRow("port 3128 when none is given")
        << "http://proxy" << int(QNetworkProxy::HttpProxy) << "proxy" << 3128 << false;
    QTest::newRow("user and password are not passed on")
        << "http://user:secret@proxy:8080" << int(QNetworkProxy::HttpProxy) << "proxy" << 8080 << false;
    QTest::newRow("a port that is no number is fatal")
        << "http://proxy:port" << int(QNetworkProxy::DefaultProxy) << QString() << 0 << true;
    QTest::newRow("a text without a host is fatal")
        << "proxy:8080" << int(QNetworkProxy::DefaultProxy) << QString() << 0 << true;
}

void tst_UpdateEngine::proxy()
{
    QFETCH(QString, text);
    QFETCH(int, type);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, fatal);

    QVERIFY(TestFiles::write(clientDir->filePath("update.ini"), "[update]\nproxy=\"" + text.toUtf8() + "\"\n"));
    Configuration configuration;
    UpdateEngine engine(configuration, nullptr);
    // The window connects only after the engine is built.
    QSignalSpy fatalSpy(&engine, &UpdateEngine::fatalError);

    const QNetworkAccessManager* manager = engine.findChild<QNetworkAccessManager*>();
    QVERIFY(manager);
    QCOMPARE(int(manager->proxy().type()), type);
    QCOMPARE(manager->proxy().hostName(), host);
    QCOMPARE(int(manager->proxy().port()), port);
    QVERIFY(manager->proxy().user().isEmpty());
    QVERIFY(manager->proxy().password().isEmpty());
    if (fatal) {
        QVERIFY(fatalSpy.wait(1000));
        QCOMPARE(fatalSpy.at(0).at(0).toString(), QStringLiteral("'%1' is an invalid proxy specification").arg(text));
    } else {
        // Queued reports would be out by now.
        QCoreApplication::processEvents();
        QCOMPARE(fatalSpy.count(), 0);
    }
}

void tst_UpdateEngine::cleanupDirectoryKeepsLinksAndTheirTargets()
{
    QTemporaryDir outside;
    QVERIFY(TestFiles::write(outside.filePath("precious/file"), "keep"));
    const QMap<QString, QString> outsideBefore = TestFiles::snapshot(outside.path());

    const QString root = clientDir->filePath("corvane_temp_1");
    for (const char* name : {"a", ".hidden", "sub/b", "sub/deeper/.c", "linked/d"})
        QVERIFY(TestFiles::write(root + QLatin1Char('/') + QLatin1String(name), "x"));
    QVERIFY(QFile::link(outside.filePath("precious"), root + "/linked/to-dir"));
    QVERIFY(QFile::link(outside.filePath("precious/file"), root + "/to-file"));
    QVERIFY(QFile::link(outside.filePath("gone"), root + "/dangling"));

    UpdateEngine::cleanupDirectory(root);

    // What remains is the links and the directory that holds one of them.
    QMap<QString, QString> expected;
    expected.insert("linked", "<dir>");
    expected.insert("linked/to-dir", "-> " + outside.filePath("precious"));
    expected.insert("to-file", "-> " + outside.filePath("precious/file"));
    expected.insert("dangling", "-> " + outside.filePath("gone"));
    QCOMPARE(TestFiles::snapshot(root), expected);
    QCOMPARE(TestFiles::snapshot(outside.path()), outsideBefore);
}

QTEST_MAIN(tst_UpdateEngine)
#include "tst_updateengine.moc"
