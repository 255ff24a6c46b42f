/*
 * Tests what all update operations share: arguments, values and errors, the recording of an undo's
 * outcome, the removal of files that may resist, the XML form, and the factory that makes
 * operations by name. Small subclasses stand in for real operations, so that what is observed
 * comes from the base class. A map-backed settings store lets the tests see what an Application
 * saves, even after it is gone. Several tests change state of the whole process, namely TMPDIR,
 * HOME or the factory's entry for Copy, and put it back before they end.
 */
#include "foundation/errors.h"
#include "metadata/application.h"
#include "metadata/configurationinterface.h"
#include "operations/appendfileoperation.h"
#include "operations/copyoperation.h"
#include "operations/deleteoperation.h"
#include "operations/mkdiroperation.h"
#include "operations/moveoperation.h"
#include "operations/prependfileoperation.h"
#include "operations/rmdiroperation.h"
#include "operations/updateoperation.h"
#include "operations/updateoperationfactory.h"

#include <QDataStream>
#include <QDir>
#include <QFont>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>

using XoUpdater::UpdateOperation;
using XoUpdater::UpdateOperationFactory;

namespace {

// The smallest concrete operation: the base is what is under test.
class Probe : public UpdateOperation
{
public:
    // The base uses this name in operationCommand() and in its warnings, so the expected texts
    // below contain Probe.
    Probe() { setName(QStringLiteral("Probe")); }
    void backup() override {}
    bool performOperation() override { return true; }
    bool undoOperation() override { return true; }
    bool testOperation() override { return true; }
    // The clone is a bare new object without arguments or values, and the caller owns it.
    UpdateOperation *clone() const override { return new Probe(); }
};

// Adds nothing but a type of its own, so that typeid can tell which of two registrations the
// factory used.
class OtherProbe : public Probe
{
};

// An operation that replaced original and kept what stood there as the
// copy backup, whose undo fails as told (without a word, or by a throw) or
// succeeds, and records nothing of its own outcome: the base does.
class UndoProbe : public Probe
{
public:
    // The test passes these through an int column, which spares registering the enum as a meta
    // type.
    enum class Undo { Succeeds, FailsSilently, Throws, ThrowsOther };
    UndoProbe(Undo undo, const QString &original, const QString &backup)
        : m_undo(undo), m_original(original), m_backup(backup)
    {
    }
    bool undoOperation() override
    {
        // Counted so that the test can show that undo() calls the operation's own undo exactly
        // once, also when it fails or throws.
        ++undoCalls;
        switch (m_undo) {
        case Undo::Succeeds:
            return true;
        case Undo::FailsSilently:
            return false;
        case Undo::Throws:
            // This one carries its text as a QString, whereas the runtime_error below offers only
            // what(). The base has to turn either into the error string.
            throw Vantle::Error(QStringLiteral("The privileged server stopped answering."));
        case Undo::ThrowsOther:
            throw std::runtime_error("out of descriptors");
        }
        // Reached only if m_undo holds a value outside the enum; without it such a path would
        // leave the function with no result.
        return false;
    }
    // Asks for the drop whatever the outcome was. When the backup survives a failed undo, it is
    // therefore the base class that held it back.
    void dropRollbackData() override { dropBackup(m_backup, m_original); }

