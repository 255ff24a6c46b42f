#pragma once

#include "components/scriptengine.h"

#include <QHash>
#include <QJSEngine>
#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vantle {

class PackageManagerGui;

// The global "console", and behind "print" its log function: one debug
// message per call, in the log and, in verbose mode, on standard output.
class ConsoleProxy : public QObject
{
    Q_OBJECT

public:
    explicit ConsoleProxy(QObject *parent = nullptr);

public Q_SLOTS:
    void log(const QString &log);
};

// The global "QFileDialog": Qt's modal dialogs without a parent window. An
// empty text when the user cancels.
class QFileDialogProxy : public QObject
{
    Q_OBJECT

public:
    explicit QFileDialogProxy(QObject *parent = nullptr);

public Q_SLOTS:
    QString getExistingDirectory(const QString &caption, const QString &dir);
    QString getOpenFileName(const QString &caption, const QString &dir, const QString &filter);
};

// The global "QDesktopServices"; its script object has the standard location
// names as prototype.
class QDesktopServicesProxy : public QObject
{
    Q_OBJECT

public:
    explicit QDesktopServicesProxy(QObject *parent = nullptr);

public Q_SLOTS:
    // Backslashes count as separators, so a Windows-style path opens the
    // same file as with forward slashes.
    bool openUrl(const QString &url);
    QString displayName(int location);
    QString storageLocation(int location);
};

// The global "gui": forwards to the current wizard, which can change while
// the engine lives; scripts connected to its signals stay connected across
// wizards. Without a wizard every member does nothing and answers the empty
// value of its type (undefined for the page look-ups).
class GuiProxy : public QObject
{
    Q_OBJECT

public:
    // Does not take ownership of engine.
    GuiProxy(ScriptEngine *engine, QObject *parent);

    // Null detaches from the current wizard.
    void setPackageManagerGui(PackageManagerGui *gui);

Q_SIGNALS:
    void interrupted();
    void languageChanged();
    void finishButtonClicked();
    void gotRestarted();
    void settingsButtonClicked();

public Q_SLOTS:
    void cancelButtonClicked();
    void reject();
    void rejectWithoutPrompt();
    void showFinishedPage();
    void setModified(bool value);

public:
    Q_INVOKABLE QJSValue pageById(int id) const;
    Q_INVOKABLE QJSValue pageByObjectName(const QString &name) const;
    Q_INVOKABLE QJSValue currentPageWidget() const;
    Q_INVOKABLE QJSValue pageWidgetByObjectName(const QString &name) const;
    Q_INVOKABLE QString defaultButtonText(int wizardButton) const;
    Q_INVOKABLE void clickButton(int wizardButton, int delayInMs);
    Q_INVOKABLE void clickButton(int wizardButton);
    Q_INVOKABLE bool isButtonEnabled(int wizardButton);
    Q_INVOKABLE void showSettingsButton(bool show);
    Q_INVOKABLE void setSettingsButtonEnabled(bool enable);

    // Need no wizard: they back the "findChild" and "findChildren" functions
    // of every wrapped object. Null or an empty list when nothing matches.
    Q_INVOKABLE QJSValue findChild(QObject *parent, const QString &objectName);
    Q_INVOKABLE QList<QJSValue> findChildren(QObject *parent, const QString &objectName);

private:
    ScriptEngine *const m_engine;
    // Cleared by the wizard's destructor through the core; the guard also
    // covers a wizard destroyed without that.
    QPointer<PackageManagerGui> m_gui;
};

// The global "InstallerProxy", whose two functions are also copied onto
// "installer": the core's components as script objects. Its error-catching
// forms of the core's throwing members stand in for those on "installer". Without a core,
// components() is an empty array and componentByName() undefined.
class InstallerProxy : public QObject
{
    Q_OBJECT

public:
    // Takes ownership of neither.
    InstallerProxy(ScriptEngine *engine, PackageManagerCore *core);

public Q_SLOTS:
    QJSValue components() const;
    // Null when no component matches the name (and its requirement).
    QJSValue componentByName(const QString &componentName);

