// Which proxy carries a request: the one update.ini names, or else the ones
// the environment names, as other programs on the machine read them.
#pragma once

#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QString>
#include <QStringList>

class QProcessEnvironment;

/// The proxy of update.ini, when it names one, carries every request. Without
/// it, http_proxy and https_proxy (or HTTP_PROXY and HTTPS_PROXY; the
/// lower-case name wins) carry the requests of their scheme, except to the
/// hosts no_proxy (NO_PROXY) lists: "*" for all, or host names, domains
/// (".example.com" or "example.com", subdomains included) and addresses, each
/// with an optional ":port". A proxy is a URL, "http://user:pass@host:port"
/// (user and password percent-encoded), or "host:port"; without a port it is
/// 3128. Immutable once made, so it may be asked from any thread.
class ProxyRules final : public QNetworkProxyFactory {
public:
    static constexpr quint16 defaultPort = 3128;

    /// configured: the proxy text of update.ini, empty for none.
    ProxyRules(const QString& configured, const QProcessEnvironment& environment);

    /// Why a proxy text cannot be used, or empty. Requests then go direct.
    QString error() const { return m_error; }
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override;
    /// "host:port" of a proxy, for messages.
    static QString describe(const QNetworkProxy& proxy);

private:
    bool bypasses(const QString& host, int port) const;

    QNetworkProxy m_configured {QNetworkProxy::NoProxy};
    bool m_useConfigured = false;
    QNetworkProxy m_http {QNetworkProxy::NoProxy};
    QNetworkProxy m_https {QNetworkProxy::NoProxy};
    QStringList m_noProxy;
    QString m_error;
};
