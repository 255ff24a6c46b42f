// One user installs a product twice, into two folders. Its component adds a
// line to the user's profile and one at the start of a settings file of the
// user's, and writes its desktop entry and its icon under one fixed name in
// the user's data folder. The user adds lines of their own to both files
// afterwards. Each installation's uninstallation, in either order, takes
// away only what that installation wrote: the other's entry, icon and lines
// stay (the icon of the installation that stays is the one in place); after
// both, the user's files hold the user's lines alone, and nothing of the
// product is left in the home. A warning names only what is there.

#include "endtoendfixture.h"

#include <QDirIterator>
#include <QtTest>

namespace {

const QByteArray icon("\x89PNG one icon\n");
// The icon of the second installation, of a later version of the product.
const QByteArray secondIcon("\x89PNG the second installation's icon\n");

} // namespace

class tst_TwoInstallations : public QObject
{
    Q_OBJECT

private:
    EndToEndFixture m_fixture;
    QString m_installer;
    QString m_secondInstaller;

    QString home(const QString &name = QString()) const
    {
        return m_fixture.path(QStringLiteral("home")) + (name.isEmpty() ? QString() : QLatin1Char('/') + name);
    }
    QString profile() const { return home(QStringLiteral(".profile")); }
    QString settings() const { return home(QStringLiteral(".config/sample.conf")); }
    QString entry() const { return home(QStringLiteral(".local/share/applications/vendor-sample.desktop")); }
    QString iconFile() const { return home(QStringLiteral(".local/share/icons/hicolor/48x48/apps/vendor-sample.png")); }
    static QByteArray profileLine(const QString &target) { return "export PATH=" + target.toUtf8() + "/bin:$PATH\n"; }
    static QByteArray settingsLine(const QString &target) { return "# " + target.toUtf8() + "\n"; }

    // The desktop entry and the icons go to the home's data folder, as on a
    // desktop whose session names it first, and never into the machine's.
    QMap<QString, QString> variables() const
    {
        return {{QStringLiteral("XDG_DATA_DIRS"), home(QStringLiteral(".local/share"))},
                {QStringLiteral("XDG_DATA_HOME"), home(QStringLiteral(".local/share"))}};
    }

    EndToEndFixture::Outcome install(const QString &installer, const QString &target)
    {
        return m_fixture.runWith(installer, {QStringLiteral("TargetDir=") + target},
                                 m_fixture.script(EndToEndFixture::controlScript({})), variables(), 240000);
    }

    EndToEndFixture::Outcome uninstall(const QString &target)
    {
        return m_fixture.runWith(EndToEndFixture::toolExecutable(target), {},
                                 m_fixture.script(EndToEndFixture::uninstallationScript()), variables(), 240000);
    }

    // The entries in the home that hold a product's own name.
    QStringList productEntries() const
    {
        QStringList found;
        QDirIterator it(home(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString name = it.fileName();
            if (name.contains(QLatin1String("vendor-sample")) || name.contains(QLatin1String(".before-edit")) ||
                name.contains(QLatin1String(".tmpUpdate"))) {
                found.append(QDir(home()).relativeFilePath(path));
            }
        }
        return found;
    }

    // The paths below the home that the warnings of a run name and that are
    // not there.
    QStringList namedButMissing(const EndToEndFixture::Outcome &outcome) const
    {
        QStringList missing;
        const QRegularExpression named(QRegularExpression::escape(home()) + QStringLiteral("[^ :,'\"()]*"));
        for (const QByteArray &line : outcome.both().split('\n')) {
            // "Removing X: …" tells that X goes: it names no place.
            if (!line.contains("] Warning:") || line.contains("] Warning: Removing ")) {
                continue;
            }
            auto matches = named.globalMatch(QString::fromUtf8(line));
            while (matches.hasNext()) {
                QString path = matches.next().captured();
                while (path.endsWith(QLatin1Char('.'))) {
                    path.chop(1);
                }
                const QFileInfo info(path);
                if (!info.exists() && !info.isSymLink()) {
                    missing.append(QString::fromUtf8(line));
                }
            }
        }
        return missing;
    }

    static EndToEndFixture::Package product(const QByteArray &iconData)
    {
        EndToEndFixture::Package app = EndToEndFixture::Package::of(
            QStringLiteral("sample.app"), {{QStringLiteral("bin/sample"), "#!/bin/sh\necho sample\n"},
                                           {QStringLiteral("icons/hicolor/48x48/apps/vendor-sample.png"), iconData}});
        app.executables = QStringList{QStringLiteral("bin/sample")};
        app.script = "function Component()\n{\n}\n"
                     "Component.prototype.createOperations = function()\n{\n"
                     "    component.createOperations();\n"
                     "    component.addOperation(\"AppendFile\", \"@HomeDir@/.profile\", "
                     "\"export PATH=@TargetDir@/bin:$PATH\\n\");\n"
                     "    component.addOperation(\"PrependFile\", \"@HomeDir@/.config/sample.conf\", "
                     "\"# @TargetDir@\\n\");\n"
                     "    component.addOperation(\"CreateDesktopEntry\", \"vendor-sample.desktop\", "
                     "\"Type=Application\\nName=Sample\\nExec=@TargetDir@/bin/sample\");\n"
                     "    component.addOperation(\"InstallIcons\", \"@TargetDir@/icons\");\n"
                     "}\n";
        return app;
    }

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(m_fixture.start(&error), qPrintable(error));
        const EndToEndFixture::Package app = product(icon);
        QVERIFY2(m_fixture.publish(app, &error), qPrintable(error));
        m_installer = m_fixture.makeInstaller(QStringLiteral("installer"), m_fixture.config(), {app}, &error);
        QVERIFY2(!m_installer.isEmpty(), qPrintable(error));
        m_secondInstaller =
            m_fixture.makeInstaller(QStringLiteral("second-installer"), m_fixture.config(), {product(secondIcon)}, &error);
        QVERIFY2(!m_secondInstaller.isEmpty(), qPrintable(error));
    }

