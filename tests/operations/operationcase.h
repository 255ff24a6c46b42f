#pragma once

// One table row per operation case: a folder laid out from "setup", the
// operation created by name with its arguments and preset values, backed up
// and performed, its XML read into a fresh object, then undone twice over:
// once in the same object (as a rollback does) and once, in a second folder,
// by a fresh object made from the stored XML after the first was destroyed
// (as a later maintenance tool does).
//
// Trees and paths are written relative to the case's folder, "%D" standing
// for the folder itself: "sub/" a folder, "name=text" a file and its
// content, "name->target" a symbolic link. Backup names, which end in "."
// and six random characters, read as ".XXXXXX", in trees and error texts.
// A stored undo that must fail has "!" and its error text as afterStoredUndo;
// the tree after an in-process undo that fails is checked when given.
// An entry of "between" that starts with "+" puts a new entry in place of
// whatever stands at its name (a folder with all it holds), which goes only
// once the new one is made, so that the new one cannot reuse its inode:
// the user's entry put where the operation's was.

#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <cstdio>

namespace OperationCase {

inline QString expand(QString text, const QString &dir)
{
    return text.replace(QLatin1String("%D"), dir);
}

inline QStringList expand(QStringList texts, const QString &dir)
{
    for (QString &text : texts) {
        text = expand(text, dir);
    }
    return texts;
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// One entry of a tree, laid below dir.
inline bool layOne(const QString &dir, const QString &entry)
{
    const int link = entry.indexOf(QLatin1String("->"));
    const int equals = entry.indexOf(QLatin1Char('='));
    if (link > 0) {
        const QString path = dir + QLatin1Char('/') + entry.left(link);
        return QDir().mkpath(QFileInfo(path).absolutePath()) && QFile::link(expand(entry.mid(link + 2), dir), path);
    }
    if (equals > 0) {
        const QString path = dir + QLatin1Char('/') + entry.left(equals);
        return QDir().mkpath(QFileInfo(path).absolutePath()) && writeFile(path, entry.mid(equals + 1).toUtf8());
    }
    return QDir().mkpath(dir + QLatin1Char('/') + entry);
}

inline bool lay(const QString &dir, const QStringList &entries)
{
    for (QString entry : entries) {
        QString replaced;
        if (entry.startsWith(QLatin1Char('+'))) {
            entry.remove(0, 1);
            const int end = entry.indexOf(QRegularExpression(QStringLiteral("->|=|/$")));
            const QString path = dir + QLatin1Char('/') + (end < 0 ? entry : entry.left(end));
            replaced = path + QLatin1String(".replaced-by-the-user");
            if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(replaced).constData()) != 0) {
                return false;
            }
        }
        if (!layOne(dir, entry)) {
            return false;
        }
        if (!replaced.isEmpty()) {
            const QFileInfo old(replaced);
            if (!(old.isDir() && !old.isSymLink() ? QDir(replaced).removeRecursively() : QFile::remove(replaced))) {
                return false;
            }
        }
    }
    return true;
}

inline QString normalized(QString text)
{
    static const QRegularExpression backupSuffix(QStringLiteral("\\.[A-Za-z0-9]{6}(?=$|/|=|->| |:)"));
    return text.replace(backupSuffix, QStringLiteral(".XXXXXX"));
}

inline QStringList tree(const QString &dir)
{
    QStringList entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        QString entry = QDir(dir).relativeFilePath(info.filePath());
        if (info.isSymLink()) {
            entry += QLatin1String("->") + QString(info.symLinkTarget()).replace(dir, QLatin1String("%D"));
        } else if (info.isDir()) {
            entry += QLatin1Char('/');
        } else {
            entry += QLatin1Char('=') + QString::fromUtf8(readFile(info.filePath()));
        }
        entries.append(normalized(entry));
    }
    entries.sort();
    return entries;
}

inline QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

inline XoUpdater::UpdateOperation *create(const QString &name)
{
    return XoUpdater::UpdateOperationFactory::instance().createInstance(name);
}

inline void addColumns()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QVariantMap>("presetValues");
    QTest::addColumn<bool>("performs");
    QTest::addColumn<int>("errorCode");
    QTest::addColumn<QString>("errorText");
    QTest::addColumn<QStringList>("afterPerform");
    QTest::addColumn<QStringList>("between");
    QTest::addColumn<QString>("undoErrorText");
    QTest::addColumn<QStringList>("afterUndo");
    QTest::addColumn<QStringList>("afterStoredUndo");
}

inline void expectWarning(const QString &start, const QString &dir)
{
    if (!start.isEmpty()) {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(expand(start, dir))));
    }
}

// Columns of the rows whose undo leaves the user's entries, each named in a
// warning: add them after addColumns(), and run the rows with
// runWithWarnings().
inline void addWarningColumns()
{
    QTest::addColumn<QString>("undoWarning");
    QTest::addColumn<QString>("storedUndoWarning");
}

