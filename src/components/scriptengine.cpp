/*
 * Runs package scripts in a QJSEngine that is made only when first needed. Objects published
 * before that wait in a pending list, which setUpGlobals() replays after the built-in globals.
 * Scripts reach the wizard, the core and the desktop through small proxy objects that answer with
 * neutral values while there is no wizard or core. loadInContext() turns a script file into a
 * context object, and callScriptMethod() calls that object's methods under a watchdog thread. A
 * failing script comes out of these two as a thrown Error. A per-thread stack of running engines
 * tells native code which engine is calling it.
 */
#include "components/scriptengine.h"
#include "components/component.h"

#include "components/scriptengine_p.h"
#include "core/packagemanagercore.h"
#include "foundation/errors.h"
#include "foundation/messageboxhandler.h"
#include "foundation/systeminfo.h"
#include "ui/packagemanagergui.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaEnum>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <QVector>
#include <QWizard>

#include <algorithm>

// Makes the type known to Qt's meta-object system, which the qRegisterMetaType() call in the
// ScriptEngine constructor requires.
Q_DECLARE_METATYPE(QList<QJSValue>)

namespace Vantle {

namespace {

// Each call of these answers a new function object: compiled once per engine,
// not once per wrapped object (a wizard has hundreds of those).
const char *const findChildFactoryProgram =
    "(function() { return function() { return gui.findChild(this, arguments[0]); }; })";
const char *const findChildrenFactoryProgram =
    "(function() { return function() { return gui.findChildren(this, arguments[0]); }; })";

// Takes a snapshot of object and its named descendants that wrap() can turn into script values
// later, even before an engine exists. Children added to object afterwards are not in it. A null
// object gives a tree without children.
PublishedTree publishedTree(QObject *object)
{
    PublishedTree tree;
    tree.object = object;
    if (!object) {
        return tree;
    }
    const QObjectList children = object->children();
    for (QObject *child : children) {
        const QString name = child->objectName();
        // An unnamed child is left out with everything below it, since a script would have no
        // property name to reach it by.
        if (name.isEmpty()) {
            continue;
        }
        // A child named like one of the object's own properties would write
        // itself into that property; it stays reachable through findChild.
        const bool property = object->metaObject()->indexOfProperty(name.toUtf8().constData()) < 0;
        tree.children.push_back({name, property, publishedTree(child)});
    }
    return tree;
}

// The array serves only as a holder of named properties: the names are no indexes, so its length
// stays 0.
QJSValue constantsObject(QJSEngine &engine, const QList<QPair<const char *, int>> &constants)
{
    QJSValue object = engine.newArray();
    for (const auto &constant : constants) {
        object.setProperty(QLatin1String(constant.first), constant.second);
    }
    return object;
}

// Innermost last. Engines live on the main thread; the list is per thread so
// that an engine on another one could never be named.
thread_local QVector<ScriptEngine *> runningEngines;

// Names engine as the running one for as long as the scope lives. The destructor removes whatever
// entry is last, so scopes have to end in the reverse order of their making, as local variables
// do.
class RunningScope
{
public:
    explicit RunningScope(ScriptEngine *engine) { runningEngines.append(engine); }
    ~RunningScope() { runningEngines.removeLast(); }
    RunningScope(const RunningScope &) = delete;
    RunningScope &operator=(const RunningScope &) = delete;
};

} // namespace

ConsoleProxy::ConsoleProxy(QObject *parent)
    : QObject(parent)
{
}

void ConsoleProxy::log(const QString &log)
{
    // Quoted on purpose: a script's text cannot break the log's line
    // structure, a line break arrives as "\n".
    qDebug() << log;
}

QFileDialogProxy::QFileDialogProxy(QObject *parent)
    : QObject(parent)
{
}

// The dialog has no parent window. A cancelled dialog answers an empty string, which the script
// has to test for.
QString QFileDialogProxy::getExistingDirectory(const QString &caption, const QString &dir)
{
    return QFileDialog::getExistingDirectory(nullptr, caption, dir, QFileDialog::ShowDirsOnly);
}

QString QFileDialogProxy::getOpenFileName(const QString &caption, const QString &dir, const QString &filter)
{
    return QFileDialog::getOpenFileName(nullptr, caption, dir, filter);
}

QDesktopServicesProxy::QDesktopServicesProxy(QObject *parent)
    : QObject(parent)
{
}

bool QDesktopServicesProxy::openUrl(const QString &url)
{
    QString path = url;
    // Pairs of backslashes go first: a path written as C:\\a\b becomes C:/a\b here and C:/a/b in
    // the next step. In the other order the pair would leave two slashes.
    path.replace(QLatin1String("\\\\"), QLatin1String("/"));
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDesktopServices::openUrl(QUrl::fromUserInput(path));
}

// Scripts pass the numbers that generateDesktopServicesObject() publishes; the cast does not check
// the range.
QString QDesktopServicesProxy::displayName(int location)
{
    return QStandardPaths::displayName(QStandardPaths::StandardLocation(location));
}

QString QDesktopServicesProxy::storageLocation(int location)
{
    return QStandardPaths::writableLocation(QStandardPaths::StandardLocation(location));
}

// Scripts hold this one object as "gui" for the engine's whole life, while the wizard behind it
// may come, change or go. Each call therefore tests m_gui first, and without a wizard it does
// nothing or answers undefined, false or an empty string.
GuiProxy::GuiProxy(ScriptEngine *engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
}

// Moves the forwarding of the wizard's signals from the old wizard to the new one, so that
// handlers a script connected to "gui" go on working. Since the old connections are cut first,
// setting the same wizard twice does not deliver its signals twice. Null leaves the proxy without
// a wizard.
void GuiProxy::setPackageManagerGui(PackageManagerGui *gui)
{
    if (m_gui) {
        disconnect(m_gui, &PackageManagerGui::interrupted, this, &GuiProxy::interrupted);
        disconnect(m_gui, &PackageManagerGui::languageChanged, this, &GuiProxy::languageChanged);
        disconnect(m_gui, &PackageManagerGui::finishButtonClicked, this, &GuiProxy::finishButtonClicked);
        disconnect(m_gui, &PackageManagerGui::gotRestarted, this, &GuiProxy::gotRestarted);
        disconnect(m_gui, &PackageManagerGui::settingsButtonClicked, this, &GuiProxy::settingsButtonClicked);
    }
    m_gui = gui;
    if (m_gui) {
        connect(m_gui, &PackageManagerGui::interrupted, this, &GuiProxy::interrupted);
        connect(m_gui, &PackageManagerGui::languageChanged, this, &GuiProxy::languageChanged);
        connect(m_gui, &PackageManagerGui::finishButtonClicked, this, &GuiProxy::finishButtonClicked);
        connect(m_gui, &PackageManagerGui::gotRestarted, this, &GuiProxy::gotRestarted);
        connect(m_gui, &PackageManagerGui::settingsButtonClicked, this, &GuiProxy::settingsButtonClicked);
    }
}

void GuiProxy::cancelButtonClicked()
{
    if (m_gui) {
        m_gui->cancelButtonClicked();
    }
}

void GuiProxy::reject()
{
    if (m_gui) {
        m_gui->reject();
    }
}

void GuiProxy::rejectWithoutPrompt()
{
    if (m_gui) {
        m_gui->rejectWithoutPrompt();
    }
}

void GuiProxy::showFinishedPage()
{
    if (m_gui) {
        m_gui->showFinishedPage();
    }
}

void GuiProxy::setModified(bool value)
{
    if (m_gui) {
        m_gui->setModified(value);
    }
}

QJSValue GuiProxy::pageById(int id) const
{
    if (!m_gui) {
        return QJSValue();
    }
    // Goes through ScriptEngine::newQObject(), not the plain QJSEngine call, so that the page
    // arrives with its named children as properties and with findChild and findChildren.
    return m_engine->newQObject(m_gui->pageById(id));
}

QJSValue GuiProxy::pageByObjectName(const QString &name) const
{
    if (!m_gui) {
        return QJSValue();
    }
    return m_engine->newQObject(m_gui->pageByObjectName(name));
}

QJSValue GuiProxy::currentPageWidget() const
{
    if (!m_gui) {
        return QJSValue();
    }
    return m_engine->newQObject(m_gui->currentPageWidget());
}

QJSValue GuiProxy::pageWidgetByObjectName(const QString &name) const
{
    if (!m_gui) {
        return QJSValue();
    }
    return m_engine->newQObject(m_gui->pageWidgetByObjectName(name));
}

QString GuiProxy::defaultButtonText(int wizardButton) const
{
    if (!m_gui) {
        return QString();
    }
    return m_gui->defaultButtonText(wizardButton);
}

void GuiProxy::clickButton(int wizardButton, int delayInMs)
{
    if (m_gui) {
        m_gui->clickButton(wizardButton, delayInMs);
    }
}

// Lets scripts leave out the delay, as in gui.clickButton(buttons.NextButton).
void GuiProxy::clickButton(int wizardButton)
{
    clickButton(wizardButton, 0);
}

bool GuiProxy::isButtonEnabled(int wizardButton)
{
    if (!m_gui) {
        return false;
    }
    return m_gui->isButtonEnabled(wizardButton);
}

void GuiProxy::showSettingsButton(bool show)
{
    if (m_gui) {
        m_gui->showSettingsButton(show);
    }
}

void GuiProxy::setSettingsButtonEnabled(bool enable)
{
    if (m_gui) {
        m_gui->setSettingsButtonEnabled(enable);
    }
}

// Called by the functions that wrap() puts on each wrapped object, with that object as parent. The
// search covers all descendants, including those below unnamed objects, which the snapshot leaves
// out.
QJSValue GuiProxy::findChild(QObject *parent, const QString &objectName)
{
    if (!parent) {
        return QJSValue(QJSValue::NullValue);
    }
    return m_engine->newQObject(parent->findChild<QObject *>(objectName));
}

QList<QJSValue> GuiProxy::findChildren(QObject *parent, const QString &objectName)
{
    QList<QJSValue> children;
    if (!parent) {
        return children;
    }
    const QList<QObject *> found = parent->findChildren<QObject *>(objectName);
    for (QObject *child : found) {
        children.append(m_engine->newQObject(child));
    }
    return children;
}

InstallerProxy::InstallerProxy(ScriptEngine *engine, PackageManagerCore *core)
    : m_engine(engine)
    , m_core(core)
{
}

// Keeps the order of the core's list. Without a core the array is empty, so a script's loop over
// it simply does not run.
QJSValue InstallerProxy::components() const
{
    if (!m_core) {
        return m_engine->newArray();
    }
    const QList<Component *> all = m_core->components(PackageManagerCore::All);
    QJSValue array = m_engine->newArray(uint(all.size()));
    for (int i = 0; i < all.size(); ++i) {
        array.setProperty(quint32(i), m_engine->newQObject(all.at(i)));
    }
    return array;
}

QJSValue InstallerProxy::componentByName(const QString &componentName)
{
    if (!m_core) {
        return QJSValue();
    }
    return m_engine->newQObject(m_core->componentByName(componentName));
}

bool InstallerProxy::gainAdminRights()
{
    if (!m_core) {
        return false;
    }
    return ScriptEngine::callForScript(m_engine, [this] { return m_core->gainAdminRights(); });
}

void InstallerProxy::languageChanged()
{
    if (!m_core) {
        return;
    }
    ScriptEngine::callForScript(m_engine, [this] { m_core->languageChanged(); });
}

// The timer marks that the event loop is turning. A script that waits in a nested event loop, such
// as that of a dialog, still gets its beats and may take as long as the user likes; one that loops
// without returning to the event loop gets none, and that silence is what watch() measures.
ScriptWatchdog::ScriptWatchdog()
{
    m_beat.setInterval(250);
    m_beat.callOnTimeout([this] {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_lastBeat = std::chrono::steady_clock::now();
    });
}

// The lock has to be released before join(), as watch() needs it to wake up and see m_stop. The
// thread has to be joined because destroying a joinable std::thread ends the program.
ScriptWatchdog::~ScriptWatchdog()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// Begins the watch over a script call. Calls may nest, and each enter() needs its leave(): only
// the outermost one sets engine and limit, and inner calls run under these.
void ScriptWatchdog::enter(QJSEngine *engine, int limitSeconds)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_depth++ > 0) {
            return;
        }
        m_engine = engine;
        m_limitSeconds = limitSeconds;
        m_interruption.clear();
        // Without a fresh beat the time since the previous call would count, and a call after a
        // long pause could be interrupted as soon as it began.
        m_lastBeat = std::chrono::steady_clock::now();
        // The thread starts with the first call and then stays for the watchdog's life, asleep
        // between calls. It cannot pass its first lock before this block releases the mutex.
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { watch(); });
        }
    }
    m_beat.start();
    m_wake.notify_all();
}

