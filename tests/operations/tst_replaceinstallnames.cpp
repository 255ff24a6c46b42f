#include "app/init.h"
#include "operations/macreplaceinstallnamesoperation.h"
#include "operations/updateoperationfactory.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using Vantle::MacBinaryInfo;
using Vantle::MacReplaceInstallNamesOperation;
using Operation = XoUpdater::UpdateOperation;

namespace {

bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return false;
    }
    if (output) {
        *output = process.readAllStandardOutput();
    }
    if (process.exitCode() != 0) {
        qWarning() << program << arguments << process.readAllStandardError();
    }
    return process.exitCode() == 0;
}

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

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

const QFile::Permissions plain = QFile::ReadOwner | QFile::WriteOwner;
const QFile::Permissions executable = plain | QFile::ExeOwner;

// The install names of a Mach-O file as the LLVM otool reads them: "id X"
// and "load Y" lines in order.
QStringList installNames(const QString &path)
{
    QByteArray output;
    if (!run(QStringLiteral("llvm-otool-14"), {QStringLiteral("-l"), path}, &output)) {
        return {QStringLiteral("<otool failed>")};
    }
    QStringList names;
    QString command;
    for (const QByteArray &raw : output.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1String("cmd "))) {
            command = line.mid(4);
        } else if (line.startsWith(QLatin1String("name ")) && command.endsWith(QLatin1String("_DYLIB"))) {
            const QString name = line.mid(5).section(QLatin1String(" (offset"), 0, 0);
            names.append((command == QLatin1String("LC_ID_DYLIB") ? QStringLiteral("id ") : QStringLiteral("load "))
                         + name);
        }
    }
    return names;
}

} // namespace

class tst_ReplaceInstallNames : public QObject
{
    Q_OBJECT

    QTemporaryDir m_fixtures;
    QString m_originalPath;

    QString fixture(const QString &name) const { return m_fixtures.filePath(name); }

    // Links a Mach-O library from object with the install name id, loading
    // the libraries given by their stub files.
    bool link(const QString &output, const QString &object, const QString &id, const QStringList &libraries = {})
    {
        QDir().mkpath(QFileInfo(output).absolutePath());
        return run(QStringLiteral("ld64.lld-14"),
                   QStringList{"-arch", "x86_64", "-platform_version", "macos", "10.15", "10.15", "-headerpad",
                               "0x1000", "-dylib", "-install_name", id, fixture(object), "-o", output}
                       + libraries + QStringList{fixture(QStringLiteral("libSystem.B.dylib"))});
    }

    // A folder as a Qt build for /build/qt leaves it.
    void layBinaries(const QString &dir)
    {
        // Its id from the build location; loads nothing of the build.
        QVERIFY(link(dir + "/lib/libA.dylib", "a.o", "/build/qt/lib/libA.dylib"));
        // An @rpath id; loads the build's A, and the system library.
        QVERIFY(link(dir + "/lib/libB.dylib", "b.o", "@rpath/libB.dylib", {fixture("libA.dylib")}));
        // Its bare name as id; loads A by a name holding the search text twice.
        QVERIFY(link(dir + "/lib/libC.dylib", "b.o", "libC.dylib", {fixture("twice/libA.dylib")}));
        // A framework's binary, not executable and without suffix.
        const QString core = dir + "/lib/QtCore.framework/Versions/5/QtCore";
        QVERIFY(link(core, "b.o", "/build/qt/lib/QtCore.framework/Versions/5/QtCore", {fixture("libA.dylib")}));
        QVERIFY(QFile::setPermissions(core, plain));
        // Below Headers/: left alone.
        const QString header = dir + "/lib/QtCore.framework/Headers/QtCoreBinary";
        QVERIFY(link(header, "b.o", "/build/qt/lib/QtCoreBinary", {fixture("libA.dylib")}));
        QVERIFY(QFile::setPermissions(header, plain));
        // Text files that otool refuses or that are no candidates.
        QVERIFY(writeFile(dir + "/lib/notes.dylib", "/build/qt/lib/libA.dylib\n", plain));
        QVERIFY(writeFile(dir + "/bin/script.pri", "/build/qt\n", executable));
    }

private slots:
    void initTestCase()
    {
        const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(testHandler);
        Vantle::init();
        qInstallMessageHandler(testHandler);

        m_originalPath = QString::fromLocal8Bit(qgetenv("PATH"));
        QVERIFY(writeFile(fixture("a.c"), "int a(void) { return 1; }\n", plain));
        QVERIFY(writeFile(fixture("b.c"), "int a(void);\nint b(void) { return a(); }\n", plain));
        // The lazy binder that every Mach-O library loads from the system.
        QVERIFY(writeFile(fixture("s.c"), "void binder(void) __asm__(\"dyld_stub_binder\");\nvoid binder(void) {}\n",
                          plain));
        for (const char *source : {"a", "b", "s"}) {
            QVERIFY(run(QStringLiteral("clang-14"),
                        {"-target", "x86_64-apple-macos10.15", "-c", fixture(QLatin1String(source) + ".c"), "-o",
                         fixture(QLatin1String(source) + ".o")}));
        }
        QVERIFY(run(QStringLiteral("ld64.lld-14"),
                    {"-arch", "x86_64", "-platform_version", "macos", "10.15", "10.15", "-dylib", "-install_name",
                     "/usr/lib/libSystem.B.dylib", fixture("s.o"), "-o", fixture("libSystem.B.dylib")}));
        QVERIFY(link(fixture("libA.dylib"), "a.o", "/build/qt/lib/libA.dylib"));
        QVERIFY(link(fixture("twice/libA.dylib"), "a.o", "/build/qt/plugins/build/qt/lib/libA.dylib"));
    }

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
        found.sort();
        QCOMPARE(found, (QStringList{dir + "/lib/QtCore.framework/Versions/5/QtCore", dir + "/lib/libA.dylib",
                                     dir + "/lib/libB.dylib", dir + "/lib/libC.dylib"}));

