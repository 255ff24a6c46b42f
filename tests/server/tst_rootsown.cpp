// Which places count as root's own: laid out as root, with folders and links
// of an unprivileged user among them.
#include "testsupport.h"

#include "server/rootsown.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Vantle;

// Checks isRootsOwnPlace and isRootsOwnFolder against a tree of real folders, files and links,
// some owned by root and some by an unprivileged user. Qt Test runs initTestCase first, which gets
// the user's ids, opens up the temporary folder and has lay build the tree. The two table-driven
// tests then only ask questions about that tree, so rows depend on its names, modes and owners but
// not on one another. Rows write the temporary folder as %T, because its path is known only at run
// time, and each test puts the path in before the call.
class tst_RootsOwn : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_temp;
    uid_t m_uid = 0;
    gid_t m_gid = 0;

    QString path(const QString &relative) const
    {
        return relative.isEmpty() ? m_temp.path() : m_temp.filePath(relative);
    }

    // "d:NAME:MODE[:user]" a folder, "l:NAME:CONTENT[:user]" a link,
    // "f:NAME:MODE[:user]" a file; root's unless marked as the user's. "%T"
    // in a link's content is the temporary folder.
    bool lay(const QStringList &entries)
    {
        // Entries are made in list order and mkdir creates no parents, so a folder must be listed
        // before what lies in it. The first failure ends the loop and leaves the earlier entries
        // in place.
        for (const QString &entry : entries) {
            // The colon separates the fields, so neither a name nor a link's content may hold one.
            const QStringList parts = entry.split(QLatin1Char(':'));
            const QByteArray name = QFile::encodeName(path(parts.at(1)));
            // value() gives an empty string when there is no fourth field, where at() would
            // assert, so unmarked entries stay root's.
            const bool users = parts.value(3) == QLatin1String("user");
            bool made = false;
            if (parts.at(0) == QLatin1String("d")) {
                // The umask trims the mode given to mkdir but not the one given to chmod. With a
                // umask of 022, 0775 would become 0755 and the group-writable case would be lost.
                made = ::mkdir(name.constData(), 0700) == 0 && ::chmod(name.constData(), parts.at(2).toUInt(nullptr, 8)) == 0;
            } else if (parts.at(0) == QLatin1String("f")) {
                made = QFile(path(parts.at(1))).open(QIODevice::WriteOnly)
                    && ::chmod(name.constData(), parts.at(2).toUInt(nullptr, 8)) == 0;
            } else {
                const QString content = QString(parts.at(2)).replace(QLatin1String("%T"), m_temp.path());
                // symlink does not look at its target, so a link may be laid before what it points
                // to, or point to itself as root/loop does.
                made = ::symlink(QFile::encodeName(content).constData(), name.constData()) == 0;
            }
            // lchown changes the link itself. chown would follow sticky/userlink and hand root's
            // folder to the user.
            if (!made || (users && ::lchown(name.constData(), m_uid, m_gid) != 0)) {
                return false;
            }
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        // A skip here skips the whole class, since no case means anything without a second owner.
        if (!TestSupport::ensureTestUser(&m_uid, &m_gid)) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        QVERIFY(m_temp.isValid());
        // Below /tmp, whose sticky bit lets others make entries there but not
        // move root's: the folder made here is root's own.
        QVERIFY(::chmod(QFile::encodeName(m_temp.path()).constData(), 0755) == 0);
        // Ownership is marked per entry, not inherited: home/tosystem has no mark, so that link is
        // root's although it lies in the user's folder.
        QVERIFY(lay({QStringLiteral("d:root:0755"), QStringLiteral("f:root/file:0644"),
            QStringLiteral("d:root/sub:0755"), QStringLiteral("d:group:0775"), QStringLiteral("d:others:0757"),
            QStringLiteral("d:sticky:1777"), QStringLiteral("d:sticky/root:0755"), QStringLiteral("d:sticky/user:0755:user"),
            QStringLiteral("l:sticky/userlink:%T/root:user"), QStringLiteral("l:sticky/rootlink:%T/root"),
            QStringLiteral("d:home:0755:user"), QStringLiteral("f:home/file:0644:user"), QStringLiteral("d:home/sub:0755:user"),
            QStringLiteral("l:home/tosystem:%T/root"), QStringLiteral("l:home/tofile:%T/root/file:user"),
            QStringLiteral("l:root/tohome:%T/home"), QStringLiteral("l:root/tohomefile:%T/home/file"),
            QStringLiteral("l:root/tosub:sub"), QStringLiteral("l:root/upandback:../root/sub"),
            QStringLiteral("l:root/loop:loop"), QStringLiteral("l:root/tofile:%T/root/file")}));
    }

    void places_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("rootsOwn");

        QTest::newRow("the root folder") << "/" << true;
        QTest::newRow("a file in the root folder") << "/etc/passwd" << true;
        QTest::newRow("a file in /tmp") << "/tmp/file" << false;
        QTest::newRow("a file of root's folder below /tmp") << "%T/root/file" << true;
        // The file need not exist: only root could create it in a 0755 folder of root's.
        QTest::newRow("a missing file in root's folder") << "%T/root/new" << true;
        QTest::newRow("missing folders below root's folder") << "%T/root/a/b/c" << true;
        QTest::newRow("written with dots") << "%T/root/./sub/../file" << true;
        QTest::newRow("up out of a missing folder") << "%T/root/missing/../../home/x" << false;
        QTest::newRow("up out of a missing folder, twice missing") << "%T/root/a/b/../../../home/sub/x" << false;
        // By text alone this is %T/root/sub/x, in a folder of root's, yet the answer expected is
        // no: ".." after a missing name is refused wherever it would lead. The same step out of
        // the existing root/sub is accepted.
        QTest::newRow("up out of a missing folder into root's") << "%T/root/missing/../sub/x" << false;
        QTest::newRow("up out of a missing folder, last") << "%T/root/missing/.." << false;
        QTest::newRow("up out of root's folder, last") << "%T/root/sub/.." << true;
        QTest::newRow("up out of root's folder into the user's") << "%T/root/../home/x" << false;
        QTest::newRow("up out of the user's folder, last") << "%T/home/sub/.." << false;
        QTest::newRow("plain names after a missing folder") << "%T/root/missing/a/./b" << true;
        QTest::newRow("a folder root's group may write") << "%T/group/file" << false;
        QTest::newRow("a folder others may write") << "%T/others/file" << false;
        QTest::newRow("a sticky folder itself") << "%T/sticky/new" << false;
        QTest::newRow("missing below a sticky folder") << "%T/sticky/missing/new" << false;
        QTest::newRow("root's folder in a sticky folder") << "%T/sticky/root/new" << true;
        QTest::newRow("the user's folder in a sticky folder") << "%T/sticky/user/new" << false;
        // This link and the next have the same target, %T/root, so only the link's owner decides
        // between no and yes.
        QTest::newRow("the user's link in a sticky folder") << "%T/sticky/userlink/new" << false;
        QTest::newRow("root's link in a sticky folder") << "%T/sticky/rootlink/new" << true;
        QTest::newRow("the user's home") << "%T/home/file" << false;
        QTest::newRow("below the user's home") << "%T/home/sub/file" << false;
        QTest::newRow("through the user's link to root's folder") << "%T/home/tosystem/file" << false;
        QTest::newRow("the user's link to root's file") << "%T/home/tofile" << false;
        QTest::newRow("through root's link to the user's home") << "%T/root/tohome/file" << false;
        QTest::newRow("root's link to the user's file") << "%T/root/tohomefile" << false;
        QTest::newRow("root's link to root's file") << "%T/root/tofile" << true;
        QTest::newRow("through root's relative link") << "%T/root/tosub/file" << true;
        // The content ../root/sub is read from the folder holding the link, so it leads to
        // %T/root/sub.
        QTest::newRow("through root's link up and back") << "%T/root/upandback/file" << true;
        QTest::newRow("through a link that leads to itself") << "%T/root/loop/file" << false;
        QTest::newRow("a relative path") << "root/file" << false;
        QTest::newRow("an empty path") << "" << false;
    }

    // A place is root's own exactly when nobody but root can change the way
    // to it or lead it elsewhere.
    void places()
    {
        QFETCH(QString, place);
        QFETCH(bool, rootsOwn);
        place.replace(QLatin1String("%T"), m_temp.path());
        QCOMPARE(RootsOwn::isRootsOwnPlace(place), rootsOwn);
    }

    void folders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("rootsOwn");

        QTest::newRow("the root folder") << "/" << true;
        // The sticky bit does not make the folder itself root's own, since others can still add
        // entries. A root-owned folder inside it can pass, as %T/root does if the temporary folder
        // is there.
        QTest::newRow("/tmp") << "/tmp" << false;
        QTest::newRow("root's folder") << "%T/root" << true;
        QTest::newRow("the user's home") << "%T/home" << false;
        QTest::newRow("root's link to the user's home") << "%T/root/tohome" << false;
        QTest::newRow("a relative path") << "root" << false;
    }

    void folders()
    {
        QFETCH(QString, folder);
        QFETCH(bool, rootsOwn);
        folder.replace(QLatin1String("%T"), m_temp.path());
        QCOMPARE(RootsOwn::isRootsOwnFolder(folder), rootsOwn);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_RootsOwn)
#include "tst_rootsown.moc"
