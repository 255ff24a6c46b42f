/*
 * Runs DiskSpaceCheck over tables of volumes and sizes and compares its margins, its outcome and
 * the text it writes. The volumes are filled in by hand, so a row can sit exactly on a limit or
 * one byte beside it. The margin test reads the two padded sizes straight from the constructed
 * check, while the rule test calls run() with a label and expects that label back, with a usage
 * line and a warning or replaced by an error. The helpers in the unnamed namespace build both the
 * volumes and the expected texts, so a change of wording in the checker has to be repeated here.
 */
#include "foundation/fileutils.h"
#include "ui/diskspacecheck.h"

#include <QtTest>

using Vantle::DiskSpaceCheck;
using XoUpdater::VolumeInfo;

// Test data columns store their values by metatype, and both types travel through addColumn() and
// QFETCH() in the rules test.
Q_DECLARE_METATYPE(DiskSpaceCheck::Outcome)
Q_DECLARE_METATYPE(XoUpdater::VolumeInfo)

namespace {

constexpr quint64 MiB = 1024 * 1024;
constexpr quint64 GiB = 1024 * MiB;

// Descriptor and mount path both come from the one argument, so two calls with the same descriptor
// stand for the same volume even when they are separate objects. The sizes are bytes.
VolumeInfo volume(const QString &descriptor, quint64 available, quint64 size)
{
    VolumeInfo info;
    info.setVolumeDescriptor(descriptor);
    info.setMountPath(QLatin1Char('/') + descriptor);
    info.setAvailableSize(available);
    info.setSize(size);
    return info;
}

// Expected texts format numbers with the same function and the same precision throughout, so the
// rows check which number is named and in what wording, not how a size is formatted.
QString size(quint64 bytes)
{
    return Vantle::humanReadableSize(qint64(bytes), 2);
}

const QString Label = QStringLiteral("Setup is now ready.");

QString usage(quint64 required)
{
    return QStringLiteral("Installation will use %1 of disk space.").arg(size(required));
}

QString enough(quint64 required)
{
    return Label + QLatin1Char(' ') + usage(required);
}

// The warning comes before the label, and the usage line stays last: warning, label, usage. A text
// built in another order fails the comparison in rules().
QString lowPercent(quint64 required)
{
    return QStringLiteral("The volume you selected for installation seems to have sufficient space for installation, "
                          "but there will be less than 1% of the volume's space available afterwards. ") +
           enough(required);
}

// The text says 100 MB, but the limit the rows pin down is 104857600 bytes, that is 100 MiB: one
// byte less left over gives this warning.
QString low100(quint64 required)
{
    return QStringLiteral("The volume you selected for installation seems to have sufficient space for installation, "
                          "but there will be less than 100 MB available afterwards. ") +
           enough(required);
}

} // namespace

