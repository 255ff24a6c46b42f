#pragma once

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
