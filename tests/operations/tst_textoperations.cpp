/*
 * Runs the Replace and LineReplace operations on small files and compares the bytes, access rights
 * and folder content they leave behind; PrependFile joins in where a rewrite must keep owner, mode
 * and links. Test functions take their rows from the function of the same name ending in _data.
 * Some tests create the operation by name and call backup() before performOperation() themselves,
 * others hand the row to OperationCase::run. The test of an unwritable folder runs the operation
 * as another user through OperationHelper. That test and the one about owners need root and are
 * skipped without it.
 */
#include "initoperations.h"
#include "operationcase.h"
#include "operationhelper.h"

#include <sys/stat.h>


using OperationCase::readFile;
using OperationCase::writeFile;

// The class has no fields: what a row needs arrives through its columns, and the tests that make
// files themselves do so in a QTemporaryDir per row, so a row can be run alone.
class tst_TextOperations : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls initTestCase once before the first row, so this setup is in place for every
    // test below.
    void initTestCase() { InitOperations::initKeepingTestHandler(); }

    void edits_data()
    {
        // A row's values are streamed in the order in which the columns are added here, and each
        // must match its column's type. Plain literals fit the QString columns because Qt Test
        // turns them into strings; the byte columns need an explicit QByteArray.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("replacement");
        QTest::addColumn<QByteArray>("after");

        const QByteArray crlf("prefix=/old\r\nname=x\r\n");
        // Line ends are not part of the search text and pass through: /old changes, both \r\n
        // stay.
        QTest::newRow("Replace keeps CRLF") << "Replace" << crlf << "/old"
                                            << "/new" << QByteArray("prefix=/new\r\nname=x\r\n");
        // LineReplace writes each line back with \n alone, so the first line loses its \r although
        // it does not match. The search text merely picks the line: name=x is replaced as a whole
        // by name=y.
        QTest::newRow("LineReplace drops CR") << "LineReplace" << crlf << "name="
                                              << "name=y" << QByteArray("prefix=/old\nname=y\n");
        // Each a becomes aa, so three letters turn into six and one into two. Inserted text is not
        // searched again, or the replacing would never end.
        QTest::newRow("Replace every occurrence, no rescan")
            << "Replace" << QByteArray("aaa a") << "a"
            << "aa" << QByteArray("aaaaaa aa");
        QTest::newRow("Replace no match") << "Replace" << QByteArray("abc\n") << "x"
                                          << "y" << QByteArray("abc\n");
        QTest::newRow("Replace is case-sensitive") << "Replace" << QByteArray("Abc abc") << "abc"
                                                   << "X" << QByteArray("Abc X");
        // An empty search text matches before each character and at the end: ab has three such
        // places, which gives -a-b-.
        QTest::newRow("Replace empty search") << "Replace" << QByteArray("ab") << ""
                                              << "-" << QByteArray("-a-b-");
        QTest::newRow("Replace empty file") << "Replace" << QByteArray() << "a"
                                            << "b" << QByteArray();
        // Even an empty text has one place where an empty search matches, so the file ends up
        // holding x.
        QTest::newRow("Replace empty file, empty search") << "Replace" << QByteArray() << ""
                                                          << "x" << QByteArray("x");
        // The literal is split before the e because e is a hexadecimal digit and would otherwise
        // be read as part of the escape \x9f.
        QTest::newRow("Replace keeps non-ASCII") << "Replace" << QByteArray("Gr\xc3\xbc\xc3\x9f""e @P@") << "@P@"
                                                 << QString::fromUtf8("\xe2\x82\xac")
                                                 << QByteArray("Gr\xc3\xbc\xc3\x9f""e \xe2\x82\xac");
        // Every line starts with the empty text, the blank one in the middle too, so all three
        // lines become z.
        QTest::newRow("LineReplace empty search replaces every line")
            << "LineReplace" << QByteArray("a\n\nb\n") << ""
            << "z" << QByteArray("z\nz\nz\n");
        // Leading blanks and tabs are skipped when comparing, but the replacement takes the place
        // of the whole line, indentation included.
        QTest::newRow("LineReplace indented match loses indentation")
            << "LineReplace" << QByteArray("  \tkey = 1\nother\n") << "key"
            << "key = 2" << QByteArray("key = 2\nother\n");
        QTest::newRow("LineReplace needs the text at the line start")
            << "LineReplace" << QByteArray("# key = 1\n") << "key"
            << "key = 2" << QByteArray("# key = 1\n");
        // Nothing matches, yet the file changes: each line is written back with a line end, so the
        // last one gains the \n it lacked.
        QTest::newRow("LineReplace last line without line end")
            << "LineReplace" << QByteArray("a\nb") << "x"
            << "y" << QByteArray("a\nb\n");
        // An empty file has no line to compare, so it stays empty even with an empty search text,
        // where Replace would write x.
        QTest::newRow("LineReplace empty file") << "LineReplace" << QByteArray() << ""
                                                << "x" << QByteArray();
        QTest::newRow("LineReplace multi-line replacement")
            << "LineReplace" << QByteArray("a\nb\n") << "a"
            << "1\n2" << QByteArray("1\n2\nb\n");

        // A byte-order mark, then UTF-16 in little-endian order.
        const QString utf16Source = QStringLiteral("\ufeffx=\u00e9\r\ny=1\n");
        QByteArray utf16Text;
        // The low byte goes first: U+FEFF becomes ff fe, and U+00E9 becomes e9 00.
        for (const QChar character : utf16Source) {
            utf16Text.append(char(character.unicode() & 0xff)).append(char(character.unicode() >> 8));
        }
        // The result is UTF-8 without the mark, so the e9 00 of the source comes back as c3 a9.
        // The \r\n of the first line is kept here, while the LineReplace row below loses its \r.
        QTest::newRow("Replace UTF-16 with mark") << "Replace" << utf16Text << "y=1"
                                                  << "y=2" << QByteArray("x=\xc3\xa9\r\ny=2\n");
        QTest::newRow("LineReplace UTF-16 with mark") << "LineReplace" << utf16Text << "y="
                                                      << "y=2" << QByteArray("x=\xc3\xa9\ny=2\n");
    }

    void edits()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, before);
        QFETCH(QString, search);
        QFETCH(QString, replacement);
        QFETCH(QByteArray, after);

        QTemporaryDir temp;
        const QString path = temp.filePath(QStringLiteral("file.conf"));
        QVERIFY(writeFile(path, before));
        // Mode 0640 differs from what a newly created file usually gets, so a rewrite that did not
        // carry the rights over would show in the comparison below.
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));

        std::unique_ptr<XoUpdater::UpdateOperation> op(OperationCase::create(operation));
        QVERIFY(op);
        op->setArguments({path, search, replacement});
        op->backup();
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        QCOMPARE(readFile(path), after);
        // Qt also reports what the user running the test may do, and that differs between root and
        // others. Those bits are masked out so that owner, group and others are what is compared.
        const QFile::Permissions userBits = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
        QCOMPARE(QFile::permissions(path) & ~userBits, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        // Hidden entries are listed too: neither a backup nor a passing file of the rewrite may
        // stay beside the result.
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("file.conf")});
        QVERIFY(op->values().isEmpty());

        // Nothing to take back, in this process or a later one.
        QVERIFY(op->undoOperation());
        // An operation filled from the XML form stands for the later process. Its undo reports
        // success as well, and the file keeps the edited content.
        std::unique_ptr<XoUpdater::UpdateOperation> stored(OperationCase::create(operation));
        QVERIFY(stored->fromXml(op->toXml().toString()));
        QVERIFY(stored->undoOperation());
        QCOMPARE(readFile(path), after);
    }

    // A file rewritten in place stays the file it was: its owner, group and
    // mode (set-id bits too) are kept, and a link to it stays a link.
    void rewriteKeepsOwnerModeAndLinks_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<QByteArray>("after");
        // Three operations, each by the file's own name and through a link, give six rows; the
        // suffix keeps the row names apart. The path is missing from the arguments because it is
        // known only once the test has its folder, and the test puts it in front.
        for (const bool link : {false, true}) {
            const QString how = link ? QStringLiteral(" through a link") : QString();
            QTest::newRow(qPrintable(QStringLiteral("Replace") + how))
                << "Replace" << QStringList{"old", "new"} << link << QByteArray("key=new\n");
            QTest::newRow(qPrintable(QStringLiteral("LineReplace") + how))
                << "LineReplace" << QStringList{"key=", "key=other"} << link << QByteArray("key=other\n");
            QTest::newRow(qPrintable(QStringLiteral("PrependFile") + how))
                << "PrependFile" << QStringList{"head "} << link << QByteArray("head key=old\n");
        }
    }

    void rewriteKeepsOwnerModeAndLinks()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, arguments);
        QFETCH(bool, throughLink);
        QFETCH(QByteArray, after);

        uid_t uid = 0;
        gid_t gid = 0;
        // An empty list means that files cannot be given to another user here; otherwise uid and
        // gid now hold that user's ids.
        if (OperationHelper::asTestUser(&uid, &gid).isEmpty()) {
            QSKIP("Needs root to give the file to another user.");
        }
        QTemporaryDir temp;
        const QString real = temp.filePath(QStringLiteral("real.conf"));
        QVERIFY(writeFile(real, "key=old\n"));
        QVERIFY(OperationHelper::chownTo(real, uid, gid));
        // The mode is set after the owner, since a change of owner can clear the set-id bits.
        // 02754 is set-group-id plus rwxr-xr--.
        QCOMPARE(::chmod(QFile::encodeName(real).constData(), 02754), 0);
        const QString path = throughLink ? temp.filePath(QStringLiteral("link.conf")) : real;
        if (throughLink) {
            QVERIFY(QFile::link(real, path));
        }

        std::unique_ptr<XoUpdater::UpdateOperation> op(OperationCase::create(operation));
        op->setArguments(QStringList{path} + arguments);
        op->backup();
        QVERIFY2(op->performOperation(), qPrintable(op->errorString()));
        // Read by the real name, not by path: had the operation put a new file in the link's
        // place, this one would still say key=old.
        QCOMPARE(readFile(real), after);
        struct stat status;
        QCOMPARE(::lstat(QFile::encodeName(real).constData(), &status), 0);
        QCOMPARE(status.st_uid, uid);
        QCOMPARE(status.st_gid, gid);
        // The mask drops the file type from st_mode and keeps the permission bits, with the set-id
        // and sticky ones.
        QCOMPARE(status.st_mode & 07777, mode_t(02754));
        QCOMPARE(QFileInfo(path).isSymLink(), throughLink);
    }

    void failures_data()
    {
        // The shared columns come first and operation last, so each row below has to end with the
        // operation's name. The test fetches that one itself and passes it to run().
        OperationCase::addColumns();
        QTest::addColumn<QString>("operation");
        for (const QString &operation : {QStringLiteral("Replace"), QStringLiteral("LineReplace")}) {
            // The two operations word the same failure differently: LineReplace puts the path in
            // quotes, Replace does not. Filling in %1 and %2 leaves %D alone, as no digit follows
            // its percent sign.
            const bool replace = operation == QLatin1String("Replace");
            // With the reason the system (or Qt, for a folder) gives.
            const QString readText =
                replace ? QStringLiteral("Failed to open %1 for reading: %2") : QStringLiteral("Failed to open '%1' for reading: %2");
            // The count must be exactly three: two arguments are refused, and in the next row four
            // are, instead of the surplus being ignored. Code 1 is InvalidArgumentsError; the rows
            // whose file cannot be read expect 128, OperationError.
            QTest::newRow(qPrintable(operation + QStringLiteral(" two arguments")))
                << QStringList{"f=a"} << QStringList{"%D/f", "a"} << QVariantMap() << false << 1
                << QString("Invalid arguments in %1: 2 arguments given, exactly 3 expected.").arg(operation)
                << QStringList{"f=a"} << QStringList() << QString() << QStringList() << QStringList() << operation;
            QTest::newRow(qPrintable(operation + QStringLiteral(" four arguments")))
                << QStringList{"f=a"} << QStringList{"%D/f", "a", "b", "c"} << QVariantMap() << false << 1
                << QString("Invalid arguments in %1: 4 arguments given, exactly 3 expected.").arg(operation)
                << QStringList{"f=a"} << QStringList() << QString() << QStringList() << QStringList() << operation;
            QTest::newRow(qPrintable(operation + QStringLiteral(" missing file")))
                << QStringList{"f=a"} << QStringList{"%D/missing", "a", "b"} << QVariantMap() << false << 128
                << readText.arg(QStringLiteral("%D/missing"), QStringLiteral("No such file or directory")) << QStringList{"f=a"} << QStringList() << QString()
                << QStringList{"f=a"} << QStringList{"f=a"} << operation;
            QTest::newRow(qPrintable(operation + QStringLiteral(" a folder")))
                << QStringList{"d/"} << QStringList{"%D/d", "a", "b"} << QVariantMap() << false << 128
                << readText.arg(QStringLiteral("%D/d"), QStringLiteral("file to open is a directory")) << QStringList{"d/"} << QStringList() << QString()
                << QStringList{"d/"} << QStringList{"d/"} << operation;
        }
    }

    void failures()
    {
        QFETCH(QString, operation);
        OperationCase::run(operation);
    }

    // The file is rewritten whole through a passing name beside it (beside
    // the file a link leads to): the user's own drafts that have the names
    // such a rewrite would pass through stay as they are.
    void usersDraftsStay_data()
    {
        OperationCase::addColumns();
        QTest::addColumn<QString>("operation");
        const QString draft = QStringLiteral("file.conf.new=the user's draft");
        const QString otherDraft = QStringLiteral("file.conf.new.1=the user's other draft");
        const QStringList linked{"real/", "real/file.conf=key=old\n", "real/file.conf.new=the user's draft",
                                 "file.conf->%D/real/file.conf"};
        for (const QString &operation : {QStringLiteral("Replace"), QStringLiteral("LineReplace")}) {
            // Replace swaps the word old, LineReplace the whole line that starts with key=. Both
            // turn key=old into key=new, so one expected result serves both.
            const QStringList arguments = operation == QLatin1String("Replace")
                                              ? QStringList{"%D/file.conf", "old", "new"}
                                              : QStringList{"%D/file.conf", "key=", "key=new"};
            const QStringList before{"file.conf=key=old\n", draft};
            const QStringList after{"file.conf=key=new\n", draft};
            QTest::newRow(qPrintable(operation + QStringLiteral(", a draft beside the file")))
                << before << arguments << QVariantMap() << true << 0 << QString() << after << QStringList()
                << QString() << after << after << operation;
            // With file.conf.new and file.conf.new.1 both taken, a rewrite that settled for either
            // name would destroy a draft.
            QTest::newRow(qPrintable(operation + QStringLiteral(", drafts of two names beside the file")))
                << before + QStringList{otherDraft} << arguments << QVariantMap() << true << 0 << QString()
                << after + QStringList{otherDraft} << QStringList() << QString() << after + QStringList{otherDraft}
                << after + QStringList{otherDraft} << operation;
            // The path given is the link, and it is still a link afterwards; the edited text is in
            // real/file.conf.
            const QStringList linkedAfter{"real/", "real/file.conf=key=new\n", "real/file.conf.new=the user's draft",
                                          "file.conf->%D/real/file.conf"};
            QTest::newRow(qPrintable(operation + QStringLiteral(", a draft beside the file a link leads to")))
                << linked << arguments << QVariantMap() << true << 0 << QString() << linkedAfter << QStringList()
                << QString() << linkedAfter << linkedAfter << operation;
        }
    }

    void usersDraftsStay()
    {
        QFETCH(QString, operation);
        OperationCase::run(operation);
    }

    // A user who may write the file but not its folder: the new content
    // cannot be put beside it, so the file keeps every byte of the old one.
    void unwritableFolderKeepsContent_data()
    {
        // The wording differs here too: Replace has neither quotes nor a full stop, LineReplace
        // has both. Unlike a failure to open for reading, no system reason follows.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("errorText");
        QTest::newRow("Replace") << "Replace"
                                 << "Failed to open %1 for writing";
        QTest::newRow("LineReplace") << "LineReplace"
                                     << "Failed to open '%1' for writing.";
    }

    void unwritableFolderKeepsContent()
    {
        QFETCH(QString, operation);
        QFETCH(QString, errorText);

        uid_t uid = 0;
        gid_t gid = 0;
        const QStringList as = OperationHelper::asTestUser(&uid, &gid);
        if (as.isEmpty()) {
            QSKIP("Needs root to make an unprivileged user.");
        }
        QTemporaryDir temp;
        // A QTemporaryDir is open to its owner alone, so without this the other user could not
        // even reach the file, and the test would not get as far as writing.
        QVERIFY(OperationHelper::openForTraversal(temp.path()));
        const QString path = temp.filePath(QStringLiteral("file.conf"));
        const QByteArray content("key=old\r\nother\n");
        QVERIFY(writeFile(path, content));
        // The other user now owns the file and may write it, while the folder itself has not been
        // given away.
        QVERIFY(OperationHelper::chownTo(path, uid, gid));

        // The steps run under the other user's identity, since root would not be held back by the
        // folder's rights.
        const OperationHelper::Result result =
            OperationHelper::run(as + QStringList{operation, QStringLiteral("backup,perform"), path,
                                                  QStringLiteral("key"), QStringLiteral("key=new")});
        QVERIFY2(result.finished, result.errorOutput.constData());
        // There is one result for each step named in "backup,perform": backup is at index 0, the
        // perform that has to fail at index 1.
        QCOMPARE(result.steps.size(), 2);
        QVERIFY(!result.steps.at(1).ok);
        QCOMPARE(result.steps.at(1).error, 128);
        QCOMPARE(result.steps.at(1).text, errorText.arg(path));
        // The \r\n in the content helps here: had LineReplace written anything back, the \r would
        // be gone.
        QCOMPARE(readFile(path), content);
        QCOMPARE(QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("file.conf")});
    }
};

// The operations tested here need no window system, so a QCoreApplication is enough. The .moc file
// has to be included below because the Q_OBJECT class is declared in a source file, not in a
// header.
QTEST_GUILESS_MAIN(tst_TextOperations)

#include "tst_textoperations.moc"
