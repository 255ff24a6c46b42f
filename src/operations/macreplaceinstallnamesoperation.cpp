/*
 * Walks folders for binaries, reads the library names in them with one command line tool and
 * rewrites those names with another. Performing checks the arguments, then handles one folder
 * after the other: the candidates are first collected into a set of records, and only then is each
 * recorded file changed. The steps share the operation's error state, which performing clears at
 * its start and which decides the result at its end, so work goes on after a failure and the
 * failure is still reported.
 */
#include "operations/macreplaceinstallnamesoperation.h"

#include "platform/developertools.h"
#include "server/qprocesswrapper.h"

#include <QDebug>
#include <QDirIterator>
#include <QFileInfo>

namespace Vantle {

namespace {

// In milliseconds, and for each wait on its own: starting, running and ending after a kill may
// each take this long.
const int toolTimeout = 30000;

// A tool still running after its wait is stopped: it counts as failed.
bool waitForEnd(QProcessWrapper *process)
{
    if (process->waitForFinished(toolTimeout)) {
        // A crashed tool counts as failed here; a non-zero exit code doesn't, and is left to the
        // callers to judge.
        return process->exitStatus() == QProcess::NormalExit;
    }
    // The wait also fails for a process that is no longer running, so the state decides whether
    // there is anything to kill. The second wait gives the killed process time to end before its
    // object goes away.
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(toolTimeout);
    }
    return false;
}

} // namespace

MacReplaceInstallNamesOperation::MacReplaceInstallNamesOperation()
{
    setName(QStringLiteral("ReplaceInstallNames"));
}

void MacReplaceInstallNamesOperation::backup() {}

bool MacReplaceInstallNamesOperation::performOperation()
{
    // The result is read from the error state at the end, so an error left by an earlier run would
    // make this one fail.
    setError(NoError, QString());
    const QStringList args = arguments();
    if (args.count() < 3) {
        setError(InvalidArgumentsError, tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
                                            .arg(name())
                                            .arg(args.count())
                                            .arg(tr("at least 3"), QString()));
        return false;
    }
    const QString searchString = args.at(0);
    const QString replacement = args.at(1);
    const QStringList folders = args.mid(2);
    // An empty folder would make the walk cover the working folder.
    if (searchString.isEmpty() || replacement.isEmpty() || folders.contains(QString())) {
        setError(InvalidArgumentsError,
                 tr("One of the given arguments is empty. Argument1=%1; Argument2=%2, Argument3=%3")
                     .arg(searchString, replacement, folders.join(QLatin1Char(' '))));
        return false;
    }
    // The result of each folder is not needed here: a failure stays in the error state while the
    // remaining folders are still handled.
    for (const QString &folder : folders) {
        apply(searchString, replacement, folder);
    }
    return error() == NoError;
}

bool MacReplaceInstallNamesOperation::undoOperation()
{
    return true;
}

bool MacReplaceInstallNamesOperation::testOperation()
{
    return true;
}

Operation *MacReplaceInstallNamesOperation::clone() const
{
    return new MacReplaceInstallNamesOperation;
}

// Doesn't clear the error state, so false can also stem from a folder handled before this one. The
// set has no fixed order, so binaries must not depend on being changed one before another.
bool MacReplaceInstallNamesOperation::apply(const QString &searchString, const QString &replacement,
                                            const QString &folder)
{
    const QSet<MacBinaryInfo> binaries = collectPatchableBinaries(folder);
    for (const MacBinaryInfo &info : binaries) {
        relocateBinary(info, searchString, replacement);
    }
    return error() == NoError;
}

QSet<MacBinaryInfo> MacReplaceInstallNamesOperation::collectPatchableBinaries(const QString &folder)
{
    QSet<MacBinaryInfo> binaries;
    QDirIterator it(folder, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Links are passed over because a framework reaches the same binary through several of
        // them; the real file is found by the walk itself.
        if (info.isDir() || info.isSymLink()) {
            continue;
        }
        const QString path = it.filePath();
        // A framework's main binary has no suffix to know it by, so everything outside the headers
        // is a candidate, and otool sorts out the rest.
        const bool frameworkContent =
            path.contains(QLatin1String(".framework/")) && !path.contains(QLatin1String("/Headers/"));
        const bool library = path.endsWith(QLatin1String(".dylib"));
        bool program = false;
        if (info.isExecutable()) {
            program = true;
            // Source files may carry the executable bit, for example after a copy from a file
            // system without permissions. The suffix only rules them out as programs: one within a
            // framework still counts as framework content.
            for (const char *source : {".h", ".cpp", ".pro", ".pri"}) {
                if (path.endsWith(QLatin1String(source))) {
                    program = false;
                }
            }
        }
        if (!frameworkContent && !library && !program) {
            continue;
        }
        MacBinaryInfo binary;
        binary.fileName = path;
        if (updateExecutableInfo(&binary) == 0) {
            binaries.insert(binary);
        }
    }
    return binaries;
}

