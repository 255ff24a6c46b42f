#pragma once

// The case the two steps that write settings files through Qt's settings
// class (Settings, GlobalConfig) share: an entry of the user's at the name
// that class takes as the lock of the file it writes ("<file>.lock"), old
// enough to pass for a lock left behind, stays as it is: the write is
// refused, naming it, with nothing written; once it is out of the way the
// step goes on. One table, run by each step's test program.

#include "operationcase.h"

#include <QtTest>

#include <functional>
#include <memory>

namespace SettingsLockCase {

// The step under test on the INI file at path, setting "k" to "v" in it,
// its backup taken.
using MakeStep = std::function<std::unique_ptr<XoUpdater::UpdateOperation>(const QString &path)>;

inline void addRows()
{
    QTest::addColumn<bool>("inTheUndo");
    // What the user has at the lock's name: a file of notes, or a link.
    QTest::addColumn<bool>("link");
    QTest::newRow("perform, the user's file") << false << false;
    QTest::newRow("undo, the user's file") << true << false;
    QTest::newRow("perform, the user's link") << false << true;
    QTest::newRow("undo, the user's link") << true << true;
}

inline void run(const MakeStep &makeStep)
{
    QFETCH(bool, inTheUndo);
    QFETCH(bool, link);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString path = temp.filePath(QStringLiteral("s.ini"));
    const QString lock = path + QStringLiteral(".lock");
    const QString linked = temp.filePath(QStringLiteral("elsewhere"));
    QVERIFY(OperationCase::writeFile(path, "[General]\nmine=1\n"));
    const std::unique_ptr<XoUpdater::UpdateOperation> operation = makeStep(path);
    if (inTheUndo) {
        QVERIFY2(operation->performOperation(), qPrintable(operation->errorString()));
    }
    const QByteArray settings = OperationCase::readFile(path);
    const QByteArray notes("the user's notes\n");
    if (link) {
        // Leading nowhere: the write's lock would be made through it.
        QVERIFY(QFile::link(linked, lock));
    } else {
        QVERIFY(OperationCase::writeFile(lock, notes));
        QFile file(lock);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    }
    QVERIFY(!(inTheUndo ? operation->undoOperation() : operation->performOperation()));
    QCOMPARE(operation->errorString(),
             QStringLiteral("Could not write the settings file %1: %2 is there, which the write would take as its "
                            "lock and remove. Move %2 out of the way (or end the program that holds it) and try "
                            "again.")
                 .arg(path, lock));
    if (link) {
        QVERIFY(QFileInfo(lock).isSymLink());
        QCOMPARE(QFileInfo(lock).symLinkTarget(), linked);
        QVERIFY(!QFileInfo::exists(linked));
    } else {
        QCOMPARE(OperationCase::readFile(lock), notes);
    }
    QCOMPARE(OperationCase::readFile(path), settings);
    QCOMPARE(OperationCase::tree(temp.path()).size(), 2);

    QVERIFY(QFile::remove(lock));
    QVERIFY2(inTheUndo ? operation->undoOperation() : operation->performOperation(),
             qPrintable(operation->errorString()));
    QCOMPARE(OperationCase::readFile(path),
             inTheUndo ? QByteArray("[General]\nmine=1\n") : QByteArray("[General]\nk=v\nmine=1\n"));
    QCOMPARE(OperationCase::tree(temp.path()).size(), 1);
}

} // namespace SettingsLockCase
