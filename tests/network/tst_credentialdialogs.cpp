#include "foundation/messageboxhandler.h"
#include "network/filedownloaderfactory.h"
#include "network/filetaskitem.h"
#include "network/httpdownloader.h"
#include "network/httpdownloaderdialogprompt.h"
#include "network/proxycredentialsdialog.h"
#include "network/serverauthenticationdialog.h"

#include "downloadrecorder.h"
#include "testserver.h"

#include <QApplication>
#include <QAuthenticator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace Vantle;

class tst_CredentialDialogs : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    TestServer m_server;
    HttpDownloaderDialogPrompt m_prompt;

    // Stored credentials that the server refuses, so that the person is asked.
    QStringList download(const QUrl &url)
    {
        XoUpdater::HttpDownloader downloader;
        QAuthenticator stored;
        stored.setUser(QStringLiteral("bob"));
        stored.setPassword(QStringLiteral("wrong"));
        downloader.setAuthenticator(stored);
        DownloadRecorder recorder(&downloader);
        downloader.setUrl(url);
        downloader.setScheme(url.scheme());
        downloader.download();
        if (!QTest::qWaitFor([&recorder] { return recorder.ended; }, 20000)) {
            return {QStringLiteral("timed out")};
        }
        return recorder.outcomes();
    }

    // Runs action on the next modal widget once it is up.
    void onNextModal(const std::function<void(QWidget *)> &action)
    {
        QTimer::singleShot(10, this, [this, action] {
            QWidget *widget = QApplication::activeModalWidget();
            widget ? action(widget) : onNextModal(action);
        });
    }