    // The core's members that throw Vantle::Error, for scripts: the error
    // becomes a JavaScript Error with the same text in the calling script,
    // as an exception must never unwind through the script engine.
    bool gainAdminRights();
    void languageChanged();

private:
    ScriptEngine *const m_engine;
    PackageManagerCore *const m_core;
};

// What ScriptEngine::newQObject makes a script object of: the object and,
// in order, its named children with their own named children. Taken when an
// object is published, so that an engine made later shows what was there
// then.
struct PublishedTree
{
    struct Child;

    // Null once the object is gone: it is published as the null value.
    QPointer<QObject> object;
    std::vector<Child> children;
};

struct PublishedTree::Child
{
    QString name;
    // False for a child named like a property of its parent: reachable
    // through "findChild" only.
    bool property = false;
    PublishedTree tree;
};

// Ends a script call that never returns by itself. The call runs on the main
// thread; while it runs, a timer there beats as long as the thread still gets
// to its events (a native call waiting for a box, a download or an operation
// does). A thread of the watchdog's own interrupts the JavaScript engine when
// the beats have stopped for longer than the limit: only an interrupt from
// outside ends a loop without end. The user's cancel interrupts it as well.
class ScriptWatchdog
{
public:
    ScriptWatchdog();
    ~ScriptWatchdog();
    ScriptWatchdog(const ScriptWatchdog &) = delete;
    ScriptWatchdog &operator=(const ScriptWatchdog &) = delete;

    // Watches one call on the main thread for as long as it lives; nested
    // calls share the outermost one's watch.
    class Scope
    {
    public:
        Scope(ScriptWatchdog &watchdog, QJSEngine *engine, int limitSeconds)
            : m_watchdog(watchdog)
        {
            m_watchdog.enter(engine, limitSeconds);
        }
        ~Scope() { m_watchdog.leave(); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        ScriptWatchdog &m_watchdog;
    };

    // The reason the running call was interrupted; empty when it was not.
    QString interruption() const;
    // The user's cancel: interrupts the running call, if any.
    void cancel();

private:
    void enter(QJSEngine *engine, int limitSeconds);
    void leave();
    void interrupt(const QString &reason);
    void watch();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_stop = false;
    int m_depth = 0;
    QJSEngine *m_engine = nullptr;
    int m_limitSeconds = 0;
    std::chrono::steady_clock::time_point m_lastBeat;
    QString m_interruption;
    QTimer m_beat;
};

class ScriptEnginePrivate
{
public:
    // A global published or removed before the engine was made.
    struct PendingGlobal
    {
        QString name;
        bool added = false;
        PublishedTree tree;
    };

    // Removes the method name it appended, however the call ends. Looks the
    // stack up again: a nested call for another script object may have grown
    // the table in between.
    class CallGuard
    {
    public:
        CallGuard(QHash<QString, QStringList> &stacks, const QString &key, const QString &method)
            : m_stacks(stacks)
            , m_key(key)
        {
            m_stacks[m_key].append(method);
        }
        ~CallGuard() { m_stacks[m_key].removeLast(); }
        CallGuard(const CallGuard &) = delete;
        CallGuard &operator=(const CallGuard &) = delete;

    private:
        QHash<QString, QStringList> &m_stacks;
        const QString m_key;
    };

    // Order matters for destruction: the call stacks go first, then the
    // JavaScript engine with the objects it owns.
    std::unique_ptr<QJSEngine> engine;
    PackageManagerCore *core = nullptr;
    std::vector<PendingGlobal> pendingGlobals;
    bool aboutToStartEmitted = false;
    // Make the "findChild" and "findChildren" members of wrapped objects;
    // compiled by the first wrapping.
    QJSValue findChildFactory;
    QJSValue findChildrenFactory;
    QHash<QString, QStringList> callStacks;
    GuiProxy *guiProxy = nullptr;
    // The wizard's publishing of its pages when this engine starts.
    QMetaObject::Connection pagePublisher;
    ScriptWatchdog watchdog;
};

} // namespace Vantle
