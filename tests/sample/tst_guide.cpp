// The guide for packagers, docs/making-a-product.md, as a packager uses it:
// its examples are the files of docs/examples/ that it prints, and they make
// a product that a new user installs unattended into a folder with a blank in
// its name, with the build and the sources out of sight, and that the same
// script removes again through the maintenance tool. Its table of operations
// names every operation there is.

#include "../server/testsupport.h"
#include "app/init.h"
#include "operations/updateoperationfactory.h"
#include "samplesupport.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace SampleSupport;

namespace {

const QString sourceRoot = QStringLiteral(VANTLE_SOURCE_ROOT);
const QString guidePath = sourceRoot + QStringLiteral("/docs/making-a-product.md");

// The fenced blocks of the guide that the line before them names as a file
// of docs/examples/ (the file's path relative to the sources, then the
// block's text).
QMap<QString, QByteArray> printedExamples(const QByteArray &guide)
{
    QMap<QString, QByteArray> blocks;
    const QList<QByteArray> lines = guide.split('\n');
    static const QRegularExpression named(QStringLiteral("`(docs/examples/[^`]+)`"));
    QString lastNamed;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        if (line.startsWith("```") && line.size() > 3) {
            QByteArray block;
            for (++i; i < lines.size() && lines.at(i) != "```"; ++i) {
                block += lines.at(i) + '\n';
            }
            if (!lastNamed.isEmpty()) {
                blocks.insert(lastNamed, block);
            }
            lastNamed.clear();
        } else if (!line.trimmed().isEmpty()) {
            const QRegularExpressionMatch match = named.match(QString::fromUtf8(line));
            lastNamed = match.hasMatch() ? match.captured(1) : QString();
        }
    }
    return blocks;
}

// The program and arguments of a desktop entry's Exec value: blanks separate
// them, and within double quotes a backslash escapes the next character.
QStringList execArguments(const QString &value)
{
    QStringList arguments;
    QString current;
    bool quoted = false;
    bool inArgument = false;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                current += value.at(++i);
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inArgument = true;
        } else if (c == QLatin1Char(' ')) {
            if (inArgument) {
                arguments.append(current);
            }
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) {
        arguments.append(current);
    }
    return arguments;
}

} // namespace

class tst_Guide : public QObject
{
    Q_OBJECT

private slots:
    // What the guide prints is what docs/examples/ holds, and it prints the
    // product's configuration, a component's description and script, and
    // the control script.
    void printsTheExampleFiles()
    {
        const QMap<QString, QByteArray> printed = printedExamples(readFile(guidePath));
        for (const char *path : {"docs/examples/product/config/config.xml",
                                 "docs/examples/product/packages/product.app/package.xml",
                                 "docs/examples/product/packages/product.app/meta/installscript.qs",
                                 "docs/examples/unattended.qs"}) {
            QVERIFY2(printed.contains(QLatin1String(path)), path);
        }
        for (auto it = printed.cbegin(); it != printed.cend(); ++it) {
            QCOMPARE(it.value(), readFile(sourceRoot + QLatin1Char('/') + it.key()));
        }
    }

    // The example product, installed by a user whose home is still empty,
    // under the example control script and without --verbose: the control
    // script goes through the component script's page, the launcher runs the
    // installed program from a folder with a blank in its name, and the
    // program is not started by the run. The same script given to the
    // maintenance tool removes everything again.
    void examplesInstallForANewUser()
    {
        uid_t uid = 0;
        gid_t gid = 0;
        if (!TestSupport::ensureTestUser(&uid, &gid)) {
            QSKIP("Needs root to make a new user.");
        }
        const Result probe = run(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("true")});
        if (probe.exitCode != 0) {
            QSKIP(qPrintable(QStringLiteral("No mount namespace here (it needs root): ") + probe.output));
        }
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY2(!isBelowAny(dir.path(), buildFolders()), qPrintable(dir.path()));

