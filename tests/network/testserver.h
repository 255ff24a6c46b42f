#pragma once

#include "../support/programend.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>

// A helper server process (tests/network/*.py) on 127.0.0.1. It prints
// "PORT <n>" first, then one line per event; start() waits for the port.
class TestServer
{
public:
    ~TestServer() { stop(); }

    bool start(const QString &script, const QStringList &arguments, QString *error)
    {
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments(QStringList{QStringLiteral(VANTLE_TEST_SOURCE_DIR "/") + script} + arguments);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000)) {
            *error = m_process.errorString();
            return false;
        }
        const QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
                break;
            }
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(QLatin1String("PORT "))) {
                    m_port = quint16(line.mid(5).toUInt());
                    return true;
                }
            }
        }
        *error = QStringLiteral("no port from %1: %2").arg(script, QString::fromUtf8(m_process.readAllStandardError()));
        return false;
    }

    quint16 port() const { return m_port; }

    // testserver.py over TLS with a new self-signed certificate (cert.pem
    // and key.pem in root, which it also serves).
    bool startTls(const QString &root, QString *error)
    {
        return makeCertificate(root, error)
            && start(QStringLiteral("testserver.py"),
                     {QStringLiteral("--root"), root, QStringLiteral("--cert"), root + QStringLiteral("/cert.pem"),
                      QStringLiteral("--key"), root + QStringLiteral("/key.pem")},
                     error);
    }

    // A self-signed certificate for 127.0.0.1 and localhost as cert.pem and
    // key.pem in directory, made by openssl.
    static bool makeCertificate(const QString &directory, QString *error)
    {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                       QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"),
                       directory + QStringLiteral("/key.pem"), QStringLiteral("-out"),
                       directory + QStringLiteral("/cert.pem")});
        if (!TestSupport::waitForProgram(openssl, 30000).succeeded()) {
            *error = QString::fromUtf8(openssl.readAll());
            return false;
        }
        return true;
    }

    // Takes in what the server has printed so far, without waiting: for a
    // caller without an event loop, whose server would otherwise stop once
    // the pipe of its lines is full.
    void drain()
    {
        while (m_process.state() == QProcess::Running && m_process.waitForReadyRead(0)) {
            m_log += QString::fromUtf8(m_process.readAllStandardOutput());
        }
    }

    // As log(), for a caller without an event loop.
    QStringList logSoFar()
    {
        drain();
        return log();
    }

    // Every line the server printed after its port.
    QStringList log()
    {
        m_log += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
    QString m_log;
};
