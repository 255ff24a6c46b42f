#pragma once

#include <QJSValue>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

namespace Vantle {

class PackageManagerCore;
class ScriptEnginePrivate;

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

private Q_SLOTS:
    void setGuiQObject(QObject *guiQObject);

private:
    QJSValue generateVantleObject();
    QJSValue generateWizardButtonsObject();
    QJSValue generateMessageBoxObject();
    QJSValue generateDesktopServicesObject();

    std::unique_ptr<ScriptEnginePrivate> d;
};

} // namespace Vantle
