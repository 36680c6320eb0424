// The update engine before and after an update: the proxy of update.ini,
// the session directory and record that initialize() continues in or clears,
// its fatal errors, and the clean-up after success.
#include "app/configuration.h"
#include "app/updateengine.h"
#include "net/mirrors.h"
#include "scratchmount.h"
#include "testfiles.h"
#include "update/updateinidata.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <memory>

namespace {

constexpr int installing = 1234;
const QString clientType = QStringLiteral("client_linux_amd64");

// Where the session record points before initialize() runs.
enum RecordedDir {
    NoRecord,
    SessionDir, // an earlier session's directory with a download in it
    SessionDirWithLink, // the same, plus a link that keeps it from being removed
    GoneDir, // a session directory deleted meanwhile
    ForeignDir, // a directory of the user's, full of files
    LinkToForeignDir, // a link named like a session directory, to that one
    DotDotOutOfSessionDir, // "corvane_temp_5/.." is the temporary folder itself
    FileNamedLikeSessionDir,
    OtherUsersSessionDir, // a session directory of user nobody (needs root)
    SessionDirOthersMayWrite, // a session directory of ours, writable by the group and others
    OtherInstallationsSessionDir, // a private directory another installation of the user made
};

// The client directory during initialize().
enum ClientDir {
    WritableDir,
    ReadOnlyDir, // on a read-only mount
    LockedDir, // without write permission
    RecordBlocked, // writable, but a directory named update.ini keeps the record out
    RecordIsLink, // update.ini is a symbolic link to a file elsewhere
};

QStringList texts(const QSignalSpy& spy)
{
    QStringList lines;
    for (const QList<QVariant>& arguments : spy)
        lines.append(arguments.at(0).toString());
    return lines;
}

} // namespace

Q_DECLARE_METATYPE(RecordedDir)
Q_DECLARE_METATYPE(ClientDir)

class TestUpdateEngine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void proxy_data();
    void proxy();
    void session_data();
    void session();
    void initializeFatalErrors_data();
    void initializeFatalErrors();
    void cleanupAfterSuccess_data();
    void cleanupAfterSuccess();
    void cleanupDirectoryKeepsLinksAndTheirTargets();
    void restartsKeepOneMirrorRegistry();

private:
    // Builds the directory kind names and returns the path to record.
    QString makeRecordedDir(RecordedDir kind);
    void makeConfiguration(UpdateChannel channel = Stable);

    QByteArray savedTmpDir;
    std::unique_ptr<QTemporaryDir> clientDir;
    // The system temporary folder during a test: session directories go here.
    std::unique_ptr<QTemporaryDir> tempRoot;
    std::unique_ptr<Configuration> configuration;
    std::unique_ptr<UpdateEngine> engine;
};

void TestUpdateEngine::initTestCase()
{
    savedTmpDir = qgetenv("TMPDIR");
}

void TestUpdateEngine::init()
{
    clientDir = std::make_unique<QTemporaryDir>();
    tempRoot = std::make_unique<QTemporaryDir>();
    QVERIFY(clientDir->isValid());
    QVERIFY(tempRoot->isValid());
    Configuration::setAppRootPathOverride(clientDir->path());
    qputenv("TMPDIR", tempRoot->path().toUtf8());
}

void TestUpdateEngine::cleanup()
{
    engine.reset();
    configuration.reset();
    Configuration::setAppRootPathOverride(QString());
    qputenv("TMPDIR", savedTmpDir);
    if (QTest::currentTestFailed()) {
        clientDir->setAutoRemove(false);
        tempRoot->setAutoRemove(false);
    }
}

void TestUpdateEngine::cleanupTestCase()
{
    if (savedTmpDir.isNull())
        qunsetenv("TMPDIR");
}

void TestUpdateEngine::makeConfiguration(UpdateChannel channel)
{
    configuration = std::make_unique<Configuration>();
    configuration->setClientVersion(installing);
    configuration->setClientType(clientType);
    configuration->setChannel(channel);
    engine = std::make_unique<UpdateEngine>(*configuration, nullptr);
}

