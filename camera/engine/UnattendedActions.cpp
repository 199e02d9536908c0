/*
 * Runs one camera's unattended work on its own thread. run() loops: it reads what the UI thread
 * set under m_Lock (schedules, suspend, quit, a request by hand), evaluates each schedule with its
 * own ScheduleWaker, decides whether a recording should be open, then sleeps on m_Timer until the
 * soonest instant any step needs; poke() stops that timer so a change is seen at once. Recording
 * goes through m_Recorder: ensureEncoder starts or stops its encoder, openRecording writes a
 * ".part" file once keepDiskFloor holds, and closeRecording ends it and renames it with
 * finishFile. The streaming thread only counts motions into atomics and passes frames to the
 * recorder.
 */
#include "UnattendedActions.h"

#include "BroadcastGraph.h"
#include "CDataClass.h"
#include "CSampleGrabberCB.h"
#include "CameraEventRecordFill.h"
#include "CameraMessenger.h"
#include "EngineLog.h"
#include "LibReporter.h"
#include "Option.h"
#include "RecordClass.h"
#include "RecordClass_Broadcast.h"
#include "RecordClass_FTP.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace quorvel {

using namespace std::chrono;

namespace {

// Used both when writing and when recovering: a name ending in it is a recording whose rename has
// not happened yet.
const QString kPartSuffix = QStringLiteral(".part");

// Schedule instants here (due snapshots, disk checks, stall and block times) are all kept in whole
// seconds of wall time.
WallTime wallNow()
{
    return time_point_cast<seconds>(system_clock::now());
}

// The last motion and the quiet time after it are measured to the
// millisecond: in whole seconds a motion late in its second ended the
// quiet time up to a second early.
sys_time<milliseconds> wallNowMs()
{
    return time_point_cast<milliseconds>(system_clock::now());
}

// An empty instant means none, so sooner(nullopt, t) is t and two empties stay empty; run() hands
// an empty result to the timer, which then sleeps until poked.
std::optional<WallTime> sooner(std::optional<WallTime> a, std::optional<WallTime> b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    return std::min(*a, *b);
}

// The muxer has closed the file: it reaches the disk, then its final name.
bool finishFile(const QString &part, const QString &target, QString *error)
{
    // The data is synced before the rename so the final name does not point to data still in the
    // cache; a file that cannot be opened is not synced, and the rename is still tried.
    const QByteArray from = QFile::encodeName(part);
    const int fd = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    // On failure the ".part" stays where it is and errno's text is returned.
    if (::rename(from.constData(), QFile::encodeName(target).constData()) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    // The folder is synced after the rename so the new name entry reaches the disk too.
    const QByteArray dir = QFile::encodeName(QFileInfo(target).absolutePath());
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

} // namespace

// Every field is zero-padded and the milliseconds take three digits, so names of one folder sort
// in order of their start.
QString recordingFileName(const QDateTime &t, const QString &extension)
{
    const QDate d = t.date();
    const QTime c = t.time();
    return QString::asprintf("%04d-%02d-%02d %02d%02d%02d%03d", d.year(), d.month(), d.day(), c.hour(), c.minute(),
                             c.second(), c.msec())
        + extension;
}

// Every instance starts with the same function-local system source; setDiskSpace may replace it.
UnattendedActions::UnattendedActions(Camera camera) : m_Cam(std::move(camera)), m_Recorder(m_Cam.index)
{
    static const SystemFreeSpace systemSpace;
    m_Space = &systemSpace;
    // An encoder thread found the sound silent: this thread frees it.
    m_Recorder.setSoundSilentHandler([this] { poke(); });
}

// m_Quit is set under the lock before the poke so the thread sees it at the top of its next pass;
// run() then closes the recording and stops the encoder before join() returns.
UnattendedActions::~UnattendedActions()
{
    {
        std::lock_guard guard(m_Lock);
        m_Quit = true;
    }
    poke();
    if (m_Thread.joinable())
        m_Thread.join();
}

// A second call while the thread runs does nothing.
void UnattendedActions::start()
{
    if (m_Thread.joinable())
        return;
    m_Thread = std::thread([this] { run(); });
    // Thread names on Linux hold 15 characters plus the terminator, hence the cut.
    pthread_setname_np(m_Thread.native_handle(), ("actions" + std::to_string(m_Cam.index)).substr(0, 15).c_str());
}

// run() copies the pointer under the lock at each pass, so the value it works with stays alive
// while a newer one replaces it.
void UnattendedActions::setSchedules(std::shared_ptr<const ActionSchedules> schedules)
{
    {
        std::lock_guard guard(m_Lock);
        m_Schedules = std::move(schedules);
    }
    poke();
}

void UnattendedActions::setSchedules(const RecordClass &snapshots, const RecordClass_FTP &upload,
                                     const RecordClass_Broadcast &motion, const RecordClass_Broadcast &recording,
                                     const RecordClass_Broadcast &broadcast)
{
    auto sch = std::make_shared<ActionSchedules>();
    // Index i ties a record to its parsed list and to m_ListProblems[i].
    const RecordClass_Broadcast *records[5] = {&snapshots, &upload, &motion, &recording, &broadcast};
    Schedule *lists[5] = {&sch->snapshots, &sch->upload, &sch->motionHours, &sch->recording, &sch->broadcast};
    for (int i = 0; i < 5; ++i) {
        *lists[i] = Schedule::fromEntries(records[i]->scheduleList);
        // Reported only when the problems differ from those last reported for that list, so an
        // unchanged damaged list is not reported at every call.
        if (lists[i]->problems() != m_ListProblems[i]) {
            m_ListProblems[i] = lists[i]->problems();
            reportScheduleProblems(records[i]->fileName, *lists[i]);
        }
    }
    sch->snapInterval = snapshots.snapInterval;
    sch->uploadSnapInterval = upload.snapInterval;
    // A host of blanks counts as no server.
    sch->uploadServerSet = !upload.ftpHost.trimmed().isEmpty();
    setSchedules(std::move(sch));
}

// m_SuspendDone is cleared before the poke so an acknowledgement from an earlier suspend cannot
// end this wait.
void UnattendedActions::suspend()
{
    std::unique_lock guard(m_Lock);
    m_Suspended = true;
    m_SuspendDone = false;
    guard.unlock();
    poke();
    guard.lock();
    // Without a thread nobody would acknowledge, so it returns at once.
    if (!m_Thread.joinable())
        return;
    // The thread ends the file (bounded by the muxer's end, 5 s) and never
    // waits on this thread.
    if (!m_Acked.wait_for(guard, seconds(15), [this] { return m_SuspendDone || m_Quit; }))
        ENGINE_WARN(m_Cam.index) << "actions did not stop in time";
}

// The thread, parked with no deadline, is woken by the poke and finds the flag cleared.
void UnattendedActions::resume()
{
    {
        std::lock_guard guard(m_Lock);
        m_Suspended = false;
    }
    poke();
}

// m_ManualRequest is taken once by run(); m_ManualPending keeps isRecording() true until run() has
// acted on the request.
void UnattendedActions::startRecording()
{
    {
        std::lock_guard guard(m_Lock);
        m_ManualRequest = true;
    }
    m_ManualPending = true;
    poke();
}

// The pending flag is cleared here as well, so isRecording() drops at once unless a file is open.
void UnattendedActions::stopRecording()
{
    {
        std::lock_guard guard(m_Lock);
        m_ManualRequest = false;
    }
    m_ManualPending = false;
    poke();
}

QString UnattendedActions::recordingFile() const
{
    std::lock_guard guard(m_Lock);
    return m_File;
}

void UnattendedActions::setDiskSpace(const FreeSpaceSource *source, FloorRule rule)
{
    std::lock_guard guard(m_Lock);
    m_Space = source;
    m_FloorRule = rule;
}

void UnattendedActions::setAudioInput(CameraRecorder::AudioInput input)
{
    std::lock_guard guard(m_Lock);
    m_AudioInput = std::move(input);
}

// Streaming thread; m_MotionsSeen is touched only here, so it needs no lock.
void UnattendedActions::takeFrame(GstBuffer *buffer, const GstVideoInfo &info)
{
    const std::uint64_t motions = m_Cam.cb->m_MotionEvents.load(std::memory_order_relaxed);
    // Any change of the counter, even several motions between two frames, counts as one motion at
    // this frame's time.
    if (motions != m_MotionsSeen) {
        m_MotionsSeen = motions;
        m_LastMotion.store(wallNowMs().time_since_epoch().count(), std::memory_order_relaxed);
        // A running motion recording reads the time when its quiet time
        // ends; otherwise the actions thread looks now.
        if (!m_MotionRecording.load(std::memory_order_relaxed))
            poke();
    }
    m_Recorder.takeFrame(buffer, info);
}

// Static and lock-free, so it can run before the camera's thread does.
int UnattendedActions::recoverCutRecordings(const QString &root, int cameraNumber)
{
    if (root.isEmpty())
        return 0;
    // The camera's folder is its number in two digits: camera 3 looks under "03".
    const QString cameraFolder = QDir(root).filePath(QString::asprintf("%02d", cameraNumber));
    int recovered = 0;
    // Plain suffix tests rather than name filters: QDir's filters run the
    // regular expression engine's generated code on this thread.
    const QStringList dated = QDir(cameraFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &d : dated) {
        if (!d.endsWith(QLatin1String("Record")))
            continue;
        QDir folder(QDir(cameraFolder).filePath(d));
        for (const QString &name : folder.entryList(QDir::Files)) {
            if (!name.endsWith(kPartSuffix))
                continue;
            const QString part = folder.filePath(name);
            // The target is the name without ".part": "x.mp4.part" becomes "x.mp4".
            const QString target = part.left(part.size() - kPartSuffix.size());
            // An existing final name is never overwritten; that ".part" is left as it is.
            if (QFileInfo::exists(target))
                continue;
            QString error;
            if (finishFile(part, target, &error)) {
                ++recovered;
                qCInfo(lcEngine).noquote() << "recording cut short kept as" << target;
            }
        }
    }
    return recovered;
}

// Text 1 is the record's first text, textId the second; without an Option both are empty.
void UnattendedActions::sendRecord(int type, int textId, const QString &file, const QString &cameraName)
{
    if (!m_Cam.messenger)
        return;
    const QString first = m_Cam.option ? m_Cam.option->getText(1) : QString();
    const QString second = m_Cam.option ? m_Cam.option->getText(textId) : QString();
    // Queued: this thread never waits for the UI thread.
    m_Cam.messenger->sendRecord(
        makeCameraEventRecord(type, first, second, cameraName, m_Cam.index, file, QDateTime::currentDateTime()),
        milliseconds(0));
}

// The encoder runs while anything may record: a reason to record, motion armed (for the pre-roll),
// or a file still open.
void UnattendedActions::ensureEncoder(const FrameSettings &s, bool needed)
{
    if (!needed) {
        m_Recorder.stopEncoder();
        return;
    }
    // Otherwise startEncoder is called, so settings changed between recordings are taken at this
    // point.
    if (m_Recorder.encoderRunning() && m_Recorder.fileOpen())
        return;  // page-5 changes take effect at the next recording
    QString problem;
    RecordingFormat format = RecordingFormat::fromSettings(
        s, m_Cam.option ? m_Cam.option->videoCompressors : QStringList(), &problem);
    CameraRecorder::AudioInput input;
    {
        std::lock_guard guard(m_Lock);
        input = m_AudioInput;
    }
    // Without a test input the sound comes from the camera's own device, found when the encoder
    // starts; m_Cam.option is read at that moment, not now.
    if (!input) {
        input = [this, sourceId = s.m_SourceId, device = s.m_AudioDevice] {
            return BroadcastGraph::makeCameraAudioSource(sourceId, device,
                                                         m_Cam.option ? m_Cam.option->audioInputs : QStringList());
        };
    }
    QString error, audioProblem;
    // An empty problem means the chosen format looked usable; if it then fails to start, the
    // recommended format is tried instead.
    if (problem.isEmpty() && !m_Recorder.startEncoder(format, &error, input, &audioProblem)) {
        problem = QStringLiteral("%1; the recommended format (WMV) is used instead.").arg(error);
        format = RecordingFormat::recommended(s);
        m_Recorder.startEncoder(format, &error, input, &audioProblem);
    } else if (!problem.isEmpty()) {
        m_Recorder.startEncoder(format, &error, input, &audioProblem);
    }
    // A problem is warned about and reported once, again only when its text changes.
    if (!problem.isEmpty() && problem != m_FormatProblemReported) {
        m_FormatProblemReported = problem;
        ENGINE_WARN(m_Cam.index) << problem;
        reportPlain(problem);
    }
    reportSoundProblem(audioProblem);
}

void UnattendedActions::reportSoundProblem(const QString &problem)
{
    // Recording goes on with the picture alone; said once (again only
    // when the reason changes), not at every start of the encoder.
    if (!problem.isEmpty() && problem != m_AudioProblemLogged) {
        m_AudioProblemLogged = problem;
        ENGINE_WARN(m_Cam.index) << "recording without sound:" << problem;
    }
}

// Source and rule are copied under the lock; the floor keeper is built on first use and rebuilt
// only when the source pointer changes, so its state lasts across checks.
bool UnattendedActions::keepDiskFloor(const FrameSettings &s, const QString &folder)
{
    const FreeSpaceSource *source = nullptr;
    FloorRule rule;
    {
        std::lock_guard guard(m_Lock);
        source = m_Space;
        rule = m_FloorRule;
    }
    if (!m_Floor || m_FloorSource != source) {
        m_Floor = std::make_unique<DiskFloor>(*source, rule);
        m_FloorSource = source;
    }
    QSet<QString> inUse;
    // The ".part" being written is passed as in use, so keeping the floor never removes it.
    if (!m_Part.isEmpty())
        inUse.insert(m_Part);
    QStringList roots{s.m_CapDir_root};
    // The image root is added only when it is another folder after cleaning, so "/rec/" and "/rec"
    // are one root.
    if (QDir::cleanPath(s.m_ImgDir_root) != QDir::cleanPath(s.m_CapDir_root))
        roots << s.m_ImgDir_root;
    const DiskFloor::Result r = m_Floor->keepFloor(folder, roots, inUse);
    return r.floorHolds;
}

// Returns false without touching the recorder when the folder cannot be made or the floor does not
// hold; run() then blocks recording for kDiskFullPause.
bool UnattendedActions::openRecording(const FrameSettings &s, int reasons)
{
    const QDateTime now = QDateTime::currentDateTime();
    QString folder;
    try {
        folder = s.recordFolder(now);
    } catch (const std::exception &e) {
        ENGINE_WARN(m_Cam.index) << "recording:" << e.what();
        reportException(QString::fromUtf8(e.what()));
        return false;
    }
    if (!keepDiskFloor(s, folder)) {
        ENGINE_WARN(m_Cam.index) << "recording not started: the disk is full";
        return false;
    }
    const QString file = QDir(folder).filePath(recordingFileName(now, m_Recorder.format().extension()));
    const QString part = file + kPartSuffix;
    QString error;
    // The recorder is told whether motion is among the reasons.
    if (!m_Recorder.openFile(part, (reasons & Motion) != 0, &error)) {
        ENGINE_WARN(m_Cam.index) << "recording not started:" << error;
        reportPlain(QStringLiteral("Recording could not be started: %1").arg(error));
        // A ".part" the muxer may have created is removed, so recovery never renames an empty
        // start.
        QFile::remove(part);
        return false;
    }
    m_Part = part;
    m_CameraName = s.m_CameraName;
    {
        // m_File is read by recordingFile() on the UI thread, hence the lock.
        std::lock_guard guard(m_Lock);
        m_File = file;
    }
    m_Recording = true;
    // Reasons 5 (Manual | Motion) log as "by hand, motion".
    const QStringList why = [reasons] {
        QStringList l;
        if (reasons & Manual)
            l << QStringLiteral("by hand");
        if (reasons & Timed)
            l << QStringLiteral("timed");
        if (reasons & Motion)
            l << QStringLiteral("motion");
        return l;
    }();
    ENGINE_LOG(m_Cam.index) << "recording started (" + why.join(QStringLiteral(", ")) + "):" << file;
    sendRecord(QuorvelEvent_RecordingStarted, kTextRecordingStarted, file, m_CameraName);
    return true;
}

// Does nothing without an open file, so run() may call it on every suspend and at quit.
void UnattendedActions::closeRecording(const QString &why)
{
    if (!m_Recorder.fileOpen())
        return;
    // Waits at most 5000 ms for the muxer to end the file; a late end is logged, and the file is
    // still finished.
    const bool ended = m_Recorder.closeFile(5000);
    // The file's sound may have ended for lack of sound just before.
    reportSoundProblem(m_Recorder.dropSilentSound());
    QString file;
    {
        std::lock_guard guard(m_Lock);
        file = m_File;
    }
    QString error;
    if (m_Recorder.framesInFile() == 0) {
        // Stopped before its first key frame, or the source gave none: a
        // file without video is no recording (players refuse it), so
        // nothing is kept and the stop record names no file.
        QFile::remove(m_Part);
        ENGINE_LOG(m_Cam.index) << "recording without a frame removed:" << m_Part;
        file.clear();
    } else if (!finishFile(m_Part, file, &error)) {
        ENGINE_WARN(m_Cam.index) << "recording kept as" << m_Part << ":" << error;
        // When the rename fails the stop record names the ".part", the file that exists.
        file = m_Part;
    }
    ENGINE_LOG(m_Cam.index) << "recording stopped (" + why + "):" << file << "frames" << m_Recorder.framesInFile()
                            << (ended ? "" : "(not ended in time)");
    m_Recording = false;
    // Cleared here, so the streaming thread pokes again at the next motion.
    m_MotionRecording = false;
    m_Part.clear();
    sendRecord(QuorvelEvent_RecordingStopped, kTextRecordingStopped, file, m_CameraName);
}

// One pass per wake: inputs, hours, broadcast, snapshots, recording decision, checks while
// recording, then the sleep.
void UnattendedActions::run()
{
    SystemScheduleClock clock;
    // Each waker keeps its own schedule's state across passes, so one of them serves only one
    // list.
    ScheduleWaker snapWaker(clock), uploadWaker(clock), hoursWaker(clock), videoWaker(clock), castWaker(clock);
    std::optional<bool> broadcastOn;
    // Used until the first setSchedules: every list empty.
    const ActionSchedules none;
    // Cut recordings are recovered once per thread, at the first pass that has settings.
    bool recovered = false;

    for (;;) {
        std::shared_ptr<const ActionSchedules> schedules;
        bool suspended = false;
        std::optional<bool> manual;
        {
            std::lock_guard guard(m_Lock);
            if (m_Quit)
                break;
            schedules = m_Schedules;
            suspended = m_Suspended;
            // The swap takes the request and empties it, so one request is applied once.
            manual.swap(m_ManualRequest);
        }
        if (manual)
            m_Manual = *manual;
        const ActionSchedules &sch = schedules ? *schedules : none;
        const FrameSettingsPtr settings = m_Cam.cb->m_Settings.load();

        // Parked state: everything is ended and reset before the acknowledgement, so suspend()
        // returns after the stop record is queued; it then sleeps with no deadline until poked.
        if (suspended || !settings) {
            closeRecording(QStringLiteral("camera disabled"));
            m_Recorder.stopEncoder();
            m_Manual = false;
            m_ManualPending = false;
            m_NextSnap.reset();
            m_NextUpload.reset();
            m_FrameSeenAt.reset();
            m_Stalled = false;
            {
                std::lock_guard guard(m_Lock);
                m_SuspendDone = true;
            }
            m_Acked.notify_all();
            m_Timer.waitUntil(std::nullopt);
            continue;
        }
        const FrameSettings &s = *settings;
        if (!recovered) {
            recovered = true;
            recoverCutRecordings(s.m_CapDir_root, s.m_CameraNumber);
        }

        // Every step below compares with this one second. With intervals 5 and 30, an instant more
        // than 60 + 30 = 90 s ahead is taken as left over from a clock set back and made due now.
        const WallTime now = wallNow();
        // Collects the soonest instant any step needs; left empty, the thread sleeps until poked.
        std::optional<WallTime> next;
        // A clock set back leaves instants planned on the old time far
        // ahead: they are due now instead.
        for (std::optional<WallTime> *due : {&m_NextSnap, &m_NextUpload, &m_NextDiskCheck, &m_DiskBlockedUntil})
            if (*due && *due > now + kDiskFullPause + seconds(std::max({sch.snapInterval, sch.uploadSnapInterval, 0})))
                *due = now;

        // Motion detection hours.
        const ScheduleWaker::Step hours = hoursWaker.evaluate(sch.motionHours);
        next = sooner(next, hours.changeAt);
        // An empty hours list means detection is always on.
        const bool hoursOn = sch.motionHours.empty() || hours.on;
        // m_HoursOn starts empty, so the first pass always announces the state; later only
        // changes.
        if (!m_HoursOn || *m_HoursOn != hoursOn) {
            m_HoursOn = hoursOn;
            ENGINE_LOG(m_Cam.index) << "motion detection hours:" << (hoursOn ? "on" : "off");
            if (m_Cam.motionHours && m_Cam.messenger)
                m_Cam.messenger->queueOnUi([f = m_Cam.motionHours, hoursOn] { f(hoursOn); });
        }

        // Timed broadcast: started and stopped at the window's edges only.
        const ScheduleWaker::Step cast = castWaker.evaluate(sch.broadcast);
        next = sooner(next, cast.changeAt);
        // At the first pass only "on" is sent; after that every change is sent.
        if (!broadcastOn || *broadcastOn != cast.on) {
            const bool first = !broadcastOn;
            broadcastOn = cast.on;
            if ((!first || cast.on) && m_Cam.broadcast && m_Cam.messenger) {
                ENGINE_LOG(m_Cam.index) << "timed broadcast:" << (cast.on ? "start" : "stop");
                m_Cam.messenger->queueOnUi([f = m_Cam.broadcast, on = cast.on] { f(on); });
            }
        }

        // Snapshots at their interval inside the windows; the first at the
        // window's start.
        // One request per frame: a second one due at the same moment waits
        // a second rather than replacing the first.
        bool requested = false;
        // requested is shared by both calls, so when snapshots and upload are due in one pass the
        // upload one moves by one second.
        auto snapshots = [&](ScheduleWaker &waker, const Schedule &list, bool alwaysWhenEmpty, int interval,
                             std::optional<WallTime> &due, int kind) {
            const ScheduleWaker::Step step = waker.evaluate(list);
            next = sooner(next, step.changeAt);
            // An empty list means never for snapshots and, for upload, always once a server is
            // set.
            const bool on = list.empty() ? alwaysWhenEmpty : step.on;
            if (!on) {
                // Forgetting the due time makes the first snapshot come at once when the window
                // opens again.
                due.reset();
                return;
            }
            if (!due || now >= *due) {
                if (requested) {
                    due = now + seconds(1);
                } else {
                    m_Cam.cb->RequestSnapshot(kind);
                    requested = true;
                    // An interval of 0 or less still waits one second.
                    due = now + seconds(std::max(1, interval));
                }
            }
            next = sooner(next, due);
        };
        snapshots(snapWaker, sch.snapshots, false, sch.snapInterval, m_NextSnap, CSampleGrabberCB::kSnapshotCapture);
        snapshots(uploadWaker, sch.upload, sch.uploadServerSet, sch.uploadSnapInterval, m_NextUpload,
                  CSampleGrabberCB::kSnapshotNetworkTest);

        // Recording: by hand, inside a recording window, or while motion
        // lasts plus the quiet time.
        const ScheduleWaker::Step video = videoWaker.evaluate(sch.recording);
        next = sooner(next, video.changeAt);
        // Motion recording needs both the capture setting and motion checking.
        const bool motionArmed = s.m_CapVideo_move && s.m_MoveCheck;
        bool motionWant = false;
        if (motionArmed) {
            // Never later than now: a clock set back does not stretch the quiet time.
            const sys_time<milliseconds> nowMs = wallNowMs();
            const std::int64_t last =
                std::min<std::int64_t>(m_LastMotion.load(std::memory_order_relaxed), nowMs.time_since_epoch().count());
            // Zero means no motion has been seen since the start.
            if (last > 0) {
                // A motion at 10.400 s with a quiet time of 3 s ends at 13.400 s; the thread wakes
                // at 14 s. A quiet time under one second counts as one.
                const sys_time<milliseconds> quietEnd =
                    sys_time<milliseconds>(milliseconds(last)) + seconds(std::max(1, s.m_CapVideo_moveStop));
                if (nowMs < quietEnd) {
                    motionWant = true;
                    // Woken in the second after the quiet time's end.
                    next = sooner(next, ceil<seconds>(quietEnd));
                }
            }
        }
        // A bit mask of Reason; any non-zero value asks for an open file.
        int reasons = (m_Manual ? Manual : 0) | (video.on ? Timed : 0) | (motionWant ? Motion : 0);

        // A source that stopped giving frames (a lost stream) ends the
        // recording; a new one starts once frames come again.
        const std::uint64_t frames = m_Cam.cb->m_FrameCount.load(std::memory_order_relaxed);
        // The first pass, or any new frame, sets when frames were last seen, so a stall is
        // measured from that time.
        if (frames != m_FramesSeen || !m_FrameSeenAt) {
            m_FramesSeen = frames;
            m_FrameSeenAt = now;
            m_Stalled = false;
        }
        // A stall ends only an open file; m_Stalled then holds recording back until frames come
        // again.
        if (m_Recorder.fileOpen() && now - *m_FrameSeenAt >= kStallAfter) {
            ENGINE_WARN(m_Cam.index) << "no frames for" << kStallAfter.count() << "s: the recording is ended";
            closeRecording(QStringLiteral("no frames from the source"));
            m_Stalled = true;
        }
        // The recording waits rather than opening a file that gets no frames; the thread looks
        // again in two seconds.
        if (m_Stalled && reasons != 0) {
            reasons = 0;
            next = sooner(next, now + seconds(2));  // look for frames again
        }
        if (m_DiskBlockedUntil && now < *m_DiskBlockedUntil) {
            reasons = 0;
            next = sooner(next, m_DiskBlockedUntil);
        } else {
            m_DiskBlockedUntil.reset();
        }

        ensureEncoder(s, reasons != 0 || motionArmed || m_Recorder.fileOpen());
        reportSoundProblem(m_Recorder.dropSilentSound());
        // Frames are buffered before the file opens only while motion may start a recording.
        m_Recorder.setPreRoll(motionArmed ? kPreRoll : milliseconds(0));

        // A failed open blocks recording for kDiskFullPause and drops the request by hand, so it
        // is not retried at every pass.
        if (reasons != 0 && !m_Recorder.fileOpen()) {
            if (!openRecording(s, reasons)) {
                m_DiskBlockedUntil = now + kDiskFullPause;
                m_Manual = false;
                next = sooner(next, m_DiskBlockedUntil);
            } else {
                m_NextDiskCheck = now + kDiskCheckEvery;
            }
        } else if (reasons == 0 && m_Recorder.fileOpen()) {
            // "by hand" only when this very pass took a stop request.
            closeRecording(manual && !*manual ? QStringLiteral("by hand") : QStringLiteral("window or quiet time over"));
            ensureEncoder(s, motionArmed);
        }
        // The request has been acted on, opened or not, so isRecording() follows the file from now
        // on.
        if (manual)
            m_ManualPending = false;
        // With no file open nothing is recorded, whatever was wanted.
        m_Reasons = m_Recorder.fileOpen() ? reasons : 0;
        m_MotionRecording = (m_Reasons & Motion) != 0;

        // While recording: the file's errors and the disk floor.
        if (m_Recorder.fileOpen()) {
            QString error;
            bool stop = false;
            // A write error ends the recording before the disk is looked at.
            if (m_Recorder.takeFileError(&error)) {
                ENGINE_WARN(m_Cam.index) << "recording stopped by a write error:" << error;
                reportPlain(QStringLiteral("Recording stopped: %1").arg(error));
                stop = true;
            } else if (!m_NextDiskCheck || now >= *m_NextDiskCheck) {
                m_NextDiskCheck = now + kDiskCheckEvery;
                const QString folder = QFileInfo(m_Part).absolutePath();
                if (!keepDiskFloor(s, folder))
                    stop = true;
            }
            if (stop) {
                closeRecording(QStringLiteral("disk"));
                m_DiskBlockedUntil = now + kDiskFullPause;
                m_Manual = false;
                m_Reasons = 0;
                next = sooner(next, m_DiskBlockedUntil);
                ensureEncoder(s, motionArmed);
            } else {
                // Wakes at the next disk check or when a stall would be reached, whichever comes
                // first.
                next = sooner(next, std::min(*m_NextDiskCheck, now + kStallAfter));
            }
        }

        m_Timer.waitUntil(next);
    }
    // Reached only on quit: the last recording is ended and its stop record queued before the
    // destructor's join returns.
    closeRecording(QStringLiteral("camera closed"));
    m_Recorder.stopEncoder();
}

} // namespace quorvel