void ScriptWatchdog::leave()
{
    QJSEngine *engine = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_depth > 0) {
            return;
        }
        // Only an interrupted engine needs the reset after the lock is released. With m_depth at
        // 0, interrupt() does nothing any more, so no late interruption can follow that reset and
        // stop the next call.
        if (!m_interruption.isEmpty()) {
            engine = m_engine;
        }
        m_engine = nullptr;
    }
    m_beat.stop();
    // The engine runs the next call again.
    if (engine) {
        engine->setInterrupted(false);
    }
}

QString ScriptWatchdog::interruption() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_interruption;
}

void ScriptWatchdog::cancel()
{
    interrupt(ScriptEngine::tr("The script was interrupted by the user's cancel."));
}

// Called from the watch thread and, through cancel(), from outside it. The first reason stays, so
// a cancel after a timeout does not change the message; outside a call there is nothing to
// interrupt. It locks m_mutex itself, so the caller must not hold it.
void ScriptWatchdog::interrupt(const QString &reason)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_depth == 0 || !m_interruption.isEmpty()) {
        return;
    }
    m_interruption = reason;
    // Thread-safe: the engine stops at its next instruction.
    m_engine->setInterrupted(true);
}

// Body of the watch thread. It holds the mutex except while waiting and while reporting, and looks
// at the shared state anew after each wait.
void ScriptWatchdog::watch()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
        // With no call running, or one already interrupted, there is nothing to time, so the
        // thread sleeps until enter() or the destructor wakes it.
        if (m_depth == 0 || !m_interruption.isEmpty()) {
            m_wake.wait(lock);
            continue;
        }
        m_wake.wait_for(lock, std::chrono::milliseconds(200));
        if (m_stop || m_depth == 0 || !m_interruption.isEmpty()) {
            continue;
        }
        // The check comes about every 200 ms, so with a limit of 10 seconds a script is stopped a
        // little after 10 seconds without a beat, not exactly then.
        if (std::chrono::steady_clock::now() - m_lastBeat > std::chrono::seconds(m_limitSeconds)) {
            // interrupt() takes the same mutex, which is not recursive, so holding it here would
            // deadlock. Should the call end in between, interrupt() finds m_depth at 0 and does
            // nothing.
            lock.unlock();
            const QString reason = ScriptEngine::tr("The script did not return within %1 seconds and was "
                                                    "interrupted.")
                                       .arg(m_limitSeconds);
            qWarning().noquote() << reason;
            interrupt(reason);
            lock.lock();
        }
    }
}