QString TestUpdateEngine::makeRecordedDir(RecordedDir kind)
{
    const QString session = tempRoot->filePath(Configuration::tempDirPrefix() + "5");
    const QString foreign = clientDir->filePath("home");
    switch (kind) {
    case NoRecord:
        return {};
    case SessionDir:
    case SessionDirWithLink:
        TestFiles::write(session + "/partial.bin", "downloaded");
        TestFiles::write(session + "/lib/.hidden", "downloaded");
        if (kind == SessionDirWithLink)
            QFile::link(foreign, session + "/lib/link");
        return session;
    case GoneDir:
        return session;
    case ForeignDir:
        return foreign;
    case LinkToForeignDir:
        QFile::link(foreign, session);
        return session;
    case DotDotOutOfSessionDir:
        QDir().mkpath(session);
        TestFiles::write(tempRoot->filePath("someone-elses-file"), "keep");
        return session + "/..";
    case FileNamedLikeSessionDir:
        TestFiles::write(session, "not a directory");
        return session;
    case OtherInstallationsSessionDir: {
        const QString others = tempRoot->filePath("corvane_temp_0123456789ab_5");
        TestFiles::write(others + "/partial.bin", "another installation's download");
        ::chmod(QFile::encodeName(others).constData(), 0700);
        return others;
    }
    case OtherUsersSessionDir:
    case SessionDirOthersMayWrite:
        TestFiles::write(session + "/partial.bin", "swapped in");
        if (kind == SessionDirOthersMayWrite) {
            ::chmod(QFile::encodeName(session).constData(), 0777);
        } else if (const passwd* nobody = ::getpwnam("nobody")) {
            for (const QString& path : {session, session + "/partial.bin"})
                ::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid);
        }
        return session;
    }
    return {};
}

void TestUpdateEngine::session_data()
{
    QTest::addColumn<RecordedDir>("recorded");
    QTest::addColumn<int>("recordedVersion");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<bool>("continued");

    const QString cleaning = QStringLiteral("Cleanup previous session (v. 1000, %DIR%) files...");
    QTest::newRow("no record: a fresh directory") << NoRecord << 0 << QStringList() << false;
    QTest::newRow("same version: the directory is continued")
        << SessionDir << installing << QStringList {"Previous update session for v. 1234 found"} << true;
    QTest::newRow("another version: the directory is removed")
        << SessionDir << 1000 << QStringList {cleaning, "Ok"} << false;
    QTest::newRow("another version: a directory that will not go is reported")
        << SessionDirWithLink << 1000 << QStringList {cleaning, "Failed to remove directory"} << false;
    QTest::newRow("a directory deleted meanwhile counts as no record")
        << GoneDir << 1000 << QStringList() << false;
    QTest::newRow("a foreign directory of the same version is neither used nor emptied")
        << ForeignDir << installing << QStringList() << false;
    QTest::newRow("a foreign directory of another version is not emptied")
        << ForeignDir << 1000 << QStringList() << false;
    QTest::newRow("a link named like a session directory is not followed")
        << LinkToForeignDir << 1000 << QStringList() << false;
    QTest::newRow("a path leaving the session directory by .. is not emptied")
        << DotDotOutOfSessionDir << 1000 << QStringList() << false;
    QTest::newRow("a file named like a session directory is no directory")
        << FileNamedLikeSessionDir << installing << QStringList() << false;
    const QString notPrivate =
        QStringLiteral("Not using %DIR% of an earlier session: it is not a private directory of this user");
    QTest::newRow("another user's directory of the same version is neither used nor emptied")
        << OtherUsersSessionDir << installing << QStringList {notPrivate} << false;
    QTest::newRow("another user's directory of another version is not emptied")
        << OtherUsersSessionDir << 1000 << QStringList {notPrivate} << false;
    QTest::newRow("a directory others may write to is neither used nor emptied")
        << SessionDirOthersMayWrite << installing << QStringList {notPrivate} << false;
    // After a reboot another installation may have made a directory of the
    // recorded name; ours are named after their installation.
    const QString otherInstallation =
        QStringLiteral("Not using %DIR% of an earlier session: it was made for another installation");
    QTest::newRow("another installation's directory of the same version is neither used nor emptied")
        << OtherInstallationsSessionDir << installing << QStringList {otherInstallation} << false;
    QTest::newRow("another installation's directory of another version is not emptied")
        << OtherInstallationsSessionDir << 1000 << QStringList {otherInstallation} << false;
}