    int undoCalls = 0;

private:
    Undo m_undo;
    QString m_original;
    QString m_backup;
};

// Keeps the settings in a map owned by the test. The map has to outlive the store, and it can
// still be read once the Application using the store is gone.
class MapStore : public XoUpdater::ConfigurationInterface
{
public:
    explicit MapStore(QVariantMap *values)
        : m_values(values)
    {
    }
    QVariant value(const QString &key) const override { return m_values->value(key); }
    void setValue(const QString &key, const QVariant &value) override
    {
        // Each call also raises a counter kept in the same map under "writes". A missing counter
        // reads as 0, so the first call leaves 1. This shows writes that store the same value
        // again.
        m_values->insert(key, value);
        m_values->insert(QStringLiteral("writes"), m_values->value(QStringLiteral("writes")).toInt() + 1);
    }

private:
    QVariantMap *m_values;
};

// Attributes come out in no fixed order; the golden texts list "name" first.
QString canonical(QString xml)
{
    // Turns <value type="int" name="count"> into <value name="count" type="int">; text that
    // already has name first does not match and stays. Stopping at the next quote is enough, as a
    // quote inside an attribute value is written as an entity.
    static const QRegularExpression swapped(QStringLiteral("<value type=\"([^\"]*)\" name=\"([^\"]*)\""));
    return xml.replace(swapped, QStringLiteral("<value name=\"\\2\" type=\"\\1\""));
}

QString base64Stream(const QVariant &value, QDataStream::Version version)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // The version has to be set before the value is written, as it decides the layout of the
    // bytes.
    stream.setVersion(version);
    stream << value;
    return QString::fromLatin1(bytes.toBase64());
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    // Creates the file or empties an existing one. The result is false if it cannot be opened, as
    // below a missing folder, or if fewer bytes were taken than given. The file is closed when the
    // function returns.
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Points TMPDIR (and so QDir::tempPath) elsewhere for one test.
class TemporaryFolderOverride
{
public:
    // The old value is saved before the new one is set. Since the destructor restores it, TMPDIR
    // is also put back when a failing QVERIFY leaves the test early.
    explicit TemporaryFolderOverride(const QString &path)
        : m_old(qgetenv("TMPDIR")), m_had(qEnvironmentVariableIsSet("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(path));
    }
    ~TemporaryFolderOverride()
    {
        // An unset variable and an empty one both read as an empty array, so m_had decides whether
        // to set the old value again or to remove the variable.
        if (m_had) {
            qputenv("TMPDIR", m_old);
        } else {
            qunsetenv("TMPDIR");
        }
    }

private:
    QByteArray m_old;
    bool m_had;
};

// The expected stored form, indented by one blank per level. Values stand in the order of their
// keys; int, bool and string are plain text, while the list is a Base64 data stream. The empty
// argument and the blanks around "two" are there to show that both are kept.
const char goldenXml[] = "<operation>\n"
                         " <arguments>\n"
                         "  <argument>one</argument>\n"
                         "  <argument></argument>\n"
                         "  <argument> two </argument>\n"
                         " </arguments>\n"
                         " <values>\n"
                         "  <value name=\"count\" type=\"int\">3</value>\n"
                         "  <value name=\"list\" type=\"QStringList\">AAAACwAAAAABAAAAAgBh</value>\n"
                         "  <value name=\"removed\" type=\"bool\">true</value>\n"
                         "  <value name=\"text\" type=\"QString\">x&lt;y&amp;z</value>\n"
                         " </values>\n"
                         "</operation>\n";

} // namespace

// The tests fall into three groups: the base class, its XML form, and the factory. Most use a
// Probe created on the spot, so no operation carries over from one test to the next.
class tst_UpdateOperation : public QObject
{
    Q_OBJECT

private slots:
    // Base

    void argumentKeyValue_data()
    {
        // An argument counts as a key's value only if it starts with the key, in the same letter
        // case, followed by an equals sign. The rows with "fallback" as the expected text are
        // those where no argument does.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("warns");
        const QString fallback = QStringLiteral("fallback");
        QTest::newRow("no match") << QStringList{QStringLiteral("a"), QStringLiteral("b=1")} << QStringLiteral("c")
                                  << fallback << false;
        QTest::newRow("among positional ones")
            << QStringList{QStringLiteral("/path"), QStringLiteral("mode=fast"), QStringLiteral("x")}
            << QStringLiteral("mode") << QStringLiteral("fast") << false;
        // A key with nothing after the equals sign is found and has an empty value; the fallback
        // is not used.
        QTest::newRow("prefix alone") << QStringList{QStringLiteral("key=")} << QStringLiteral("key") << QString()
                                      << false;
        // The value is all that follows the first equals sign, so key=a=b gives a=b.
        QTest::newRow("value holding =") << QStringList{QStringLiteral("key=a=b")} << QStringLiteral("key")
                                         << QStringLiteral("a=b") << false;
        QTest::newRow("letter case differs") << QStringList{QStringLiteral("Key=1")} << QStringLiteral("key")
                                             << fallback << false;
        QTest::newRow("key without =") << QStringList{QStringLiteral("key")} << QStringLiteral("key") << fallback
                                       << false;
        // The first of two matches wins, and this is the row in which a warning is expected.
        QTest::newRow("twice") << QStringList{QStringLiteral("key=1"), QStringLiteral("x"), QStringLiteral("key=2")}
                               << QStringLiteral("key") << QStringLiteral("1") << true;
    }
    void argumentKeyValue()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QFETCH(bool, warns);
        Probe operation;
        operation.setArguments(arguments);
        if (warns) {
            // Must be announced before the call. Qt Test then swallows the warning and fails the
            // test if it does not come. For the last row the text ends in: Only the first found
            // 'key' is used: 'key=1; x; key=2'.
            QTest::ignoreMessage(QtWarningMsg,
                                 qPrintable(QStringLiteral("There are multiple keys in the arguments calling 'Probe'. "
                                                           "Only the first found '%1' is used: '%2'")
                                                .arg(key, arguments.join(QLatin1String("; ")))));
        }
        const QString result = operation.argumentKeyValue(key, QStringLiteral("fallback"));
        QCOMPARE(result, expected);
    }

