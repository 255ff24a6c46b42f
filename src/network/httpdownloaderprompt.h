#pragma once

#include <QList>
#include <QSslError>
#include <QString>
#include <QUrl>

namespace XoUpdater {

// Where the HTTP downloader turns to a person: for server credentials and for
// a certificate that failed verification. The user interface installs one
// with HttpDownloader::setPrompt; without one nobody answers.
//
// Called on the main thread, inside a network signal; an implementation may
// run a modal dialog.
class HttpDownloaderPrompt
{
public:
    enum class Answer {
        // Nobody is there to answer (an unattended run, no user interface).
        NoAnswer,
        Accepted,
        Rejected
    };

    virtual ~HttpDownloaderPrompt() = default;

    // siteDescription reads "<realm> at <host>". user and password come filled
    // with the credentials known for that host (empty for any other host) and
    // hold the person's entries when the answer is Accepted.
    virtual Answer askCredentials(const QString &siteDescription, QString *user, QString *password) = 0;

    // Whether to go on with the connection to url despite errors. Accepted
    // trusts the certificates in errors for url's host only.
    virtual Answer askCertificate(const QUrl &url, const QList<QSslError> &errors) = 0;
};

} // namespace XoUpdater
