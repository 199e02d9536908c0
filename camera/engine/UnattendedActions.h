// What a camera does by itself, on one thread per camera ("actionsN"):
// timed snapshots, snapshots for upload, the hours of motion detection,
// timed broadcast, and recording (timed, on motion with its pre-roll, and by
// hand), with the disk floor kept before and during a recording.
//
// The thread sleeps until the next change of any schedule, the next
// snapshot, the end of a motion's quiet time or the next disk check
// (WallClockTimer: it also wakes when the wall clock is set), and when
// poked: a settings change, a request by hand, a motion while no motion
// recording runs, a suspend. It never waits on the UI thread: records are
// queued, UI work (broadcast, motion hours) is queued to it. The UI thread
// waits on it only in suspend() and the destructor, bounded.
//
// Recordings are written as "<name>.part" in the camera's dated Record
// folder and renamed to "<name>" (named like the broadcast recording) once
// ended properly; a ".part" left by a kill is given its name at the next
// start of the camera (its container plays as far as it was written).
#pragma once

#include "CameraRecorder.h"
#include "DiskFloor.h"
#include "FrameSettings.h"
#include "Schedule.h"
#include "ScheduleWaker.h"

#include <QDateTime>
#include <QString>

#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvel {

class CSampleGrabberCB;
class CameraMessenger;
class Option;
class RecordClass;
class RecordClass_Broadcast;
class RecordClass_FTP;

// The five lists, parsed, with the values that go with them: one immutable
// value handed from the UI thread to the actions thread.
struct ActionSchedules {
    Schedule snapshots;    // "captureImage.bin"
    Schedule upload;       // "captureImageFTP.bin"
    Schedule motionHours;  // "MoveCheck.bin"; empty: always
    Schedule recording;    // "captureVideo.bin"
    Schedule broadcast;    // "Broadcast.bin"
    int snapInterval = 5;        // seconds
    int uploadSnapInterval = 5;  // seconds
    bool uploadServerSet = false;  // an empty upload list means always, with a server
};

class UnattendedActions {
public:
    // Language texts of the recording records.
    static constexpr int kTextRecordingStarted = 25;
    static constexpr int kTextRecordingStopped = 26;
    static constexpr std::chrono::milliseconds kPreRoll{5000};
    // How often the free space is looked at while recording.
    static constexpr std::chrono::seconds kDiskCheckEvery{10};
    // After the disk floor could not be kept, recording waits this long.
    static constexpr std::chrono::seconds kDiskFullPause{60};
    // A recording whose source gave no frame for this long is ended.
    static constexpr std::chrono::seconds kStallAfter{5};

    // What the actions reach of their camera.
    struct Camera {
        int index = 0;
        CSampleGrabberCB *cb = nullptr;       // settings, snapshot requests, motion count
        CameraMessenger *messenger = nullptr; // records and UI work
        Option *option = nullptr;             // language texts
        std::function<void(bool)> motionHours;  // run on the UI thread
        std::function<void(bool)> broadcast;    // run on the UI thread
    };
    explicit UnattendedActions(Camera camera);
    ~UnattendedActions();  // ends a recording (its record sent) and joins
    UnattendedActions(const UnattendedActions &) = delete;
    UnattendedActions &operator=(const UnattendedActions &) = delete;

    void start();

    // UI thread.
    void setSchedules(std::shared_ptr<const ActionSchedules> schedules);
    // The same from the camera's five records; a damaged list is reported
    // once (again only when its damage changes).
    void setSchedules(const RecordClass &snapshots, const RecordClass_FTP &upload, const RecordClass_Broadcast &motion,
                      const RecordClass_Broadcast &recording, const RecordClass_Broadcast &broadcast);
    void settingsChanged() { poke(); }
    // Camera disabled: the recording is ended (its stop record sent) before
    // this returns, and nothing runs until resume().
    void suspend();
    void resume();
    void startRecording();
    void stopRecording();
    // A file is being written, or a start by hand is on its way.
    bool isRecording() const { return m_Recording.load() || m_ManualPending.load(); }
    // The file being written (or the last one), under its final name.
    QString recordingFile() const;

    // Streaming thread, once per frame after the frame hook.
    void takeFrame(GstBuffer *buffer, const GstVideoInfo &info);

    // Tests and benchmarks: the free space provider and the floor.
    void setDiskSpace(const FreeSpaceSource *source, FloorRule rule);
    // Tests: the sound input recordings take instead of the camera's own
    // (see BroadcastGraph::makeCameraAudioSource); called on the actions
    // thread when an encoder with sound starts. Empty: the camera's own.
    void setAudioInput(CameraRecorder::AudioInput input);
    CameraRecorder &recorder() { return m_Recorder; }

    // Leftover "<name>.part" files of dated Record folders under `root` get
    // their names. Returns how many.
    static int recoverCutRecordings(const QString &root, int cameraNumber);

private:
    enum Reason { Manual = 1, Timed = 2, Motion = 4 };
    void run();
    void poke() { m_Timer.stop(); }
    bool openRecording(const FrameSettings &s, int reasons);
    void closeRecording(const QString &why);
    bool keepDiskFloor(const FrameSettings &s, const QString &folder);
    void sendRecord(int type, int textId, const QString &file, const QString &cameraName);
    void ensureEncoder(const FrameSettings &s, bool needed);
    void reportSoundProblem(const QString &problem);

    Camera m_Cam;
    CameraRecorder m_Recorder;
    WallClockTimer m_Timer;
    std::thread m_Thread;

    // Inputs (m_Lock).
    mutable std::mutex m_Lock;
    std::condition_variable m_Acked;
    std::shared_ptr<const ActionSchedules> m_Schedules;
    bool m_Quit = false;
    bool m_Suspended = false;
    bool m_SuspendDone = false;
    std::optional<bool> m_ManualRequest;
    QString m_File;  // final name of the file being written
    const FreeSpaceSource *m_Space = nullptr;
    FloorRule m_FloorRule;
    CameraRecorder::AudioInput m_AudioInput;

    std::atomic<bool> m_Recording{false};
    std::atomic<bool> m_ManualPending{false};
    // Streaming thread: motions seen; the wall time of the last (seconds).
    std::uint64_t m_MotionsSeen = 0;
    std::atomic<std::int64_t> m_LastMotion{0};  // milliseconds since the epoch (system clock)
    std::atomic<bool> m_MotionRecording{false};

    QStringList m_ListProblems[5];  // UI thread: the damage last reported per list

    // Actions thread only.
    int m_Reasons = 0;
    QString m_Part;
    QString m_CameraName;
    bool m_Manual = false;
    std::optional<bool> m_HoursOn;
    std::optional<WallTime> m_NextSnap;
    std::optional<WallTime> m_NextUpload;
    std::optional<WallTime> m_NextDiskCheck;
    std::optional<WallTime> m_DiskBlockedUntil;
    std::uint64_t m_FramesSeen = 0;
    std::optional<WallTime> m_FrameSeenAt;
    bool m_Stalled = false;
    QString m_FormatProblemReported;
    QString m_AudioProblemLogged;
    std::unique_ptr<DiskFloor> m_Floor;
    const FreeSpaceSource *m_FloorSource = nullptr;
};

// "yyyy-MM-dd hhmmsszzz" + extension: the name of a recording started at `t`,
// the broadcast's and the recorder's alike.
QString recordingFileName(const QDateTime &t, const QString &extension);

} // namespace quorvel
