#pragma once

#include "network/httpdownloaderprompt.h"

namespace Vantle {

// The HTTP downloader's questions as dialogs: "Http authentication required"
// for server credentials and the "Secure Connection Failed" box for a
// certificate that failed verification. Answers NoAnswer without a
// QApplication or while message boxes are answered automatically, so that an
// unattended run never waits for a person. Main thread only.
class HttpDownloaderDialogPrompt : public XoUpdater::HttpDownloaderPrompt
{
public:
    // Identifiers under which automatic answers make the dialogs stay shut.
    static const char *const AuthenticationIdentifier;
    static const char *const CertificateIdentifier;

    Answer askCredentials(const QString &siteDescription, QString *user, QString *password) override;
    Answer askCertificate(const QUrl &url, const QList<QSslError> &errors) override;
};

} // namespace Vantle
