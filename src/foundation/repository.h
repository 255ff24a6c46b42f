#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>

QT_BEGIN_NAMESPACE
class QDataStream;
class QDebug;
QT_END_NAMESPACE

namespace Vantle {

// One package repository: the URL of its Updates.xml, whether it comes from the
// installer configuration, whether it is used, and its credentials and name.
// Sets hash repositories by URL; equality compares all six fields.
class Repository
{
public:
    // Empty URL, not default, not enabled.
    Repository();
    Repository(const Repository &other);
    // Enabled, no credentials, no display name.
    Repository(const QUrl &url, bool isDefault);
    Repository &operator=(const Repository &other);

    // Text a user typed (command line, scripts). Credentials in the URL move
    // into the user name and password fields. Enabled, not default.
    // urlSchemes are the schemes that make a text a URL (those a downloader
    // exists for); only a text of another scheme may name an existing local
    // file. The caller passes them in: this layer knows no downloaders.
    static Repository fromUserInput(const QString &text, const QStringList &urlSchemes);

    bool isValid() const;
    bool isDefault() const;

    QUrl url() const;
    void setUrl(const QUrl &url);

    bool isEnabled() const;
    void setEnabled(bool enabled);

    QString username() const;
    void setUsername(const QString &username);

    QString password() const;
    void setPassword(const QString &password);

    // The stored display name or, when it is empty, the URL as text.
    QString displayname() const;
    void setDisplayName(const QString &displayname);

    bool operator==(const Repository &other) const;
    bool operator!=(const Repository &other) const;

    // The address of path (relative, without a leading "/") inside the
    // repository whose address is base: one "/" between them, also where the
    // repository's address ends in one, since servers take "//" as another
    // path.
    static QString fileUrl(QString base, const QString &path);

    // Registers the type as "Vantle::Repository" and "Repository" together
    // with its stream operators, so that QVariant values (QSettings files, the
    // privileged server's messages) read back. Safe to call again.
    static void registerMetaType();

private:
    friend QDataStream &operator<<(QDataStream &stream, const Repository &repository);

    QUrl m_url;
    bool m_default = false;
    bool m_enabled = false;
    QString m_username;
    QString m_password;
    QString m_displayname;
};

uint qHash(const Repository &repository, uint seed = 0);

// Six fields, texts as Base64: url (fully encoded), isDefault, enabled,
// user name, password, stored display name.
QDataStream &operator<<(QDataStream &stream, const Repository &repository);
QDataStream &operator>>(QDataStream &stream, Repository &repository);

// For logs: the URL without user info and never the password.
QDebug operator<<(QDebug debug, const Repository &repository);

} // namespace Vantle

Q_DECLARE_METATYPE(Vantle::Repository)
