/*
 * Exercises the script engine through small scripts, either written to a temporary directory and
 * loaded or evaluated as text, and compares the values, error texts, log lines and globals that
 * come out. The helper objects at the top stand on the native side of a call; a script reaches
 * them after addToGlobalObject(), which publishes under the object name, or through a property set
 * by hand. Most tests build a ScriptEngine of their own, so no global passes from one test to the
 * next. Those that need settings, a status or components use the engines of a PackageManagerCore
 * instead. Process-wide settings are put back before the first check, because a failed check
 * leaves the test function at once.
 */
#include "components/scriptengine.h"
#include "components/component.h"
#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "foundation/errors.h"
#include "foundation/logging.h"
#include "foundation/utils.h"

#include "../foundation/stdoutcapture.h"

#include <QDesktopServices>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <stdexcept>
#include <thread>

using Vantle::PackageManagerCore;
using Vantle::ScriptEngine;

namespace {

// Reached from scripts as "native": a native slot that calls back into the
// engine, the way a component's slots call their script methods.
class NativeSide : public QObject
{
    Q_OBJECT

public:
    explicit NativeSide(ScriptEngine *engine)
        : m_engine(engine)
    {
        // The object name becomes the name of the global when the object is published, so the
        // scripts below depend on this exact text.
        setObjectName(QStringLiteral("native"));
    }

    // A refused nested call comes back as undefined. It is spelled out as text so that the calling
    // script can join it into its own result, as in "script:undefined". Nothing here catches
    // Vantle::Error, so the methods reached through it must be ones that return.
    Q_INVOKABLE QString call(const QJSValue &context, const QString &method)
    {
        const QJSValue result = m_engine->callScriptMethod(context, method);
        return result.isUndefined() ? QStringLiteral("undefined") : result.toString();
    }

private:
    // Not owned. The test declares the engine before this object, so the engine is destroyed after
    // it.
    ScriptEngine *const m_engine;
};

// Reached from scripts as "failing": a native function that fails with the
// exception kind it is given, guarded for scripts.
class FailingSide : public QObject
{
    Q_OBJECT

public:
    // The text picks the outcome: three kinds throw, and a different one, such as 'none', returns
    // "fine". ScriptEngine::running() is asked at the moment of the call, so the same function
    // serves a script and a direct C++ caller, for whom no engine is running.
    Q_INVOKABLE QString fail(const QString &kind)
    {
        return ScriptEngine::callForScript(ScriptEngine::running(), [&kind]() -> QString {
            if (kind == QLatin1String("installer")) {
                throw Vantle::Error(QStringLiteral("installer failure"));
            }
            if (kind == QLatin1String("standard")) {
                throw std::runtime_error("standard failure");
            }
            if (kind == QLatin1String("other")) {
                // An int belongs to no exception class, so a handler for std::exception does not
                // match it and just a catch-all can.
                throw 42;
            }
            return QStringLiteral("fine");
        });
    }
};

// Takes the place of the desktop's file handler. QDesktopServices finds the slot by the name given
// to setUrlHandler(), so open() must stay a slot with one QUrl parameter.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // Kept in order of arrival and with repeats, so comparing with a list of one URL also proves
    // that the handler ran once.
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

// "root" with the child "a", which has the child "b".
struct NamedTree
{
    NamedTree()
    {
        root.setObjectName(QStringLiteral("root"));
        a.setObjectName(QStringLiteral("a"));
        b.setObjectName(QStringLiteral("b"));
    }

    // The order of declaration matters. Members are destroyed in reverse, so b leaves a and a
    // leaves root before the parent goes; a parent destroyed first would try to delete children
    // that are not on the heap.
    QObject root;
    QObject a{&root};
    QObject b{&a};
};

// Reached from scripts as "loop": tells another thread that the script has
// entered its call.
class LoopSide : public QObject
{
    Q_OBJECT

public:
    LoopSide() { setObjectName(QStringLiteral("loop")); }
    // Runs on the thread of the script, while hasEntered() is asked from the cancelling thread.
    Q_INVOKABLE void entered() { m_entered = true; }
    bool hasEntered() const { return m_entered; }

private:
    // Atomic because one thread writes it while another polls it without a lock.
    std::atomic<bool> m_entered{false};
};

} // namespace

