// Keeps a journal of kept-aside files as a maintenance run does, in a process
// of its own, so that a test can end it with SIGKILL where a run would be
// killed and see what the next start makes of what it left:
//
//   journal_helper JOURNAL STEP...
//
// Steps, in order: begin (starts the journal), keep=FILE (keeps the file's
// content), aside=PATH (moves the entry aside), copy=FILE (copies the file
// aside for good, as a step that edits it does), copykept=FILE (copies it
// aside until the run succeeds, as a step that deletes it does),
// setaside=PATH (renames the entry aside for good, as a step that writes
// its own there does), keepforuser=PATH (renames the user's entry beside
// itself for good, as an extraction of a new version does),
// name=PATH (names an entry the run is about to create), create=FILE
// (names the file and the folders above it, makes them, then names what it
// left), mkdir=FOLDER (the same for a folder), append=FILE:TEXT (appends
// to the file, through a link too, then names the file as edited),
// added=FILE:TEXT (names the text with where it goes, appends it, then
// names the file as edited), addedonly=FILE:TEXT (the same, killed before
// it names the file as edited), newfile=FILE (makes the file empty, named
// as made),
// remove=FILE (removes the file), write=FILE:TEXT (writes the
// file whole), commit=NEW:DATA[:FROM>TO...] (the run's new state is in NEW,
// renamed to DATA next, and in each FROM, renamed to TO after it),
// rename=FROM:TO, rewrite=FILE:TEXT (writes the file whole under the
// passing name "FILE.new", named first, and names it as it replaces FILE
// before the rename), rewriteheld=FILE:TEXT (the same, waiting as pause
// does once it is named, before the rename), succeeded (marks the journal), putback=ORIGINAL:KEPT (the
// kept entry could not go back), rolledback (the run's rollback has ended),
// end, recover (carries out the journal as the next start does), and
// pause, which waits
// for a line on the standard input. Prints one line per step,
// "<step> <0|1> <detail>", and flushes it before the next step.
#include "operations/keptasidejournal.h"
#include "server/atomicsave.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace {

