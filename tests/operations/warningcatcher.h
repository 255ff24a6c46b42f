#pragma once

// Keeps the warnings printed while it lives in the list given: a test reads
// what a step warned of. They reach the handler before it as well, unless
// it is quiet.

#include <QString>
#include <QStringList>
#include <QtGlobal>

class WarningCatcher
{
public:
    explicit WarningCatcher(QStringList *warnings, bool quiet = false)
    {
        s_warnings = warnings;
        s_quiet = quiet;
        s_before = qInstallMessageHandler(keep);
    }
    ~WarningCatcher()
    {
        qInstallMessageHandler(s_before);
        s_warnings = nullptr;
    }
    Q_DISABLE_COPY(WarningCatcher)

private:
    static void keep(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_warnings && type == QtWarningMsg) {
            s_warnings->append(message);
            if (s_quiet) {
                return;
            }
        }
        s_before(type, context, message);
    }

    static inline QStringList *s_warnings = nullptr;
    static inline QtMessageHandler s_before = nullptr;
    static inline bool s_quiet = false;
};