ScriptEngine::ScriptEngine(PackageManagerCore *core)
    : QObject(core)
    , d(new ScriptEnginePrivate)
{
    // "findChildren" answers a list of script values; the engine cannot hand
    // it back to scripts without the metatype.
    qRegisterMetaType<QList<QJSValue>>("QList<QJSValue>");

    d->core = core;
    // Has to exist before setGuiQObject() below, which hands the wizard to it. Its parent is this
    // object, so the script engine does not take ownership of it.
    d->guiProxy = new GuiProxy(this, this);
    if (core) {
        setGuiQObject(core->guiObject());
        connect(core, &PackageManagerCore::guiObjectChanged, this, &ScriptEngine::setGuiQObject);
    }
}

bool ScriptEngine::isStarted() const
{
    return d->engine != nullptr;
}

// Starts the engine on first use. Receivers of aboutToStart() may publish objects or even call
// back in here: the flag, set before the signal, keeps it from being emitted again, and the second
// test of d->engine covers a receiver that has started the engine meanwhile.
QJSEngine &ScriptEngine::jsEngine() const
{
    if (!d->engine && !d->aboutToStartEmitted) {
        // Once: what the receivers publish goes into the pending list.
        d->aboutToStartEmitted = true;
        emit const_cast<ScriptEngine *>(this)->aboutToStart();
    }
    if (!d->engine) {
        d->engine = std::make_unique<QJSEngine>();
        // Runs only once d->engine is set, because setUpGlobals() comes back to jsEngine() through
        // wrap() and the generate functions; with no engine stored these calls would recurse
        // without end.
        const_cast<ScriptEngine *>(this)->setUpGlobals();
    }
    return *d->engine;
}