// The values that the XML form of the operation registered as name leaves
// out on purpose: what only the run's own rollback needs.
inline QVariantMap storedValues(const QString &name, QVariantMap values)
{
    if (name == QLatin1String("CopyDirectory")) {
        values.remove(QStringLiteral("backupOfExistingDestination"));
    }
    return values;
}

// Runs the current row for the operation registered as name. The
// in-process undo and the stored one must each print a warning that starts
// with undoWarning and storedUndoWarning, when given ("%D" the case's
// folder).
inline void run(const QString &name, const QString &undoWarning = QString(),
                const QString &storedUndoWarning = QString())
{
    QFETCH(QStringList, setup);
    QFETCH(QStringList, arguments);
    QFETCH(QVariantMap, presetValues);
    QFETCH(bool, performs);
    QFETCH(int, errorCode);
    QFETCH(QString, errorText);
    QFETCH(QStringList, afterPerform);
    QFETCH(QStringList, between);
    QFETCH(QString, undoErrorText);
    QFETCH(QStringList, afterUndo);
    QFETCH(QStringList, afterStoredUndo);

    // In-process: backup, perform, XML into a fresh object, undo.
    {
        QTemporaryDir temp;
        QVERIFY(temp.isValid());
        const QString dir = temp.path();
        QVERIFY(lay(dir, setup));
        QCOMPARE(tree(dir), sorted(setup));

        std::unique_ptr<XoUpdater::UpdateOperation> operation(create(name));
        QVERIFY(operation);
        QCOMPARE(operation->name(), name);
        operation->setArguments(expand(arguments, dir));
        for (auto it = presetValues.cbegin(); it != presetValues.cend(); ++it) {
            operation->setValue(it.key(), it.value());
        }
        operation->backup();
        const bool performed = operation->performOperation();
        QVERIFY2(performed == performs, qPrintable(operation->errorString()));
        if (!performs) {
            QCOMPARE(operation->error(), errorCode);
            QCOMPARE(normalized(operation->errorString()), expand(errorText, dir));
        }
        QCOMPARE(tree(dir), sorted(afterPerform));

        std::unique_ptr<XoUpdater::UpdateOperation> fresh(create(name));
        QVERIFY(fresh->fromXml(operation->toXml().toString(1)));
        QCOMPARE(fresh->arguments(), operation->arguments());
        QCOMPARE(fresh->values(), storedValues(name, operation->values()));

        if (!performs && errorCode == XoUpdater::UpdateOperation::InvalidArgumentsError) {
            return; // the core never undoes such an operation
        }
        QVERIFY(lay(dir, between));
        expectWarning(undoWarning, dir);
        const bool undone = operation->undoOperation();
        if (undoErrorText.isEmpty()) {
            QVERIFY2(undone, qPrintable(operation->errorString()));
            QCOMPARE(tree(dir), sorted(afterUndo));
            operation.reset();
            QCOMPARE(tree(dir), sorted(afterUndo));
        } else {
            QVERIFY(!undone);
            QCOMPARE(normalized(operation->errorString()), expand(undoErrorText, dir));
            if (!afterUndo.isEmpty()) {
                QCOMPARE(tree(dir), sorted(afterUndo));
            }
        }
    }

    // Stored: the performing object is gone (and its backups with it); a
    // fresh one made from the XML text undoes.
    {
        QTemporaryDir temp;
        const QString dir = temp.path();
        QVERIFY(lay(dir, setup));
        QString xml;
        {
            std::unique_ptr<XoUpdater::UpdateOperation> operation(create(name));
            operation->setArguments(expand(arguments, dir));
            for (auto it = presetValues.cbegin(); it != presetValues.cend(); ++it) {
                operation->setValue(it.key(), it.value());
            }
            operation->backup();
            operation->performOperation();
            xml = operation->toXml().toString(1);
        }
        QVERIFY(lay(dir, between));
        expectWarning(storedUndoWarning, dir);
        std::unique_ptr<XoUpdater::UpdateOperation> fresh(create(name));
        QVERIFY(fresh->fromXml(xml));
        const bool undone = fresh->undoOperation();
        if (!afterStoredUndo.isEmpty() && afterStoredUndo.first().startsWith(QLatin1Char('!'))) {
            QVERIFY(!undone);
            QCOMPARE(normalized(fresh->errorString()), expand(afterStoredUndo.first().mid(1), dir));
        } else {
            QVERIFY2(undone, qPrintable(fresh->errorString()));
            QCOMPARE(tree(dir), sorted(afterStoredUndo));
        }
    }
}

inline void runWithWarnings(const QString &name)
{
    QFETCH(QString, undoWarning);
    QFETCH(QString, storedUndoWarning);
    run(name, undoWarning, storedUndoWarning);
}

} // namespace OperationCase