// Qt Test runs the private slots as tests and fills the table of a test from the slot of the same
// name ending in _data. The helpers stand in the plain private section so that they are not taken
// for tests.
class tst_ScriptEngine : public QObject
{
    Q_OBJECT

private:
    // Gives a new file for each call: script1.qs, script2.qs and so on. The bytes are written
    // unchanged, so a NUL or a missing last line break reaches the loader as the test spelled it.
    // The QFile closes on return, before the caller loads the path.
    QString writeScript(const QByteArray &content)
    {
        const QString path = m_dir.filePath(QStringLiteral("script%1.qs").arg(++m_counter));
        QFile file(path);
        // A short write counts as a failure too, as it would leave a cut-off script that fails for
        // the wrong reason.
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()) {
            // The QVERIFY macros return without a value and cannot be used in a function that
            // returns a string, so the run is ended here.
            qFatal("cannot write %s", qPrintable(path));
        }
        return path;
    }

    // An empty result means that no Vantle::Error was raised. Exceptions of other types are not
    // caught and end the test, and a successfully loaded object is dropped.
    QString loadError(ScriptEngine &engine, const QString &path, const QString &context = QStringLiteral("Component"))
    {
        try {
            engine.loadInContext(context, path);
        } catch (const Vantle::Error &error) {
            return error.message();
        }
        return QString();
    }

    // Shared by all tests of the run and removed together with the test object.
    QTemporaryDir m_dir;
    // Not reset between tests or data rows, which keeps the file names unique within the shared
    // directory.
    int m_counter = 0;

