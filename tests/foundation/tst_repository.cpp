/*
 * Pins down how a Vantle::Repository is built, compared, hashed, stored, parsed from user text and
 * logged, and which URL schemes the downloader factory offers. The helpers at the top build a
 * repository with given fields and carry it through a QDataStream and back, which the stream,
 * variant and settings tests rely on. Tables of rows come from the _data functions and are fetched
 * by column name. Two tests change state of the whole process, the current directory and the
 * message handler, and restore it before they compare results.
 */
#include "foundation/repository.h"
#include "network/filedownloaderfactory.h"

#include <QDataStream>
#include <QDir>
#include <QSettings>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtTest>

using Vantle::Repository;

// Lets the byte order serve as a test data column. The macro specializes a global template, so it
// has to stay outside the namespaces and ahead of the first use as a column.
Q_DECLARE_METATYPE(QDataStream::ByteOrder)

namespace {

QStringList downloadSchemes()
{
    return XoUpdater::FileDownloaderFactory::supportedSchemes();
}

Repository makeRepository(const QString &url, bool isDefault, bool enabled, const QString &user,
                          const QString &password, const QString &name)
{
    Repository repository(QUrl(url), isDefault);
    repository.setEnabled(enabled);
    repository.setUsername(user);
    repository.setPassword(password);
    repository.setDisplayName(name);
    return repository;
}

// The order must match the one given to unstreamed(), because the stream itself does not record
// it.
QByteArray streamed(const Repository &repository, QDataStream::ByteOrder order = QDataStream::BigEndian)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setByteOrder(order);
    stream << repository;
    return bytes;
}

Repository unstreamed(const QByteArray &bytes, QDataStream::ByteOrder order = QDataStream::BigEndian)
{
    QDataStream stream(bytes);
    stream.setByteOrder(order);
    // Reading starts from an object that already has other values in its fields. If the read
    // operator skipped one, "stale" or the wrong flag would remain and the comparison with the
    // original would fail.
    Repository repository = makeRepository(QStringLiteral("http://stale"), false, true, QStringLiteral("stale"),
                                           QStringLiteral("stale"), QStringLiteral("stale"));
    stream >> repository;
    return repository;
}

// A Qt message handler is a plain function and cannot carry state, so the captured lines are kept
// here. Clear the list before each capture, or lines from an earlier one are counted too.
QStringList capturedMessages;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedMessages.append(message);
}

} // namespace

namespace Vantle {
// QCOMPARE finds this overload by argument-dependent lookup, which is why it sits in the namespace
// of Repository. It gives failures a readable text; the caller releases the returned buffer.
char *toString(const Repository &repository)
{
    return QTest::toString(QStringLiteral("Repository(%1, default %2, enabled %3, user %4, password %5, name %6)")
                               .arg(repository.url().toString())
                               .arg(repository.isDefault())
                               .arg(repository.isEnabled())
                               .arg(repository.username(), repository.password(), repository.displayname()));
}
} // namespace Vantle

class tst_Repository : public QObject
{
    Q_OBJECT

private slots:
    void constructors()
    {
        const Repository empty;
        QVERIFY(!empty.isEnabled());
        QVERIFY(!empty.isDefault());
        QVERIFY(empty.url().isEmpty());
        QVERIFY(empty.username().isEmpty() && empty.password().isEmpty());

        const Repository user(QUrl(QStringLiteral("http://h/r")), false);
        QVERIFY(user.isEnabled());
        QVERIFY(!user.isDefault());
        QVERIFY(user.isValid());
        const Repository def(QUrl(QStringLiteral("http://h/r")), true);
        QVERIFY(def.isEnabled());
        QVERIFY(def.isDefault());
        // A port that is not a number makes the QUrl invalid, and the repository has to report
        // that through isValid().
        QVERIFY(!Repository(QUrl(QStringLiteral("http://h:port")), true).isValid());

        Repository assigned;
        assigned = def;
        QCOMPARE(assigned, def);
        // Assigning through a reference to the object itself must leave its fields intact.
        const Repository &self = assigned;
        assigned = self;
        QCOMPARE(assigned, def);
    }

