/*
 * Moves an unpacked Qt tree to its new folder. performOperation() checks the arguments, gets the
 * recorded properties from stored qmake output or by running qmake, and takes the old folder from
 * them. It then changes library install names, the path fields of the binaries and last the text
 * files, the latter two named by a list in the Qt resources. liesBelow() keeps files outside the
 * new folder out of both passes. The first failure sets an error and ends the run; what was
 * changed up to then stays, since backup() and undoOperation() do nothing.
 */
#include "operations/qtpatchoperation.h"

#include "core/packagemanagercore.h"
#include "operations/macreplaceinstallnamesoperation.h"
#include "operations/qtpatch.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace Vantle {

namespace {

const QLatin1String keyPrefix("QmakeOutputInstallerKey=");
// Compared with >= against the UTF-8 length, so 255 bytes is the longest folder accepted; a letter
// such as "é" counts as two.
const int maximumFolderBytes = 256;

// The search and written texts for the fields that Qt's binaries hold, from
// the recorded values and the new folder. A field whose recorded value is
// unknown cannot be found by its content, and rewriting its bare name would
// overwrite the field's start, so it is left alone.
QHash<QByteArray, QByteArray> generatePatchValueHash(const QByteArray &newQtPath,
                                                     const QHash<QString, QByteArray> &qmakeValues, const QString &type)
{
    const QByteArray separator = QDir::separator() == QLatin1Char('/') ? QByteArray("/") : QByteArray("\\");
    const QByteArray libexec = type == QLatin1String("windows") ? QByteArray("bin") : QByteArray("libexec");
    // property names the qmake value to look up, field is the marker that stands before the path
    // inside a binary, and suffix is what follows the new folder.
    struct Field
    {
        const char *property;
        const char *field;
        QByteArray suffix;
    };
    // The new paths follow this fixed layout and not the recorded one: a recorded "/old/qt/lib64"
    // for QT_INSTALL_LIBS becomes the new folder plus "/lib".
    const Field fields[] = {
        {"QT_INSTALL_PREFIX", "qt_prfxpath=", QByteArray()},
        {"QT_INSTALL_PREFIX", "qt_epfxpath=", QByteArray()},
        {"QT_INSTALL_ARCHDATA", "qt_adatpath=", QByteArray()},
        {"QT_INSTALL_DOCS", "qt_docspath=", separator + "doc"},
        {"QT_INSTALL_HEADERS", "qt_hdrspath=", separator + "include"},
        {"QT_INSTALL_LIBS", "qt_libspath=", separator + "lib"},
        {"QT_INSTALL_LIBEXECS", "qt_lbexpath=", separator + libexec},
        {"QT_INSTALL_BINS", "qt_binspath=", separator + "bin"},
        {"QT_INSTALL_PLUGINS", "qt_plugpath=", separator + "plugins"},
        {"QT_INSTALL_IMPORTS", "qt_impspath=", separator + "imports"},
        {"QT_INSTALL_QML", "qt_qml2path=", separator + "qml"},
        {"QT_INSTALL_DATA", "qt_datapath=", separator},
        {"QT_INSTALL_TRANSLATIONS", "qt_trnspath=", separator + "translations"},
        {"QT_INSTALL_EXAMPLES", "qt_xmplpath=", separator + "examples"},
        {"QT_INSTALL_DEMOS", "qt_demopath=", separator + "demos"},
        {"QT_INSTALL_TESTS", "qt_tstspath=", separator + "tests"},
        {"QT_HOST_PREFIX", "qt_hpfxpath=", QByteArray()},
        {"QT_HOST_BINS", "qt_hbinpath=", separator + "bin"},
        {"QT_HOST_DATA", "qt_hdatpath=", QByteArray()},
        {"QT_HOST_LIBS", "qt_hlibpath=", separator + "lib"},
    };
    QHash<QByteArray, QByteArray> pairs;
    for (const Field &field : fields) {
        const QByteArray old = qmakeValues.value(QLatin1String(field.property));
        if (old.isEmpty()) {
            continue;
        }
        // With "/old/qt/lib" recorded and "/opt/qt" as the new folder, this searches
        // "qt_libspath=/old/qt/lib" and writes "qt_libspath=/opt/qt/lib". The marker in front
        // keeps the match to this field, and gives fields that share a property, such as
        // qt_prfxpath and qt_epfxpath, keys of their own.
        pairs.insert(field.field + old, field.field + newQtPath + field.suffix);
    }
    return pairs;
}

// The library names below folder's "lib/", as "/lib/<name>" (frameworks and
// .dylib files, no links), grouped by their longest shared beginning.
QStringList libraryGroups(const QString &folder)
{
    QStringList names;
    QDirIterator it(folder + QLatin1String("/lib/"), QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink()) {
            continue;
        }
        const QString entry = info.fileName();
        if ((info.isDir() && entry.endsWith(QLatin1String(".framework"))) ||
            (!info.isDir() && entry.endsWith(QLatin1String(".dylib")))) {
            names.append(QString(it.filePath()).remove(folder));
        }
    }