void ScriptEngine::setUpGlobals()
{
    PackageManagerCore *core = d->core;
    QJSEngine &engine = *d->engine;
    QJSValue global = engine.globalObject();
    // The proxies made here without a parent belong to the engine, which deletes them.
    global.setProperty(QStringLiteral("console"), engine.newQObject(new ConsoleProxy));
    global.setProperty(QStringLiteral("QFileDialog"), engine.newQObject(new QFileDialogProxy));
    const QJSValue installerProxy = engine.newQObject(new InstallerProxy(this, core));
    global.setProperty(QStringLiteral("InstallerProxy"), installerProxy);
    global.setProperty(QStringLiteral("print"),
                       engine.newQObject(new ConsoleProxy).property(QStringLiteral("log")));
    // Gives scripts the translation functions, such as qsTr().
    engine.installExtensions(QJSEngine::TranslationExtension, global);
    global.setProperty(QStringLiteral("systemInfo"), engine.newQObject(new SystemInfo));
    global.setProperty(QStringLiteral("Vantle"), generateVantleObject());
    global.setProperty(QStringLiteral("buttons"), generateWizardButtonsObject());
    global.setProperty(QStringLiteral("QMessageBox"), generateMessageBoxObject());
    global.setProperty(QStringLiteral("QDesktopServices"), generateDesktopServicesObject());

    // "installer" is an object of its own in front of the core's script
    // object: the core's members stay reachable through it, while members
    // defined on it stand in for those of the core of the same name (the
    // core's object itself lets no member be replaced).
    QJSValue installer = engine.newObject();
    if (core) {
        // Keeps the script engine's garbage collector from ever deleting the core.
        QQmlEngine::setObjectOwnership(core, QQmlEngine::CppOwnership);
        installer.setPrototype(engine.newQObject(core));
    } else {
        // Without a core an empty object stands in, so that scripts can still name "installer" and
        // define members on it.
        installer.setPrototype(engine.newQObject(new QObject));
    }
    global.setProperty(QStringLiteral("installer"), installer);
    // A native method called on another object than its own would run on
    // that object: the stand-ins call the proxy's methods on the proxy.
    QJSValue defineForwarder = engine.evaluate(QLatin1String(
        "(function(target, proxy, name) {"
        "    Object.defineProperty(target, name, {"
        "        value: function() { return proxy[name].apply(proxy, arguments); },"
        "        writable: true, configurable: true });"
        "})"));
    QStringList forwarded{QStringLiteral("components"), QStringLiteral("componentByName")};
    if (core) {
        forwarded << QStringLiteral("gainAdminRights") << QStringLiteral("languageChanged");
    }
    for (const QString &name : qAsConst(forwarded)) {
        defineForwarder.call({installer, installerProxy, name});
    }
    // The name matters: the functions from the two factory programs look up "gui" when a script
    // calls them.
    global.setProperty(QStringLiteral("gui"), engine.newQObject(d->guiProxy));

    std::vector<ScriptEnginePrivate::PendingGlobal> pending;
    // Swapped out first, so that the loop walks a list that nothing called from wrap() can change.
    pending.swap(d->pendingGlobals);
    for (const ScriptEnginePrivate::PendingGlobal &entry : pending) {
        if (entry.added) {
            global.setProperty(entry.name, wrap(entry.tree));
        } else {
            // A removal made before the start also takes away a built-in global of that name,
            // which is why it is replayed and not just forgotten.
            global.deleteProperty(entry.name);
        }
    }
}

