#include "CSampleGrabberCB.h"

#include "CDataClass.h"
#include "CameraEventRecordFill.h"
#include "CameraMessenger.h"
#include "EngineLog.h"
#include "FolderPath.h"
#include "LibReporter.h"
#include "LibraryError.h"
#include "Option.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace quorvel {

CSampleGrabberCB::CSampleGrabberCB() = default;

void CSampleGrabberCB::RequestSnapshot(int kind)
{
    // The kind first, then the request. The frame path takes both in one
    // step from m_PendingKind, so a request made while a snapshot is being
    // written (its record waiting for the UI thread) is kept for the next
    // frame instead of being cleared with the one in progress.
    m_SnapshotKind.store(kind, std::memory_order_relaxed);
    m_PendingKind.store(kind, std::memory_order_release);
    m_SnapshotRequested.store(true, std::memory_order_release);
}

int CSampleGrabberCB::BufferCB(double /*sampleTime*/, VideoFrame *frame)
{
    if (!frame || !frame->data)
        return -1;
    m_FrameCount.fetch_add(1, std::memory_order_relaxed);
    // One set of settings for the whole frame.
    const FrameSettingsPtr settings = m_Settings.load();
    if (!settings)
        return 0;

    if (m_pNameOverlay)
        m_pNameOverlay->drawInto(*frame, *settings);
    if (m_pTimeOverlay)
        m_pTimeOverlay->drawInto(*frame, *settings);

    const int kind = m_PendingKind.exchange(-1, std::memory_order_acq_rel);
    if (kind >= 0) {
        QueueSnapshot(*frame, kind, settings);
        // Reflect a request that arrived meanwhile, else reset.
        const int next = m_PendingKind.load(std::memory_order_acquire);
        m_SnapshotRequested.store(next >= 0, std::memory_order_release);
        m_SnapshotKind.store(next >= 0 ? next : 0, std::memory_order_relaxed);
    }

    if (m_pMotionCheck)
        m_pMotionCheck->checkFrame(*frame, *settings);
    return 0;
}

QString CSampleGrabberCB::text(int id) const
{
    return m_pOption ? m_pOption->getText(id) : QString();
}

CSampleGrabberCB::SnapshotTarget CSampleGrabberCB::snapshotTarget(const FrameSettings &s, const QDateTime &now,
                                                                  bool alarm)
{
    QString root = s.m_ImgDir_root;
    const bool fixed = s.m_FixedFileName;
    const QString &fixedName = s.m_FixedFileNameText;
    const QString ext = s.m_GraphFormat == 1 ? QStringLiteral(".bmp") : QStringLiteral(".jpg");
    if (fixed && !fixedName.isEmpty()) {
        root = vq::withTrailingSlash(root);
        return {root, root + fixedName + ext};
    }
    const QString folder = vq::withTrailingSlash(CDataClass::datedFolder(
        root, s.m_CameraNumber, now.date(), alarm ? QStringLiteral("AlarmCapture") : QStringLiteral("TimingCapture")));
    const QDate d = now.date();
    const QTime t = now.time();
    const QString name = QString::asprintf("%04d-%02d-%02d %02d%02d%02d%03d", d.year(), d.month(), d.day(),
                                           t.hour(), t.minute(), t.second(), t.msec());
    return {folder, folder + name + ext};
}

void CSampleGrabberCB::reportSnapshotFailure(const QString &text)
{
    ENGINE_WARN(m_Index) << text;
    // One message per run of failures: a full disk under motion snapshots
    // would otherwise raise a message for every picture.
    if (m_SnapshotFailureReported)
        return;
    m_SnapshotFailureReported = true;
    reportErrorBox(text);
}

void CSampleGrabberCB::startMotionProgram(const FrameSettings &s) const
{
    if (!s.m_MoveShellExecute || !QFileInfo::exists(s.m_MoveProgram))
        return;
    // The window mode (normal, minimised, maximised) has no portable
    // equivalent for a started program; it is left to the desktop.
    if (!QProcess::startDetached(s.m_MoveProgram, QProcess::splitCommand(s.m_MoveProgramParams)))
        ENGINE_WARN(m_Index) << "could not start" << s.m_MoveProgram;
}

void CSampleGrabberCB::QueueSnapshot(const VideoFrame &frame, int kind, const FrameSettingsPtr &settings)
{
    if (!m_pWorker)
        WriteSnapshot(frame, kind, *settings);
    else if (workerHasRoom())
        postSnapshot(frame, kind, settings);
}

void CSampleGrabberCB::QueueSnapshot(const VideoFrame &frame, int kind, const FrameSettings &settings)
{
    if (!m_pWorker)
        WriteSnapshot(frame, kind, settings);
    else if (workerHasRoom())
        postSnapshot(frame, kind, std::make_shared<const FrameSettings>(settings));
}

bool CSampleGrabberCB::workerHasRoom()
{
    if (!m_pWorker->hasRoom()) {
        // Said once per run of drops: a log line per frame would cost the
        // frame path more than the drop saves.
        if (m_SnapshotsDropped++ == 0)
            ENGINE_WARN(m_Index) << "snapshots dropped: the disk is behind";
        return false;
    }
    m_SnapshotsDropped = 0;
    return true;
}