    // Takes out names with part anywhere in them, the same test the count below uses, so a group
    // removes exactly the names counted for it.
    const auto removeContaining = [&names](const QString &part) {
        names.erase(
            std::remove_if(names.begin(), names.end(), [&part](const QString &name) { return name.contains(part); }),
            names.end());
    };
    QStringList groups;
    while (!names.isEmpty()) {
        const QString first = names.first();
        QString best;
        int bestCount = 0;
        bool decided = false;
        // "/lib/" is 5 characters, so the shortest beginning holds one character of the name. With
        // QtCore.framework first and QtGui.framework after it, "/lib/Q" and "/lib/Qt" are in 2
        // names and "/lib/QtC" in 1, so the group is "/lib/Qt" and takes out both.
        for (int i = 6; i < first.size() && !decided; ++i) {
            const QString beginning = first.left(i);
            const int count = std::count_if(names.cbegin(), names.cend(),
                                            [&beginning](const QString &name) { return name.contains(beginning); });
            if (count < bestCount) {
                groups.append(best);
                removeContaining(best);
                decided = true;
            } else if (bestCount == 1) {
                // Only this name had the previous beginning, so a longer one groups nothing more
                // and the whole name is used.
                groups.append(first);
                removeContaining(first);
                decided = true;
            } else {
                bestCount = count;
                best = beginning;
            }
        }
        if (!decided) {
            // Every beginning is shared (another name starts with all of this
            // one but its last character): the name stands alone, so every
            // pass takes out at least one name.
            groups.append(first);
            names.removeAll(first);
        }
    }
    return groups;
}

// True when path, with every link resolved, lies below root (resolved).
bool liesBelow(const QString &path, const QString &root)
{
    // Empty when path does not exist or is a broken link, which counts as not below.
    const QString real = QFileInfo(path).canonicalFilePath();
    // The added slash keeps "/opt/qt2/a" from passing as below "/opt/qt". An empty root is
    // refused, as it would turn into "/" and match every path that starts with a slash.
    return !real.isEmpty() && !root.isEmpty() && real.startsWith(root + QLatin1Char('/'));
}

} // namespace

QtPatchOperation::QtPatchOperation()
{
    setName(QStringLiteral("QtPatch"));
}

void QtPatchOperation::backup() {}

