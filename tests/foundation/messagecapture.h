/*
 * Swaps Qt's process-wide message handler for one that appends to a static list, which can then be
 * searched or copied.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every message while it lives, and passes none on.
class MessageCapture
{
public:
    MessageCapture()
    {
        // The list belongs to the class and outlives each instance, so a new capture must empty
        // it; a nested one also wipes what the outer one collected.
        s_lines.clear();
        m_previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture() { qInstallMessageHandler(m_previous); }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    static bool contains(const QString &text)
    {
        for (const QString &line : qAsConst(s_lines)) {
            if (line.contains(text)) {
                return true;
            }
        }
        return false;
    }
    static QStringList lines() { return s_lines; }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message) { s_lines.append(message); }

    inline static QStringList s_lines;
    QtMessageHandler m_previous;
};
