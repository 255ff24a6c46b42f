/*
 * Checks that the process list contains the test program itself under its full path, and pins the
 * exact debug text of an entry.
 */
#include "foundation/processinfo.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtTest>

class tst_ProcessInfo : public QObject
{
    Q_OBJECT

private slots:
    void listsOwnProcessWithItsPath()
    {
        const int ownId = int(QCoreApplication::applicationPid());
        const QList<XoUpdater::ProcessInfo> processes = XoUpdater::runningProcesses();
        // The search goes by process id, since other running processes may share the same program
        // path.
        const auto own = std::find_if(processes.cbegin(), processes.cend(),
                                      [ownId](const XoUpdater::ProcessInfo &p) { return p.id == ownId; });
        QVERIFY(own != processes.cend());
        QCOMPARE(own->name, QCoreApplication::applicationFilePath());
        QCOMPARE(own->name, QFileInfo(QCoreApplication::arguments().constFirst()).canonicalFilePath());
    }

    void debugOutput()
    {
        QString text;
        XoUpdater::ProcessInfo process;
        process.id = 42;
        process.name = QStringLiteral("/usr/bin/tool");
        // The temporary QDebug puts a space after each item and quotes strings, hence the double
        // space after the comma and the one at the end.
        QDebug(&text) << process;
        QCOMPARE(text, QStringLiteral("XoUpdater::ProcessInfo( 42 ,  \"/usr/bin/tool\" ) "));
    }
};

QTEST_GUILESS_MAIN(tst_ProcessInfo)
#include "tst_processinfo.moc"