private Q_SLOTS:
    void initTestCase()
    {
        QFile file(m_root.filePath(QStringLiteral("payload.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("protected payload");
        file.close();
        QString error;
        QVERIFY2(m_server.start(QStringLiteral("testserver.py"),
                                {"--root", m_root.path(), "--user", "alice", "--password", "s3cret"}, &error),
                 qPrintable(error));
        XoUpdater::HttpDownloader::setPrompt(&m_prompt);
    }

    void cleanup() { MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::AskUser); }

    void proxyDialog_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("shown");
        QTest::newRow("3128") << 3128 << "The proxy H:3128 requires a username and password.";
        QTest::newRow("0") << 0 << "The proxy H:0 requires a username and password.";
    }

    void proxyDialog()
    {
        QFETCH(int, port);
        ProxyCredentialsDialog dialog(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("H"), quint16(port),
                                                    QStringLiteral("u"), QStringLiteral("pw")));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Proxy Credentials"));
        QTEST(dialog.findChild<QLabel *>(QStringLiteral("infotext"))->text(), "shown");
        QCOMPARE(dialog.userName(), QStringLiteral("u"));
        QCOMPARE(dialog.password(), QStringLiteral("pw"));
        QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"))->echoMode(), QLineEdit::Password);
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));

        onNextModal([](QWidget *widget) { QTest::keyClick(widget, Qt::Key_Escape); });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
    }

    void serverDialog()
    {
        FileTaskItem bare(QStringLiteral("http://host/x"));
        ServerAuthenticationDialog empty(QStringLiteral("realm at host"), bare);
        QCOMPARE(empty.windowTitle(), QStringLiteral("Server Requires Authentication"));
        QCOMPARE(empty.findChild<QLabel *>(QStringLiteral("siteDescription"))->text(), QStringLiteral("realm at host"));
        QVERIFY(empty.user().isEmpty());
        QVERIFY(empty.password().isEmpty());

        QAuthenticator authenticator;
        authenticator.setUser(QStringLiteral("alice"));
        authenticator.setPassword(QStringLiteral("pw"));
        bare.insert(TaskRole::Authenticator, QVariant::fromValue(authenticator));
        ServerAuthenticationDialog filled(QStringLiteral("realm at host"), bare);
        QCOMPARE(filled.user(), QStringLiteral("alice"));
        QCOMPARE(filled.password(), QStringLiteral("pw"));
        QCOMPARE(filled.findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->echoMode(), QLineEdit::Password);

        // OK with empty fields is accepted as it is.
        onNextModal([](QWidget *widget) {
            for (QLineEdit *edit : widget->findChildren<QLineEdit *>()) {
                edit->clear();
            }
            static_cast<QDialog *>(widget)->accept();
        });
        QCOMPARE(filled.exec(), int(QDialog::Accepted));
        QVERIFY(filled.user().isEmpty());
    }

    void promptTakesTypedCredentials()
    {
        QString title;
        QString site;
        onNextModal([&title, &site](QWidget *widget) {
            title = widget->windowTitle();
            site = widget->findChild<QLabel *>(QStringLiteral("siteDescription"))->text();
            widget->findChild<QLineEdit *>(QStringLiteral("userEdit"))->setText(QStringLiteral("alice"));
            widget->findChild<QLineEdit *>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("s3cret"));
            static_cast<QDialog *>(widget)->accept();
        });
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/auth/payload.bin").arg(m_server.port()));
        QCOMPARE(download(url), QStringList({"started", "completed"}));
        QCOMPARE(title, QStringLiteral("Http authentication required"));
        QCOMPARE(site, QStringLiteral("vantle-test at 127.0.0.1"));
        QVERIFY(!m_server.log().filter(QStringLiteral("/auth/payload.bin alice:s3cret")).isEmpty());
    }

    void promptCancelAbortsTheDownload()
    {
        onNextModal([](QWidget *widget) { static_cast<QDialog *>(widget)->reject(); });
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/auth/payload.bin").arg(m_server.port()));
        const QStringList outcomes = download(url);
        QCOMPARE(outcomes.value(1), QStringLiteral("aborted:Authentication request canceled."));
    }

    void automaticAnswersOpenNoDialog()
    {
        MessageBoxHandler::instance()->setDefaultAction(MessageBoxHandler::Reject);
        bool opened = false;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&opened] { opened = opened || QApplication::activeModalWidget(); });
        watch.start(1);
        QString user = QStringLiteral("u");
        QString password;
        QCOMPARE(m_prompt.askCredentials(QStringLiteral("r at h"), &user, &password),
                 XoUpdater::HttpDownloaderPrompt::Answer::NoAnswer);
        QCOMPARE(m_prompt.askCertificate(QUrl(QStringLiteral("https://h/")), {}),
                 XoUpdater::HttpDownloaderPrompt::Answer::NoAnswer);
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/auth/payload.bin").arg(m_server.port()));
        QVERIFY(download(url).value(1).startsWith(QLatin1String("aborted:")));
        QVERIFY(!opened);
    }

    void tryAgainTrustsThatHostOnly()
    {
        if (!QSslSocket::supportsSsl()) {
            QSKIP("TLS is not available");
        }
        QString error;
        TestServer tls;
        QVERIFY2(tls.startTls(m_root.path(), &error), qPrintable(error));
        const QSslCertificate certificate = QSslCertificate::fromPath(m_root.filePath("cert.pem")).value(0);

        QString title;
        onNextModal([&title](QWidget *widget) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            title = box->windowTitle();
            QCOMPARE(box->button(QMessageBox::Yes)->text(), QStringLiteral("Try again"));
            QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
            box->button(QMessageBox::Yes)->click();
        });
        QCOMPARE(download(QUrl(QStringLiteral("https://127.0.0.1:%1/data/payload.bin").arg(tls.port()))),
                 QStringList({"started", "completed"}));
        QCOMPARE(title, QStringLiteral("Secure Connection Failed"));
        QVERIFY(XoUpdater::FileDownloaderFactory::isCertificateAccepted(QStringLiteral("127.0.0.1"), certificate));
        QVERIFY(!XoUpdater::FileDownloaderFactory::isCertificateAccepted(QStringLiteral("localhost"), certificate));

        // Another host with the same certificate is asked about again; Cancel fails it.
        title.clear();
        onNextModal([&title](QWidget *widget) {
            title = widget->windowTitle();
            qobject_cast<QMessageBox *>(widget)->button(QMessageBox::Cancel)->click();
        });
        QVERIFY(download(QUrl(QStringLiteral("https://localhost:%1/data/payload.bin").arg(tls.port())))
                    .value(1)
                    .startsWith(QLatin1String("aborted:")));
        QCOMPARE(title, QStringLiteral("Secure Connection Failed"));
    }
};

QTEST_MAIN(tst_CredentialDialogs)
#include "tst_credentialdialogs.moc"
