/*
 * Implements the value that describes one package repository and its conversions: from typed text,
 * to and from a data stream, and into log output. The constructors register the type with Qt's
 * meta-type system, so a QVariant can name, save and load it as soon as one object exists. Both
 * stream operators must agree on the order and encoding of the fields. Equality looks at the whole
 * value while the hash looks at the URL, so equal repositories hash alike.
 */
#include "foundation/repository.h"

#include <QDataStream>
#include <QDebug>
#include <QFileInfo>

namespace Vantle {

namespace {

void registerOnce()
{
    // The initializer of a static local runs once, even when threads race for it; later
    // constructor calls pay for a check.
    static const bool registered = [] {
        qRegisterMetaType<Repository>("Vantle::Repository");
        // A second name for the same type id, so the stream operators registered below serve both
        // names.
        qRegisterMetaType<Repository>("Repository");
        qRegisterMetaTypeStreamOperators<Repository>("Vantle::Repository");
        return true;
    }();
    Q_UNUSED(registered)
}

// Base64 over UTF-8 keeps the stored bytes plain ASCII whatever the text holds: "ab" becomes
// "YWI=". An empty text stays empty both ways.
QByteArray encodeText(const QString &text)
{
    return text.toUtf8().toBase64();
}

QString decodeText(const QByteArray &base64)
{
    return QString::fromUtf8(QByteArray::fromBase64(base64));
}

} // namespace

Repository::Repository()
{
    registerOnce();
}

Repository::Repository(const Repository &other)
    : m_url(other.m_url)
    , m_default(other.m_default)
    , m_enabled(other.m_enabled)
    , m_username(other.m_username)
    , m_password(other.m_password)
    , m_displayname(other.m_displayname)
{
    registerOnce();
}

Repository::Repository(const QUrl &url, bool isDefault)
    : m_url(url)
    , m_default(isDefault)
    , m_enabled(true)
{
    registerOnce();
}

Repository &Repository::operator=(const Repository &other)
{
    if (this != &other) {
        m_url = other.m_url;
        m_default = other.m_default;
        m_enabled = other.m_enabled;
        m_username = other.m_username;
        m_password = other.m_password;
        m_displayname = other.m_displayname;
    }
    return *this;
}

Repository Repository::fromUserInput(const QString &text, const QStringList &urlSchemes)
{
    QUrl url = QUrl::fromUserInput(text);
    // A supported scheme makes the text a URL; only otherwise may it name a
    // local path that QUrl took for something else.
    if (!urlSchemes.contains(url.scheme())
        && QFileInfo::exists(url.toString())) {
        url = QUrl(QStringLiteral("file:///") + url.toString(), QUrl::TolerantMode);
    }

    // Read before the two calls below erase them from the URL. Decoding turns "joe%40home" into
    // "joe@home", the form the fields hold.
    const QString username = url.userName(QUrl::FullyDecoded);
    const QString password = url.password(QUrl::FullyDecoded);
    // A null user name and password drop the user info, so neither the stored URL nor its hash or
    // text carries credentials.
    url.setUserName(QString());
    url.setPassword(QString());

    Repository repository(url, false);
    repository.setUsername(username);
    repository.setPassword(password);
    return repository;
}

// The URL alone decides; a default-constructed repository is not valid.
bool Repository::isValid() const
{
    return m_url.isValid();
}

bool Repository::isDefault() const
{
    return m_default;
}

QUrl Repository::url() const
{
    return m_url;
}

void Repository::setUrl(const QUrl &url)
{
    m_url = url;
}

bool Repository::isEnabled() const
{
    return m_enabled;
}

void Repository::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

QString Repository::username() const
{
    return m_username;
}

void Repository::setUsername(const QString &username)
{
    m_username = username;
}

QString Repository::password() const
{
    return m_password;
}

void Repository::setPassword(const QString &password)
{
    m_password = password;
}

QString Repository::displayname() const
{
    return m_displayname.isEmpty() ? m_url.toString() : m_displayname;
}

void Repository::setDisplayName(const QString &displayname)
{
    m_displayname = displayname;
}

bool Repository::operator==(const Repository &other) const
{
    return m_url == other.m_url && m_default == other.m_default && m_enabled == other.m_enabled
        && m_username == other.m_username && m_password == other.m_password
        && m_displayname == other.m_displayname;
}

bool Repository::operator!=(const Repository &other) const
{
    return !(*this == other);
}

QString Repository::fileUrl(QString base, const QString &path)
{
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base + QLatin1Char('/') + path;
}

void Repository::registerMetaType()
{
    registerOnce();
}

// Repositories that differ in other fields than the URL land in the same bucket but remain
// separate entries of a set.
uint qHash(const Repository &repository, uint seed)
{
    return qHash(repository.url(), seed);
}

// The order of the fields is the storage format: a change here needs the same change in
// operator>>, and values written earlier would no longer read back.
QDataStream &operator<<(QDataStream &stream, const Repository &repository)
{
    // The stored display name, not displayname(): an empty one must read back empty.
    stream << repository.m_url.toEncoded(QUrl::FullyEncoded).toBase64() << repository.m_default
           << repository.m_enabled << encodeText(repository.m_username) << encodeText(repository.m_password)
           << encodeText(repository.m_displayname);
    return stream;
}

// The stream's status is not examined: after a short read the remaining flags are false and the
// texts empty, and the target is overwritten all the same. Callers check the status.
QDataStream &operator>>(QDataStream &stream, Repository &repository)
{
    QByteArray url;
    bool isDefault = false;
    bool enabled = false;
    QByteArray username;
    QByteArray password;
    QByteArray displayname;
    stream >> url >> isDefault >> enabled >> username >> password >> displayname;

    Repository read(QUrl::fromEncoded(QByteArray::fromBase64(url), QUrl::TolerantMode), isDefault);
    // The constructor above enables the repository, so the flag that was read has to be set
    // explicitly.
    read.setEnabled(enabled);
    read.setUsername(decodeText(username));
    read.setPassword(decodeText(password));
    read.setDisplayName(decodeText(displayname));
    repository = read;
    return stream;
}

QDebug operator<<(QDebug debug, const Repository &repository)
{
    // Restores the caller's spacing, which nospace() below switches off.
    const QDebugStateSaver saver(debug);
    debug.nospace() << "Repository(" << repository.url().toString(QUrl::RemoveUserInfo)
                    << ", default: " << repository.isDefault() << ", enabled: " << repository.isEnabled() << ')';
    return debug;
}

} // namespace Vantle
