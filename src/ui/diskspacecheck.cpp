/*
 * Decides whether an installation fits on its volumes and words the answer for the page. The
 * constructor fixes the padded sizes once; run() compares them with the free space, and the first
 * rule that fails replaces the label with its message. If none fails, the label is kept and
 * extended by a possible low-space warning and the size without margin.
 */
#include "ui/diskspacecheck.h"

#include "foundation/fileutils.h"

#include <QCoreApplication>
#include <QDebug>

namespace Vantle {

namespace {

// Below 256 MiB a tenth is margin enough; above it, a fixed 256 MiB.
constexpr quint64 LargeInstallation = 0xFFFFFFF;
constexpr quint64 FixedMargin = 268435456;
// "less than 100 MB" left, counted in MiB.
constexpr quint64 LowSpaceLeft = 0x63FFFFF;

// The margin jumps at the threshold: 268435455 bytes get a tenth and become 295279000, one byte
// more gets the fixed margin and becomes 536870912.
quint64 withMargin(quint64 size, bool large)
{
    if (large) {
        return size + FixedMargin;
    }
    return quint64(double(size) + double(size) * 0.1);
}

// Looks texts up in the page's translation context; under another context name the translations
// stored there would not be found.
QString tr(const char *text)
{
    return QCoreApplication::translate("Vantle::ReadyForInstallationPage", text);
}

QString sizeText(quint64 size)
{
    return humanReadableSize(qint64(size), 2);
}

} // namespace

DiskSpaceCheck::DiskSpaceCheck(const XoUpdater::VolumeInfo &temporaryVolume, const XoUpdater::VolumeInfo &targetVolume,
                               quint64 required, quint64 requiredTemporary, quint64 localRepositorySize)
    : m_temporaryVolume(temporaryVolume), m_targetVolume(targetVolume), m_plainRequired(required),
      m_localRepositorySize(localRepositorySize)
{
    // The installation size alone picks the kind of margin for both sizes: with 300 MiB required,
    // 10 MiB of temporary files count as 266 MiB, not 11.
    const bool large = required > LargeInstallation;
    m_required = withMargin(required, large) + localRepositorySize;
    m_requiredTemporary = withMargin(requiredTemporary, large);
}

DiskSpaceCheck::Outcome DiskSpaceCheck::run(const QString &label, QString *text) const
{
    *text = label;
    const quint64 available = m_targetVolume.availableSize();
    // A full volume has no free bytes either, so the total size tells the cases apart: 0 free of 0
    // is unknown, 0 free of 50 GB goes on to the rules.
    if (available == 0 && m_targetVolume.size() == 0) {
        qDebug().noquote() << QStringLiteral("Could not determine available space on device. Volume descriptor: %1, "
                                             "Mount path: %2. Continue silently.")
                                  .arg(m_targetVolume.volumeDescriptor(), m_targetVolume.mountPath());
        return Unknown;
    }

    const quint64 temporaryAvailable = m_temporaryVolume.availableSize();
    const bool sameVolume = m_temporaryVolume == m_targetVolume;
    if (sameVolume) {
        qDebug().noquote() << "Tmp and install folder are on the same volume. Volume mount point:"
                           << m_targetVolume.mountPath() << "Free space available:" << sizeText(available);
    } else {
        qDebug().noquote() << "Tmp is on a different volume than the install folder. Tmp volume mount point:"
                           << m_temporaryVolume.mountPath() << "Free space available:" << sizeText(temporaryAvailable)
                           << "Install volume mount point:" << m_targetVolume.mountPath()
                           << "Free space available:" << sizeText(available);
    }
    qDebug().noquote() << "Installation space required:" << sizeText(m_required)
                       << "Temporary space required:" << sizeText(m_requiredTemporary)
                       << "Local repository size:" << sizeText(m_localRepositorySize);

    // Both needs draw on the same free bytes, so each may fit alone but not together: 500 MiB free
    // fails for 400 plus 200. An exact fit is refused here, but accepted by the two later rules.
    if (sameVolume && available <= m_required + m_requiredTemporary) {
        *text = tr("Not enough disk space to store temporary files and the installation! Available space: %1, at "
                   "least required %2.")
                    .arg(sizeText(available), sizeText(m_required + m_requiredTemporary));
        return NotEnoughSpace;
    }
    if (available < m_required) {
        *text = tr("Not enough disk space to store all selected components! Available space: %1, at least "
                   "required: %2.")
                    .arg(sizeText(available), sizeText(m_required));
        return NotEnoughSpace;
    }
    if (temporaryAvailable < m_requiredTemporary) {
        *text = tr("Not enough disk space to store temporary files! Available space: %1, at least required: %2.")
                    .arg(sizeText(temporaryAvailable), sizeText(m_requiredTemporary));
        return NotEnoughSpace;
    }

    // Cannot wrap below zero: anything less than m_required has returned above.
    const quint64 left = available - m_required;
    // At most one warning, the relative one first: 4 GB left of 500 GB is under 1% (5 GB); 90 MiB
    // left of 5 GiB is not (about 51 MiB), but falls under the fixed limit.
    if (double(m_targetVolume.size()) * 0.01 > double(left)) {
        *text = tr("The volume you selected for installation seems to have sufficient space for installation, but "
                   "there will be less than 1% of the volume's space available afterwards. %1")
                    .arg(*text);
    } else if (left <= LowSpaceLeft) {
        *text = tr("The volume you selected for installation seems to have sufficient space for installation, but "
                   "there will be less than 100 MB available afterwards. %1")
                    .arg(*text);
    }
    *text = QStringLiteral("%1 %2").arg(*text,
                                        tr("Installation will use %1 of disk space.").arg(sizeText(m_plainRequired)));
    return Enough;
}

} // namespace Vantle