    void displaynameFallsBackToUrl()
    {
        Repository repository(QUrl(QStringLiteral("file:///srv/repo")), false);
        QCOMPARE(repository.displayname(), QStringLiteral("file:///srv/repo"));
        repository.setDisplayName(QStringLiteral("Local"));
        QCOMPARE(repository.displayname(), QStringLiteral("Local"));
        // Clearing the name brings the URL back, so the fallback depends on the name being empty
        // and not on whether one was ever set.
        repository.setDisplayName(QString());
        QCOMPARE(repository.displayname(), QStringLiteral("file:///srv/repo"));
    }

    void equalityAndHash_data()
    {
        QTest::addColumn<Repository>("other");
        QTest::addColumn<bool>("equal");

        const QString url = QStringLiteral("http://h/r");
        QTest::newRow("all equal") << makeRepository(url, true, true, "u", "p", "n") << true;
        QTest::newRow("url") << makeRepository(QStringLiteral("http://h/R"), true, true, "u", "p", "n") << false;
        QTest::newRow("isDefault") << makeRepository(url, false, true, "u", "p", "n") << false;
        QTest::newRow("enabled") << makeRepository(url, true, false, "u", "p", "n") << false;
        QTest::newRow("username case") << makeRepository(url, true, true, "U", "p", "n") << false;
        QTest::newRow("password") << makeRepository(url, true, true, "u", "q", "n") << false;
        QTest::newRow("displayname") << makeRepository(url, true, true, "u", "p", "N") << false;
    }

    void equalityAndHash()
    {
        QFETCH(Repository, other);
        QFETCH(bool, equal);

        const Repository repository = makeRepository(QStringLiteral("http://h/r"), true, true, "u", "p", "n");
        QCOMPARE(repository == other, equal);
        QCOMPARE(repository != other, !equal);
        // Repositories with the same URL must hash alike even when they are unequal, as in the
        // password row, where "p" and "q" differ. Mixing another field into qHash would break this
        // check.
        if (repository.url() == other.url()) {
            QCOMPARE(qHash(repository, 7), qHash(other, 7));
        }
        // Same hash or not, unequal repositories stay apart in a set.
        const QSet<Repository> set{repository, other};
        QCOMPARE(set.size(), equal ? 1 : 2);
    }

    void streamGoldenBytes()
    {
        const Repository repository = makeRepository(QStringLiteral("http://example.com/repo a"), true, false,
                                                     QStringLiteral("jürgen"), QStringLiteral("p@ss"), QString());
        // Fixed bytes catch a format change made alike in the write and the read operator, which a
        // round trip would let pass. The order of the fields, the one-byte flags and the
        // big-endian length before each text are all part of the stored form. The empty display
        // name is written as length zero, and the URL that displayname() falls back to is not
        // stored in its place.
        const QByteArray golden = QByteArray::fromHex(
            "00000024" "6148523063446f764c3256345957317762475575593239744c334a6c6347386c4d6a4268" // url
            "01" "00"                                                                         // default, enabled
            "0000000c" "61734f38636d646c62673d3d"                                             // user name
            "00000008" "63fedb2eb58eac62"                                                     // password
            "00000000");                                                                      // display name
        // Comparing hex keeps a mismatch readable in the test output.
        QCOMPARE(streamed(repository).toHex(), golden.toHex());
        QCOMPARE(unstreamed(golden), repository);
    }

    void streamRoundTrip_data()
    {
        QTest::addColumn<Repository>("repository");
        QTest::addColumn<QDataStream::ByteOrder>("order");

        // displayname() returns the URL for an empty name, so a writer that stored its result
        // would turn the fallback into a real name. The golden bytes above catch that, as this
        // comparison may not.
        QTest::newRow("empty display name stays empty")
            << makeRepository(QStringLiteral("https://h/r"), false, true, QString(), QString(), QString())
            << QDataStream::BigEndian;
        QTest::newRow("texts outside ASCII")
            << makeRepository(QStringLiteral("ftp://h/r"), true, true, QStringLiteral("Ünïcødé"),
                              QStringLiteral("пароль€"), QStringLiteral("仓库"))
            << QDataStream::BigEndian;
        QTest::newRow("little endian")
            << makeRepository(QStringLiteral("file:///srv/répo"), true, false, QStringLiteral("u"),
                              QStringLiteral("p"), QStringLiteral("n"))
            << QDataStream::LittleEndian;
        QTest::newRow("empty repository") << Repository() << QDataStream::BigEndian;
    }