        // What the user gets: the bundle, as their own, and the control script.
        const QString shipped = dir.filePath(QStringLiteral("shipped"));
        const QString bundle = shipped + QStringLiteral("/Product.app");
        const Result made = makeSample(sourceRoot + QStringLiteral("/docs/examples/product"), bundle);
        QVERIFY2(made.exitCode == 0, qPrintable(made.output));
        const QString script = shipped + QStringLiteral("/unattended.qs");
        QVERIFY(QFile::copy(sourceRoot + QStringLiteral("/docs/examples/unattended.qs"), script));
        QVERIFY(run(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("%1:%2").arg(uid).arg(gid), bundle})
                    .exitCode
                == 0);
        QVERIFY(::chmod(QFile::encodeName(shipped).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(script).constData(), 0644) == 0);

        const QString home = TestSupport::makeUserFolder(dir.path(), uid, gid);
        QVERIFY(!home.isEmpty());
        const QString runtime = dir.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(::chown(QFile::encodeName(runtime).constData(), uid, gid) == 0);
        QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
        QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

        // As the user, with an environment of a new login. A program that the
        // run starts keeps the output open: the run's output ends only when
        // that program has ended too, so its words are in it.
        const QString user = TestSupport::testUserName();
        const auto asUser = [&](const QString &program, const QStringList &arguments) {
            return runWithoutTheBuild(
                QStringLiteral("setpriv"),
                QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(gid),
                            QStringLiteral("--clear-groups"), QStringLiteral("env"), QStringLiteral("-i"),
                            QStringLiteral("HOME=") + home, QStringLiteral("USER=") + user,
                            QStringLiteral("LOGNAME=") + user, QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin"),
                            QStringLiteral("XDG_RUNTIME_DIR=") + runtime, QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                            QStringLiteral("bash"), QStringLiteral("-c"),
                            QStringLiteral("set -o pipefail; \"$@\" | cat"), QStringLiteral("bash"), program}
                    + arguments,
                40000);
        };

        const QString target = home + QStringLiteral("/Example Product");
        const Result installed = asUser(bundle + QStringLiteral("/Contents/MacOS/Product"),
                                        {QStringLiteral("--script"), script, QStringLiteral("TargetDir=") + target});
        QVERIFY2(installed.exitCode == 0, qPrintable(installed.output));
        QCOMPARE(recorded(target), (QStringList{"product.app 2.1.0", "product.docs 2.1.0"}));
        const QByteArray settings = readFile(target + QStringLiteral("/share/product/product.conf"));
        QVERIFY2(settings.contains("installdir=" + target.toUtf8()), settings.constData());
        QVERIFY(QFileInfo(target + QStringLiteral("/Licenses/license.txt")).isFile());
        QVERIFY2(!installed.output.contains(QLatin1String("Product runs from")), qPrintable(installed.output));
        // The box on the component script's page stayed unticked.
        QVERIFY(!QFileInfo(home + QStringLiteral("/.config/autostart/product.desktop")).exists());

        // The launcher, as the desktop reads it, starts the program.
        const QString launcher = home + QStringLiteral("/.local/share/applications/product.desktop");
        const QStringList entry = QString::fromUtf8(readFile(launcher)).split(QLatin1Char('\n'));
        QCOMPARE(entry.value(0), QStringLiteral("[Desktop Entry]"));
        const QStringList exec = entry.filter(QRegularExpression(QStringLiteral("^Exec=")));
        QCOMPARE(exec.size(), 1);
        const QStringList command = execArguments(exec.first().mid(5));
        QCOMPARE(command, QStringList{target + QStringLiteral("/bin/product")});
        const Result started = run(command.first(), command.mid(1));
        QVERIFY2(started.exitCode == 0, qPrintable(started.output));
        QCOMPARE(started.output, QStringLiteral("Product runs from %1\n").arg(target));

        const QString tool =
            target + QStringLiteral("/ProductMaintenanceTool.app/Contents/MacOS/ProductMaintenanceTool");
        const Result removed = asUser(tool, {QStringLiteral("--script"), script});
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.output));
        QVERIFY2(!QFileInfo::exists(target), qPrintable(filesBelow(target).keys().join(QLatin1Char('\n'))));
        QVERIFY(!QFileInfo(launcher).exists() && !QFileInfo(launcher).isSymLink());
    }

    // Every operation that a component script can add has its row in the
    // guide's table, with its arguments and an example, and the table names
    // no other.
    void tableNamesEveryOperation()
    {
        Vantle::init();
        QStringList known = XoUpdater::UpdateOperationFactory::instance().products();
        known.sort();
        const QString guide = QString::fromUtf8(readFile(guidePath));
        const int start = guide.indexOf(QLatin1String("| Operation | Arguments | Example |"));
        QVERIFY(start >= 0);
        QStringList named;
        const QStringList rows = guide.mid(start).split(QLatin1Char('\n'));
        static const QRegularExpression row(QStringLiteral("^\\| `(\\w+)` \\| (.+) \\| `(.+)` \\|$"));
        for (int i = 2; i < rows.size() && rows.at(i).startsWith(QLatin1Char('|')); ++i) {
            const QRegularExpressionMatch match = row.match(rows.at(i));
            QVERIFY2(match.hasMatch(), qPrintable(rows.at(i)));
            named.append(match.captured(1));
            QVERIFY2(match.captured(3).contains(match.captured(1)), qPrintable(rows.at(i)));
        }
        named.sort();
        QCOMPARE(named, known);
    }
};

QTEST_GUILESS_MAIN(tst_Guide)

#include "tst_guide.moc"
