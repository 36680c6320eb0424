// The download mirrors of one update session.
#include "mirrors.h"

#include <algorithm>
#include <limits>

#include <QSet>
#include <QSettings>
#include <QStringList>
#include <QUrl>

#include "base/inivalue.h"
#include "base/randomsource.h"

namespace {

constexpr int defaultRetries = 2;
constexpr int httpSlots = 3;
constexpr int alphaSlots = 4;

QString withVersion(QString url, int version)
{
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url + QString::number(version);
}

// The password of "scheme://user:password@host..." exactly as written, or empty.
QString writtenPassword(const QString& url)
{
    const qsizetype start = url.indexOf(QLatin1String("://"));
    if (start < 0)
        return {};
    const qsizetype hostEnd = url.indexOf(QLatin1Char('/'), start + 3);
    const QString authority = url.mid(start + 3, hostEnd < 0 ? -1 : hostEnd - start - 3);
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const qsizetype colon = authority.indexOf(QLatin1Char(':'));
    if (at < 0 || colon < 0 || colon > at)
        return {};
    return authority.mid(colon + 1, at - colon - 1);
}

bool isHttpUrl(const QString& url)
{
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

} // namespace

Mirrors::Mirrors(QObject* parent)
    : QObject(parent)
{
}

bool Mirrors::initDefault(const QString& iniPath, int version)
{
    QSettings settings(iniPath, QSettings::IniFormat);
    for (const QString& name : listedNames(settings)) {
        FTPSiteAccessData mirror;
        mirror.name = name;
        mirrorList.append(mirror);
    }
    setDefaults(settings, version);
    return true;
}

QStringList Mirrors::listedNames(QSettings& settings)
{
    const int size = settings.beginReadArray(QStringLiteral("mirrors"));
    // The file is edited by hand: a size far beyond the entries it holds
    // must not cost a loop and a record per missing index, so only the
    // entries present are visited. The toolkit writes entry i as group i + 1.
    QList<int> indices;
    for (const QString& group : settings.childGroups()) {
        bool ok = false;
        const int number = group.toInt(&ok);
        if (ok && number >= 1 && number <= size && group == QString::number(number))
            indices.append(number - 1);
    }
    std::sort(indices.begin(), indices.end());

    // Later calls know a mirror by its name alone: a name listed twice (or
    // two entries without one) would split one mirror's slots and errors
    // over two records, and a nameless entry has no group for its address.
    QStringList names;
    QSet<QString> seen;
    for (const int index : qAsConst(indices)) {
        settings.setArrayIndex(index);
        const QString name = IniValue::text(settings, QStringLiteral("mirror"));
        if (name.isEmpty() || seen.contains(name))
            continue;
        seen.insert(name);
        names.append(name);
    }
    settings.endArray();
    return names;
}

void Mirrors::setDefaults(QSettings& settings, int version)
{
    for (FTPSiteAccessData& mirror : mirrorList) {
        settings.beginGroup(mirror.name);
        const QString url = IniValue::text(settings, QStringLiteral("url"));
        if (isHttpUrl(url))
            mirror.maxConnections = httpSlots;
        mirror.url = withVersion(url, version);
        // Zero, negative, oversized and non-numeric values all mean "not set".
        const uint retries = settings.value(QStringLiteral("retries"), defaultRetries).toUInt();
        mirror.retries =
            (retries < 1 || retries > uint(std::numeric_limits<int>::max())) ? defaultRetries : int(retries);
        settings.endGroup();
    }
}

bool Mirrors::initAlpha(const QString& updateIniPath, int version)
{
    const QSettings settings(updateIniPath, QSettings::IniFormat);
    const QString url = IniValue::text(settings, QStringLiteral("Channel/alpha"));
    if (url.isEmpty()) {
        emit fatalError(QStringLiteral("Alpha parameter in channel section in update ini file not found"));
        return false;
    }
    // The alpha mirror is the only one: its first error ends its use.
    FTPSiteAccessData mirror;
    mirror.name = QStringLiteral("Alpha Channel");
    mirror.url = withVersion(url, version);
    mirror.maxConnections = alphaSlots;
    mirrorList.append(mirror);
    return true;
}

QString Mirrors::maskPassword(QString text, const QString& mirrorUrl)
{
    const QUrl url(mirrorUrl);
    const QString forms[] = {writtenPassword(mirrorUrl), url.password(QUrl::FullyDecoded),
        url.password(QUrl::PrettyDecoded), url.password(QUrl::FullyEncoded)};
    for (const QString& password : forms) {
        if (!password.isEmpty())
            text.replace(QLatin1Char(':') + password + QLatin1Char('@'), QStringLiteral(":***@"));
    }
    return text;
}

int Mirrors::getRandomMirror(FTPSiteAccessData& out)
{
    if (mirrorList.isEmpty()) {
        if (!noMirrorsReported) {
            emit message(tr("There are no (more) known working mirrors available"));
            noMirrorsReported = true;
        }
        return NoMirrorLeft;
    }
    int maxTotal = 0;
    int inUseTotal = 0;
    calcUseStats(maxTotal, inUseTotal);
    if (inUseTotal >= maxTotal)
        return AllSlotsTaken;

    // Each free slot is one ticket, so a mirror's chance is its share of the
    // free slots; the list order decides which mirror a ticket belongs to.
    int draw = RandomSource::next() % (maxTotal - inUseTotal);
    for (FTPSiteAccessData& mirror : mirrorList) {
        draw -= mirror.maxConnections - mirror.inUse;
        if (draw < 0) {
            ++mirror.inUse;
            out = mirror;
            return MirrorSelected;
        }
    }
    return NoMirrorLeft;
}

void Mirrors::releaseMirror(const QString& name)
{
    const int index = getMirrorIndex(name);
    if (index >= 0)
        --mirrorList[index].inUse;
}

void Mirrors::addMirrorError(const QString& name)
{
    const int index = getMirrorIndex(name);
    if (index < 0)
        return;
    FTPSiteAccessData& mirror = mirrorList[index];
    if (++mirror.errors <= mirror.retries)
        return;
    emit message(tr("Mirror %1 failed too many times, removing").arg(mirror.name));
    mirrorList.removeAt(index);
}

void Mirrors::removeMirror(const QString& name)
{
    const int index = getMirrorIndex(name);
    if (index >= 0)
        mirrorList.removeAt(index);
}

int Mirrors::getMirrorIndex(const QString& name) const
{
    for (int i = 0; i < mirrorList.size(); ++i) {
        if (mirrorList[i].name == name)
            return i;
    }
    return -1;
}

void Mirrors::calcUseStats(int& maxTotal, int& inUseTotal) const
{
    maxTotal = 0;
    inUseTotal = 0;
    for (const FTPSiteAccessData& mirror : mirrorList) {
        maxTotal += mirror.maxConnections;
        inUseTotal += mirror.inUse;
    }
}
