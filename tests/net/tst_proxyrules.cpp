// Which proxy carries a request: update.ini's for all, or the environment's
// per scheme with no_proxy's exceptions, credentials included.
#include <QNetworkProxy>
#include <QProcessEnvironment>
#include <QTest>
#include <QUrl>

#include "net/proxyrules.h"

class TestProxyRules : public QObject {
    Q_OBJECT

private slots:
    void choosesTheProxy_data();
    void choosesTheProxy();
};

void TestProxyRules::choosesTheProxy_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QStringList>("variables"); // NAME=value
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("proxy"); // user:password@host:port, "direct", or the error
    QTest::addColumn<QString>("error");

    const QString env = QStringLiteral("http://envproxy:8080");
    QTest::newRow("update.ini's proxy for every scheme, credentials decoded")
        << "http://us%40er:p%3Ass@proxy.example:8080" << QStringList {"http_proxy=" + env}
        << "https://mirror.example/a"
        << "us@er:p:ss@proxy.example:8080" << QString();
    QTest::newRow("update.ini's proxy without a port") << "http://proxy" << QStringList {} << "http://m/a"
                                                       << ":@proxy:3128" << QString();
    QTest::newRow("update.ini's proxy without a host is an error")
        << "proxy:8080" << QStringList {"http_proxy=" + env} << "http://m/a"
        << "direct"
        << "'proxy:8080' is an invalid proxy specification";
    QTest::newRow("nothing set: direct") << QString() << QStringList {} << "http://m/a"
                                         << "direct" << QString();
    QTest::newRow("http_proxy for http") << QString() << QStringList {"http_proxy=" + env} << "http://m/a"
                                         << ":@envproxy:8080" << QString();
    QTest::newRow("http_proxy is not for https")
        << QString() << QStringList {"http_proxy=" + env} << "https://m/a"
        << "direct" << QString();
    QTest::newRow("https_proxy for https, host:port form")
        << QString() << QStringList {"https_proxy=u:p@secure:3129"} << "https://m/a"
        << "u:p@secure:3129" << QString();
    QTest::newRow("capitals when the lower case is not set")
        << QString() << QStringList {"HTTP_PROXY=http://upper:1"} << "http://m/a"
        << ":@upper:1" << QString();
    QTest::newRow("lower case wins over capitals")
        << QString() << QStringList {"HTTP_PROXY=http://upper:1", "http_proxy=http://lower:2"} << "http://m/a"
        << ":@lower:2" << QString();
    QTest::newRow("no_proxy names the host")
        << QString() << QStringList {"http_proxy=" + env, "no_proxy=other, Mirror.Example"}
        << "http://mirror.example/a"
        << "direct" << QString();
    QTest::newRow("no_proxy names the domain, dot first")
        << QString() << QStringList {"http_proxy=" + env, "NO_PROXY=.example"} << "http://a.mirror.example/a"
        << "direct" << QString();
    QTest::newRow("no_proxy's domain without a dot takes subdomains")
        << QString() << QStringList {"http_proxy=" + env, "no_proxy=example"} << "http://mirror.example/a"
        << "direct" << QString();
    QTest::newRow("no_proxy's domain does not take a longer name")
        << QString() << QStringList {"http_proxy=" + env, "no_proxy=example"} << "http://badexample/a"
        << ":@envproxy:8080" << QString();
    QTest::newRow("no_proxy with another port")
        << QString() << QStringList {"http_proxy=" + env, "no_proxy=127.0.0.1:81"} << "http://127.0.0.1:80/a"
        << ":@envproxy:8080" << QString();
    QTest::newRow("no_proxy with the port")
        << QString() << QStringList {"http_proxy=" + env, "no_proxy=127.0.0.1:80"} << "http://127.0.0.1:80/a"
        << "direct" << QString();
    QTest::newRow("no_proxy *") << QString() << QStringList {"http_proxy=" + env, "no_proxy=*"}
                                << "http://m/a"
                                << "direct" << QString();
    QTest::newRow("an environment proxy without a host is an error")
        << QString() << QStringList {"https_proxy=http://:8080"} << "https://m/a"
        << "direct"
        << "'http://:8080' in https_proxy is an invalid proxy specification";
}

void TestProxyRules::choosesTheProxy()
{
    QFETCH(QString, configured);
    QFETCH(QStringList, variables);
    QFETCH(QString, url);
    QProcessEnvironment environment;
    for (const QString& variable : variables)
        environment.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));

    ProxyRules rules(configured, environment);
    QTEST(rules.error(), "error");
    const QList<QNetworkProxy> chosen = rules.queryProxy(QNetworkProxyQuery(QUrl(url)));
    QCOMPARE(chosen.size(), 1);
    const QNetworkProxy& proxy = chosen.first();
    const QString text = proxy.type() == QNetworkProxy::NoProxy
        ? QStringLiteral("direct")
        : QStringLiteral("%1:%2@%3").arg(proxy.user(), proxy.password(), ProxyRules::describe(proxy));
    QTEST(text, "proxy");
    if (proxy.type() != QNetworkProxy::NoProxy)
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
}

QTEST_GUILESS_MAIN(TestProxyRules)
#include "tst_proxyrules.moc"