private Q_SLOTS:
    void loadGivesConstructedObjectWithFreshUuid()
    {
        ScriptEngine engine;
        const QString path = writeScript("function Component() { this.answer = injected + 40; }\n");
        // The third argument is script text whose variables the file's code can see: injected is 2
        // when the constructor runs, so answer becomes 2 + 40 = 42.
        const QJSValue first = engine.loadInContext(QStringLiteral("Component"), path, QStringLiteral("var injected = 2;"));
        const QJSValue second = engine.loadInContext(QStringLiteral("Component"), path, QStringLiteral("var injected = 2;"));

        QCOMPARE(first.property(QStringLiteral("answer")).toInt(), 42);
        const QString uuid = first.property(QStringLiteral("Uuid")).toString();
        // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
        QCOMPARE(uuid.size(), 38);
        QVERIFY(uuid.startsWith(QLatin1Char('{')) && uuid.endsWith(QLatin1Char('}')));
        // Loading the same file again gives an object with an identity of its own, so the path
        // alone does not decide the Uuid.
        QVERIFY(second.property(QStringLiteral("Uuid")).toString() != uuid);
        QVERIFY(!QUuid(uuid).isNull());
    }

    void loadFailures_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("reason");
        // The line the message names; 0: none (a thrown value that is no error).
        QTest::addColumn<int>("line");

        QTest::newRow("syntax error") << QByteArray("function Component() {\n    var x = ;\n}\n") << "Component"
                                      << "SyntaxError" << 2;
        // The file ends inside a line comment without a line break and fails to load, whereas a
        // comment followed by a break loads in loadsWhatTheTailCompletes(). The -1 matches neither
        // branch of the line check, so the message may name a line or not.
        QTest::newRow("line comment last") << QByteArray("function Component() {}\n// the end") << "Component"
                                           << "SyntaxError" << -1;
        QTest::newRow("no constructor") << QByteArray("function Other() {}\n") << "Component"
                                        << "Missing Component constructor. Please check your script." << 0;
        // The file has a Component constructor but the Controller context is asked for. The
        // expected text still speaks of Component.
        QTest::newRow("controller missing") << QByteArray("function Component() {}\n") << "Controller"
                                            << "Missing Component constructor. Please check your script." << 0;
        QTest::newRow("thrown error") << QByteArray("function Component() { throw new Error(\"broken\"); }\n")
                                      << "Component" << "Error: broken" << 1;
        QTest::newRow("thrown string") << QByteArray("throw \"top level\";\nfunction Component() {}\n")
                                       << "Component" << "top level" << 0;
        // Lines count from 1 over the file's own text: the function head is 1, the braces are 2
        // and 3, the empty line is 4 and the failing call is 5.
        QTest::newRow("error outside functions")
            << QByteArray("function Component()\n{\n}\n\nundefinedThing.call();\n") << "Component"
            << "ReferenceError: undefinedThing is not defined" << 5;
        // This file evaluates without error and fails only when the constructor is run; the line
        // is still that of the statement inside the function, the fourth.
        QTest::newRow("throwing constructor")
            << QByteArray("function Component()\n{\n    var options;\n    options.checked = true;\n}\n")
            << "Component" << "TypeError" << 4;
    }

    // The message names the file as the packager knows it (no doubled
    // slashes of a joined path) and the line to mend.
    void loadFailures()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, context);
        QFETCH(QString, reason);
        QFETCH(int, line);

        ScriptEngine engine;
        const QString path = writeScript(content);
        // Puts a doubled slash before the file name on purpose. The expected head below holds the
        // plain path, so the message passes only if the loader has tidied the path it was given.
        const QString joined = QFileInfo(path).path() + QStringLiteral("//") + QFileInfo(path).fileName();
        const QString message = loadError(engine, joined, context);
        const QString head = QStringLiteral("Exception while loading the component script '%1'. (").arg(path);
        QVERIFY2(message.startsWith(head), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        QVERIFY(message.endsWith(QLatin1Char(')')));
        if (line > 0) {
            QVERIFY2(message.startsWith(head + QStringLiteral("line %1: ").arg(line)), qPrintable(message));
        } else if (line == 0) {
            // The search covers the whole message, the path included, so the temporary directory
            // must not contain "line " either.
            QVERIFY2(!message.contains(QLatin1String("line ")), qPrintable(message));
        }
    }

    void loadMissingFile()
    {
        ScriptEngine engine;
        // Nothing creates this file, and writeScript() cannot hit the name by chance because its
        // files are called script with a number.
        const QString path = m_dir.filePath(QStringLiteral("missing.qs"));
        const QString message = loadError(engine, path);
        QVERIFY2(message.startsWith(QStringLiteral("Could not open the requested script file at %1: ").arg(path)),
                 qPrintable(message));
    }

    void loadsWhatTheTailCompletes_data()
    {
        QTest::addColumn<QByteArray>("content");

        QTest::newRow("no last semicolon") << QByteArray("function Component() { this.answer = 42 }\nvar x = 1");
        // QByteArray keeps the NUL as an ordinary byte, so the file holds the text behind it as
        // well. That text would be a syntax error if it were parsed; the row passes because
        // reading stops at the NUL.
        QTest::newRow("NUL ends the text")
            << QByteArray("function Component() { this.answer = 42; }\n") + '\0' + QByteArray("this is not (( javascript");
        QTest::newRow("line comment before break") << QByteArray("function Component() { this.answer = 42; }\n// x\n");
    }

    void loadsWhatTheTailCompletes()
    {
        QFETCH(QByteArray, content);

        ScriptEngine engine;
        const QJSValue object = engine.loadInContext(QStringLiteral("Component"), writeScript(content));
        QCOMPARE(object.property(QStringLiteral("answer")).toInt(), 42);
    }

    void callResults_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");

        QTest::newRow("missing") << "absent" << "undefined" << "";
        // A method that ran and returned nothing gives null, while a method that does not exist
        // gives undefined. A caller can thus tell "ran without a result" from "not provided".
        QTest::newRow("returns nothing") << "nothing" << "null" << "";
        QTest::newRow("returns null") << "returnsNull" << "null" << "";
        QTest::newRow("returns 0") << "zero" << "number" << "0";
        // A thrown plain string comes back as if it had been returned. Of the two throwing rows,
        // just the one with an Error object turns into a Vantle::Error.
        QTest::newRow("throws string") << "throwsString" << "string" << "plain";
        QTest::newRow("throws Error") << "throwsError" << "error" << "TypeError: bad type";
    }

    void callResults()
    {
        QFETCH(QString, method);
        QFETCH(QString, kind);
        QFETCH(QString, text);

        ScriptEngine engine;
        const QJSValue object = engine.loadInContext(
            QStringLiteral("Component"),
            writeScript("function Component() {}\n"
                        "Component.prototype.nothing = function() {};\n"
                        "Component.prototype.returnsNull = function() { return null; };\n"
                        "Component.prototype.zero = function() { return 0; };\n"
                        "Component.prototype.throwsString = function() { throw \"plain\"; };\n"
                        "Component.prototype.throwsError = function() { throw new TypeError(\"bad type\"); };\n"));

        // Stays empty unless a Vantle::Error arrives. The error is caught by hand, not with
        // QVERIFY_EXCEPTION_THROWN, so that its text can be compared.
        QString thrown;
        QJSValue result;
        try {
            result = engine.callScriptMethod(object, method);
        } catch (const Vantle::Error &error) {
            thrown = error.message();
        }
        // Must come before the check that nothing was thrown, which this kind would fail.
        if (kind == QLatin1String("error")) {
            QCOMPARE(thrown, text);
            return;
        }
        QVERIFY2(thrown.isEmpty(), qPrintable(thrown));
        if (kind == QLatin1String("undefined")) {
            QVERIFY(result.isUndefined());
        } else if (kind == QLatin1String("null")) {
            QVERIFY(result.isNull());
        } else if (kind == QLatin1String("number")) {
            // The type is checked besides the text, because a string "0" would give the same
            // toString() as the number.
            QVERIFY(result.isNumber());
            QCOMPARE(result.toString(), text);
        } else {
            QVERIFY(result.isString());
            QCOMPARE(result.toString(), text);
        }
    }

    // While a method runs, a call from the native side back to the same object is refused with
    // undefined if it asks for that method or for one whose name begins the running method's name.
    // Without this, a script method that calls its native default, which calls the script method
    // again, would never end.
    void reentryGuardRefusesPrefixOfRunningMethod()
    {
        ScriptEngine engine;
        NativeSide native(&engine);
        engine.addToGlobalObject(&native);
        // The variable me keeps the constructed object so that a method can hand its own component
        // to native.call().
        const QString path = writeScript(
            "var me;\n"
            "function Component() { me = this; }\n"
            "Component.prototype.createOperations = function() {\n"
            "    return \"script:\" + native.call(me, \"createOperations\"); };\n"
            "Component.prototype.createOperationsForArchive = function(other) {\n"
            "    return native.call(me, \"createOperations\") + \",\" + native.call(other, \"createOperations\"); };\n"
            "Component.prototype.createOperationsThrowing = function() { throw new Error(\"failed\"); };\n");
        const QJSValue first = engine.loadInContext(QStringLiteral("Component"), path);
        // Each load has its own variable me. Were it shared, me would now be the second object,
        // and calling createOperations on the first would run the second's method too and give
        // "script:script:undefined".
        const QJSValue second = engine.loadInContext(QStringLiteral("Component"), path);

        // The native side gets the default once instead of recursing.
        QCOMPARE(engine.callScriptMethod(first, QStringLiteral("createOperations")).toString(),
                 QStringLiteral("script:undefined"));
        // The same call again: the guard of the first one must be gone after a normal return.
        QCOMPARE(engine.callScriptMethod(first, QStringLiteral("createOperations")).toString(),
                 QStringLiteral("script:undefined"));
        // While createOperationsForArchive runs on the first object, createOperations is refused
        // there, which gives "undefined". The guard goes by object, so the same name runs on the
        // second one, where its own call back is refused: "script:undefined".
        QCOMPARE(engine.callScriptMethod(first, QStringLiteral("createOperationsForArchive"), {second}).toString(),
                 QStringLiteral("undefined,script:undefined"));

        // The next calls check that neither a thrown error nor a missing method leaves its name in
        // the guard. Since createOperations begins both names, a leftover would make the call
        // after them give undefined.
        QVERIFY_EXCEPTION_THROWN(engine.callScriptMethod(first, QStringLiteral("createOperationsThrowing")),
                                 Vantle::Error);
        QVERIFY(engine.callScriptMethod(first, QStringLiteral("createOperationsMissing")).isUndefined());
        QCOMPARE(engine.callScriptMethod(first, QStringLiteral("createOperations")).toString(),
                 QStringLiteral("script:undefined"));
        QVERIFY_EXCEPTION_THROWN(engine.callScriptMethod(first, QStringLiteral("createOperationsThrowing")),
                                 Vantle::Error);
    }

    void constants_data()
    {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");

        QTest::newRow("NextButton") << "buttons.NextButton" << "1";
        QTest::newRow("CustomButton3") << "buttons.CustomButton3" << "8";
        QTest::newRow("Introduction") << "Vantle.Introduction" << "4096";
        QTest::newRow("End") << "Vantle.End" << "65535";
        QTest::newRow("ForceUpdate") << "Vantle.ForceUpdate" << "5";
        QTest::newRow("Ok") << "QMessageBox.Ok" << "1024";
        QTest::newRow("RestoreDefaults") << "QMessageBox.RestoreDefaults" << "134217728";
        // 16384 for Yes and 65536 for No give 81920, so the members must be numbers that scripts
        // can combine, not objects or texts.
        QTest::newRow("Yes | No") << "QMessageBox.Yes | QMessageBox.No" << "81920";
        QTest::newRow("NoButton") << "QMessageBox.NoButton" << "0";
        // typeof reads a property that does not exist without raising an error, so an absent name
        // can be tested like a value.
        QTest::newRow("FirstButton") << "typeof QMessageBox.FirstButton" << "undefined";
        QTest::newRow("Escape") << "typeof QMessageBox.Escape" << "undefined";
        QTest::newRow("handler members") << "typeof QMessageBox.question" << "function";
        // The numbers are those of QStandardPaths::StandardLocation, although scripts find them
        // under QDesktopServices.
        QTest::newRow("TempLocation") << "QDesktopServices.TempLocation" << "7";
        QTest::newRow("GenericConfigLocation") << "QDesktopServices.GenericConfigLocation" << "16";
        // Taken from the running system, so the row holds on each platform.
        QTest::newRow("systemInfo") << "systemInfo.kernelType" << QSysInfo::kernelType();
        QTest::newRow("translator") << "qsTr(\"%1 left\").arg(3)" << "3 left";
        // This engine has no core behind it. The installer global must still be an object that
        // answers, so that a script does not fail on the name itself.
        QTest::newRow("no installer proxy") << "typeof installer.objectName" << "string";
        // Without a wizard, gui answers with undefined or false instead of raising an error.
        QTest::newRow("gui without wizard") << "typeof gui.pageById(Vantle.TargetDirectory)" << "undefined";
        QTest::newRow("button without wizard") << "gui.isButtonEnabled(buttons.NextButton)" << "false";
    }

    void constants()
    {
        QFETCH(QString, expression);
        QFETCH(QString, expected);

        ScriptEngine engine;
        const QJSValue value = engine.evaluate(expression);
        // evaluate() returns a script error as a value instead of throwing it. Checking first
        // makes a failure show the error's text.
        QVERIFY2(!value.isError(), qPrintable(value.toString()));
        QCOMPARE(value.toString(), expected);
    }

    void storageLocationIsWritableLocation()
    {
        ScriptEngine engine;
        // Compared with Qt's own answer, because the temporary directory differs between machines
        // and users.
        QCOMPARE(engine.evaluate(QStringLiteral("QDesktopServices.storageLocation(QDesktopServices.TempLocation)"))
                     .toString(),
                 QStandardPaths::writableLocation(QStandardPaths::TempLocation));
    }

    void consoleLogsQuotedText()
    {
        // Verbosity and the message handler belong to the whole process. Both are saved here and
        // restored before the first check, since a failing check would otherwise leave them
        // changed for the following tests.
        const bool wasVerbose = Vantle::isVerbose();
        Vantle::setVerbose(true);
        const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
        StdoutCapture capture;
        ScriptEngine engine;
        engine.evaluate(QStringLiteral("console.log('say \"hi\"'); print('say \"hi\"'); console.log('one\\ntwo');"));
        const QStringList lines = QString::fromUtf8(capture.release()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        qInstallMessageHandler(previous);
        Vantle::setVerbose(wasVerbose);

        // A logged line starts with a number in brackets, such as "[12] ". It is cut off so that
        // the rest can be compared as a whole.
        const QRegularExpression stamp(QStringLiteral("^\\[\\d+\\] "));
        QStringList logged;
        // Taken by value because remove() changes the string in place.
        for (QString line : lines) {
            logged.append(line.remove(stamp));
        }
        // The log shows each quote with a backslash before it. Two such lines are expected, one
        // from console.log() and one from print().
        QVERIFY2(logged.count(QStringLiteral("say \\\"hi\\\"")) == 2, qPrintable(logged.join(QLatin1Char('|'))));
        // The line break is logged as a backslash and an n, so one message stays one line. A real
        // break would have been split above into "one" and "two".
        QVERIFY2(logged.contains(QStringLiteral("one\\ntwo")), qPrintable(logged.join(QLatin1Char('|'))));
    }

    void openUrlTakesBackslashesAsSeparators_data()
    {
        QTest::addColumn<QString>("argument");

        QTest::newRow("forward") << "/tmp/some dir/file.txt";
        // Two parsers read the backslashes. Four in the C++ literal are two in the script's source
        // and one in the string that openUrl() gets; the next row has eight, so there two arrive.
        QTest::newRow("single backslashes") << "\\\\tmp\\\\some dir\\\\file.txt";
        QTest::newRow("double backslashes") << "\\\\\\\\tmp\\\\\\\\some dir\\\\\\\\file.txt";
    }

    void openUrlTakesBackslashesAsSeparators()
    {
        QFETCH(QString, argument);

        UrlRecorder recorder;
        // The handler keeps the test from starting a real application. It is registered for the
        // whole process and is therefore removed again before the checks.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
        ScriptEngine engine;
        const QJSValue opened = engine.evaluate(QStringLiteral("QDesktopServices.openUrl(\"%1\")").arg(argument));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));

        QVERIFY2(opened.toBool(), qPrintable(opened.toString()));
        // All three spellings must end in the same URL, doubled separators included, and be opened
        // exactly once.
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/tmp/some dir/file.txt"))});
    }

    // Publishing before anything ran in the engine gives what publishing
    // into a running engine gives: the globals and properties as they were
    // when published, later changes reachable through findChild only.
    void publishingBeforeFirstUse_data()
    {
        QTest::addColumn<bool>("runFirst");
        QTest::newRow("engine running") << true;
        QTest::newRow("engine not yet used") << false;
    }

    void publishingBeforeFirstUse()
    {
        QFETCH(bool, runFirst);
        ScriptEngine engine;
        if (runFirst) {
            // Any evaluation will do: it puts the engine to use before the objects are published.
            QCOMPARE(engine.evaluate(QStringLiteral("1 + 1")).toInt(), 2);
        }
        NamedTree tree;
        QObject &root = tree.root;
        QObject removed;
        removed.setObjectName(QStringLiteral("removed"));
        QObject renamed;
        renamed.setObjectName(QStringLiteral("before"));

        engine.addToGlobalObject(&root);
        engine.addToGlobalObject(&removed);
        engine.addToGlobalObject(&renamed);
        // In the row with the unused engine this must also withdraw an object published before the
        // engine first ran.
        engine.removeFromGlobalObject(&removed);
        // The global keeps the name it was published under, while the object behind it stays live:
        // before.objectName reads "after", and no global called after appears.
        renamed.setObjectName(QStringLiteral("after"));
        // Declared after the tree, so it is destroyed first and leaves root's list of children
        // before root itself goes.
        QObject later(&root);
        later.setObjectName(QStringLiteral("later"));

        QCOMPARE(engine.evaluate(QStringLiteral("root.a.b.objectName")).toString(), QStringLiteral("b"));
        // Named children become properties at the time of publishing, so a later child has none;
        // findChild() searches the present children and still finds it.
        QCOMPARE(engine.evaluate(QStringLiteral("typeof root.later")).toString(), QStringLiteral("undefined"));
        QCOMPARE(engine.evaluate(QStringLiteral("root.findChild(\"later\").objectName")).toString(),
                 QStringLiteral("later"));
        QCOMPARE(engine.evaluate(QStringLiteral("typeof removed")).toString(), QStringLiteral("undefined"));
        QCOMPARE(engine.evaluate(QStringLiteral("before.objectName")).toString(), QStringLiteral("after"));
        QCOMPARE(engine.evaluate(QStringLiteral("typeof after")).toString(), QStringLiteral("undefined"));
        // The globals every engine has are there too.
        QCOMPARE(engine.evaluate(QStringLiteral("typeof installer + typeof gui + typeof buttons")).toString(),
                 QStringLiteral("objectobjectobject"));
    }

    void wrappedObjectsShowNamedChildren()
    {
        ScriptEngine engine;
        NamedTree tree;
        QObject &root = tree.root;
        // c hangs below a child without a name. No chain of properties leads to it, so only the
        // search of findChild() reaches it.
        QObject unnamed(&root);
        QObject c(&unnamed);
        c.setObjectName(QStringLiteral("c"));

        // This child is named like a property each QObject has. Publishing must not let it take
        // the place of root's own objectName, which the next check reads.
        QObject shadowing(&root);
        shadowing.setObjectName(QStringLiteral("objectName"));

        engine.addToGlobalObject(&root);
        QCOMPARE(root.objectName(), QStringLiteral("root"));
        QCOMPARE(engine.evaluate(QStringLiteral("root.a.b.objectName")).toString(), QStringLiteral("b"));
        QCOMPARE(engine.evaluate(QStringLiteral("typeof root.c")).toString(), QStringLiteral("undefined"));
        QCOMPARE(engine.evaluate(QStringLiteral("root.findChild(\"c\").objectName")).toString(), QStringLiteral("c"));
        // An object returned by findChild() is wrapped like a published one, so a script can go on
        // searching from it.
        QCOMPARE(engine.evaluate(QStringLiteral("root.findChild(\"c\").findChild === undefined")).toBool(), false);
        // No match gives null from findChild() and an empty array from findChildren(), so a script
        // can test the first and loop over the second.
        QCOMPARE(engine.evaluate(QStringLiteral("root.findChild(\"none\") === null")).toBool(), true);
        QCOMPARE(engine.evaluate(QStringLiteral("root.findChildren(\"b\")[0].objectName")).toString(),
                 QStringLiteral("b"));
        QCOMPARE(engine.evaluate(QStringLiteral("root.findChildren(\"none\").length")).toInt(), 0);
        // Each object has functions of its own: one replaced by a script
        // leaves the others' working.
        QCOMPARE(engine.evaluate(QStringLiteral("root.findChild === root.a.findChild")).toBool(), false);
        QCOMPARE(engine.evaluate(QStringLiteral("root.findChildren === root.a.findChildren")).toBool(), false);
        engine.evaluate(QStringLiteral("root.a.findChild = function() { return 42; }"));
        QCOMPARE(engine.evaluate(QStringLiteral("root.a.findChild(\"b\")")).toInt(), 42);
        QCOMPARE(engine.evaluate(QStringLiteral("root.findChild(\"b\").objectName")).toString(), QStringLiteral("b"));
        QCOMPARE(engine.evaluate(QStringLiteral("root.a.b.findChild(\"x\") === null")).toBool(), true);

        engine.removeFromGlobalObject(&root);
        QCOMPARE(engine.evaluate(QStringLiteral("typeof root")).toString(), QStringLiteral("undefined"));

        // An object without a name and a null pointer offer no name for a global. Both calls must
        // simply return.
        QObject anonymous;
        engine.addToGlobalObject(&anonymous);
        engine.addToGlobalObject(nullptr);
        QVERIFY(engine.newQObject(nullptr).isNull());
    }

    void coreEnginesShareNoGlobals()
    {
        PackageManagerCore core;
        ScriptEngine *control = core.controlScriptEngine();
        ScriptEngine *component = core.componentScriptEngine();
        QVERIFY(control != component);
        // Asking again gives the same engine, so globals set through one call are there for the
        // next. The core is its parent and deletes it, so the pointer is not to be used after the
        // core.
        QCOMPARE(core.controlScriptEngine(), control);
        QCOMPARE(control->parent(), &core);

        QObject published;
        published.setObjectName(QStringLiteral("published"));
        control->addToGlobalObject(&published);
        control->evaluate(QStringLiteral("var declared = 1;"));
        QCOMPARE(control->evaluate(QStringLiteral("typeof published + typeof declared")).toString(),
                 QStringLiteral("objectnumber"));
        // typeof of an undeclared name gives "undefined" instead of an error, so the joined text
        // shows that both names are absent here.
        QCOMPARE(component->evaluate(QStringLiteral("typeof published + typeof declared")).toString(),
                 QStringLiteral("undefinedundefined"));
    }

    void endlessCallIsInterrupted_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("reason");
        QTest::newRow("watchdog") << false << QStringLiteral("did not return within 1 seconds");
        QTest::newRow("cancel") << true << QStringLiteral("interrupted by the user's cancel");
    }

    // A call that never returns ends with an error, by the watchdog's time
    // or the user's cancel from another thread; the engine then runs the
    // next call as usual.
    void endlessCallIsInterrupted()
    {
        QFETCH(bool, cancel);
        QFETCH(QString, reason);
        PackageManagerCore core;
        // The row for the watchdog ends after one second. The cancel row gets 600 so that the
        // watchdog cannot end the loop before the other thread does.
        core.setValue(QStringLiteral("ScriptWatchdogTimeout"), cancel ? QStringLiteral("600") : QStringLiteral("1"));
        ScriptEngine *engine = core.componentScriptEngine();
        LoopSide loop;
        engine->addToGlobalObject(&loop);
        const QJSValue object = engine->loadInContext(
            QStringLiteral("Component"),
            writeScript("function Component() {}\n"
                        "Component.prototype.spin = function() { loop.entered(); while (true) {} };\n"
                        "Component.prototype.answer = function() { return 42; };\n"));

        // Started in the cancel row alone; otherwise it stays a thread that is not joinable, which
        // is why joinable() is asked below.
        std::thread canceller;
        if (cancel) {
            canceller = std::thread([&loop, engine] {
                // Waits until the script is inside spin, so that the interruption meets a running
                // call and does not come before it.
                while (!loop.hasEntered()) {
                    std::this_thread::yield();
                }
                engine->interruptRunningCall();
            });
        }
        QString thrown;
        try {
            engine->callScriptMethod(object, QStringLiteral("spin"));
        } catch (const Vantle::Error &error) {
            thrown = error.message();
        }
        // Must come before the checks: a failing check returns, and destroying a thread that is
        // still joinable terminates the program.
        if (canceller.joinable()) {
            canceller.join();
        }
        QVERIFY2(thrown.startsWith(QLatin1String("spin of the script: ")), qPrintable(thrown));
        QVERIFY2(thrown.contains(reason), qPrintable(thrown));
        // The interruption must not outlast the call it ended, or this short method would fail as
        // well.
        QCOMPARE(engine->callScriptMethod(object, QStringLiteral("answer")).toInt(), 42);
    }

    void installerReachesCoreStateAndRoles()
    {
        PackageManagerCore core;
        ScriptEngine *engine = core.componentScriptEngine();
        // The counter lives in the script, so the test sees what a script connected to the signal
        // sees.
        engine->evaluate(QStringLiteral("var changes = 0; installer.statusChanged.connect(function() { changes++; });"));

        core.d_func()->setStatus(PackageManagerCore::Failure, QStringLiteral("the run failed"));
        // The same status and text once more. The counter ends at 1, so statusChanged is not
        // emitted for a status that is already set.
        core.d_func()->setStatus(PackageManagerCore::Failure, QStringLiteral("the run failed"));
        QCOMPARE(engine->evaluate(QStringLiteral("installer.status")).toInt(), 1);
        QCOMPARE(engine->evaluate(QStringLiteral("installer.status == Vantle.Failure")).toBool(), true);
        QCOMPARE(engine->evaluate(QStringLiteral("changes")).toInt(), 1);

        QCOMPARE(engine->evaluate(QStringLiteral("installer.isUpdater()")).toBool(), false);
        // The value of a script with two statements is that of the last one, here the answer after
        // the change. The C++ side is asked next to show that the core itself was changed.
        QCOMPARE(engine->evaluate(QStringLiteral("installer.setUpdater(); installer.isUpdater()")).toBool(), true);
        QVERIFY(core.isUpdater());
        QCOMPARE(engine->evaluate(QStringLiteral("installer.isInstaller()")).toBool(), false);
        // A key without a value arrives as an empty string; undefined would read "undefined" here.
        QCOMPARE(engine->evaluate(QStringLiteral("installer.value(\"Missing\")")).toString(), QString());
        // The core's children are not published: it is not wrapped like a page.
        QCOMPARE(engine->evaluate(QStringLiteral("typeof installer.findChild")).toString(),
                 QStringLiteral("undefined"));
    }

    // Whatever a guarded native function throws reaches the script that
    // called it as an Error with the exception's text; called from native
    // code outside any script, the text is logged and the engines keep no
    // pending error.
    void guardedNativeFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("installer error") << "installer"
                                         << "installer failure";
        QTest::newRow("standard exception") << "standard"
                                            << "standard failure";
        QTest::newRow("anything else") << "other"
                                       << "Unknown error.";
    }

    void guardedNativeFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        ScriptEngine engine;
        FailingSide side;
        // This object has no name to be published under, so it is wrapped and set as a global by
        // hand.
        engine.globalObject().setProperty(QStringLiteral("failing"), engine.newQObject(&side));

        QCOMPARE(engine.evaluate(QStringLiteral("failing.fail('none')")).toString(), QStringLiteral("fine"));
        // The value of the script is that of the last expression reached: "no error" if nothing
        // was thrown, otherwise the text built in the catch block, such as "true installer
        // failure".
        QCOMPARE(engine
                     .evaluate(QStringLiteral("try { failing.fail('%1'); 'no error'; }"
                                              "catch (e) { (e instanceof Error) + ' ' + e.message; }")
                                   .arg(kind))
                     .toString(),
                 QStringLiteral("true ") + message);
        // Without a catch the error ends the script; had it been lost, the value would be 'went
        // on'.
        const QJSValue uncaught = engine.evaluate(QStringLiteral("failing.fail('%1'); 'went on';").arg(kind));
        QVERIFY(uncaught.isError());
        QCOMPARE(uncaught.property(QStringLiteral("message")).toString(), message);

        // The precondition of the direct call below: with no script running, there is nobody to
        // hand an error to, so the text is logged and an empty string returned.
        QVERIFY(!ScriptEngine::running());
        // Must be set before the call, and the test fails if the message never comes. The text is
        // escaped because the full stop in "Unknown error." would otherwise match any character.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QRegularExpression::escape(message)));
        QCOMPARE(side.fail(kind), QString());
        QCOMPARE(engine.evaluate(QStringLiteral("'clean'")).toString(), QStringLiteral("clean"));
    }

    // A native error of a core member called from a script becomes a script
    // error there; native callers still get it thrown.
    void coreErrorsReachScriptsAsErrors()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("script.qs"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The method throws only once the value Untranslatable is 'yes', so loading succeeds and
        // the failure can be switched on later.
        file.write("function Component() {}\n"
                   "Component.prototype.retranslateUi = function() {\n"
                   "    if (installer.value('Untranslatable') == 'yes') throw new Error('cannot translate');\n"
                   "};\n");
        // Closing writes out what is still buffered; the loader opens the file by its path and
        // would otherwise miss it.
        file.close();
        PackageManagerCore core;
        auto *component = new Vantle::Component(&core);
        component->setValue(QStringLiteral("Name"), QStringLiteral("translated"));
        component->loadComponentScript(path);
        core.appendRootComponent(component);
        // Loading retranslates once; only later changes fail.
        core.setValue(QStringLiteral("Untranslatable"), QStringLiteral("yes"));

        // The message itself begins with "Error: " because it is the text of the component's
        // script error, carried by a Vantle::Error and then put into a new script error for the
        // caller.
        QCOMPARE(core.controlScriptEngine()
                     ->evaluate(QStringLiteral("try { installer.languageChanged(); 'went through'; }"
                                               "catch (e) { (e instanceof Error) + ' ' + e.message; }"))
                     .toString(),
                 QStringLiteral("true Error: cannot translate"));
        QVERIFY_EXCEPTION_THROWN(core.languageChanged(), Vantle::Error);
        // The stand-ins keep the core's other members within reach.
        QCOMPARE(core.controlScriptEngine()->evaluate(QStringLiteral("installer.componentByName('translated').name"))
                     .toString(),
                 QStringLiteral("translated"));
    }
};

// The Q_OBJECT classes are defined in this source file, so the moc output has to be included after
// them.
QTEST_MAIN(tst_ScriptEngine)

#include "tst_scriptengine.moc"