class tst_DiskSpaceCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void margins_data()
    {
        QTest::addColumn<quint64>("required");
        QTest::addColumn<quint64>("temporary");
        QTest::addColumn<quint64>("localRepository");
        QTest::addColumn<quint64>("requiredWithMargin");
        QTest::addColumn<quint64>("temporaryWithMargin");

        QTest::newRow("nothing") << quint64(0) << quint64(0) << quint64(0) << quint64(0) << quint64(0);
        // x + x * 0.1, truncated.
        QTest::newRow("tenth") << quint64(1005) << quint64(15) << quint64(0) << quint64(1105) << quint64(16);
        // The last value that gets a tenth: 268435455 * 1.1 is 295279000.5, cut to 295279000.
        // Required and temporary together are already above 256 MiB here, so the row also shows
        // that the required size alone picks the margin.
        QTest::newRow("just below 256 MiB")
            << quint64(268435455) << quint64(1000) << quint64(0) << quint64(295279000) << quint64(1100);
        // From 256 MiB on, both sizes get a flat 256 MiB instead of a tenth: 268435456 doubles to
        // 536870912, and the 1000 temporary bytes become 268436456 although they are small
        // themselves.
        QTest::newRow("256 MiB") << quint64(268435456) << quint64(1000) << quint64(0) << quint64(536870912)
                                 << quint64(268436456);
        // The repository is added without a margin of its own: 1000 + 100 + 5000 = 6100. Padding
        // the sum would give 6600. The temporary size is not touched by it.
        QTest::newRow("local repository after the margin")
            << quint64(1000) << quint64(100) << quint64(5000) << quint64(6100) << quint64(110);
    }

    void margins()
    {
        QFETCH(quint64, required);
        QFETCH(quint64, temporary);
        QFETCH(quint64, localRepository);
        QFETCH(quint64, requiredWithMargin);
        QFETCH(quint64, temporaryWithMargin);

        const VolumeInfo disk = volume(QStringLiteral("sda1"), 100 * GiB, 200 * GiB);
        // The margins are read without calling run(), so the volumes merely have to be valid
        // arguments here.
        const DiskSpaceCheck check(disk, disk, required, temporary, localRepository);
        QCOMPARE(check.requiredWithMargin(), requiredWithMargin);
        QCOMPARE(check.requiredTemporaryWithMargin(), temporaryWithMargin);
    }

    void rules_data()
    {
        QTest::addColumn<VolumeInfo>("temporaryVolume");
        QTest::addColumn<VolumeInfo>("targetVolume");
        QTest::addColumn<quint64>("required");
        QTest::addColumn<quint64>("temporary");
        QTest::addColumn<DiskSpaceCheck::Outcome>("outcome");
        QTest::addColumn<QString>("text");

        // 1000 bytes needed with 100 temporary: 1100 and 110 with margin.
        const quint64 r = 1100;
        const quint64 t = 110;
        const QString sda = QStringLiteral("sda1");
        const QString sdb = QStringLiteral("sdb1");
        // Sizes where neither warning applies: 200 MiB left of 1 GiB.
        const quint64 roomy = 200 * MiB;

        // Zero free bytes would count as a shortage under the later rules, so this outcome has to
        // be decided before them. The text is the bare label, without a usage line.
        QTest::newRow("unknown volume") << volume(sda, 0, 0) << volume(QStringLiteral("?"), 0, 0) << quint64(1000)
                                        << quint64(100) << DiskSpaceCheck::Unknown << Label;
        // On a shared volume the free space must exceed R + T: 1210 bytes free against 1210 needed
        // is still a shortage.
        QTest::newRow("same volume, exactly R + T")
            << volume(sda, r + t, GiB) << volume(sda, r + t, GiB) << quint64(1000) << quint64(100)
            << DiskSpaceCheck::NotEnoughSpace
            << QStringLiteral("Not enough disk space to store temporary files and the installation! Available "
                              "space: %1, at least required %2.")
                   .arg(size(r + t), size(r + t));
        // With 1211 bytes free the check passes. What is left is counted against R alone, 1211 -
        // 1100 = 111 bytes, which is more than 1 % of 1211 but under 100 MiB. Subtracting T as
        // well would leave 1 byte and call for the percent warning instead.
        QTest::newRow("same volume, one byte more")
            << volume(sda, r + t + 1, r + t + 1) << volume(sda, r + t + 1, r + t + 1) << quint64(1000) << quint64(100)
            << DiskSpaceCheck::Enough << low100(1000);
        QTest::newRow("same volume, room to spare")
            << volume(sda, r + t + roomy, GiB) << volume(sda, r + t + roomy, GiB) << quint64(1000) << quint64(100)
            << DiskSpaceCheck::Enough << enough(1000);
        // On separate volumes an exact fit is enough, unlike the shared case. Nothing is left of
        // the 1100 bytes, so the percent warning applies.
        QTest::newRow("other volumes, exactly R") << volume(sdb, GiB, 2 * GiB) << volume(sda, r, r) << quint64(1000)
                                                  << quint64(100) << DiskSpaceCheck::Enough << lowPercent(1000);
        QTest::newRow("other volumes, one byte short of R")
            << volume(sdb, GiB, 2 * GiB) << volume(sda, r - 1, GiB) << quint64(1000) << quint64(100)
            << DiskSpaceCheck::NotEnoughSpace
            << QStringLiteral("Not enough disk space to store all selected components! Available space: %1, at "
                              "least required: %2.")
                   .arg(size(r - 1), size(r));
        QTest::newRow("temporary volume exactly T")
            << volume(sdb, t, 2 * GiB) << volume(sda, r + roomy, GiB) << quint64(1000) << quint64(100)
            << DiskSpaceCheck::Enough << enough(1000);
        // 109 bytes free against a T of 110. The target has plenty of room, so the message names
        // the temporary files and the temporary volume's numbers.
        QTest::newRow("temporary volume one byte short of T")
            << volume(sdb, t - 1, 2 * GiB) << volume(sda, r + roomy, GiB) << quint64(1000) << quint64(100)
            << DiskSpaceCheck::NotEnoughSpace
            << QStringLiteral("Not enough disk space to store temporary files! Available space: %1, at least "
                              "required: %2.")
                   .arg(size(t - 1), size(t));
        // The rules in their order: the target's shortage is named first.
        QTest::newRow("both volumes short")
            << volume(sdb, 0, 2 * GiB) << volume(sda, r - 1, GiB) << quint64(1000) << quint64(100)
            << DiskSpaceCheck::NotEnoughSpace
            << QStringLiteral("Not enough disk space to store all selected components! Available space: %1, at "
                              "least required: %2.")
                   .arg(size(r - 1), size(r));
        QTest::newRow("104857599 left") << volume(sdb, GiB, 2 * GiB) << volume(sda, r + 104857599, GiB) << quint64(1000)
                                        << quint64(100) << DiskSpaceCheck::Enough << low100(1000);
        QTest::newRow("104857600 left") << volume(sdb, GiB, 2 * GiB) << volume(sda, r + 104857600, GiB) << quint64(1000)
                                        << quint64(100) << DiskSpaceCheck::Enough << enough(1000);
        // 50 MiB left is under 100 MB and under 1 % of 100 GiB: one warning.
        QTest::newRow("1 % first") << volume(sdb, GiB, 2 * GiB) << volume(sda, r + 50 * MiB, 100 * GiB) << quint64(1000)
                                   << quint64(100) << DiskSpaceCheck::Enough << lowPercent(1000);
        // 1 % of 100 GiB is 1024 MiB, so 500 MiB left is under that limit while well above 100
        // MiB.
        QTest::newRow("1 % alone") << volume(sdb, GiB, 2 * GiB) << volume(sda, r + 500 * MiB, 100 * GiB)
                                   << quint64(1000) << quint64(100) << DiskSpaceCheck::Enough << lowPercent(1000);
        // The usage names what the components need, without the margin.
        QTest::newRow("large installation")
            << volume(sdb, 10 * GiB, 20 * GiB) << volume(sda, 10 * GiB, 20 * GiB) << quint64(268435456) << quint64(100)
            << DiskSpaceCheck::Enough << enough(268435456);
    }

    void rules()
    {
        QFETCH(VolumeInfo, temporaryVolume);
        QFETCH(VolumeInfo, targetVolume);
        QFETCH(quint64, required);
        QFETCH(quint64, temporary);
        QFETCH(DiskSpaceCheck::Outcome, outcome);
        QFETCH(QString, text);

        // The local repository argument is left out, so R is just the required size with its
        // margin.
        const DiskSpaceCheck check(temporaryVolume, targetVolume, required, temporary);
        QString shown;
        QCOMPARE(check.run(Label, &shown), outcome);
        QCOMPARE(shown, text);
    }
};

// The test works on plain values and strings, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(tst_DiskSpaceCheck)
#include "tst_diskspacecheck.moc"