void CSampleGrabberCB::postSnapshot(const VideoFrame &frame, int kind, FrameSettingsPtr settings)
{
    // The frame goes on down the pipeline: the worker keeps its memory, or
    // gets a copy when nothing keeps it. The settings copy is immutable: the
    // job shares it instead of copying the record.
    struct Job {
        std::vector<std::uint8_t> bytes;
        VideoFrame frame;
        FrameSettingsPtr settings;
    };
    auto job = std::make_shared<Job>();
    job->frame = frame;
    if (!frame.keepAlive) {
        job->bytes.assign(frame.data, frame.data + frame.byteLength());
        job->frame.data = job->bytes.data();
    }
    job->settings = std::move(settings);
    m_pWorker->post([this, job, kind] { WriteSnapshot(job->frame, kind, *job->settings); });
}

CSampleGrabberCB::SavedSnapshot CSampleGrabberCB::LastSavedSnapshot() const
{
    std::lock_guard guard(m_SavedLock);
    return m_Saved;
}

void CSampleGrabberCB::WriteSnapshot(const VideoFrame &frame, int kind, const FrameSettings &s)
{
    if (m_Busy)
        return;
    m_Busy = true;
    const QDateTime now = QDateTime::currentDateTime();

    QString written;  // the picture's path, or empty when none was written
    const bool skipPicture = kind == kSnapshotMotion && s.m_NoCapImage_move;
    if (!skipPicture) {
        const SnapshotTarget target = snapshotTarget(s, now, kind == kSnapshotMotion);
        m_SnapshotFile = target.path;
        if (target.path.size() > kMaxRecordPath) {
            // The record could carry only a cut path, naming a file that does
            // not exist: nothing is written.
            reportSnapshotFailure(QStringLiteral("The snapshot folder \"%1\" is too long: a picture there would "
                                                 "have a path of %2 characters, and at most %3 fit into the event "
                                                 "record. No picture was saved.")
                                      .arg(target.folder, QString::number(target.path.size()),
                                           QString::number(kMaxRecordPath)));
        } else if (!QDir().mkpath(target.folder) || !QFileInfo(target.folder).isDir()) {
            // The folder is missing and cannot be made: say so, drop this
            // snapshot, and let the next frames run on.
            const QString error = QString::fromLatin1(kTempDirError);
            reportException(error);
            ENGINE_WARN(m_Index) << "snapshot dropped:" << error << target.folder;
            m_Busy = false;
            return;
        } else {
            // The writer replaces an earlier picture of the same name only
            // once the new one is complete.
            QString error;
            bool ok = false;
            if (s.m_GraphFormat == 0)
                ok = m_Writer.writeJpeg(frame, target.path, 90, &error);
            else if (s.m_GraphFormat == 1)
                ok = m_Writer.writeBmp(frame, target.path, &error);
            else
                error = QStringLiteral("unknown picture format %1").arg(s.m_GraphFormat);
            if (ok) {
                written = target.path;
                m_SnapshotFailureReported = false;
                std::lock_guard guard(m_SavedLock);
                m_Saved.path = written;
                ++m_Saved.count;
            } else {
                reportSnapshotFailure(QStringLiteral("Could not save the snapshot \"%1\": %2. No picture was saved.")
                                          .arg(target.path, error));
            }
        }
    }

    if (kind != kSnapshotCapture && m_pMessenger)
        m_pMessenger->postNotify(WM_CAMERA_SNAPSHOT, 1, m_hHostWnd);
    m_Busy = false;

    int type = 0;
    QString first, second, file;
    switch (kind) {
    case kSnapshotMotion:
        type = QuorvelEvent_MotionSnapshot;
        first = text(kTextMotion);
        if (!s.m_NoCapImage_move) {
            second = text(kTextPictureSaved);
            file = written;
            if (m_UploadOn.load() && !written.isEmpty())
                m_pUploadQueue.append(written);
        }
        startMotionProgram(s);
        if (s.m_MovePlaySound && m_pOption)
            m_pOption->playSound(s.m_MoveSound);
        break;
    case kSnapshotNetworkTest:
        type = QuorvelEvent_NetworkSnapshotOrBroadcastStop;
        first = text(kTextSnapshot);
        second = text(kTextNetworkTest);
        file = written;
        if (!written.isEmpty())
            m_pUploadQueue.append(written);
        break;
    default:
        type = QuorvelEvent_CaptureSnapshot;
        first = text(kTextSnapshot);
        second = text(kTextPictureSaved);
        file = written;
        break;
    }

    if (m_pMessenger) {
        const CameraEventRecord record = makeCameraEventRecord(type, first, second, s.m_CameraName,
                                                               m_Index, file, QDateTime::currentDateTime());
        m_pMessenger->sendRecord(record);
    }
    // Motion with m_CapVideo_move asks the host to record, after the
    // snapshot's notification and record.
    if (kind == kSnapshotMotion && s.m_CapVideo_move && m_pMessenger)
        m_pMessenger->postNotify(WM_CAMERA_MOTIONRECORD, 1, m_hHostWnd);
}

} // namespace quorvel