ScriptEngine::~ScriptEngine() = default;

QJSValue ScriptEngine::newQObject(QObject *object)
{
    return wrap(publishedTree(object));
}

// Turns a snapshot into script values, from the object down to its last named descendant. For a
// page with a child "form" that holds "okButton", a script can then write page.form.okButton.
QJSValue ScriptEngine::wrap(const PublishedTree &tree)
{
    QJSEngine &engine = jsEngine();
    QJSValue value = engine.newQObject(tree.object.data());
    // A null object gives a script null, on which no property could be set.
    if (!value.isQObject()) {
        return value;
    }
    // Objects without a parent would otherwise belong to the script engine and could be deleted by
    // its garbage collector.
    QQmlEngine::setObjectOwnership(tree.object.data(), QQmlEngine::CppOwnership);
    // Fresh function objects each time, as a script may have replaced them.
    if (!d->findChildFactory.isCallable()) {
        d->findChildFactory = engine.evaluate(QLatin1String(findChildFactoryProgram));
        d->findChildrenFactory = engine.evaluate(QLatin1String(findChildrenFactoryProgram));
    }
    value.setProperty(QStringLiteral("findChild"), d->findChildFactory.call());
    value.setProperty(QStringLiteral("findChildren"), d->findChildrenFactory.call());

    for (const PublishedTree::Child &child : tree.children) {
        if (child.property) {
            value.setProperty(child.name, engine.newQObject(child.tree.object.data()));
        }
        // The result is dropped on purpose: the call equips the child's own script object, the one
        // the property above refers to, with its functions and children. It also runs for a child
        // that got no property.
        wrap(child.tree);
    }
    return value;
}

