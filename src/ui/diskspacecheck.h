#pragma once

#include "foundation/volumeinfo.h"

#include <QString>
#include <QtGlobal>

namespace Vantle {

// Whether the temporary and the target volume have room for an installation,
// decided from the volumes as given (so that any sizes can be checked) and
// the sizes the core reports. All sizes are byte counts, compared unsigned.
class DiskSpaceCheck
{
public:
    enum Outcome {
        // Neither size of the target volume could be read: nothing decided.
        Unknown,
        // One of the three rules failed: the installation cannot go on.
        NotEnoughSpace,
        // Room enough, possibly with a warning about what is left.
        Enough
    };

    // required and requiredTemporary as the core reports them, before the
    // safety margin; localRepositorySize is added after the margin.
    DiskSpaceCheck(const XoUpdater::VolumeInfo &temporaryVolume, const XoUpdater::VolumeInfo &targetVolume,
                   quint64 required, quint64 requiredTemporary, quint64 localRepositorySize = 0);

    // label is the page's text before the check; the answer is the text to
    // show after it (label itself for Unknown).
    Outcome run(const QString &label, QString *text) const;

    // The sizes with margin (and local repository) that the rules compare.
    quint64 requiredWithMargin() const { return m_required; }
    quint64 requiredTemporaryWithMargin() const { return m_requiredTemporary; }

private:
    XoUpdater::VolumeInfo m_temporaryVolume;
    XoUpdater::VolumeInfo m_targetVolume;
    quint64 m_plainRequired;
    quint64 m_required;
    quint64 m_requiredTemporary;
    quint64 m_localRepositorySize;
};

} // namespace Vantle
