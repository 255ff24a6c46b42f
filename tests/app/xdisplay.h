#pragma once

// A display of the test's own for looking at real windows from the outside:
// an Xvfb server started by the test (it picks a free display number itself
// and tells it through -displayfd), pictures of its windows taken from the X
// server by ImageMagick's `import`, and keys typed into them by `xdotool`.
// The programs under test only get DISPLAY and the xcb platform: nothing in
// them knows they are watched. The server ends when the object goes.

#include "../support/programend.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QStandardPaths>
#include <QStringList>

class XDisplay
{
public:
    XDisplay() = default;
    XDisplay(const XDisplay &) = delete;
    XDisplay &operator=(const XDisplay &) = delete;
    ~XDisplay() { stop(); }

    // False with the reason when a tool is missing or Xvfb does not come up.
    // The screen has the size and the resolution (dots per inch) given.
    bool start(QString *error, const QSize &screen = QSize(1280, 1024), int dpi = 96)
    {
        for (const char *tool : {"Xvfb", "import", "xdotool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
                *error = QStringLiteral("%1 is not installed (see scripts/packages.txt)").arg(QLatin1String(tool));
                return false;
            }
        }
        // -displayfd 1: Xvfb writes the number it took on its standard output
        // once it accepts clients, so two tests never race for a number.
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                        QStringLiteral("-dpi"), QString::number(dpi),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset"),
                        // No auto-repeat: on a busy machine the release of a
                        // typed key can come late enough to repeat it.
                        QStringLiteral("-r")});
        if (!m_server.waitForStarted(30000)) {
            *error = m_server.errorString();
            return false;
        }
        const QDeadlineTimer deadline(30000);
        while (!m_server.canReadLine()) {
            if (deadline.hasExpired() || !m_server.waitForReadyRead(int(deadline.remainingTime()))) {
                *error = QStringLiteral("Xvfb named no display: ") + QString::fromLocal8Bit(m_server.readAll());
                return false;
            }
        }
        bool ok = false;
        const int number = m_server.readLine().trimmed().toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("Xvfb named no display");
            return false;
        }
        m_name = QStringLiteral(":%1").arg(number);
        return true;
    }

    void stop()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            TestSupport::waitForProgram(m_server, 10000, TestSupport::AtDeadline::Kill);
        }
    }

    QString name() const { return m_name; }

    // base with this display and Qt's X11 platform, for a program whose
    // windows the test looks at.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const
    {
        base.insert(QStringLiteral("DISPLAY"), m_name);
        base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // One look whatever the desktop settings of the machine.
        base.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
        base.remove(QStringLiteral("QT_STYLE_OVERRIDE"));
        base.remove(QStringLiteral("QT_SCALE_FACTOR"));
        return base;
    }

    // The mapped windows that the process pid made, as X window ids.
    QStringList visibleWindows(qint64 pid) const
    {
        QString output;
        tool(QStringLiteral("xdotool"),
             {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
              QString::number(pid)},
             &output);
        return output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The size of window as the X server has it; empty when it is gone.
    QSize windowSize(const QString &window) const
    {
        QString output;
        if (!tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window},
                  &output)) {
            return QSize();
        }
        QSize size;
        const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            if (line.startsWith(QLatin1String("WIDTH="))) {
                size.setWidth(line.mid(6).toInt());
            } else if (line.startsWith(QLatin1String("HEIGHT="))) {
                size.setHeight(line.mid(7).toInt());
            }
        }
        return size;
    }

    // What the X server shows of window, read back from the server.
    QImage capture(const QString &window, QString *error = nullptr) const
    {
        QProcess import;
        import.setProcessEnvironment(environment());
        import.start(QStringLiteral("import"), {QStringLiteral("-window"), window, QStringLiteral("png:-")});
        if (!TestSupport::waitForProgram(import, 30000).succeeded()) {
            if (error) {
                *error = QStringLiteral("import failed: ") + QString::fromLocal8Bit(import.readAllStandardError());
            }
            return QImage();
        }
        QImage image = QImage::fromData(import.readAllStandardOutput(), "PNG");
        if (image.isNull() && error) {
            *error = QStringLiteral("import gave no picture");
        }
        return image;
    }

    // A picture of one colour shows nothing painted.
    static bool isBlank(const QImage &image)
    {
        if (image.isNull()) {
            return true;
        }
        const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
        const QRgb first = pixels.pixel(0, 0);
        for (int y = 0; y < pixels.height(); ++y) {
            const QRgb *line = reinterpret_cast<const QRgb *>(pixels.constScanLine(y));
            for (int x = 0; x < pixels.width(); ++x) {
                if (line[x] != first) {
                    return false;
                }
            }
        }
        return true;
    }

    // The window once it is painted: the first of two pictures in a row that
    // are the same and not blank. A null picture, with the reason, when the
    // window never settles before the deadline (a hang, not a slow paint).
    QImage settledCapture(const QString &window, QString *error, int timeout = 60000) const
    {
        const QDeadlineTimer deadline(timeout);
        QImage last;
        while (!deadline.hasExpired()) {
            const QImage image = capture(window, error);
            if (image.isNull()) {
                return QImage();
            }
            if (!isBlank(image) && image == last) {
                return image;
            }
            last = image;
        }
        *error = QStringLiteral("window %1 never showed a settled, painted picture").arg(window);
        return QImage();
    }

    // Types key (an xdotool key name such as "Return") into window, which
    // first gets the input focus.
    bool sendKey(const QString &window, const QString &key, QString *error) const
    {
        QString output;
        if (!tool(QStringLiteral("xdotool"),
                  {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                   QStringLiteral("--clearmodifiers"), key},
                  &output)) {
            *error = QStringLiteral("xdotool failed: ") + output;
            return false;
        }
        return true;
    }

private:
    bool tool(const QString &program, const QStringList &arguments, QString *output) const
    {
        QProcess process;
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        const bool succeeded = TestSupport::waitForProgram(process, 30000, TestSupport::AtDeadline::Kill).succeeded();
        *output = QString::fromLocal8Bit(process.readAll());
        return succeeded;
    }

    QProcess m_server;
    QString m_name;
};