bool QtPatchOperation::performOperation()
{
    // Clears what an earlier run of the same object left.
    setError(NoError, QString());
    QStringList args = arguments();
    const auto invalidCount = [this] {
        setError(InvalidArgumentsError, tr("Invalid arguments in %0: %1 arguments given, %2 expected%3.")
                                            .arg(name())
                                            .arg(arguments().count())
                                            .arg(tr("3 or 4"), QString()));
        return false;
    };
    if (args.count() < 2 || args.count() > 4) {
        return invalidCount();
    }

    QString key;
    bool hasKey = false;
    // The key may stand at any place, so it is found by its prefix and taken out:
    // "QmakeOutputInstallerKey=qt5" gives the key "qt5". What remains is type, folder and an
    // optional variant, in this order.
    const auto keyArgument = std::find_if(args.cbegin(), args.cend(), [](const QString &argument) {
        return argument.contains(keyPrefix, Qt::CaseInsensitive);
    });
    if (keyArgument != args.cend()) {
        hasKey = true;
        const QString argument = *keyArgument;
        key = QString(argument).remove(keyPrefix, Qt::CaseInsensitive);
        args.removeAll(argument);
    }
    // Checked again because the key argument counted before: "linux" and a key pass the first test
    // with 2 but leave only 1.
    if (args.count() < 2) {
        return invalidCount();
    }
    const PackageManagerCore *core = value(QStringLiteral("installer")).value<PackageManagerCore *>();
    // The object is only needed to look up a key; without one the operation also runs with core
    // null.
    if (hasKey && !core) {
        setError(OperationError, tr("Needed installer object in \"%1\" operation is empty.").arg(name()));
        return false;
    }

    const QString type = args.at(0);
    if (!type.contains(QLatin1String("linux"), Qt::CaseInsensitive) &&
        !type.contains(QLatin1String("windows"), Qt::CaseInsensitive) &&
        !type.contains(QLatin1String("mac"), Qt::CaseInsensitive)) {
        setError(InvalidArgumentsError, tr("First argument should be 'linux', 'mac' or 'windows'. No other type is "
                                           "supported at this time."));
        return false;
    }
    const QString storedOutput = core ? core->value(key) : QString();
    // A key without stored output is an error and does not fall back to running qmake.
    if (hasKey && storedOutput.isEmpty()) {
        setError(OperationError, tr("Could not find the needed QmakeOutputInstallerKey(%1) value on the installer "
                                    "object. The ConsumeOutput operation on the valid qmake needs to be called "
                                    "first.")
                                     .arg(key));
        return false;
    }

    const QString newQtPath = QDir::toNativeSeparators(args.at(1));
    const QByteArray newQtPathBytes = newQtPath.toUtf8();
    const QString qmakePath = newQtPath + QLatin1String("/bin/qmake");
    const QString nativeQmakePath = QDir::toNativeSeparators(qmakePath);

    QHash<QString, QByteArray> qmakeValues;
    if (!storedOutput.isEmpty()) {
        qmakeValues = QtPatch::readQmakeOutput(storedOutput.toUtf8());
    } else if (!QFile::exists(qmakePath)) {
        setError(OperationError, tr("QMake from the current Qt version \n(%1)is not existing. Please file a "
                                    "bugreport with this dialog.")
                                     .arg(nativeQmakePath));
        return false;
    } else {
        QByteArray output;
        qmakeValues = QtPatch::qmakeValues(qmakePath, &output);
        if (qmakeValues.isEmpty()) {
            setError(OperationError, tr("The output of \n%1 -query\nis not parseable. Please file a bugreport with "
                                        "this dialog.\noutput: \"%2\"")
                                         .arg(nativeQmakePath, QString::fromUtf8(output)));
            return false;
        }
    }

    // Without the recorded folder nothing can be relocated; patching the
    // field names alone would corrupt the binaries, so nothing is touched.
    const QByteArray oldQtPath = qmakeValues.value(QStringLiteral("QT_INSTALL_PREFIX"));
    if (oldQtPath.isEmpty()) {
        setError(OperationError, tr("The installer was not able to get the unpatched path from \n%1.(maybe it is "
                                    "broken or removed)\nIt tried to patch the Qt binaries, but all other files in "
                                    "Qt are unpatched.\nThis could result in a broken Qt version.\nSometimes it "
                                    "helps to restart the installer with a switched off antivirus software.")
                                     .arg(nativeQmakePath));
        return false;
    }

    // Tested before the tree is changed for the first time, so a folder refused here leaves it as
    // it was.
    if (newQtPathBytes.size() >= maximumFolderBytes) {
        setError(OperationError,
                 tr("Qt patch error: new Qt dir(%1)\nneeds to be less than 255 characters.").arg(newQtPath));
        return false;
    }

    const QStringList groups = libraryGroups(newQtPath);
    for (const QString &group : groups) {
        MacReplaceInstallNamesOperation installNames;
        // The group "/lib/Qt" and the folder "/opt/qt" give the arguments "/lib/Qt",
        // "/opt/qt/lib/Qt" and "/opt/qt".
        installNames.setArguments({group, newQtPath + group, newQtPath});
        if (!installNames.performOperation()) {
            setError(installNames.error(), installNames.errorString());
            return false;
        }
    }

    QString listPath;
    if (type == QLatin1String("windows")) {
        listPath = QStringLiteral(":/files-to-patch-windows");
    } else if (type == QLatin1String("linux")) {
        listPath = QStringLiteral(":/files-to-patch-linux");
    } else if (type == QLatin1String("mac")) {
        listPath = QStringLiteral(":/files-to-patch-macx");
    }
    // Empty when no third argument is left. "linux" with "Emb" opens ":/files-to-patch-linux-emb".
    const QString variant = args.value(2).toLower();
    if (!variant.isEmpty()) {
        listPath += QLatin1Char('-') + variant;
    }
    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly)) {
        setError(OperationError, tr("Qt patch error: Can not open %1.(%2)").arg(listPath, list.errorString()));
        return false;
    }
    QStringList binaryFiles;
    QStringList textFiles;
    QStringList patterns;
    // The list names binaries first and text files after a line that starts with "%%"; there is no
    // way back to the binary part.
    bool textPart = false;
    while (!list.atEnd()) {
        QByteArray line = list.readLine();
        if (line.endsWith('\n')) {
            line.chop(1);
        }
        if (line.isEmpty()) {
            continue;
        }
        if (line.startsWith("%%")) {
            textPart = true;
        } else if (!textPart) {
            binaryFiles.append(QString::fromUtf8(line));
        } else {
            textFiles.append(QString::fromUtf8(line));
            // A pattern is put into both lists. As a plain entry it becomes a path ending in, say,
            // "*.pri", which the exists() test drops later.
            if (line.startsWith("*.")) {
                patterns.append(QString::fromUtf8(line));
            }
        }
    }

    QString prefix = QString::fromUtf8(newQtPathBytes);
    if (!prefix.endsWith(QLatin1Char('/'))) {
        prefix += QLatin1Char('/');
    }
    // Files reached through a link out of the new folder are not ours to change.
    const QString root = QFileInfo(newQtPath).canonicalFilePath();
    // A file outside is logged and passed over, not an error. root is empty when the folder cannot
    // be resolved, and then every file is passed over.
    const auto inside = [&root](const QString &path) {
        if (liesBelow(path, root)) {
            return true;
        }
        qWarning().noquote()
            << QStringLiteral("qpatch: warning: file '%1' lies outside of '%2', left alone.").arg(path, root);
        return false;
    };

    const QHash<QByteArray, QByteArray> binaryPairs = generatePatchValueHash(newQtPathBytes, qmakeValues, type);
    for (const QString &entry : qAsConst(binaryFiles)) {
        const QString path = prefix + entry;
        // exists() goes first: a missing file resolves to an empty path and would be logged as
        // lying outside, and opening it for patching would create it.
        if (!QFile::exists(path) || !inside(path)) {
            continue;
        }
        QFile file(path);
        if (!QtPatch::openFileForPatching(&file)) {
            setError(OperationError, tr("Qt patch error: Can not open %1.(%2)").arg(path, file.errorString()));
            return false;
        }
        // An unpatched library leaves the tree as unusable as an unpatched
        // text file: a failure, not a warning.
        QString reason;
        if (!QtPatch::patchBinaryFile(&file, binaryPairs, &reason)) {
            qWarning().noquote() << QStringLiteral("qpatch: error: Writing to '%1' failed: %2").arg(path, reason);
            setError(OperationError, tr("Qt patch error: Can not patch %1.").arg(path));
            return false;
        }
    }

    QHash<QByteArray, QByteArray> textPairs;
    const QByteArray newQtSlashPath = QDir::fromNativeSeparators(newQtPath).toUtf8();
    // The old folder is searched as recorded, with backslashes and with slashes: "C:/Qt/5" is also
    // found as "C:\Qt\5". Equal spellings fall into one key of the hash, which leaves 2 pairs
    // here. All of them become the new folder with forward slashes.
    textPairs.insert(oldQtPath, newQtSlashPath);
    textPairs.insert(QByteArray(oldQtPath).replace('/', '\\'), newQtSlashPath);
    textPairs.insert(QByteArray(oldQtPath).replace('\\', '/'), newQtSlashPath);
    // A text file left with the old folder in it makes the tree unusable as
    // surely as an unpatched library: that is a failure too.
    QStringList texts = patterns.isEmpty() ? QStringList() : getDirContent(prefix, patterns);
    for (const QString &entry : qAsConst(textFiles)) {
        texts.append(prefix + entry);
    }
    for (const QString &path : qAsConst(texts)) {
        if (QFile::exists(path) && inside(path) && !QtPatch::patchTextFile(path, textPairs)) {
            setError(OperationError, tr("Qt patch error: Can not patch %1.").arg(path));
            return false;
        }
    }
    return true;
}