    void streamRoundTrip()
    {
        QFETCH(Repository, repository);
        QFETCH(QDataStream::ByteOrder, order);
        // Both directions use the order of the row; with mixed orders the length prefixes would be
        // misread.
        const Repository read = unstreamed(streamed(repository, order), order);
        QCOMPARE(read, repository);
        QCOMPARE(read.isEnabled(), repository.isEnabled());
    }

    void registeredMetaType()
    {
        Repository::registerMetaType();
        // Registering a second time must do no harm, and the checks below hold after both calls.
        Repository::registerMetaType();
        const int id = qMetaTypeId<Repository>();
        QCOMPARE(QMetaType::typeName(id), "Vantle::Repository");
        QCOMPARE(QMetaType::type("Vantle::Repository"), id);
        // The short name has to lead to the same type id as the qualified one, so data that names
        // either can be read.
        QCOMPARE(QMetaType::type("Repository"), id);

        // A variant carries the type name and then the repository's own form.
        const Repository repository = makeRepository(QStringLiteral("http://h/r"), true, true, "u", "p", "n");
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream << QVariant::fromValue(repository);
        }
        QVERIFY(bytes.contains("Vantle::Repository"));
        // The variant's payload must equal the repository's plain stream form, so a change to the
        // stream operators also changes stored variants.
        QVERIFY(bytes.endsWith(streamed(repository)));
        QVariant read;
        QDataStream stream(bytes);
        stream >> read;
        QCOMPARE(stream.status(), QDataStream::Ok);
        QCOMPARE(read.userType(), id);
        QCOMPARE(read.value<Repository>(), repository);
    }

    // Qt Test runs the slots in the order of their declaration, so in a full run
    // registeredMetaType() has registered the type before this test. The values pass through the
    // settings file as variants, once alone and once inside a list.
    void settingsFileRoundTrip()
    {
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        const QString path = dir.filePath(QStringLiteral("tool.ini"));
        const Repository first = makeRepository(QStringLiteral("http://h/a"), true, false, QStringLiteral("ü"),
                                                QStringLiteral("secret"), QStringLiteral("A"));
        const Repository second = makeRepository(QStringLiteral("http://h/b"), true, true, QString(), QString(),
                                                 QString());
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("Repository"), QVariant::fromValue(first));
            settings.setValue(QStringLiteral("DefaultRepositories"),
                              QVariantList{QVariant::fromValue(first), QVariant::fromValue(second)});
            // setValue() returns no error, so the explicit sync makes a failed write visible in
            // status() before the file is opened again.
            settings.sync();
            QCOMPARE(settings.status(), QSettings::NoError);
        }
        QSettings settings(path, QSettings::IniFormat);
        const QVariant single = settings.value(QStringLiteral("Repository"));
        QVERIFY(single.isValid());
        // Checking the type id first tells a value that came back as some other type from a
        // repository with wrong fields.
        QCOMPARE(single.userType(), qMetaTypeId<Repository>());
        QCOMPARE(single.value<Repository>(), first);
        const QVariantList list = settings.value(QStringLiteral("DefaultRepositories")).toList();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).value<Repository>(), first);
        QCOMPARE(list.at(1).value<Repository>(), second);
    }

    void fromUserInput_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");

        // User name and password leave the URL and land in their own fields, so url() no longer
        // contains them.
        QTest::newRow("credentials move out of the URL")
            << "http://user:secret@h/repo" << "http://h/repo" << "user" << "secret";
        // Percent escapes are resolved completely: "us%40er" becomes "us@er" and "p%3As%20s"
        // becomes "p:s s". The port stays with the host.
        QTest::newRow("credentials fully decoded")
            << "https://us%40er:p%3As%20s@h:8080/r" << "https://h:8080/r" << "us@er" << "p:s s";
        QTest::newRow("user only") << "ftp://anon@h/r" << "ftp://h/r" << "anon" << "";
        QTest::newRow("absolute path") << "/srv/repo" << "file:///srv/repo" << "" << "";
        QTest::newRow("host without scheme") << "example.com/repo" << "http://example.com/repo" << "" << "";
        // With "abc" missing from the given schemes and no file of that name in the current
        // directory, the text is kept as a URL as it stands.
        QTest::newRow("unsupported scheme, no such file") << "abc:def" << "abc:def" << "" << "";
    }

    void fromUserInput()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        QFETCH(QString, username);
        QFETCH(QString, password);

        const Repository repository = Repository::fromUserInput(text, downloadSchemes());
        QCOMPARE(repository.url().toString(), url);
        QCOMPARE(repository.username(), username);
        QCOMPARE(repository.password(), password);
        QVERIFY(repository.isEnabled());
        QVERIFY(!repository.isDefault());
        // No display name is set by parsing, so the fallback shows the URL, already without
        // credentials.
        QCOMPARE(repository.displayname(), url);
    }

    void fromUserInputTakesAnExistingFileForAPath()
    {
        QTemporaryDir dir;
        QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
        // The file is looked up by a relative name, so the current directory has to move to the
        // temporary folder. It is restored ahead of the comparisons, because a failing QCOMPARE
        // returns from the function at once.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        QFile file(QStringLiteral("abc:def"));
        QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
        file.close();
        const Repository repository = Repository::fromUserInput(QStringLiteral("abc:def"), downloadSchemes());
        // A scheme the caller names as a URL scheme is never taken for a file.
        const Repository named =
            Repository::fromUserInput(QStringLiteral("abc:def"), {QStringLiteral("abc")});
        QVERIFY(QDir::setCurrent(previous));
        QCOMPARE(repository.url().scheme(), QStringLiteral("file"));
        QCOMPARE(repository.url(), QUrl(QStringLiteral("file:///abc:def"), QUrl::TolerantMode));
        QCOMPARE(named.url(), QUrl(QStringLiteral("abc:def")));
    }

    void debugOutputHidesCredentials()
    {
        const Repository repository =
            Repository::fromUserInput(QStringLiteral("http://someone:topsecret@h/repo"), downloadSchemes());
        capturedMessages.clear();
        // The previous handler is put back before the checks, so their own messages do not end up
        // in the list. The qDebug() temporary delivers its line at the end of its statement, while
        // the capturing handler is still installed.
        const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
        qDebug() << repository;
        qInstallMessageHandler(previous);

        QCOMPARE(capturedMessages.size(), 1);
        const QString line = capturedMessages.first();
        QVERIFY2(line.contains(QLatin1String("http://h/repo")), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("topsecret")), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String("someone")), qPrintable(line));

        // A URL that still carries user info is logged without it.
        Repository withUserInfo(QUrl(QStringLiteral("http://someone:topsecret@h/repo")), true);
        capturedMessages.clear();
        qInstallMessageHandler(captureMessage);
        qDebug() << withUserInfo;
        qInstallMessageHandler(previous);
        QVERIFY2(!capturedMessages.first().contains(QLatin1String("topsecret")), qPrintable(capturedMessages.first()));
    }

    void supportedSchemes()
    {
        QStringList expected = {QStringLiteral("file"), QStringLiteral("ftp"), QStringLiteral("http"),
                                QStringLiteral("resource")};
        // https is offered only where Qt has working SSL support. The lists are compared in order,
        // so it must come last.
        if (QSslSocket::supportsSsl()) {
            expected.append(QStringLiteral("https"));
        }
        QCOMPARE(XoUpdater::FileDownloaderFactory::supportedSchemes(), expected);
        // Schemes are matched without regard to case.
        QVERIFY(XoUpdater::FileDownloaderFactory::isSupportedScheme(QStringLiteral("HTTP")));
        QVERIFY(!XoUpdater::FileDownloaderFactory::isSupportedScheme(QStringLiteral("sftp")));
    }
};

QTEST_GUILESS_MAIN(tst_Repository)
#include "tst_repository.moc"
