/*
 * Checks which command developerToolCommand gives for a tool, depending on the programs PATH
 * offers. Each data row names stub programs, which are written to a fresh temporary directory that
 * becomes the whole of PATH, so tools installed on the machine can't sway the outcome. PATH
 * belongs to the whole process, so it is saved once at the start and put back after each row.
 */
#include "platform/developertools.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using Vantle::Platform::developerToolCommand;
using Vantle::Platform::ToolCommand;

namespace {

bool writeProgram(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\nexit 0\n") < 0) {
        return false;
    }
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class tst_DeveloperTools : public QObject
{
    Q_OBJECT

    QByteArray m_originalPath;

private slots:
    void initTestCase() { m_originalPath = qgetenv("PATH"); }
    // Runs after a failed row too, so an early return from a check can't leave PATH on a deleted
    // directory.
    void cleanup() { qputenv("PATH", m_originalPath); }

    void choosesTool_data()
    {
        // In the program column %T stands for the temporary directory, whose path is known only
        // once the row runs.
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");

        QTest::newRow("xcrun runs otool") << QStringList{"xcrun", "llvm-otool-14"} << "otool"
                                          << "%T/xcrun" << QStringList{"otool", "-l", "f"};
        QTest::newRow("xcrun runs install_name_tool") << QStringList{"xcrun"} << "install_name_tool"
                                                      << "%T/xcrun" << QStringList{"install_name_tool", "-l", "f"};
        QTest::newRow("llvm otool") << QStringList{"llvm-otool-14", "llvm-install-name-tool-14"} << "otool"
                                    << "%T/llvm-otool-14" << QStringList{"-l", "f"};
        QTest::newRow("llvm install_name_tool") << QStringList{"llvm-install-name-tool-14"} << "install_name_tool"
                                                << "%T/llvm-install-name-tool-14" << QStringList{"-l", "f"};
        // The one LLVM program present serves the other tool, so plain xcrun is expected, without
        // a directory.
        QTest::newRow("neither") << QStringList{"llvm-install-name-tool-14"} << "otool"
                                 << "xcrun" << QStringList{"otool", "-l", "f"};
        QTest::newRow("unknown tool") << QStringList{"llvm-otool-14"} << "lipo"
                                      << "xcrun" << QStringList{"lipo", "-l", "f"};
    }

    // The tools are looked up on PATH at each call.
    void choosesTool()
    {
        QFETCH(QStringList, programs);
        QFETCH(QString, tool);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);

        QTemporaryDir tools;
        for (const QString &name : programs) {
            QVERIFY(writeProgram(tools.filePath(name)));
        }
        qputenv("PATH", QFile::encodeName(tools.path()));
        const ToolCommand command = developerToolCommand(tool, {QStringLiteral("-l"), QStringLiteral("f")});
        // With tools in /tmp/a, "%T/xcrun" becomes "/tmp/a/xcrun", while a bare "xcrun" stays as
        // it is.
        QCOMPARE(command.program, QString(program).replace(QLatin1String("%T"), tools.path()));
        QCOMPARE(command.arguments, arguments);
    }
};

QTEST_GUILESS_MAIN(tst_DeveloperTools)

#include "tst_developertools.moc"