// Changes nothing and reports success, so patched files keep the new folder.
bool QtPatchOperation::undoOperation()
{
    return true;
}

bool QtPatchOperation::testOperation()
{
    return true;
}

// A fresh operation with only its name set: arguments and values are not carried over.
Operation *QtPatchOperation::clone() const
{
    return new QtPatchOperation;
}

// The absolute paths of files below folder, at any depth, whose bare name fits one of filters;
// case does not matter.
QStringList QtPatchOperation::getDirContent(const QString &folder, const QStringList &filters)
{
    QList<QRegularExpression> expressions;
    for (const QString &filter : filters) {
        // The expression is anchored at both ends: "*.pri" fits "QT.PRI" but not "qt.pri.bak".
        expressions.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(filter),
                                              QRegularExpression::CaseInsensitiveOption));
    }
    QStringList result;
    // Without FollowSymlinks the walk does not enter linked folders, so it cannot leave the tree
    // through them or run in circles.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Tests the entry's own name only: ".qmake.conf" is skipped, while a file in a folder
        // whose name starts with a dot is still looked at.
        if (info.isSymLink() || info.isDir() || info.fileName().startsWith(QLatin1Char('.'))) {
            continue;
        }
        const QString fileName = info.fileName();
        const bool matches =
            std::any_of(expressions.cbegin(), expressions.cend(),
                        [&fileName](const QRegularExpression &re) { return re.match(fileName).hasMatch(); });
        if (matches) {
            const QString path = info.absoluteFilePath();
            qDebug().noquote() << QStringLiteral("QtPatchOperation::getDirContent match: '%1'").arg(path);
            result.append(path);
        }
    }
    return result;
}

} // namespace Vantle