// Acts on a call made through callScriptMethod(). An evaluate() on its own does not enter the
// watchdog, so a cancel has no effect on it.
void ScriptEngine::interruptRunningCall()
{
    d->watchdog.cancel();
}

void ScriptEngine::throwError(const QString &message)
{
    jsEngine().throwError(message);
}

ScriptEngine *ScriptEngine::running()
{
    return runningEngines.isEmpty() ? nullptr : runningEngines.last();
}

// Has to be called from within a catch block: the bare throw raises the current exception again to
// find its type, and without one the program would end. The text goes to the script as an error,
// or to the log when engine is null.
void ScriptEngine::reportCurrentException(ScriptEngine *engine)
{
    QString text;
    try {
        throw;
    } catch (const Error &error) {
        text = error.message();
    } catch (const std::exception &error) {
        text = QString::fromLocal8Bit(error.what());
    } catch (...) {
        text = tr("Unknown error.");
    }
    if (engine) {
        engine->throwError(text);
    } else {
        qCritical().noquote() << "A native function called outside a running script failed:" << text;
    }
}

QJSValue ScriptEngine::newArray(uint length)
{
    return jsEngine().newArray(length);
}

// While the program runs, running() answers this engine. A script error is not thrown here but
// returned as the value, so the caller has to test it with isError().
QJSValue ScriptEngine::evaluate(const QString &program, const QString &fileName, int lineNumber)
{
    const RunningScope scope(this);
    return jsEngine().evaluate(program, fileName, lineNumber);
}

// Publishes object under its object name; null or unnamed objects are ignored. Before the engine
// starts, only a snapshot is kept, so children that object gets later are missing from its
// properties.
void ScriptEngine::addToGlobalObject(QObject *object)
{
    if (!object || object->objectName().isEmpty()) {
        return;
    }
    if (!d->engine) {
        forgetPending(object->objectName());
        d->pendingGlobals.push_back({object->objectName(), true, publishedTree(object)});
        return;
    }
    d->engine->globalObject().setProperty(object->objectName(), newQObject(object));
}

void ScriptEngine::removeFromGlobalObject(QObject *object)
{
    if (!object) {
        return;
    }
    if (!d->engine) {
        forgetPending(object->objectName());
        d->pendingGlobals.push_back({object->objectName(), false, {}});
        return;
    }
    d->engine->globalObject().deleteProperty(object->objectName());
}

void ScriptEngine::forgetPending(const QString &name)
{
    // The last word on a name is the one that counts: an earlier one would
    // only be wrapped for nothing when the engine starts.
    auto &pending = d->pendingGlobals;
    pending.erase(std::remove_if(pending.begin(), pending.end(),
                                 [&name](const ScriptEnginePrivate::PendingGlobal &entry) { return entry.name == name; }),
                  pending.end());
}

QJSValue ScriptEngine::globalObject() const
{
    return jsEngine().globalObject();
}

// Wraps the file's text in a function that ends by creating the object named by context. For the
// context "Component" the script has to define a Component constructor, and the new object is the
// result. Because of the function, the script's own variables do not become globals. A
// scriptInjection with a line break would shift the line numbers in error messages.
QJSValue ScriptEngine::loadInContext(const QString &context, const QString &fileName, const QString &scriptInjection)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(tr("Could not open the requested script file at %1: %2.").arg(fileName, file.errorString()));
    }
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    // The script ends at the first NUL byte: of 120 bytes with a NUL at index 100, the first 100
    // are kept.
    if (nul >= 0) {
        bytes.truncate(nul);
    }

    // No line breaks are added, so the file's lines keep their numbers.
    const QString program = QLatin1String("(function() {") + scriptInjection + QString::fromUtf8(bytes)
        + QString::fromLatin1(";"
                              "    if (typeof %1 != \"undefined\")"
                              "        return new %1;"
                              "    else"
                              "        throw \"Missing Component constructor. Please check your script.\";"
                              "})();")
              .arg(context);

    QJSValue scriptContext = evaluate(program, fileName, 1);
    if (scriptContext.isObject() && !scriptContext.isError()) {
        // callScriptMethod() keeps its call stacks by this value, so each loaded script needs one
        // of its own.
        scriptContext.setProperty(QStringLiteral("Uuid"), QUuid::createUuid().toString());
        return scriptContext;
    }
    // "new" always yields an object: anything else is a value the script (or
    // the missing-constructor tail) threw, and a package whose script did not
    // load must not count as loaded.
    QString text = scriptContext.toString();
    if (text.isEmpty()) {
        text = tr("Unknown error.");
    }
    // The packager fixes the file at this line; a thrown value that is no
    // error object has none.
    const int line = scriptContext.isError() ? scriptContext.property(QStringLiteral("lineNumber")).toInt() : 0;
    if (line > 0) {
        text = tr("line %1: %2").arg(line).arg(text);
    }
    // Resource paths are joined from parts (":/metadata/" and the
    // component's folder) whose slashes would otherwise double.
    throw Error(tr("Exception while loading the component script '%1'. (%2)")
                    .arg(QDir::cleanPath(QFileInfo(file).absoluteFilePath()), text));
}

