// The frame callback of a camera: runs on the pipeline's streaming thread for
// every frame, draws the overlays into it, writes a requested snapshot, runs
// the motion check, and reports snapshots to the host.
#pragma once

#include "FrameHooks.h"
#include "FrameSettings.h"
#include "SnapshotWorker.h"
#include "SnapshotWriter.h"
#include "UploadQueue.h"
#include "VideoFrame.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

namespace quorvel {

class CDataClass;
class CameraMessenger;
class Option;
class TestWindowSink;

class CSampleGrabberCB {
public:
    // Snapshot kinds.
    static constexpr int kSnapshotMotion = 0;
    static constexpr int kSnapshotNetworkTest = 4;
    static constexpr int kSnapshotCapture = 5;

    // Language text numbers used in event records.
    static constexpr int kTextSnapshot = 1;
    static constexpr int kTextMotion = 6;
    static constexpr int kTextPictureSaved = 12;
    static constexpr int kTextNetworkTest = 18;

    CSampleGrabberCB();
    CSampleGrabberCB(const CSampleGrabberCB &) = delete;
    CSampleGrabberCB &operator=(const CSampleGrabberCB &) = delete;

    // Camera state (written on the UI thread while no pipeline runs, or
    // atomically).
    std::atomic<int> m_Disabled{0};
    std::atomic<int> m_GraphMode{-1};
    int m_Index = 0;
    QObject *m_hOwnerWnd = nullptr;
    std::uintptr_t m_hHostWnd = 0;
    QObject *m_hNotifyWnd = nullptr;
    std::atomic<TestWindowSink *> m_hTestWnd{nullptr};  // settings panel's test picture

    // Frame path.
    int m_PixelFormat = 6;  // 24-bit
    std::unique_ptr<FrameOverlay> m_pNameOverlay;
    std::unique_ptr<FrameOverlay> m_pTimeOverlay;
    MotionCheck *m_pMotionCheck = nullptr;  // not owned
    // The settings of the frame path: the UI thread publishes a copy of the
    // data record at every change; each frame loads one.
    FrameSettingsSlot m_Settings;
    void PublishSettings(const CDataClass &record) { m_Settings.publish(record); }
    UploadQueue m_pUploadQueue;             // carries its own (queue) lock
    bool m_MotionArmed = true;
    // Checked frames that only become the previous frame, without a
    // comparison: set by the UI thread when the source was reconnected.
    std::atomic<int> m_SkipComparisons{0};
    std::vector<std::uint8_t> m_pPrevFrame;
    // Or the previous checked frame itself, when its memory is kept alive
    // (a pipeline buffer, which nothing writes into after the frame hook):
    // the check then writes no copy of every frame.
    std::shared_ptr<const void> m_PrevFrameKept;
    const std::uint8_t *m_PrevFrameKeptData = nullptr;
    QDateTime m_LastCheck;
    std::atomic<bool> m_SnapshotRequested{false};
    std::atomic<int> m_SnapshotKind{0};
    std::atomic<int> m_PendingKind{-1};  // the request itself: its kind, -1 for none
    std::atomic<int> m_UploadOn{0};
    // Motions counted (m_MoveCountOn): the frame path owns the count; the
    // camera seeds it from the record and writes it back before saving.
    std::atomic<std::int32_t> m_MoveCount{0};
    // Motions detected since the camera was created, counted or not (the
    // recorder follows it).
    std::atomic<std::uint64_t> m_MotionEvents{0};
    std::atomic<int> m_Width{0};
    std::atomic<int> m_Height{0};
    QString m_SnapshotFile;
    bool m_Busy = false;
    bool m_SnapshotFailureReported = false;  // snapshot worker only
    std::uint64_t m_SnapshotsDropped = 0;    // streaming thread only: drops in a row

    // Where records, notifications and errors go; the language texts and
    // the sound player.
    CameraMessenger *m_pMessenger = nullptr;
    Option *m_pOption = nullptr;
    // The camera lock: guards the test window while frames run.
    std::mutex *m_pCameraLock = nullptr;

    // Frames seen since the camera was created (benchmarks, tests).
    std::atomic<std::uint64_t> m_FrameCount{0};

    // Per frame (streaming thread). Returns 0, or -1 for a frame without data.
    int BufferCB(double sampleTime, VideoFrame *frame);
    // UI thread: the kind first, then the request.
    void RequestSnapshot(int kind);
    // Streaming thread: hands a copy of the frame and its settings to the
    // snapshot worker (or, without one, writes at once). Never waits: a
    // worker with a full queue drops the snapshot.
    void QueueSnapshot(const VideoFrame &frame, int kind, const FrameSettingsPtr &settings);
    // The same from a hook that has the settings by reference (motion):
    // they are copied once the worker has room.
    void QueueSnapshot(const VideoFrame &frame, int kind, const FrameSettings &settings);
    // Streaming thread: whether the worker takes one more snapshot (a run
    // of drops is logged once).
    bool workerHasRoom();
    void postSnapshot(const VideoFrame &frame, int kind, FrameSettingsPtr settings);
    // Writes the picture and sends its record, starts the motion program,
    // plays the sound (the snapshot worker, or the caller without one).
    void WriteSnapshot(const VideoFrame &frame, int kind, const FrameSettings &settings);
    // The camera's snapshot worker (none in tests that drive the callback
    // by hand); the camera stops it before its messenger goes.
    std::unique_ptr<SnapshotWorker> m_pWorker;
    // UI thread, no frames running: every queued snapshot written and its
    // record sent.
    void FinishSnapshots()
    {
        if (m_pWorker)
            m_pWorker->drain();
    }

    // The last picture saved whole and how many were saved so far (any
    // thread): a window that asked for a picture waits for the count to
    // move, then uses the path; m_SnapshotFile names a picture before it is
    // written.
    struct SavedSnapshot {
        QString path;
        std::uint64_t count = 0;
    };
    SavedSnapshot LastSavedSnapshot() const;

    // Longest picture path the record's file field holds (with its
    // terminating zero it fills the 260 units).
    static constexpr int kMaxRecordPath = 259;

private:
    mutable std::mutex m_SavedLock;  // guards m_Saved
    SavedSnapshot m_Saved;
    struct SnapshotTarget {
        QString folder;  // with a trailing '/'
        QString path;
    };
    static SnapshotTarget snapshotTarget(const FrameSettings &s, const QDateTime &now, bool alarm);
    void reportSnapshotFailure(const QString &text);
    QString text(int id) const;
    void startMotionProgram(const FrameSettings &s) const;

    SnapshotWriter m_Writer;
};

} // namespace quorvel
