#pragma once

#include "core/packagemanagercore.h"
#include "core/packagemanagercore_p.h"
#include "operations/updateoperation.h"

#include <QVariant>

#include <memory>

// The steps of one run, as the tool's core holds them while it works: each
// step added has the core as its installer and finds the run's other steps
// through it, those read back from a data file and those performed alike.
// Does not take ownership of the steps: a step that is still added when the
// run ends must not be used after.
class RunSteps
{
public:
    RunSteps() : m_core(std::make_unique<Vantle::PackageManagerCore>()) {}
    // The steps may be gone by now: only the core's list of them is let go.
    ~RunSteps() { steps().clear(); }
    RunSteps(const RunSteps &) = delete;
    RunSteps &operator=(const RunSteps &) = delete;

    // Returns step.
    XoUpdater::UpdateOperation *add(XoUpdater::UpdateOperation *step)
    {
        step->setValue(installerKey(), QVariant::fromValue(m_core.get()));
        steps().append(step);
        return step;
    }
    // The run no longer holds step (its undo took it, its component left).
    void drop(XoUpdater::UpdateOperation *step)
    {
        step->clearValue(installerKey());
        steps().removeAll(step);
    }

private:
    static QString installerKey() { return QStringLiteral("installer"); }
    QList<XoUpdater::UpdateOperation *> &steps() { return m_core->d_func()->performedOperations; }

    std::unique_ptr<Vantle::PackageManagerCore> m_core;
};