    void errorsValuesAndClear()
    {
        Probe operation;
        QCOMPARE(operation.error(), 0);
        QVERIFY(operation.errorString().isEmpty());

        operation.setError(UpdateOperation::OperationError, QStringLiteral("first"));
        // A code without a text replaces the code alone: the error is now 1, and the text is still
        // "first".
        operation.setError(UpdateOperation::InvalidArgumentsError);
        QCOMPARE(operation.error(), 1);
        QCOMPARE(operation.errorString(), QStringLiteral("first"));
        // A text that is given but empty does replace the old one. The code becomes 128 and stays
        // so until the end of this test.
        operation.setError(UpdateOperation::OperationError, QLatin1String(""));
        QCOMPARE(operation.errorString(), QString());

        operation.setArguments({QStringLiteral("a"), QStringLiteral("b c")});
        // Name and arguments are joined by blanks without quoting, so "b c" looks like two
        // arguments. The command is for reading, not for splitting again.
        QCOMPARE(operation.operationCommand(), QStringLiteral("Probe a b c"));
        operation.setValue(QStringLiteral("v"), 5);
        QVERIFY(operation.hasValue(QStringLiteral("v")));
        QVERIFY(!operation.value(QStringLiteral("missing")).isValid());

        operation.setErrorString(QStringLiteral("kept"));
        // clear() empties the arguments and nothing else that is checked here: name, value, error
        // code and error text all survive it. Values have to be removed one by one with
        // clearValue().
        operation.clear();
        QVERIFY(operation.arguments().isEmpty());
        QCOMPARE(operation.name(), QStringLiteral("Probe"));
        QCOMPARE(operation.value(QStringLiteral("v")), QVariant(5));
        QCOMPARE(operation.error(), 128);
        QCOMPARE(operation.errorString(), QStringLiteral("kept"));
        operation.clearValue(QStringLiteral("v"));
        QVERIFY(!operation.hasValue(QStringLiteral("v")));
    }

    void undoRecordsItsOutcome_data()
    {
        QTest::addColumn<int>("undo");
        QTest::addColumn<bool>("undone");
        QTest::addColumn<QString>("error");
        QTest::newRow("succeeds") << int(UndoProbe::Undo::Succeeds) << true << QString();
        // The operation returned false and set no text, so undo() supplies one of its own.
        QTest::newRow("fails without a word") << int(UndoProbe::Undo::FailsSilently) << false
                                              << QStringLiteral("Unknown error");
        QTest::newRow("throws") << int(UndoProbe::Undo::Throws) << false
                                << QStringLiteral("The privileged server stopped answering.");
        QTest::newRow("throws another exception")
            << int(UndoProbe::Undo::ThrowsOther) << false << QStringLiteral("out of descriptors");
    }

    // Every caller's undo() records the outcome the same way: a failed undo
    // says why, and keeps the copy of what the perform replaced, though the
    // operation's own undo recorded nothing; a successful one drops it.
    void undoRecordsItsOutcome()
    {
        QFETCH(int, undo);
        QFETCH(bool, undone);
        QFETCH(QString, error);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString original = dir.filePath(QStringLiteral("file"));
        const QString backup = original + QStringLiteral(".backup");
        QFile copy(backup);
        // The text is ten bytes long, line end included; anything else means that the copy was not
        // written whole.
        QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write("as it was\n") == 10);
        copy.close();