// Calls a method of a loaded script and throws Error when it fails. An undefined result means that
// nothing was called, because the script has no such method or is already inside it; a method that
// ran without returning a value answers null, so callers can tell the two apart.
QJSValue ScriptEngine::callScriptMethod(const QJSValue &scriptContext, const QString &methodName,
                                        const QList<QJSValue> &arguments)
{
    const QString key = scriptContext.property(QStringLiteral("Uuid")).toString();
    const QStringList &stack = d->callStacks[key];
    // Stops a script method from being entered again by native code that it called itself. Only
    // the innermost entry is compared, and by its beginning: with "createOperationsForPath"
    // running, a call of "createOperations" is skipped as well.
    if (!stack.isEmpty() && stack.last().startsWith(methodName)) {
        return QJSValue();
    }

    // Made after the test above, which has to see the stack as it was before this call.
    const ScriptEnginePrivate::CallGuard guard(d->callStacks, key, methodName);
    QJSValue method = scriptContext.property(methodName);
    if (!method.isCallable()) {
        return QJSValue();
    }
    const RunningScope scope(this);
    bool seconds = false;
    int limit = d->core ? d->core->value(QStringLiteral("ScriptWatchdogTimeout")).toInt(&seconds) : 0;
    // A value of "45" gives 45 seconds; a missing, non-numeric, zero or negative one gives the
    // default.
    if (!seconds || limit <= 0) {
        limit = defaultWatchdogSeconds;
    }
    const ScriptWatchdog::Scope watched(d->watchdog, &jsEngine(), limit);
    // Inside the method, "this" is the global object and not scriptContext.
    const QJSValue result = method.callWithInstance(jsEngine().globalObject(), arguments);
    if (result.isError()) {
        const QString interruption = d->watchdog.interruption();
        // After an interruption the engine's own error text says little, so the watchdog's reason
        // is reported together with the method's name.
        const QString text = interruption.isEmpty() ? result.toString()
                                                    : tr("%1 of the script: %2").arg(methodName, interruption);
        throw Error(text.isEmpty() ? tr("Unknown error.") : text);
    }
    if (result.isUndefined()) {
        return QJSValue(QJSValue::NullValue);
    }
    return result;
}

// An object that is no PackageManagerGui counts as none, so the proxy then lets go of its wizard.
void ScriptEngine::setGuiQObject(QObject *guiQObject)
{
    auto *gui = qobject_cast<PackageManagerGui *>(guiQObject);
    d->guiProxy->setPackageManagerGui(gui);
    // Without this an earlier wizard would publish its pages too when the engine starts. A
    // connection that was never made is simply ignored.
    disconnect(d->pagePublisher);
    if (gui) {
        // The engine asks, not the wizard: the wizard cannot know an engine
        // that its core makes after it was built.
        d->pagePublisher = connect(this, &ScriptEngine::aboutToStart, gui, [this, gui] { gui->publishPages(this); });
    }
}

QJSValue ScriptEngine::generateVantleObject()
{
    return constantsObject(jsEngine(), {
                                          {"Introduction", PackageManagerCore::Introduction},
                                          {"LicenseCheck", PackageManagerCore::LicenseCheck},
                                          {"TargetDirectory", PackageManagerCore::TargetDirectory},
                                          {"ComponentSelection", PackageManagerCore::ComponentSelection},
                                          {"StartMenuSelection", PackageManagerCore::StartMenuSelection},
                                          {"ReadyForInstallation", PackageManagerCore::ReadyForInstallation},
                                          {"PerformInstallation", PackageManagerCore::PerformInstallation},
                                          {"InstallationFinished", PackageManagerCore::InstallationFinished},
                                          {"End", PackageManagerCore::End},
                                          {"Success", PackageManagerCore::Success},
                                          {"Failure", PackageManagerCore::Failure},
                                          {"Running", PackageManagerCore::Running},
                                          {"Canceled", PackageManagerCore::Canceled},
                                          {"Unfinished", PackageManagerCore::Unfinished},
                                          {"ForceUpdate", PackageManagerCore::ForceUpdate},
                                      });
}