void report(const QString &step, bool ok, const QString &detail = QString())
{
    std::fprintf(stdout, "%s %d %s\n", qPrintable(step), ok ? 1 : 0, qPrintable(detail));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        return 2;
    }
    const QString journal = arguments.takeFirst();
    for (const QString &argument : qAsConst(arguments)) {
        const QString step = argument.section(QLatin1Char('='), 0, 0);
        const QString value = argument.section(QLatin1Char('='), 1);
        const QString first = value.section(QLatin1Char(':'), 0, 0);
        const QString second = value.section(QLatin1Char(':'), 1);
        QString error;
        if (step == QLatin1String("begin")) {
            const bool ok = Vantle::KeptAsideJournal::begin(journal, &error);
            report(step, ok, error);
        } else if (step == QLatin1String("keep")) {
            const bool ok = Vantle::KeptAsideJournal::keepFile(value, &error);
            report(step, ok, error);
        } else if (step == QLatin1String("aside")) {
            QString kept;
            const bool ok = Vantle::KeptAsideJournal::moveAside(value, &kept, &error);
            report(step, ok, ok ? kept : error);
        } else if (step == QLatin1String("copy") || step == QLatin1String("copykept")) {
            QString copy;
            const bool ok = Vantle::KeptAsideJournal::copyAside(
                value, Vantle::TargetFileSystem::LinkCopy::Content,
                step == QLatin1String("copy") ? Vantle::KeptAsideJournal::Lifetime::ForGood
                                              : Vantle::KeptAsideJournal::Lifetime::UntilSuccess,
                &copy, &error);
            report(step, ok, ok ? copy : error);
        } else if (step == QLatin1String("setaside")) {
            QString aside;
            const bool ok = Vantle::KeptAsideJournal::setAsideForGood(value, &aside, &error);
            report(step, ok, ok ? aside : error);
        } else if (step == QLatin1String("keepforuser")) {
            QString kept;
            const bool ok = Vantle::KeptAsideJournal::keepForUser(value, &kept, &error);
            report(step, ok, ok ? kept : error);
        } else if (step == QLatin1String("name")) {
            report(step, Vantle::KeptAsideJournal::recordCreated({value}, &error), error);
        } else if (step == QLatin1String("create")) {
            QFile file(value);
            const bool ok = Vantle::KeptAsideJournal::recordCreatedPath(value, &error) &&
                            QDir().mkpath(QFileInfo(value).absolutePath()) && file.open(QIODevice::WriteOnly) &&
                            file.write("made by the run\n") == 16 && file.flush();
            file.close();
            report(step, ok && Vantle::KeptAsideJournal::recordMadePath(value, &error),
                   error.isEmpty() ? file.errorString() : error);
        } else if (step == QLatin1String("mkdir")) {
            const bool ok = Vantle::KeptAsideJournal::recordCreatedPath(value, &error) && QDir().mkpath(value) &&
                            Vantle::KeptAsideJournal::recordMadePath(value, &error);
            report(step, ok, error);
        } else if (step == QLatin1String("append")) {
            QFile file(first);
            const bool ok = file.open(QIODevice::Append) && file.write(second.toUtf8()) == second.toUtf8().size() &&
                            file.flush();
            file.close();
            report(step, ok && Vantle::KeptAsideJournal::recordEdited(first, &error),
                   error.isEmpty() ? file.errorString() : error);
        } else if (step == QLatin1String("added") || step == QLatin1String("addedonly")) {
            QFile file(first);
            const QByteArray text = second.toUtf8();
            bool ok = file.open(QIODevice::Append);
            const qint64 end = file.size();
            ok = ok && Vantle::KeptAsideJournal::recordAdded(QFileInfo(first).canonicalFilePath(), text, end, false,
                                                             &error) &&
                 file.write(text) == text.size() && file.flush();
            file.close();
            if (ok && step == QLatin1String("added")) {
                ok = Vantle::KeptAsideJournal::recordEdited(first, &error);
            }
            report(step, ok, error.isEmpty() ? file.errorString() : error);
        } else if (step == QLatin1String("newfile")) {
            report(step, Vantle::KeptAsideJournal::createFile(value, &error), error);
        } else if (step == QLatin1String("recover")) {
            const Vantle::KeptAsideJournal::Recovery recovery = Vantle::KeptAsideJournal::recover(journal);
            report(step, !recovery.pending, recovery.reason);
        } else if (step == QLatin1String("remove")) {
            report(step, QFile::remove(value));
        } else if (step == QLatin1String("write")) {
            QSaveFile file(first);
            const bool ok = file.open(QIODevice::WriteOnly) && file.write(second.toUtf8()) == second.toUtf8().size() &&
                            file.commit();
            report(step, ok, file.errorString());
        } else if (step == QLatin1String("commit")) {
            const QStringList parts = value.split(QLatin1Char(':'));
            QVector<QPair<QString, QString>> renamedAfter;
            for (const QString &rename : parts.mid(2)) {
                renamedAfter.append(qMakePair(rename.section(QLatin1Char('>'), 0, 0),
                                              rename.section(QLatin1Char('>'), 1)));
            }
            const bool ok = Vantle::KeptAsideJournal::commit(parts.value(0), parts.value(1), renamedAfter, &error);
            report(step, ok, error);
        } else if (step == QLatin1String("rename")) {
            QFile::remove(second);
            report(step, QFile::rename(first, second));
        } else if (step == QLatin1String("rewrite") || step == QLatin1String("rewriteheld")) {
            const QString passing = first + QStringLiteral(".new");
            const bool held = step == QLatin1String("rewriteheld");
            const auto named = [&](const Vantle::EntryIdentity &written, QString *reason) {
                if (!Vantle::KeptAsideJournal::recordReplacing(first, passing, written, reason)) {
                    return false;
                }
                if (held) {
                    report(QStringLiteral("pause"), true);
                    QTextStream(stdin).readLine();
                }
                return true;
            };
            const bool ok = Vantle::KeptAsideJournal::recordCreated({passing}, &error) &&
                            Vantle::saveFileThrough(first, passing, second.toUtf8(), named, &error);
            report(step, ok, error);
        } else if (step == QLatin1String("succeeded")) {
            Vantle::KeptAsideJournal::markSucceeded();
            report(step, true);
        } else if (step == QLatin1String("putback")) {
            report(step, Vantle::KeptAsideJournal::keepUntilPutBack(first, second, &error), error);
        } else if (step == QLatin1String("rolledback")) {
            Vantle::KeptAsideJournal::markRolledBack();
            report(step, true);
        } else if (step == QLatin1String("end")) {
            Vantle::KeptAsideJournal::end();
            report(step, true);
        } else if (step == QLatin1String("pause")) {
            report(step, true);
            QTextStream(stdin).readLine();
        } else {
            report(step, false, QStringLiteral("unknown step"));
            return 2;
        }
    }
    return 0;
}