        UndoProbe operation(UndoProbe::Undo(undo), original, backup);
        QCOMPARE(operation.undo(), undone);
        QCOMPARE(operation.undoCalls, 1);
        QCOMPARE(operation.undoFailed(), !undone);
        // error() returns an int and QCOMPARE wants the same type on both sides, hence the casts.
        QCOMPARE(operation.error(), undone ? int(UpdateOperation::NoError) : int(UpdateOperation::OperationError));
        QCOMPARE(operation.errorString(), error);
        // Called after failed undos as well: the backup must be gone only in the row where the
        // undo succeeded.
        operation.dropRollbackData();
        QCOMPARE(QFileInfo::exists(backup), !undone);
    }

    void deleteFileNowOrLaterDeletesOrPassesOver_data()
    {
        QTest::addColumn<QString>("relative");
        // In all of these rows the call succeeds, whether it removed something or found nothing to
        // remove.
        QTest::newRow("empty name") << QString();
        QTest::newRow("removable file") << QStringLiteral("file.txt");
        QTest::newRow("missing file") << QStringLiteral("missing.txt");
        // file.txt is no folder, so nothing can exist below it; this counts as already gone, not
        // as an error.
        QTest::newRow("below a regular file") << QStringLiteral("file.txt/inner");
        QTest::newRow("dangling link") << QStringLiteral("dangling");
    }
    void deleteFileNowOrLaterDeletesOrPassesOver()
    {
        QFETCH(QString, relative);
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("file.txt")), "x"));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(QStringLiteral("dangling"))));
        // For an empty name filePath() would return the temporary folder itself, so the empty path
        // is passed on as it is.
        const QString path = relative.isEmpty() ? QString() : dir.filePath(relative);
        Probe operation;
        // A success must not write to the text, and this content would show it.
        QString text = QStringLiteral("untouched");
        QVERIFY(operation.deleteFileNowOrLater(path, &text));
        QCOMPARE(text, QStringLiteral("untouched"));
        QVERIFY(operation.filesForDelayedDeletion().isEmpty());
        if (!path.isEmpty()) {
            // exists() follows links and is false for a dangling one even while the link is there,
            // so the link itself has to be asked for too.
            QVERIFY(!QFileInfo(path).exists() && !QFileInfo(path).isSymLink());
        }
    }

    // As root nothing is unremovable by permission; a folder that is not
    // empty cannot be removed as a file, but it can be renamed.
    void deleteFileNowOrLaterMovesAsideWhatItCannotDelete()
    {
        QTemporaryDir dir;
        // The folder for moved files lies in the same temporary folder as what is to be moved.
        // Both are on one file system, where a plain rename works.
        const QString tmp = dir.filePath(QStringLiteral("tmp"));
        const QString stuck = dir.filePath(QStringLiteral("stuck"));
        QVERIFY(QDir().mkpath(tmp));
        QVERIFY(QDir().mkpath(stuck + QStringLiteral("/inside")));
        TemporaryFolderOverride override(tmp);

        QVariantMap stored;
        QStringList handedOver;
        {
            XoUpdater::Application application(new MapStore(&stored));
            // Only later writes are to be counted, whatever the application's construction may
            // have stored already.
            const int writesBefore = stored.value(QStringLiteral("writes")).toInt();
            {
                // The block ends the operation's life early: its destructor is what hands the list
                // to the application.
                Probe operation;
                QVERIFY(operation.deleteFileNowOrLater(stuck));
                QVERIFY(!QFileInfo::exists(stuck));
                const QStringList later = operation.filesForDelayedDeletion();
                QCOMPARE(later.size(), 1);
                QCOMPARE(QFileInfo(later.first()).absolutePath(), QDir(tmp).absolutePath());
                // The moved folder keeps its name and gets a suffix after a dot, and its content
                // moves with it.
                QVERIFY(QFileInfo(later.first()).fileName().startsWith(QStringLiteral("stuck.")));
                QVERIFY(QFileInfo(later.first() + QStringLiteral("/inside")).isDir());
                // Copied out of the block because the operation, and its list with it, is gone
                // before the application is asked.
                handedOver = later;
            }
            QCOMPARE(application.filesForDelayedDeletion(), handedOver);
            {
                // Its destructor causes a second write, which makes two since writesBefore, but
                // the empty list does not displace the path handed over earlier.
                Probe empty; // an empty list is handed over too
            }
            QCOMPARE(stored.value(QStringLiteral("writes")).toInt(), writesBefore + 2);
        }
        // Read straight from the map after the application has been destroyed, so this is what a
        // later start would find.
        QCOMPARE(stored.value(QStringLiteral("FilesForDelayedDeletion")).toStringList(), handedOver);

        // Without an application context the list is dropped quietly.
        const QString again = dir.filePath(QStringLiteral("again"));
        QVERIFY(QDir().mkpath(again + QStringLiteral("/inside")));
        Probe operation;
        QVERIFY(operation.deleteFileNowOrLater(again));
        QCOMPARE(operation.filesForDelayedDeletion().size(), 1);
    }

    void deleteFileNowOrLaterReportsWhatItCannotMove()
    {
        QTemporaryDir dir;
        const QString blocker = dir.filePath(QStringLiteral("blocker"));
        const QString stuck = dir.filePath(QStringLiteral("stuck"));
        QVERIFY(writeFile(blocker, "x"));
        QVERIFY(QDir().mkpath(stuck + QStringLiteral("/inside")));
        // TMPDIR points below a regular file, so that folder neither exists nor can be made, not
        // even by root. With removal and renaming both ruled out, the call has to fail.
        TemporaryFolderOverride override(blocker + QStringLiteral("/tmp"));

        Probe operation;
        operation.setError(UpdateOperation::OperationError, QStringLiteral("earlier"));
        // The text is optional. This first failure also has to leave the folder where it is, or
        // the second call would have nothing to fail on.
        QVERIFY(!operation.deleteFileNowOrLater(stuck));
        QString text;
        QVERIFY(!operation.deleteFileNowOrLater(stuck, &text));
        QVERIFY2(text.startsWith(QStringLiteral("Renaming %1 into ").arg(stuck)), qPrintable(text));
        QVERIFY(text.endsWith(QLatin1Char('.')));
        QVERIFY(QFileInfo(stuck + QStringLiteral("/inside")).isDir());
        QVERIFY(operation.filesForDelayedDeletion().isEmpty());
        // The reason goes only to the caller's text; an error the operation already had is not
        // overwritten.
        QCOMPARE(operation.error(), 128);
        QCOMPARE(operation.errorString(), QStringLiteral("earlier"));
    }

    void deleteFileNowOrLaterLeavesRootAndHome()
    {
        QTemporaryDir dir;
        const QString home = dir.filePath(QStringLiteral("home/user"));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/documents")));
        // HOME is restored by hand before the first check of a result, since a failing QVERIFY
        // returns at once and would leave the changed value to the tests that follow.
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(home));
        Probe operation;
        QString text;
        const bool homeRemoved = operation.deleteFileNowOrLater(home, &text);
        // Removing a parent would take the home folder with it, so it is refused too. None of the
        // three may be moved aside either, as the empty list below confirms.
        const bool parentRemoved = operation.deleteFileNowOrLater(dir.filePath(QStringLiteral("home")));
        const bool rootRemoved = operation.deleteFileNowOrLater(QStringLiteral("/"));
        qputenv("HOME", oldHome);
        QVERIFY(!homeRemoved && !parentRemoved && !rootRemoved);
        QCOMPARE(text, QStringLiteral("Refusing to remove %1.").arg(home));
        QVERIFY(QFileInfo(home + QStringLiteral("/documents")).isDir());
        QVERIFY(operation.filesForDelayedDeletion().isEmpty());
    }

    // XML form

    void writesTheGoldenText()
    {
        Probe operation;
        // The values are set in another order than the golden text has them, since the order of
        // the keys is what counts there.
        operation.setArguments({QStringLiteral("one"), QString(), QStringLiteral(" two ")});
        operation.setValue(QStringLiteral("text"), QStringLiteral("x<y&z"));
        operation.setValue(QStringLiteral("removed"), true);
        operation.setValue(QStringLiteral("list"), QStringList{QStringLiteral("a")});
        operation.setValue(QStringLiteral("count"), 3);
        const QVariantMap before = operation.values();
        QCOMPARE(canonical(operation.toXml().toString(1)), QString::fromLatin1(goldenXml));
        // Writing the XML form must leave the operation's own values untouched.
        QCOMPARE(operation.values(), before);
    }

    void readsTheGoldenText()
    {
        Probe operation;
        // Stale content, to show that reading replaces arguments and values instead of adding to
        // them.
        operation.setValue(QStringLiteral("stale"), 1);
        operation.setArguments({QStringLiteral("stale")});
        QVERIFY(operation.fromXml(QString::fromLatin1(goldenXml)));
        // The golden text carries no name: an operation keeps its own, so the reader must already
        // be of the right kind.
        QCOMPARE(operation.name(), QStringLiteral("Probe"));
        QCOMPARE(operation.arguments(), (QStringList{QStringLiteral("one"), QString(), QStringLiteral(" two ")}));
        const QVariantMap values = operation.values();
        QCOMPARE(values.keys(), (QStringList{QStringLiteral("count"), QStringLiteral("list"), QStringLiteral("removed"),
                                             QStringLiteral("text")}));
        QCOMPARE(values.value(QStringLiteral("count")), QVariant(3));
        // The type is checked on its own because comparing two QVariants may convert between
        // types, so a value of another type could still compare equal.
        QCOMPARE(values.value(QStringLiteral("count")).userType(), int(QMetaType::Int));
        QCOMPARE(values.value(QStringLiteral("list")), QVariant(QStringList{QStringLiteral("a")}));
        QCOMPARE(values.value(QStringLiteral("removed")), QVariant(true));
        QCOMPARE(values.value(QStringLiteral("removed")).userType(), int(QMetaType::Bool));
        QCOMPARE(values.value(QStringLiteral("text")), QVariant(QStringLiteral("x<y&z")));
    }

    // Qt 5.15 writes a QFont two bytes longer by default than the stored
    // form's stream version does; in a list it is stored in the data-stream
    // form.
    void streamVersionIsPinned()
    {
        const QVariantList fonts{QVariant(QFont(QStringLiteral("Sans"), 10))};
        const QString pinned = base64Stream(fonts, QDataStream::Qt_5_6);
        // Guards the test itself: if both versions gave the same bytes, the comparison further
        // down could not tell which one was used.
        QVERIFY(pinned != base64Stream(fonts, QDataStream::Qt_DefaultCompiledVersion));

        Probe operation;
        operation.setValue(QStringLiteral("fonts"), fonts);
        const QDomElement value =
            operation.toXml().documentElement().firstChildElement(QStringLiteral("values")).firstChildElement();
        QCOMPARE(value.attribute(QStringLiteral("type")), QStringLiteral("QVariantList"));
        QCOMPARE(value.text(), pinned);

        Probe reader;
        QVERIFY(reader.fromXml(operation.toXml()));
        // value(0) on an empty list gives an invalid variant instead of stopping the program, so a
        // failed read ends as an ordinary mismatch.
        QCOMPARE(reader.value(QStringLiteral("fonts")).toList().value(0).value<QFont>(),
                 QFont(QStringLiteral("Sans"), 10));
    }

    void readsStoredForms_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QVariantMap>("values");
        QVariantMap map;
        map.insert(QStringLiteral("k"), 1);

        QTest::newRow("no values element") << QStringLiteral("<operation><arguments><argument>a</argument>"
                                                             "</arguments></operation>")
                                           << QStringList{QStringLiteral("a")} << QVariantMap();
        QTest::newRow("no arguments element") << QStringLiteral("<operation/>") << QStringList() << QVariantMap();
        // An argument made of blanks alone reads back as empty, whereas blanks around other text,
        // as in the golden text, are kept.
        QTest::newRow("white space only") << QStringLiteral("<operation><arguments><argument>  </argument>"
                                                            "</arguments></operation>")
                                          << QStringList{QString()} << QVariantMap();
        // The root's name does not matter, children other than argument are passed over, and only
        // the first arguments element counts. The text of nested elements is joined: a and c give
        // "ac".
        QTest::newRow("other root, other children")
            << QStringLiteral("<x><arguments><other>o</other><argument>a<b>c</b></argument></arguments>"
                              "<arguments><argument>ignored</argument></arguments></x>")
            << QStringList{QStringLiteral("ac")} << QVariantMap();
        QTest::newRow("later value wins")
            << QStringLiteral("<operation><arguments/><values><value name=\"v\" type=\"QString\">1</value>"
                              "<value name=\"v\" type=\"QString\">2</value></values></operation>")
            << QStringList() << QVariantMap{{QStringLiteral("v"), QStringLiteral("2")}};
        QTest::newRow("map in the data-stream form")
            << QStringLiteral("<operation><arguments/><values><value type=\"QVariantMap\" name=\"m\">"
                              "AAAACAAAAAABAAAAAgBrAAAAAgAAAAAB</value></values></operation>")
            << QStringList() << QVariantMap{{QStringLiteral("m"), map}};
        QTest::newRow("list in the data-stream form")
            << QStringLiteral("<operation><arguments/><values><value name=\"l\" type=\"QVariantList\">"
                              "AAAACQAAAAACAAAAAgAAAAABAAAACgAAAAACAHg=</value></values></operation>")
            << QStringList() << QVariantMap{{QStringLiteral("l"), QVariantList{1, QStringLiteral("x")}}};
        // The type attribute decides how a value is read, not its look, so this string is not
        // decoded.
        QTest::newRow("string that looks like Base64")
            << QStringLiteral("<operation><arguments/><values><value name=\"s\" type=\"QString\">AAAACg==</value>"
                              "</values></operation>")
            << QStringList() << QVariantMap{{QStringLiteral("s"), QStringLiteral("AAAACg==")}};
        // A failed conversion falls to the data-stream form: "AAAAAgAAAAAH"
        // is an int 7 in it.
        QTest::newRow("int that is no number")
            << QStringLiteral("<operation><arguments/><values><value name=\"i\" type=\"int\">AAAAAgAAAAAH</value>"
                              "</values></operation>")
            << QStringList() << QVariantMap{{QStringLiteral("i"), 7}};
        // An unknown type is read in the data-stream form as well, giving 7. A value without
        // attributes is not skipped: it lands under the empty name as an invalid variant.
        QTest::newRow("unknown type and missing attributes")
            << QStringLiteral("<operation><arguments/><values><value name=\"u\" type=\"NoSuchType\">AAAAAgAAAAAH"
                              "</value><value>x</value></values></operation>")
            << QStringList() << QVariantMap{{QStringLiteral("u"), 7}, {QString(), QVariant()}};
    }
    void readsStoredForms()
    {
        QFETCH(QString, xml);
        QFETCH(QStringList, arguments);
        QFETCH(QVariantMap, values);
        Probe operation;
        operation.setArguments({QStringLiteral("stale")});
        operation.setValue(QStringLiteral("stale"), true);
        QVERIFY(operation.fromXml(xml));
        QCOMPARE(operation.arguments(), arguments);
        QCOMPARE(operation.values(), values);
    }

    void writesEmptyForms()
    {
        Probe operation;
        // Without values the values element is left out, while arguments is written even when
        // empty. An indent of -1 puts everything on one line.
        QCOMPARE(operation.toXml().toString(-1), QStringLiteral("<operation><arguments/></operation>"));
        // A QStringList with exactly one entry can be converted to a QString. It must still be
        // stored as a list in the data-stream form, not as the plain text "only".
        operation.setValue(QStringLiteral("list"), QStringList{QStringLiteral("only")});
        const QDomElement value =
            operation.toXml().documentElement().firstChildElement(QStringLiteral("values")).firstChildElement();
        QCOMPARE(value.text(), base64Stream(QStringList{QStringLiteral("only")}, QDataStream::Qt_5_6));
    }

    // The maintenance tool stores the text it writes without the document:
    // it must be the document's text and read back as the operation was.
    void storedTextIsTheDocumentsText_data()
    {
        // An empty name stands for a Probe. leftOut names the values that the stored form omits
        // though the operation has them.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QVariantMap>("values");
        QTest::addColumn<QStringList>("leftOut");

        const QString markup = QStringLiteral("a<b>c&d\"e'f ]]> g");
        // XML readers turn a bare \r, and \r\n, into \n, and in attributes they turn line ends and
        // tabs into blanks. These characters survive only if they are written as character
        // references.
        const QString lines = QStringLiteral("one\ntwo\r\nthree\rfour\tfive");
        // Characters of two, three and four bytes in UTF-8; the last one takes a surrogate pair in
        // a QString.
        const QString wide = QString::fromUtf8("\xc3\xbc \xe2\x82\xac \xf0\x9d\x84\x9e");
        QTest::newRow("empty") << QString() << QStringList() << QVariantMap() << QStringList();
        QTest::newRow("arguments only") << QString() << QStringList{QStringLiteral("one"), QString(), QStringLiteral(" two ")}
                                        << QVariantMap() << QStringList();
        // The same texts also serve as names of values, which puts them through the escaping of
        // attributes as well as that of element text.
        QTest::newRow("markup, line ends, wide characters")
            << QString() << QStringList{markup, lines, wide}
            << QVariantMap{{markup, markup}, {lines, lines}, {wide, wide}} << QStringList();
        QTest::newRow("types")
            << QString() << QStringList{QStringLiteral("x")}
            << QVariantMap{{QStringLiteral("bool"), true},
                           {QStringLiteral("int"), -3},
                           {QStringLiteral("list"), QStringList{markup, lines}},
                           {QStringLiteral("variants"), QVariantList{1, markup}},
                           {QStringLiteral("map"), QVariantMap{{QStringLiteral("k"), lines}}},
                           {QStringLiteral("bytes"), QByteArray("a b<")}}
            << QStringList();
        // What stood where a step put its file is kept for good, and the
        // stored form names it; a rewrite only the run's rollback needs is
        // left out.
        const QString backup = QStringLiteral("backupOfExistingDestination");
        const QString rewrite = QStringLiteral("rewriteIdentity");
        // The value "other" is there to show that a key without a special role is still stored
        // beside the one left out.
        QTest::newRow("Copy leaves its rewrite out")
            << QStringLiteral("Copy") << QStringList{QStringLiteral("/a"), QStringLiteral("/b")}
            << QVariantMap{{backup, QStringLiteral("/b.before-edit")}, {rewrite, QStringLiteral("1:2:3:4:5")},
                           {QStringLiteral("other"), 1}}
            << QStringList{rewrite};
        QTest::newRow("Move with its kept file only")
            << QStringLiteral("Move") << QStringList{QStringLiteral("/a"), QStringLiteral("/b")}
            << QVariantMap{{backup, QStringLiteral("/b.before-edit")}} << QStringList();
        QTest::newRow("Delete stores its kept file")
            << QStringLiteral("Delete") << QStringList{QStringLiteral("/a")}
            << QVariantMap{{QStringLiteral("backupOfExistingFile"), QStringLiteral("/a.before-edit")}}
            << QStringList();
    }
    void storedTextIsTheDocumentsText()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, arguments);
        QFETCH(QVariantMap, values);
        QFETCH(QStringList, leftOut);
        // Either way the caller owns the object; a name the factory does not know would give null,
        // which the next check catches.
        std::unique_ptr<UpdateOperation> operation(name.isEmpty() ? new Probe
                                                                   : UpdateOperationFactory::instance().createInstance(name));
        QVERIFY(operation);
        operation->setArguments(arguments);
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            operation->setValue(it.key(), it.value());
        }

        const QString text = operation->toXmlText();
        // Only the document's text goes through canonical(), so toXmlText() itself has to write
        // name before type every time.
        QCOMPARE(text, canonical(operation->toXml().toString(1)));
        // Leaving a value out of the stored form does not remove it from the operation, which may
        // still need it for its rollback.
        QCOMPARE(operation->values(), values);

        // The clone gives a reader of the same kind, which then gets its arguments and values from
        // the text.
        std::unique_ptr<UpdateOperation> stored(operation->clone());
        QVERIFY(stored->fromXml(text));
        QCOMPARE(stored->arguments(), arguments);
        QVariantMap expected = values;
        for (const QString &key : leftOut) {
            expected.remove(key);
        }
        QCOMPARE(stored->values(), expected);
    }

    void refusesTextThatIsNoXml()
    {
        Probe operation;
        // Refused text must change nothing: unlike after a successful read, the old argument and
        // value have to be there afterwards.
        operation.setArguments({QStringLiteral("kept")});
        operation.setValue(QStringLiteral("kept"), 1);
        // A pattern, because the parser's wording and the column are not fixed here. The text is a
        // single line, so the line is 1.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error parsing xml error= .* line= 1 "
                                                                             "column= \\d+$")));
        QVERIFY(!operation.fromXml(QStringLiteral("<operation><arguments><argument>cut")));
        QCOMPARE(operation.arguments(), QStringList{QStringLiteral("kept")});
        QCOMPARE(operation.value(QStringLiteral("kept")), QVariant(1));
    }

    // Factory

    void factoryCreatesTheUpdaterOperations_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"Copy", "Move", "Delete", "Mkdir", "Rmdir", "AppendFile", "PrependFile"}) {
            QTest::newRow(name) << QString::fromLatin1(name);
        }
    }
    void factoryCreatesTheUpdaterOperations()
    {
        QFETCH(QString, name);
        std::unique_ptr<UpdateOperation> first(UpdateOperationFactory::instance().createInstance(name));
        // A second request for the same name has to give a separate object, so that steps of one
        // kind do not share arguments or values.
        std::unique_ptr<UpdateOperation> second(UpdateOperationFactory::instance().createInstance(name));
        QVERIFY(first && second);
        QVERIFY(first.get() != second.get());
        QCOMPARE(first->name(), name);
        QVERIFY(first->arguments().isEmpty());
        // The operation has no arguments yet, and testOperation() must succeed all the same.
        QVERIFY(first->testOperation());

        // Gives the original an argument, so that the check of the clone shows that arguments are
        // not copied.
        first->setArguments({QStringLiteral("x")});
        std::unique_ptr<UpdateOperation> clone(first->clone());
        QCOMPARE(clone->name(), name);
        QVERIFY(clone->arguments().isEmpty());
        // Through the dereferenced pointers typeid compares the actual classes, so a clone() that
        // returned another class under the same name would fail here.
        QCOMPARE(typeid(*clone), typeid(*first));
    }

    void factoryKnowsNamesExactly_data()
    {
        QTest::addColumn<QString>("name");
        // Names are compared as they are, with neither letter case nor blanks evened out, and a
        // name that is not registered gives null.
        QTest::newRow("lower case") << QStringLiteral("copy");
        QTest::newRow("empty") << QString();
        QTest::newRow("unknown") << QStringLiteral("NoSuchOperation");
        QTest::newRow("trailing blank") << QStringLiteral("Copy ");
    }
    void factoryKnowsNamesExactly()
    {
        QFETCH(QString, name);
        QVERIFY(!UpdateOperationFactory::instance().createInstance(name));
    }

    void factoryRegistrationReplaces()
    {
        UpdateOperationFactory &factory = UpdateOperationFactory::instance();
        // Registering a name that is already taken replaces the earlier type, and registering it
        // again does so once more.
        factory.registerType<Probe>(QStringLiteral("Copy"));
        std::unique_ptr<UpdateOperation> replaced(factory.createInstance(QStringLiteral("Copy")));
        factory.registerType<OtherProbe>(QStringLiteral("Copy"));
        std::unique_ptr<UpdateOperation> again(factory.createInstance(QStringLiteral("Copy")));
        // The factory is one object for the whole process, so the real Copy has to be registered
        // again. All checks wait until this is done: one that failed earlier would return and
        // leave Copy replaced for other tests.
        factory.registerType<XoUpdater::CopyOperation>(QStringLiteral("Copy"));
        std::unique_ptr<UpdateOperation> restored(factory.createInstance(QStringLiteral("Copy")));
        QCOMPARE(typeid(*replaced), typeid(Probe));
        QCOMPARE(typeid(*again), typeid(OtherProbe));
        QVERIFY(dynamic_cast<XoUpdater::CopyOperation *>(restored.get()));
    }
};

// A QFont needs a QGuiApplication, so this program cannot use the main function without GUI
// support.
QTEST_MAIN(tst_UpdateOperation)
#include "tst_updateoperation.moc"
