/*
 * Turns a downloader's signals into one list of strings, so that order and content can be checked
 * by comparing text. The constructor connects the signals, each handler appends an entry, and the
 * query methods filter that list by prefix.
 */
#pragma once

#include "network/filedownloader.h"

#include <QStringList>

// Records the signals of a downloader in the order they came: "started",
// "completed", "aborted:<text>", "canceled", "status:<text>", "progress:<f>".
class DownloadRecorder
{
public:
    // The handlers capture this but are tied to the downloader's lifetime, so the recorder must
    // stay in place until the downloader has sent its last signal. A copy would receive nothing.
    explicit DownloadRecorder(XoUpdater::FileDownloader *downloader)
    {
        using XoUpdater::FileDownloader;
        QObject::connect(downloader, &FileDownloader::downloadStarted, downloader,
                         [this] { events.append(QStringLiteral("started")); });
        // qOverload picks the signal that carries a fraction; 0.5 is recorded as "progress:0.5".
        QObject::connect(downloader, qOverload<double>(&FileDownloader::downloadProgress), downloader,
                         [this](double fraction) { events.append(QStringLiteral("progress:%1").arg(fraction)); });
        QObject::connect(downloader, &FileDownloader::downloadStatus, downloader,
                         [this](const QString &text) { events.append(QStringLiteral("status:") + text); });
        QObject::connect(downloader, &FileDownloader::downloadCompleted, downloader, [this] {
            events.append(QStringLiteral("completed"));
            ended = true;
        });
        QObject::connect(downloader, &FileDownloader::downloadAborted, downloader, [this](const QString &text) {
            events.append(QStringLiteral("aborted:") + text);
            ended = true;
        });
        QObject::connect(downloader, &FileDownloader::downloadCanceled, downloader, [this] {
            events.append(QStringLiteral("canceled"));
            ended = true;
        });
    }

    // started, completed, aborted and canceled, in order.
    QStringList outcomes() const { return filtered({"started", "completed", "aborted:", "canceled"}); }
    QStringList progress() const { return filtered({"progress:"}); }

    // The status emitted right before the abort, which must carry its text.
    bool abortReportedAfterItsStatus() const
    {
        // Starts at 1 because an abort in first place has no entry before it. The first abort
        // found decides; mid(8) cuts off "aborted:", so "status:x" followed by "aborted:x" gives
        // true.
        for (int i = 1; i < events.size(); ++i) {
            if (events.at(i).startsWith(QLatin1String("aborted:"))) {
                return events.at(i - 1) == QStringLiteral("status:") + events.at(i).mid(8);
            }
        }
        return false;
    }

    QStringList events;
    // Set by any of the three closing signals and never cleared here, so it stays true if the
    // downloader starts again.
    bool ended = false;

private:
    QStringList filtered(const QStringList &prefixes) const
    {
        QStringList result;
        for (const QString &event : events) {
            for (const QString &prefix : prefixes) {
                if (event.startsWith(prefix)) {
                    result.append(event);
                    break;
                }
            }
        }
        return result;
    }
};