void TestUpdateEngine::session()
{
    QFETCH(RecordedDir, recorded);
    QFETCH(int, recordedVersion);
    QFETCH(QStringList, log);
    QFETCH(bool, continued);
    if (recorded == OtherUsersSessionDir && ::geteuid() != 0)
        QSKIP("needs root to make a directory of another user");

    QVERIFY(TestFiles::write(clientDir->filePath("mirrors.ini"), "[mirrors]\nsize=0\n"));
    QVERIFY(TestFiles::write(clientDir->filePath("home/letter.txt"), "dear"));
    QVERIFY(TestFiles::write(clientDir->filePath("home/docs/a.txt"), "a"));
    const QString recordedDir = makeRecordedDir(recorded);
    if (recorded != NoRecord)
        UpdateIniData::modify(recordedVersion, recordedDir, clientType);
    const QMap<QString, QString> clientBefore = TestFiles::snapshot(clientDir->path());
    const QMap<QString, QString> tempBefore = TestFiles::snapshot(tempRoot->path());
    const QMap<QString, QString> sessionBefore = TestFiles::snapshot(recordedDir);
    makeConfiguration();
    QSignalSpy messages(engine.get(), &UpdateEngine::message);
    QSignalSpy fatal(engine.get(), &UpdateEngine::fatalError);

    QVERIFY(engine->initialize());

    QVERIFY(engine->busy());
    QCOMPARE(fatal.count(), 0);
    QCOMPARE(texts(messages), log.replaceInStrings("%DIR%", recordedDir));
    const QString tempDir = configuration->tempDir();
    int version = 0;
    QString type;
    QString dir;
    QVERIFY(UpdateIniData::get(&version, &type, &dir));
    QCOMPARE(version, installing);
    QCOMPARE(type, clientType);
    QCOMPARE(dir, tempDir);
    QVERIFY(QFileInfo(tempDir).isDir());
    if (continued) {
        QCOMPARE(tempDir, recordedDir);
        QCOMPARE(TestFiles::snapshot(tempDir), sessionBefore);
        return;
    }
    // A fresh, empty and private session directory in the temporary folder.
    struct stat info;
    QVERIFY(::stat(QFile::encodeName(tempDir).constData(), &info) == 0);
    QCOMPARE(int(info.st_mode & 0777), 0700);
    QCOMPARE(QFileInfo(tempDir).absolutePath(), tempRoot->path());
    QVERIFY(QFileInfo(tempDir).fileName().startsWith(Configuration::tempDirPrefix()));
    QVERIFY(TestFiles::snapshot(tempDir).isEmpty());
    QVERIFY(tempDir != QDir::cleanPath(recordedDir));
    // Nothing else was touched: the user's files, and the old directory
    // unless it was a session directory of another version.
    QMap<QString, QString> clientAfter = TestFiles::snapshot(clientDir->path());
    clientAfter.remove("update.ini");
    QMap<QString, QString> clientExpected = clientBefore;
    clientExpected.remove("update.ini");
    QCOMPARE(clientAfter, clientExpected);
    QMap<QString, QString> tempAfter = TestFiles::snapshot(tempRoot->path());
    tempAfter.remove(QFileInfo(tempDir).fileName());
    QMap<QString, QString> tempExpected = tempBefore;
    if (recorded == SessionDir && recordedVersion != installing) {
        tempExpected.clear();
    } else if (recorded == SessionDirWithLink) {
        tempExpected.clear();
        const QString session = Configuration::tempDirPrefix() + "5";
        tempExpected.insert(session, "<dir>");
        tempExpected.insert(session + "/lib", "<dir>");
        tempExpected.insert(session + "/lib/link", "-> " + clientDir->filePath("home"));
    }
    QCOMPARE(tempAfter, tempExpected);
}

void TestUpdateEngine::initializeFatalErrors_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("mirrorsIni");
    QTest::addColumn<ClientDir>("clientDirKind");
    QTest::addColumn<QString>("text"); // %CLIENT% is the client directory

    const QString missing = QStringLiteral("mirrors.ini is missing, cannot proceed.");
    const QString notWritable = QStringLiteral("The client directory %CLIENT% is not writable");
    QTest::newRow("mirrors.ini missing") << int(Stable) << false << WritableDir << missing;
    QTest::newRow("mirrors.ini missing on the alpha channel")
        << int(Alpha) << false << WritableDir << missing;
    // The registry's own report; its wording belongs to the registry.
    QTest::newRow("alpha channel without an alpha mirror") << int(Alpha) << true << WritableDir << QString();
    QTest::newRow("client directory on a read-only file system")
        << int(Stable) << true << ReadOnlyDir << notWritable;
    QTest::newRow("client directory without write permission")
        << int(Stable) << true << LockedDir << notWritable;
    QTest::newRow("session record cannot be written")
        << int(Stable) << true << RecordBlocked
        << QStringLiteral("Cannot record the update session in %CLIENT%/update.ini");
    // Written through, the link's target, wherever it is, would be replaced.
    QTest::newRow("update.ini is a symbolic link")
        << int(Stable) << true << RecordIsLink
        << QStringLiteral("update.ini is a symbolic link; not writing through it");
}