    void removedInEitherOrder_data()
    {
        QTest::addColumn<bool>("firstRemovedFirst");
        QTest::newRow("first removed first") << true;
        QTest::newRow("second removed first") << false;
    }

    void removedInEitherOrder()
    {
        QFETCH(bool, firstRemovedFirst);
        QVERIFY(QDir().mkpath(home(QStringLiteral(".config"))));
        QVERIFY(ToolFixture::writeFile(profile(), "umask 022\n"));
        QVERIFY(ToolFixture::writeFile(settings(), "colour=blue\n"));
        const QStringList homeBefore = ToolFixture::snapshot(home()).keys();
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QStringList targets{m_fixture.path(tag + QStringLiteral("-one")),
                                  m_fixture.path(tag + QStringLiteral("-two"))};
        for (const QString &target : targets) {
            const EndToEndFixture::Outcome outcome =
                install(target == targets.first() ? m_installer : m_secondInstaller, target);
            QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
            QVERIFY2(namedButMissing(outcome).isEmpty(), qPrintable(namedButMissing(outcome).join(QLatin1Char('\n'))));
            // The product's icon alone, its desktop entry and the user's two
            // files: nothing a run keeps aside for its own undo, which the
            // end of the run takes away, is installed into the home.
            if (target == targets.first()) {
                const QStringList homeAfterFirst = ToolFixture::snapshot(home()).keys();
                const QStringList expected{
                    QStringLiteral(".config"),
                    QStringLiteral(".config/sample.conf"),
                    QStringLiteral(".local"),
                    QStringLiteral(".local/share"),
                    QStringLiteral(".local/share/applications"),
                    QStringLiteral(".local/share/applications/vendor-sample.desktop"),
                    QStringLiteral(".local/share/icons"),
                    QStringLiteral(".local/share/icons/hicolor"),
                    QStringLiteral(".local/share/icons/hicolor/48x48"),
                    QStringLiteral(".local/share/icons/hicolor/48x48/apps"),
                    QStringLiteral(".local/share/icons/hicolor/48x48/apps/vendor-sample.png"),
                    QStringLiteral(".profile")};
                QVERIFY2(homeAfterFirst == expected, qPrintable(homeAfterFirst.join(QLatin1Char(' '))));
                QCOMPARE(ToolFixture::readFile(iconFile()), icon);
            }
            // The first's icon, kept while the second's stands at its name,
            // is named.
            if (target == targets.last()) {
                QVERIFY2(outcome.both().contains(QStringLiteral("Keeping %1 as %1.before-edit until the step is undone.")
                                                     .arg(iconFile())
                                                     .toUtf8()),
                         outcome.report().constData());
            }
        }
        QCOMPARE(ToolFixture::readFile(profile()),
                 "umask 022\n" + profileLine(targets.first()) + profileLine(targets.last()));
        QCOMPARE(ToolFixture::readFile(entry()),
                 "[Desktop Entry]\nType=Application\nName=Sample\nExec=" + targets.last().toUtf8() + "/bin/sample\n");
        QCOMPARE(ToolFixture::readFile(iconFile()), secondIcon);
        // The user's own lines, after both installations.
        QVERIFY(ToolFixture::writeFile(profile(), ToolFixture::readFile(profile()) + "alias ll='ls -l'\n"));
        QVERIFY(ToolFixture::writeFile(settings(), "size=12\n" + ToolFixture::readFile(settings())));

        const QString removed = firstRemovedFirst ? targets.first() : targets.last();
        const QString staying = firstRemovedFirst ? targets.last() : targets.first();
        EndToEndFixture::Outcome outcome = uninstall(removed);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QVERIFY2(namedButMissing(outcome).isEmpty(), qPrintable(namedButMissing(outcome).join(QLatin1Char('\n'))));
        QCOMPARE(ToolFixture::readFile(profile()), "umask 022\n" + profileLine(staying) + "alias ll='ls -l'\n");
        QCOMPARE(ToolFixture::readFile(settings()), "size=12\n" + settingsLine(staying) + "colour=blue\n");
        QCOMPARE(ToolFixture::readFile(entry()),
                 "[Desktop Entry]\nType=Application\nName=Sample\nExec=" + staying.toUtf8() + "/bin/sample\n");
        // The staying installation's own icon.
        QCOMPARE(ToolFixture::readFile(iconFile()), firstRemovedFirst ? secondIcon : icon);

        outcome = uninstall(staying);
        QVERIFY2(outcome.exitCode == 0, outcome.report().constData());
        QVERIFY2(namedButMissing(outcome).isEmpty(), qPrintable(namedButMissing(outcome).join(QLatin1Char('\n'))));
        QCOMPARE(ToolFixture::readFile(profile()), QByteArray("umask 022\nalias ll='ls -l'\n"));
        QCOMPARE(ToolFixture::readFile(settings()), QByteArray("size=12\ncolour=blue\n"));
        QCOMPARE(productEntries(), QStringList());
        // In either order: the folders the first installation made (of its
        // icon and its desktop entry) that still held the second's entries
        // when it went go with the second.
        const QStringList homeAfter = ToolFixture::snapshot(home()).keys();
        QVERIFY2(homeAfter == homeBefore, qPrintable(QStringLiteral("before: %1\nafter: %2")
                                                         .arg(homeBefore.join(QLatin1Char(' ')),
                                                              homeAfter.join(QLatin1Char(' ')))));
    }
};

QTEST_GUILESS_MAIN(tst_TwoInstallations)
#include "tst_twoinstallations.moc"