        std::unique_ptr<Operation> operation(
            XoUpdater::UpdateOperationFactory::instance().createInstance(QStringLiteral("ReplaceInstallNames")));
        QVERIFY(operation);
        operation->setArguments({QStringLiteral("/build/qt"), QStringLiteral("/Applications/Qt"), dir});
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));

        const QString system = QStringLiteral("load /usr/lib/libSystem.B.dylib");
        QCOMPARE(installNames(dir + "/lib/libA.dylib"), (QStringList{"id " + dir + "/lib/libA.dylib", system}));
        QCOMPARE(installNames(dir + "/lib/libB.dylib"),
                 (QStringList{"id @rpath/libB.dylib", "load /Applications/Qt/lib/libA.dylib", system}));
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
        QVERIFY(writeFile(xcrun,
                          "#!/bin/sh\ncase \"$1\" in\notool) shift; exec llvm-otool-14 \"$@\";;\n"
                          "install_name_tool) echo \"refused $3\"; exit 3;;\nesac\nexit 1\n",
                          executable));
        qputenv("PATH", (tools.path() + QLatin1Char(':') + m_originalPath).toLocal8Bit());

        QTemporaryDir first;
        QTemporaryDir second;
        QVERIFY(link(first.path() + "/libA.dylib", "b.o", "/build/qt/lib/libA.dylib", {fixture("libA.dylib")}));
        QVERIFY(link(second.path() + "/libB.dylib", "b.o", "@rpath/libB.dylib", {fixture("libA.dylib")}));

        MacReplaceInstallNamesOperation operation;
        operation.setArguments({QStringLiteral("/build/qt"), QStringLiteral("/Applications/Qt"), first.path(),
                                second.path()});
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(Operation::OperationError));
        // The second folder's binary was tried after the first failed.
        const QString file = second.path() + "/libB.dylib";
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
        QCOMPARE(single.errorString(), QStringLiteral("Command %1 failed.\nArguments: install_name_tool -id %2 %2\n"
                                                      "Output: refused %2\n\n")
                                           .arg(xcrun, own));
    }

    void withoutToolsOtoolCannotRun()
    {
        QTemporaryDir empty;
        QTemporaryDir temp;
        QVERIFY(link(temp.path() + "/libA.dylib", "a.o", "/build/qt/lib/libA.dylib"));
        qputenv("PATH", empty.path().toLocal8Bit());
        MacReplaceInstallNamesOperation operation;
        operation.setArguments({QStringLiteral("/build/qt"), QStringLiteral("/Applications/Qt"), temp.path()});
        QVERIFY(!operation.performOperation());
        QCOMPARE(operation.error(), int(Operation::OperationError));
        QCOMPARE(operation.errorString(), QStringLiteral("Cannot run otool. Is Xcode installed?"));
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
        QTest::newRow("empty search") << QStringList{"", "/Applications/Qt", "a", "b"}
                                      << "One of the given arguments is empty. Argument1=; Argument2=/Applications/Qt, "
                                         "Argument3=a b";
        QTest::newRow("empty replacement") << QStringList{"/build/qt", "", "a"}
                                           << "One of the given arguments is empty. Argument1=/build/qt; Argument2=, "
                                              "Argument3=a";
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
        QCOMPARE(operation.error(), int(Operation::InvalidArgumentsError));
        QCOMPARE(operation.errorString(), errorText);
    }
};

QTEST_GUILESS_MAIN(tst_ReplaceInstallNames)

#include "tst_replaceinstallnames.moc"