void TestUpdateEngine::initializeFatalErrors()
{
    QFETCH(int, channel);
    QFETCH(bool, mirrorsIni);
    QFETCH(ClientDir, clientDirKind);
    QFETCH(QString, text);

    const auto fill = [mirrorsIni](const QString& dir) {
        if (mirrorsIni)
            QVERIFY(TestFiles::write(dir + "/mirrors.ini", "[mirrors]\nsize=0\n"));
    };
    std::unique_ptr<ScratchMount> mount;
    QString dir = clientDir->path();
    if (clientDirKind == ReadOnlyDir) {
        mount = std::make_unique<ScratchMount>(1024 * 1024, ScratchMount::ReadOnly, fill);
        if (!mount->isMounted())
            QSKIP(qPrintable(mount->skipReason()));
        dir = mount->path();
        Configuration::setAppRootPathOverride(dir);
    } else {
        fill(dir);
    }
    if (clientDirKind == LockedDir) {
        if (!ScratchMount::permissionsApply())
            QSKIP("root writes whatever the permission bits say");
        QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    if (clientDirKind == RecordBlocked)
        QVERIFY(QDir(dir).mkdir("update.ini"));
    QTemporaryDir elsewhere;
    const QByteArray elsewhereContent("[Channel]\nbeta=true\n");
    if (clientDirKind == RecordIsLink) {
        QVERIFY(TestFiles::write(elsewhere.filePath("settings.ini"), elsewhereContent));
        QVERIFY(QFile::link(elsewhere.filePath("settings.ini"), dir + "/update.ini"));
    }
    makeConfiguration(UpdateChannel(channel));
    QSignalSpy fatal(engine.get(), &UpdateEngine::fatalError);

    const bool initialized = engine->initialize();
    if (clientDirKind == LockedDir)
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QVERIFY(!initialized);
    QVERIFY(!engine->busy());
    QCOMPARE(fatal.count(), 1);
    if (!text.isEmpty())
        QCOMPARE(fatal.at(0).at(0).toString(), QString(text).replace("%CLIENT%", dir));
    if (clientDirKind == RecordIsLink) {
        QCOMPARE(TestFiles::read(elsewhere.filePath("settings.ini")), elsewhereContent);
        QVERIFY(QFileInfo(dir + "/update.ini").isSymLink());
    }
    // These stop before a directory is made, or remove the one no record
    // names; no record is left either.
    if (!mirrorsIni || clientDirKind != WritableDir) {
        QCOMPARE(QDir(tempRoot->path()).entryList({"corvane_temp_*"}, QDir::AllEntries | QDir::Hidden),
            QStringList());
        QVERIFY(!UpdateIniData::get(nullptr, nullptr, nullptr));
    }
}

void TestUpdateEngine::cleanupAfterSuccess_data()
{
    QTest::addColumn<RecordedDir>("recorded");
    QTest::addColumn<bool>("removed");

    QTest::newRow("the session directory and the record go") << SessionDir << true;
    QTest::newRow("without a record only the lines are logged") << NoRecord << false;
    QTest::newRow("a foreign directory stays, and so does the record") << ForeignDir << false;
    QTest::newRow("a link named like a session directory stays") << LinkToForeignDir << false;
    QTest::newRow("a directory taken over by another user stays") << OtherUsersSessionDir << false;
}

void TestUpdateEngine::cleanupAfterSuccess()
{
    QFETCH(RecordedDir, recorded);
    QFETCH(bool, removed);
    if (recorded == OtherUsersSessionDir && ::geteuid() != 0)
        QSKIP("needs root to make a directory of another user");

    QVERIFY(TestFiles::write(clientDir->filePath("home/letter.txt"), "dear"));
    const QString recordedDir = makeRecordedDir(recorded);
    if (recorded != NoRecord)
        UpdateIniData::modify(installing, recordedDir, clientType);
    const QMap<QString, QString> clientBefore = TestFiles::snapshot(clientDir->path());
    const QMap<QString, QString> tempBefore = TestFiles::snapshot(tempRoot->path());
    makeConfiguration();
    QSignalSpy messages(engine.get(), &UpdateEngine::message);

    engine->cleanup();

    QCOMPARE(texts(messages), (QStringList {"Remove temporary files...", "Temporary files removed."}));
    if (removed) {
        QVERIFY(TestFiles::snapshot(tempRoot->path()).isEmpty());
        QVERIFY(!UpdateIniData::get(nullptr, nullptr, nullptr));
        return;
    }
    QCOMPARE(TestFiles::snapshot(clientDir->path()), clientBefore);
    QCOMPARE(TestFiles::snapshot(tempRoot->path()), tempBefore);
}

void TestUpdateEngine::proxy_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("fatal");

    QTest::newRow("no proxy is an explicit direct connection")
        << QString() << int(QNetworkProxy::NoProxy) << QString() << 0 << false;
    QTest::newRow("host and port") << "http://proxy:8080" << int(QNetworkProxy::HttpProxy) << "proxy" << 8080
                                   << false;
    QTest::newRow("port 3128 when none is given")
        << "http://proxy" << int(QNetworkProxy::HttpProxy) << "proxy" << 3128 << false;
    QTest::newRow("user and password go with it")
        << "http://user:secret@proxy:8080" << int(QNetworkProxy::HttpProxy) << "proxy" << 8080 << false;
    QTest::newRow("a port that is no number is fatal")
        << "http://proxy:port" << int(QNetworkProxy::NoProxy) << QString() << 0 << true;
    QTest::newRow("a text without a host is fatal")
        << "proxy:8080" << int(QNetworkProxy::NoProxy) << QString() << 0 << true;
}