int MacReplaceInstallNamesOperation::updateExecutableInfo(MacBinaryInfo *info)
{
    const Platform::ToolCommand otool =
        Platform::developerToolCommand(QStringLiteral("otool"), {QStringLiteral("-l"), info->fileName});
    QProcessWrapper process;
    process.start(otool.program, otool.arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(toolTimeout)) {
        setError(OperationError, tr("Cannot run otool. Is Xcode installed?"));
        return -1;
    }
    const bool ended = waitForEnd(&process);
    const QByteArray output = process.readAllStandardOutput();
    // A file that is no object file is ordinary among the candidates, so it is skipped without
    // setting an error.
    if (!ended || output.contains("is not an object file")) {
        return -1;
    }

    // otool prints a load command over several lines, the kind first and the name further down.
    // The kind is therefore remembered until the next "cmd " line replaces it, and names below
    // other kinds are ignored.
    enum class Command { None, Load, Id };
    Command command = Command::None;
    const QList<QByteArray> lines = output.split('\n');
    for (const QByteArray &rawLine : lines) {
        const QString line = QString::fromLocal8Bit(rawLine.constData()).trimmed();
        // The blank after "cmd" matters: without it the "cmdsize" line that follows would match
        // too and reset the kind before the name is reached.
        if (line.startsWith(QLatin1String("cmd "))) {
            const QString kind = line.mid(4);
            command = kind == QLatin1String("LC_LOAD_DYLIB") ? Command::Load
                      : kind == QLatin1String("LC_ID_DYLIB") ? Command::Id
                                                             : Command::None;
        } else if (line.startsWith(QLatin1String("name ")) && command != Command::None) {
            // "name /usr/lib/libz.1.dylib (offset 24)" loses its first five characters, then
            // everything from "(offset" on, then the blank left at the end, which gives
            // "/usr/lib/libz.1.dylib".
            QString libraryName = line.mid(5);
            const int offset = libraryName.indexOf(QLatin1String("(offset"), 1);
            if (offset > 0) {
                libraryName.truncate(offset);
            }
            libraryName = libraryName.trimmed();
            if (command == Command::Id) {
                info->dynamicLibId = libraryName;
            } else {
                info->dynamicLibs.append(libraryName);
            }
        }
    }
    return process.exitCode();
}

void MacReplaceInstallNamesOperation::relocateBinary(const MacBinaryInfo &info, const QString &searchString,
                                                     const QString &replacement)
{
    qDebug().noquote() << QStringLiteral("Got the following information(fileName: %1, dynamicLibId: %2, "
                                         "dynamicLibs: \n\t%3,")
                              .arg(info.fileName, info.dynamicLibId, info.dynamicLibs.join(QLatin1Char('|')));

    const QString installName = QStringLiteral("install_name_tool");
    // Names with "@", such as "@rpath/libA.dylib", are resolved at load time and stay valid
    // wherever the file lies, so they are kept. "/build/libA.dylib" in the file
    // "/opt/app/libA.dylib" becomes "/opt/app/libA.dylib".
    if (!info.dynamicLibId.isEmpty() && info.dynamicLibId != QFileInfo(info.fileName).fileName() &&
        !info.dynamicLibId.contains(QLatin1Char('@'))) {
        const Platform::ToolCommand command =
            Platform::developerToolCommand(installName, {QStringLiteral("-id"), info.fileName, info.fileName});
        // When the own name can't be set, the loaded names of this binary are left as they are
        // too.
        if (!execCommand(command.program, command.arguments)) {
            return;
        }
    }

    QStringList changes;
    for (const QString &library : info.dynamicLibs) {
        // With "/lib/" as search text and "/opt/app/lib/" as replacement,
        // "/build/lib/QtCore.framework/QtCore" matches at 6; the rest from 11 on is kept, giving
        // "/opt/app/lib/QtCore.framework/QtCore". What stood before the match is dropped.
        const int found = library.lastIndexOf(searchString);
        if (found < 0) {
            continue;
        }
        changes << QStringLiteral("-change") << library << replacement + library.mid(found + searchString.size());
    }
    // All changes of a binary go into one run, with the file name last; without a match the tool
    // isn't started.
    if (!changes.isEmpty()) {
        const Platform::ToolCommand command = Platform::developerToolCommand(installName, changes << info.fileName);
        execCommand(command.program, command.arguments);
    }
}

bool MacReplaceInstallNamesOperation::execCommand(const QString &program, const QStringList &arguments)
{
    qDebug() << "Executing" << program << arguments;
    QProcessWrapper process;
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(toolTimeout)) {
        setError(OperationError, tr("Cannot start process %0.").arg(program));
        return false;
    }
    const bool ended = waitForEnd(&process);
    if (ended && process.exitCode() == 0) {
        return true;
    }
    // Replaces the text of an earlier failure, so the last one is what gets reported.
    setError(OperationError,
             QStringLiteral("Command %1 failed.\nArguments: %2\nOutput: %3\n")
                 .arg(program, arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll())));
    return false;
}

} // namespace Vantle
