/*
 * Tests the operation that rewrites the install names in Mach-O binaries after a Qt build is moved
 * from /build/qt to another folder. Stub libraries made once before the tests supply the load
 * names; each test then builds small binaries in temporary folders, runs the operation on them and
 * reads the names back. Other tests replace PATH, so that the tools refuse their work or cannot be
 * found, and compare the exact error texts. PATH is state of the whole process, so it is saved
 * before the first test and put back after each one.
 */
#include "initoperations.h"
#include "app/init.h"
#include "machofixture.h"
#include "operationcase.h"
#include "operations/macreplaceinstallnamesoperation.h"
#include "operations/updateoperationfactory.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using MachOFixture::installNames;
using Vantle::MacBinaryInfo;
using Vantle::MacReplaceInstallNamesOperation;
using Operation = XoUpdater::UpdateOperation;

using OperationCase::readFile;

namespace {

// Makes the missing parent folders first; if that fails, the open fails and the result is false. A
// short write also gives false. The permissions are set explicitly at the end, so they do not
// depend on the umask.
bool writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        return false;
    }
    file.close();
    return file.setPermissions(permissions);
}

const QFile::Permissions plain = QFile::ReadOwner | QFile::WriteOwner;
const QFile::Permissions executable = plain | QFile::ExeOwner;

} // namespace

class tst_ReplaceInstallNames : public QObject
{
    Q_OBJECT

    MachOFixture::Builder m_builder;
    // Stub whose install name holds /build/qt twice. Like m_libA it is set in initTestCase(),
    // before layBinaries() links against it.
    QString m_twiceA;
    QString m_libA;
    // PATH as the process got it; failingToolReportsCommand() also builds its own PATH from it.
    QString m_originalPath;

    // A folder as a Qt build for /build/qt leaves it.
    void layBinaries(const QString &dir)
    {
        // Its id from the build location; loads nothing of the build.
        QVERIFY(m_builder.library(dir + "/lib/libA.dylib", "/build/qt/lib/libA.dylib"));
        // An @rpath id; loads the build's A, and the system library.
        QVERIFY(m_builder.library(dir + "/lib/libB.dylib", "@rpath/libB.dylib", {m_libA}));
        // Its bare name as id; loads A by a name holding the search text twice.
        QVERIFY(m_builder.library(dir + "/lib/libC.dylib", "libC.dylib", {m_twiceA}));
        // A framework's binary, not executable and without suffix.
        const QString core = dir + "/lib/QtCore.framework/Versions/5/QtCore";
        QVERIFY(m_builder.library(core, "/build/qt/lib/QtCore.framework/Versions/5/QtCore", {m_libA}));
        // Without execute rights and without a .dylib suffix, this file can still be expected
        // among the candidates, so neither property may be required of a framework's binary.
        QVERIFY(QFile::setPermissions(core, plain));
        // Below Headers/: left alone.
        const QString header = dir + "/lib/QtCore.framework/Headers/QtCoreBinary";
        QVERIFY(m_builder.library(header, "/build/qt/lib/QtCoreBinary", {m_libA}));
        // Same rights and same kind of names as the binary above; what sets this file apart is the
        // folder it lies in.
        QVERIFY(QFile::setPermissions(header, plain));
        // Text files that otool refuses or that are no candidates.
        QVERIFY(writeFile(dir + "/lib/notes.dylib", "/build/qt/lib/libA.dylib\n", plain));
        // The reverse case: it has the execute right and holds the search text, yet it must not be
        // collected.
        QVERIFY(writeFile(dir + "/bin/script.pri", "/build/qt\n", executable));
    }

private slots:
    void initTestCase()
    {
        InitOperations::initKeepingTestHandler();

        m_originalPath = QString::fromLocal8Bit(qgetenv("PATH"));
        QVERIFY(m_builder.prepare());
        m_libA = m_builder.stub(QStringLiteral("libA.dylib"), QStringLiteral("/build/qt/lib/libA.dylib"));
        QVERIFY(!m_libA.isEmpty());
        // The subfolder keeps this stub from overwriting the first one, as both files are called
        // libA.dylib.
        m_twiceA = m_builder.stub(QStringLiteral("twice/libA.dylib"),
                                  QStringLiteral("/build/qt/plugins/build/qt/lib/libA.dylib"));
        QVERIFY(!m_twiceA.isEmpty());
    }