void TestUpdateEngine::proxy()
{
    QFETCH(QString, text);
    QFETCH(int, type);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, fatal);

    QVERIFY(
        TestFiles::write(clientDir->filePath("update.ini"), "[update]\nproxy=\"" + text.toUtf8() + "\"\n"));
    Configuration configuration;
    UpdateEngine engine(configuration, nullptr);
    // The window connects only after the engine is built.
    QSignalSpy fatalSpy(&engine, &UpdateEngine::fatalError);

    QNetworkAccessManager* manager = engine.findChild<QNetworkAccessManager*>();
    QVERIFY(manager && manager->proxyFactory());
    const QNetworkProxy proxy =
        manager->proxyFactory()
            ->queryProxy(QNetworkProxyQuery(QUrl(QStringLiteral("http://mirror.example/"))))
            .value(0);
    QCOMPARE(int(proxy.type()), type);
    QCOMPARE(proxy.hostName(), host);
    QCOMPARE(int(proxy.port()), port);
    QCOMPARE(proxy.password(), text.contains(QLatin1String("secret")) ? QStringLiteral("secret") : QString());
    if (fatal) {
        QVERIFY(fatalSpy.wait(1000));
        QCOMPARE(fatalSpy.at(0).at(0).toString(),
            QStringLiteral("'%1' is an invalid proxy specification").arg(text));
    } else {
        // Queued reports would be out by now.
        QCoreApplication::processEvents();
        QCOMPARE(fatalSpy.count(), 0);
    }
}

void TestUpdateEngine::cleanupDirectoryKeepsLinksAndTheirTargets()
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

// Every start loads the registry anew. The one before goes; one that a task
// used goes with that task, which may still be reporting late.
void TestUpdateEngine::restartsKeepOneMirrorRegistry()
{
    QVERIFY(TestFiles::write(clientDir->filePath("mirrors.ini"), "[mirrors]\nsize=0\n"));
    makeConfiguration();
    QVERIFY(engine->initialize() && engine->initialize());
    QCOMPARE(engine->findChildren<Mirrors*>().size(), 1);

    // Without a mirror the update ends at its first download.
    const QPointer<Mirrors> used = engine->findChild<Mirrors*>();
    QSignalSpy canceled(engine.get(), &UpdateEngine::updateCanceled);
    engine->startUpdate();
    QVERIFY(!canceled.isEmpty() || canceled.wait(5000));
    engine->reset();
    QVERIFY(engine->initialize());
    QTRY_VERIFY_WITH_TIMEOUT(used.isNull(), 5000);
    QCOMPARE(engine->findChildren<Mirrors*>().size(), 1);
}

QTEST_MAIN(TestUpdateEngine)
#include "tst_updateengine.moc"