// The numbers are those that the button methods of "gui" take, as in
// gui.isButtonEnabled(buttons.NextButton).
QJSValue ScriptEngine::generateWizardButtonsObject()
{
    return constantsObject(jsEngine(), {
                                          {"BackButton", QWizard::BackButton},
                                          {"NextButton", QWizard::NextButton},
                                          {"CommitButton", QWizard::CommitButton},
                                          {"FinishButton", QWizard::FinishButton},
                                          {"CancelButton", QWizard::CancelButton},
                                          {"HelpButton", QWizard::HelpButton},
                                          {"CustomButton1", QWizard::CustomButton1},
                                          {"CustomButton2", QWizard::CustomButton2},
                                          {"CustomButton3", QWizard::CustomButton3},
                                      });
}

// Joins the shared message box handler and the button constants in one script object, so that a
// script finds both the functions and values such as QMessageBox.Ok under one name.
QJSValue ScriptEngine::generateMessageBoxObject()
{
    MessageBoxHandler *handler = MessageBoxHandler::instance();
    // It belongs to the application object, and is shared by every engine.
    QQmlEngine::setObjectOwnership(handler, QQmlEngine::CppOwnership);
    QJSValue messageBox = jsEngine().newQObject(handler);

    QJSValue constants = jsEngine().newArray();
    // Set by hand, because the loop below skips values under FirstButton and NoButton is 0.
    constants.setProperty(QStringLiteral("NoButton"), int(QMessageBox::NoButton));
    const QMetaObject &metaObject = QMessageBox::staticMetaObject;
    const QMetaEnum buttons = metaObject.enumerator(metaObject.indexOfEnumerator("StandardButtons"));
    for (int i = 0; i < buttons.keyCount(); ++i) {
        const int value = buttons.value(i);
        if (value < QMessageBox::FirstButton) {
            continue;
        }
        // The aliases after the last button (FirstButton, YesAll, Default
        // ...) are left out.
        constants.setProperty(QLatin1String(buttons.valueToKey(value)), value);
        if (value == QMessageBox::LastButton) {
            break;
        }
    }
    // As the prototype, the constants are found through the handler's object without being written
    // to the handler itself.
    messageBox.setPrototype(constants);
    return messageBox;
}

QJSValue ScriptEngine::generateDesktopServicesObject()
{
    QJSValue constants = constantsObject(jsEngine(), {
                                                        {"DesktopLocation", QStandardPaths::DesktopLocation},
                                                        {"DocumentsLocation", QStandardPaths::DocumentsLocation},
                                                        {"FontsLocation", QStandardPaths::FontsLocation},
                                                        {"ApplicationsLocation", QStandardPaths::ApplicationsLocation},
                                                        {"MusicLocation", QStandardPaths::MusicLocation},
                                                        {"MoviesLocation", QStandardPaths::MoviesLocation},
                                                        {"PicturesLocation", QStandardPaths::PicturesLocation},
                                                        {"TempLocation", QStandardPaths::TempLocation},
                                                        {"HomeLocation", QStandardPaths::HomeLocation},
                                                        {"DataLocation", QStandardPaths::DataLocation},
                                                        {"CacheLocation", QStandardPaths::CacheLocation},
                                                        {"GenericDataLocation", QStandardPaths::GenericDataLocation},
                                                        {"RuntimeLocation", QStandardPaths::RuntimeLocation},
                                                        {"ConfigLocation", QStandardPaths::ConfigLocation},
                                                        {"DownloadLocation", QStandardPaths::DownloadLocation},
                                                        {"GenericCacheLocation", QStandardPaths::GenericCacheLocation},
                                                        {"GenericConfigLocation", QStandardPaths::GenericConfigLocation},
                                                    });
    // The proxy takes locations as plain numbers, and its prototype supplies them: a script writes
    // QDesktopServices.storageLocation(QDesktopServices.HomeLocation).
    QJSValue services = jsEngine().newQObject(new QDesktopServicesProxy);
    services.setPrototype(constants);
    return services;
}

} // namespace Vantle
