#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>

// What every road's application object adds to its Qt application class T
// (QApplication or QCoreApplication). This holds only what start-up needs so
// far: the location of the installer data.
template <typename T>
class SDKApp : public T
{
public:
    SDKApp(int &argc, char **argv)
        : T(argc, argv)
    {
    }

    // "installer.dat" in the "Resources" folder beside the executable's
    // folder: X.app/Contents/Resources/installer.dat for the executable
    // X.app/Contents/MacOS/X. Without a "Resources" folder the path names
    // "installer.dat" one level above the executable's folder.
    QString binaryFile() const
    {
        QDir resources(QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
        resources.cdUp();
        resources.cd(QStringLiteral("Resources"));
        return resources.absoluteFilePath(QStringLiteral("installer.dat"));
    }
};
