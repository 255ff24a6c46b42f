/*
 * A test sets the answer fields, lets the downloader call the overrides, then reads the recorded
 * calls. Without preparation both questions get NoAnswer.
 */
#pragma once

#include "network/httpdownloaderprompt.h"

#include <QStringList>

// Answers the HTTP downloader's questions as a test says, and records them.
class ScriptedPrompt : public XoUpdater::HttpDownloaderPrompt
{
public:
    Answer askCredentials(const QString &siteDescription, QString *user, QString *password) override
    {
        // Recorded before the answer overwrites user and password, so the entry shows what the
        // caller passed in, such as "site|bob|old".
        credentialCalls.append(siteDescription + QLatin1Char('|') + *user + QLatin1Char('|') + *password);
        if (credentialAnswer == Answer::Accepted) {
            *user = answerUser;
            *password = answerPassword;
        }
        return credentialAnswer;
    }

    Answer askCertificate(const QUrl &url, const QList<QSslError> &errors) override
    {
        certificateCalls.append(url.host());
        // Hosts accumulate, but only the latest errors are kept.
        lastCertificateErrors = errors;
        return certificateAnswer;
    }

    Answer credentialAnswer = Answer::NoAnswer;
    QString answerUser;
    QString answerPassword;
    QStringList credentialCalls;

    Answer certificateAnswer = Answer::NoAnswer;
    QStringList certificateCalls;
    QList<QSslError> lastCertificateErrors;
};

// Lets Answer be stored in a QVariant, as test data columns require.
Q_DECLARE_METATYPE(XoUpdater::HttpDownloaderPrompt::Answer)
