#pragma once

#include <QJSValue>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <type_traits>

namespace Vantle {

class PackageManagerCore;
class ScriptEnginePrivate;
struct PublishedTree;

// Runs the component scripts and the control script. Owns one JavaScript
// engine whose global object holds what scripts see ("installer", "gui",
// "buttons", "QMessageBox" ...). Each core has two of these, one per kind of
// script, with separate globals. Main thread only; never locks.
class ScriptEngine : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ScriptEngine)

public:
    // The core becomes the QObject parent and the global "installer"; without
    // a core "installer" is an empty object and "gui" never has a wizard.
    explicit ScriptEngine(PackageManagerCore *core = nullptr);
    ~ScriptEngine() override;

    // The script object of object, given native ownership, with the functions
    // "findChild" and "findChildren" and every named descendant reachable as a
    // property (an unnamed child hides its subtree from the properties, not
    // from findChild). Null gives the null value.
    QJSValue newQObject(QObject *object);
    // The engine's global object, where values scripts reach by name live.
    QJSValue globalObject() const;
    QJSValue newArray(uint length = 0);
    // The completion value, or the thrown value (an error object for syntax
    // and run-time errors); never throws.
    QJSValue evaluate(const QString &program, const QString &fileName = QString(), int lineNumber = 1);

    // Makes the script call running now fail with a JavaScript Error of
    // that text, once the native function it called returns. For native
    // functions scripts call, which must never let an exception escape.
    void throwError(const QString &message);

    // The engine whose script runs innermost on the calling thread: one
    // entered through evaluate(), loadInContext() or callScriptMethod() that
    // has not returned yet. Null when none runs; a script function that a
    // signal calls directly is not counted.
    static ScriptEngine *running();
    // The user's cancel: a script call running now ends with an error, also
    // one that would never return by itself. Nothing when none runs.
    void interruptRunningCall();
    // How long a script call may keep the main thread from its events before
    // it is interrupted: the core value "ScriptWatchdogTimeout" in seconds,
    // or ten minutes when that is not a positive number.
    static const int defaultWatchdogSeconds = 600;

    // For the native functions scripts call: an exception unwinding through
    // the JavaScript engine ends the process. Runs call and answers its
    // result; when call throws, the exception's text becomes a JavaScript
    // Error in the running script of engine (throwError()) and the answer is
    // the empty value of the result type. Without an engine the text is
    // logged as critical. C++ callers call the throwing function itself.
    template <typename Call> static auto callForScript(ScriptEngine *engine, Call &&call) -> decltype(call());

    // Publishes object under its object name; null or unnamed objects are
    // ignored.
    void addToGlobalObject(QObject *object);
    void removeFromGlobalObject(QObject *object);

    // Evaluates the file's text (up to a first NUL) inside a function that
    // starts with scriptInjection and ends by returning "new <context>". The
    // result carries a fresh "Uuid". Throws Vantle::Error when the file cannot
    // be read, the evaluation fails or the script has no such constructor.
    QJSValue loadInContext(const QString &context, const QString &fileName,
                           const QString &scriptInjection = QString());

    // Calls the method of a loaded script object. Undefined when the method
    // does not exist, or when the innermost running call on that object
    // begins with methodName (so a script method that calls the native slot
    // of its own name gets the native default instead of itself). Null when
    // the method returned nothing. Throws Vantle::Error with the error's text
    // when the method throws an Error object.
    QJSValue callScriptMethod(const QJSValue &scriptContext, const QString &methodName,
                              const QList<QJSValue> &arguments = QList<QJSValue>());

    // Whether the JavaScript engine has been made: only a call that needs it
    // makes it (see jsEngine()).
    bool isStarted() const;

Q_SIGNALS:
    // The JavaScript engine is about to be made, with what was published so
    // far: a publisher whose objects are not complete yet completes and
    // publishes them again now. Emitted once per engine. The core's wizard
    // publishes its pages then, to every engine of its core, also to one
    // made after the wizard (a component tree built again makes a new one).
    void aboutToStart();

private Q_SLOTS:
    void setGuiQObject(QObject *guiQObject);

private:
    // Call only inside a catch block.
    static void reportCurrentException(ScriptEngine *engine);
    // Drops what was published or removed under name before the engine
    // started.
    void forgetPending(const QString &name);

    // The JavaScript engine, made with its globals by the first call that
    // needs it: a run may never load a script of this engine's kind (and a
    // start that shows its first page loads none), while making one costs a
    // good part of that start. Objects published before are published then,
    // as they were when published.
    QJSEngine &jsEngine() const;
    void setUpGlobals();
    // The script object newQObject makes, of the tree as it was taken.
    QJSValue wrap(const PublishedTree &tree);

    QJSValue generateVantleObject();
    QJSValue generateWizardButtonsObject();
    QJSValue generateMessageBoxObject();
    QJSValue generateDesktopServicesObject();

    std::unique_ptr<ScriptEnginePrivate> d;
};

template <typename Call> auto ScriptEngine::callForScript(ScriptEngine *engine, Call &&call) -> decltype(call())
{
    using Result = decltype(call());
    try {
        return call();
    } catch (...) {
        reportCurrentException(engine);
    }
    if constexpr (!std::is_void<Result>::value) {
        return Result();
    }
}

} // namespace Vantle
