#pragma once

#include "ui/packagemanagerpage.h"

namespace Vantle {

class ScriptEngine;

// A wizard page around a widget that a component script brought. The
// widget's dynamic properties "final", "commit" and "complete" drive the
// page; scripts reach page and widget as globals ("Dynamic" + the widget's
// name, and the widget's name) in both script engines.
class DynamicInstallerPage : public PackageManagerPage
{
    Q_OBJECT
    Q_DISABLE_COPY(DynamicInstallerPage)
    Q_PROPERTY(bool final READ isFinal WRITE setFinal)
    Q_PROPERTY(bool commit READ isCommit WRITE setCommit)
    Q_PROPERTY(bool complete READ isComplete WRITE setComplete)

public:
    // The widget becomes a child of the page through its layout. Does not
    // take ownership of core.
    DynamicInstallerPage(QWidget *widget, PackageManagerCore *core);
    ~DynamicInstallerPage() override;

    QWidget *widget() const;

    bool isComplete() const override;
    void setComplete(bool complete);
    bool isFinal() const;
    void setFinal(bool final);
    bool isCommit() const;
    void setCommit(bool commit);

    // Publishes page and widget in engine, with the widget's three
    // properties forwarded to the page's.
    void addPageAndProperties(ScriptEngine *engine);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setWidgetProperty(const char *name, bool value);

    QWidget *const m_widget;
};

} // namespace Vantle