    // Runs after each test function, also after one that failed early, so a PATH leading to a
    // deleted temporary folder does not reach the next test.
    void cleanup() { qputenv("PATH", m_originalPath.toLocal8Bit()); }

    void rewritesInstallNames()
    {
        QTemporaryDir temp;
        const QString dir = temp.path();
        layBinaries(dir);
        const QString core = dir + "/lib/QtCore.framework/Versions/5/QtCore";
        const QString header = dir + "/lib/QtCore.framework/Headers/QtCoreBinary";

        MacReplaceInstallNamesOperation probe;
        QStringList found;
        for (const MacBinaryInfo &info : probe.collectPatchableBinaries(dir)) {
            found.append(info.fileName);
        }
        // The order of the walk is not part of the expectation. Sorting goes by character code, so
        // "QtCore.framework" with its capital Q comes before "libA.dylib".
        found.sort();
        QCOMPARE(found, (QStringList{dir + "/lib/QtCore.framework/Versions/5/QtCore", dir + "/lib/libA.dylib",
                                     dir + "/lib/libB.dylib", dir + "/lib/libC.dylib"}));

        std::unique_ptr<Operation> operation(
            XoUpdater::UpdateOperationFactory::instance().createInstance(QStringLiteral("ReplaceInstallNames")));
        QVERIFY(operation);
        operation->setArguments({QStringLiteral("/build/qt"), QStringLiteral("/Applications/Qt"), dir});
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));

        const QString system = QStringLiteral("load /usr/lib/libSystem.B.dylib");
        // An id inside the build folder becomes the file's own present path, not the replacement:
        // dir + "/lib/libA.dylib" rather than /Applications/Qt/lib/libA.dylib.
        QCOMPARE(installNames(dir + "/lib/libA.dylib"), (QStringList{"id " + dir + "/lib/libA.dylib", system}));
        QCOMPARE(installNames(dir + "/lib/libB.dylib"),
                 (QStringList{"id @rpath/libB.dylib", "load /Applications/Qt/lib/libA.dylib", system}));
        // Everything up to the end of the last match is replaced:
        // /build/qt/plugins/build/qt/lib/libA.dylib becomes /Applications/Qt/lib/libA.dylib.
        // Replacing just the first match would leave
        // /Applications/Qt/plugins/build/qt/lib/libA.dylib.
        QCOMPARE(installNames(dir + "/lib/libC.dylib"),
                 (QStringList{"id libC.dylib", "load /Applications/Qt/lib/libA.dylib", system}));
        QCOMPARE(installNames(core), (QStringList{"id " + core, "load /Applications/Qt/lib/libA.dylib", system}));
        QCOMPARE(installNames(header),
                 (QStringList{"id /build/qt/lib/QtCoreBinary", "load /build/qt/lib/libA.dylib", system}));
        QCOMPARE(readFile(dir + "/lib/notes.dylib"), QByteArray("/build/qt/lib/libA.dylib\n"));

        QVERIFY(operation->undoOperation());
        QVERIFY(operation->testOperation());
    }

    // Several folders, each walked; a failure in one binary leaves the
    // others processed and its own dependencies unchanged.
    void failingToolReportsCommand()
    {
        QTemporaryDir tools;
        const QString xcrun = tools.filePath(QStringLiteral("xcrun"));
        // Stands in for xcrun. Reading still works, as otool calls are handed on without their
        // first argument, while each rewrite fails with code 3. For "install_name_tool -change old
        // new file" the third argument is the old name, which the expected output repeats.
        QVERIFY(writeFile(xcrun,
                          "#!/bin/sh\ncase \"$1\" in\notool) shift; exec llvm-otool-14 \"$@\";;\n"
                          "install_name_tool) echo \"refused $3\"; exit 3;;\nesac\nexit 1\n",
                          executable));
        // Put in front, the folder wins the search for xcrun, and the rest of PATH still leads the
        // script to llvm-otool-14.
        qputenv("PATH", (tools.path() + QLatin1Char(':') + m_originalPath).toLocal8Bit());

        QTemporaryDir first;
        QTemporaryDir second;
        QVERIFY(m_builder.library(first.path() + "/libA.dylib", "/build/qt/lib/libA.dylib", {m_libA}));
        QVERIFY(m_builder.library(second.path() + "/libB.dylib", "@rpath/libB.dylib", {m_libA}));

        MacReplaceInstallNamesOperation operation;
        operation.setArguments(
            {QStringLiteral("/build/qt"), QStringLiteral("/Applications/Qt"), first.path(), second.path()});
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(Operation::OperationError));
        // The second folder's binary was tried after the first failed.
        const QString file = second.path() + "/libB.dylib";
        // The text is that of the last failure. The @rpath id needs no "-id" call, so "-change" is
        // the first command for this file. One of the two final line breaks comes from the
        // script's echo.
        QCOMPARE(operation.errorString(),
                 QStringLiteral("Command %1 failed.\nArguments: install_name_tool -change /build/qt/lib/libA.dylib "
                                "/Applications/Qt/lib/libA.dylib %2\nOutput: refused /build/qt/lib/libA.dylib\n\n")
                     .arg(xcrun, file));
        QCOMPARE(installNames(first.path() + "/libA.dylib"),
                 (QStringList{"id /build/qt/lib/libA.dylib", "load /build/qt/lib/libA.dylib",
                              "load /usr/lib/libSystem.B.dylib"}));

        // A failed "-id" stops that binary: no "-change" follows.
        MacReplaceInstallNamesOperation single;
        single.setArguments({QStringLiteral("/build/qt"), QStringLiteral("/Applications/Qt"), first.path()});
        QVERIFY(!single.performOperation());
        const QString own = first.path() + "/libA.dylib";
        // The new id equals the file's path, hence the same path twice. Had "-change" run too, its
        // failure would have replaced this text, as the later failure does above.
        QCOMPARE(single.errorString(), QStringLiteral("Command %1 failed.\nArguments: install_name_tool -id %2 %2\n"
                                                      "Output: refused %2\n\n")
                                           .arg(xcrun, own));
    }

    void withoutToolsOtoolCannotRun()
    {
        QTemporaryDir empty;
        QTemporaryDir temp;
        QVERIFY(m_builder.library(temp.path() + "/libA.dylib", "/build/qt/lib/libA.dylib"));
        // An existing but empty folder, so no tool can be found through PATH.
        qputenv("PATH", empty.path().toLocal8Bit());
        MacReplaceInstallNamesOperation operation;
        operation.setArguments({QStringLiteral("/build/qt"), QStringLiteral("/Applications/Qt"), temp.path()});
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(Operation::OperationError));
        QCOMPARE(operation.errorString(), QStringLiteral("Cannot run otool. Is Xcode installed?"));
        // Put back here already, as the names are read below before cleanup() runs.
        qputenv("PATH", m_originalPath.toLocal8Bit());
        QCOMPARE(installNames(temp.path() + "/libA.dylib"),
                 (QStringList{"id /build/qt/lib/libA.dylib", "load /usr/lib/libSystem.B.dylib"}));
    }

    void argumentErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("two") << QStringList{"/build/qt", "/Applications/Qt"}
                             << "Invalid arguments in ReplaceInstallNames: 2 arguments given, at least 3 expected.";
        // The folders are joined with a space in the message, so "a" and "b" read "a b".
        QTest::newRow("empty search") << QStringList{"", "/Applications/Qt", "a", "b"}
                                      << "One of the given arguments is empty. Argument1=; Argument2=/Applications/Qt, "
                                         "Argument3=a b";
        QTest::newRow("empty replacement") << QStringList{"/build/qt", "", "a"}
                                           << "One of the given arguments is empty. Argument1=/build/qt; Argument2=, "
                                              "Argument3=a";
        // An empty folder is refused at a later position too; joining "a" and "" leaves the space
        // at the end of the text.
        QTest::newRow("empty folder") << QStringList{"/build/qt", "/Applications/Qt", "a", ""}
                                      << "One of the given arguments is empty. Argument1=/build/qt; "
                                         "Argument2=/Applications/Qt, Argument3=a ";
    }

    void argumentErrors()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, errorText);
        MacReplaceInstallNamesOperation operation;
        operation.setArguments(arguments);
        QVERIFY(!operation.performOperation());
        // Wrong arguments have their own error code, distinct from the OperationError of a tool
        // that fails or is not found.
        QCOMPARE(operation.error(), int(Operation::InvalidArgumentsError));
        QCOMPARE(operation.errorString(), errorText);
    }
};

// Runs with a QCoreApplication, so no display is needed. The class is declared in a source file,
// which is why the moc output is included below.
QTEST_GUILESS_MAIN(tst_ReplaceInstallNames)

#include "tst_replaceinstallnames.moc"
