// One opened camera index: its data record and action records, its live
// pipeline (source -> decoder -> BGR frame hook -> tee -> display), its frame
// callback, and what it tells the host. Built, started, disabled, enabled and
// destroyed on the UI thread; frames run on the pipeline's streaming thread.
#pragma once

#include "CDataClass.h"
#include "CSampleGrabberCB.h"
#include "CameraPipeline.h"
#include "CameraMessenger.h"
#include "CameraObject.h"
#include "CameraDisplay.h"
#include "FrameHooks.h"
#include "SignalWatchdog.h"
#include "StreamSource.h"
#include "StreamingHandover.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QElapsedTimer>
#include <QSize>
#include <QString>

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <memory>
#include <mutex>

class QDateTime;
class QTimer;

namespace quorvel {

class BroadcastGraph;
class BroadcastServer;
class CDataClass;
class MotionDetector;
class Option;
class RecordClass;
class RecordClass_Broadcast;
class RecordClass_FTP;
class UnattendedActions;

// What a broadcast start prepared off the UI thread (UsbCamera::
// PrepareBroadcast): the time, and the recording's file and temporary file.
struct BroadcastPrepared {
    bool ok = false;
    bool withRecording = false;
    QDateTime when;
    QString recordFile;
    QString recordTemp;
};

class UsbCamera : public CameraObject {
public:
    // Graph modes.
    static constexpr int kModePreview = -1;
    static constexpr int kModeBroadcast = 3;
    // Language texts of the disable / enable records.
    static constexpr int kTextDisabled = 15;
    static constexpr int kTextEnabled = 16;
    // Language texts of the broadcast records.
    static constexpr int kTextCamera = 1;
    static constexpr int kTextBroadcastStarted = 21;
    static constexpr int kTextBroadcastStopped = 22;
    // Language texts of the signal records.
    static constexpr int kTextSignalLost = 23;
    static constexpr int kTextSignalBack = 24;
    // Motion comparisons skipped after the source was rebuilt or frames
    // came back: the first pictures of a new connection are no motion.
    static constexpr int kComparisonsSkippedAfterReconnect = 3;
    // A source part that takes longer to stop is logged (the UI thread
    // waited for it).
    static constexpr int kSlowSourceStopMs = 200;
    // Client limits of a broadcast: below 1 the record's default, above the
    // maximum the maximum.
    static constexpr int kDefaultMaxClients = 2;
    static constexpr int kMaxClientsLimit = 256;

    // owner receives event records, notify the notifications; hostId is the
    // host's identification sent with notifications; display shows frames
    // (null: frames flow into a sink that shows nothing).
    UsbCamera(Option &option, QObject *owner, QObject *notify, std::uintptr_t hostId,
              std::unique_ptr<CameraDisplay> display, const QString &source, int index, int cameraNumber);
    ~UsbCamera() override;  // Destroy
    UsbCamera(const UsbCamera &) = delete;
    UsbCamera &operator=(const UsbCamera &) = delete;

    bool Start(QObject *owner, QObject *notify, std::uintptr_t hostId);
    void Disable();
    void Enable();
    bool IsDisabled() const { return m_cb.m_Disabled.load() != 0; }
    void RequestSnapshot(int kind) { m_cb.RequestSnapshot(kind); }

    // Broadcast (UI thread). Start replaces the preview by the broadcast
    // pipeline; false (reported) when it could not start, with the preview
    // running. Stop brings the preview back; only while broadcasting, which
    // lasts through a stream failure until the stop. Disabling or
    // destroying the camera ends a broadcast with its "stopped" record.
    bool StartBroadcast(bool withRecording);
    // The same in two steps, so that what waits on the device probe and the
    // disk can run off the UI thread: the preparation is made on the UI
    // thread (values only), run on any thread (it checks the video source,
    // makes the dated folder and the recording's temporary file, and reports
    // what failed), and what it prepared is started on the UI thread.
    class BroadcastPreparation {
    public:
        BroadcastPrepared run() const;

    private:
        friend class UsbCamera;
        int m_Index = 0;
        bool m_WithRecording = false;
        CDataClass m_Record;
    };
    BroadcastPreparation PrepareBroadcast(bool withRecording) const;
    // False (reported) when the preparation failed or the graph could not
    // start, with the preview running.
    bool StartPreparedBroadcast(const BroadcastPrepared &prepared);
    void StopBroadcast();
    bool IsBroadcasting() const { return m_cb.m_GraphMode.load() == kModeBroadcast; }
    // Clients the broadcast serves now (0 without a broadcast).
    int BroadcastClients() const;
    // m_PublicUrl from the public-address service: "http://" + address +
    // ":" + port, or empty on any failure.
    void BuildPublicUrl();
    // The same in two steps, so that the call, which waits on the network,
    // runs off the UI thread: the query is made on the UI thread, run on
    // any (it holds values only), and its result stored in m_PublicUrl.
    struct PublicUrlQuery {
        QString endpoint;
        std::uint32_t port = 0;
        int cameraIndex = 0;
        QString run() const;
    };
    PublicUrlQuery MakePublicUrlQuery() const;
    // For a host: runs the query on a thread of its own ("public-address",
    // values only; the UI thread never waits on the network). The answer is
    // stored in m_PublicUrl on the UI thread, and a WM_CAMERA_PUBLICURL
    // notification tells the host (wParam 1 with an address, 0 without).
    // An answer that comes after the camera was destroyed is dropped.
    void LookUpPublicUrl();

    // The element properties of the running source ("Cap"); empty without a
    // graph (a disabled camera) or without a source.
    QList<QPair<QString, QString>> SourceProperties() const;

    // Root folders of pictures and recordings.
    void SetImgDirRoot(const QString &folder);
    void SetCapDirRoot(const QString &folder);
    QString ImgDirRoot() const;
    QString CapDirRoot() const;

    // The user's motion switch (m_MoveCheck, kept in the record) and whether
    // detection runs now: a disable switches it off until the user switches
    // it on again, without changing what the record saves.
    void SetMotionDetection(bool on);
    bool MotionDetectionOn() const;

    // The settings panel's test window (set and cleared under the camera lock).
    void SetTestWindow(TestWindowSink *window);
    void ClearTestWindow();

    // The data record belongs to the UI thread. Every change goes through
    // ChangeSettings, which hands the frame path a new copy of the record;
    // the frame path never reads the record itself.
    template <class Change>
    void ChangeSettings(Change &&change)
    {
        change(*m_pData);
        PublishSettings();
    }
    // Destroyed first when the camera goes: a window that shows the camera
    // connects to its destroyed() signal and stops using the camera.
    QObject *LifeSignal() const { return m_pLife.get(); }
    // The overlays of the running graph (none without a graph).
    bool HasNameOverlay() const { return m_cb.m_pNameOverlay != nullptr; }
    // Renders the name again from the record (text or font changed).
    void RedrawName();
    // The size of the rendered name or time text, empty when none is drawn.
    QSize NameTextSize() const;
    QSize TimeTextSize() const;
    // The size of the frames the frame path sees, empty before the first.
    QSize FrameSize() const { return {m_cb.m_Width.load(), m_cb.m_Height.load()}; }

    bool HasGraph() const { return m_pPipeline != nullptr; }
    // UI thread: whether the running camera counts as lost (no frame for
    // the time-out, or its source failed), and how often its source part
    // was rebuilt since the camera was made.
    bool IsSignalLost() const { return m_Watchdog.lost(); }
    int ReconnectCount() const { return m_Reconnects; }
    // The running pipeline's elements (null without a graph).
    const CameraPipeline *Pipeline() const { return m_pPipeline.get(); }
    bool IsRunning() const;
    int Index() const { return m_cb.m_Index; }
    const CDataClass &Data() const { return *m_pData; }
    // Motions counted so far (the record's m_MoveCount once saved).
    int MoveCount() const { return m_cb.m_MoveCount.load(); }
    CSampleGrabberCB &Callback() { return m_cb; }
    RecordClass_FTP &FtpRecord() { return *m_pCaptureImageFTP; }
    // What the camera does by itself (schedules, recording); see
    // UnattendedActions.h. SchedulesChanged hands it the edited lists.
    UnattendedActions &Actions() const { return *m_pActions; }
    void SchedulesChanged();
    // UI thread: the broadcast schedule's edges; a broadcast the user
    // started is left alone.
    void RunScheduledBroadcast(bool on);

    // Members, in the order the camera tears them down.
    QString m_PublicUrl;
    QString m_LocalUrl;
    QString m_RecordFile;
    std::unique_ptr<CDataClass> m_pData;
    std::unique_ptr<RecordClass> m_pCaptureImage;
    std::unique_ptr<RecordClass_FTP> m_pCaptureImageFTP;
    std::unique_ptr<RecordClass_Broadcast> m_pCaptureVideo;
    std::unique_ptr<RecordClass_Broadcast> m_pMoveCheck;
    std::unique_ptr<RecordClass_Broadcast> m_pBroadcast;
    CSampleGrabberCB m_cb;
    std::unique_ptr<MotionDetector> m_pMotion;  // the frame callback's motion check
    bool m_KeepRecording = false;
    QObject *m_pOwner = nullptr;

private:
    enum class BroadcastBuild { Failed, CountsAsStarted, Ready };
    void PublishSettings();
    bool BuildPreview() { return BuildGraph(false); }
    bool BuildGraph(bool broadcast);
    BroadcastBuild BuildBroadcastBranch();
    void ResumePreview();
    void SendBroadcastStopped();
    void EndBroadcastFile();
    void TearDown();
    void SendStateRecord(int textId);
    void CreateOverlays();
    void DestroyOverlays();
    void PrepareOverlays();
    CameraPipeline::Hooks PipelineHooks();
    // A stream address that cannot be opened is reported (once per call)
    // and keeps the camera disabled: true when the source may be opened.
    bool CheckSourceAddress();
    void SetUpSource(FoundSource &found, int kind);
    // Before a reconnect: the RTSP transport of the next try.
    void ChooseRtspTransport();
    // The watchdog (UI thread): runs while a pipeline runs.
    void StartWatch();
    void StopWatch();
    void WatchTick();
    void OnSignalLost();
    void OnSignalBack();
    void ReconnectSource();
    void ShowLostCaption();
    void SendSignalRecord(int textId);
    // sourceNumber: the source part that failed, 0 for the pipeline.
    void OnStreamFailure(std::uint64_t generation, unsigned sourceNumber, const QString &detail);
    // Any thread: `text` without the source address's password.
    QString Masked(const QString &text) const;

    static GstPadProbeReturn FrameProbe(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    static GstBusSyncReply BusSync(GstBus *bus, GstMessage *message, gpointer self);
    static GstFlowReturn NewDisplaySample(GstElement *sink, gpointer self);
    static GstPadProbeReturn DisplayProbe(GstPad *pad, GstPadProbeInfo *info, gpointer self);
    static GstPadProbeReturn SourceEvent(GstPad *pad, GstPadProbeInfo *info, gpointer self);

    Option &m_Option;
    const QString m_SourceAddress;  // as opened; read by any thread to mask log lines
    std::unique_ptr<QObject> m_pLife = std::make_unique<QObject>();
    mutable std::mutex m_CameraLock;  // the test window of the frame path
    bool m_MotionOffForRun = false;   // set by Disable, cleared by SetMotionDetection
    std::unique_ptr<CameraMessenger> m_pMessenger;
    std::unique_ptr<CameraDisplay> m_pDisplay;
    GstVideoInfo m_VideoInfo;              // streaming thread only
    std::uint64_t m_PipelineGeneration = 0;
    std::atomic<std::uint64_t> m_RunningGeneration{0};
    StreamingHandover m_Handover;  // FrameProbe, BusSync, NewDisplaySample and DisplayProbe visit
    std::unique_ptr<CameraPipeline> m_pPipeline;
    std::unique_ptr<BroadcastGraph> m_pBroadcastGraph;
    std::unique_ptr<BroadcastServer> m_pBroadcastServer;
    QString m_RecordTemp;  // the recording while it is written; renamed to m_RecordFile when kept
    SignalWatchdog m_Watchdog;
    QElapsedTimer m_WatchClock;
    std::unique_ptr<QTimer> m_pWatchTimer;
    bool m_OutageErrorLogged = false;  // the error text of this outage is in the log
    int m_Reconnects = 0;
    // RTSP over TCP first; a camera that failed over one transport without
    // giving a frame is asked over the other at its next try, until one has
    // worked, which it keeps.
    RtspTransport m_RtspTransport = RtspTransport::Tcp;
    bool m_RtspTransportProven = false;
    std::uint64_t m_FramesAtSourceStart = 0;  // frame count when the source part was set up
    bool m_SourcePartFailed = false;          // the part now in the pipeline reported an error
    std::unique_ptr<UnattendedActions> m_pActions;
    bool m_MotionHoursOff = false;       // outside the hours of "MoveCheck.bin"
    bool m_BroadcastBySchedule = false;  // the running broadcast was started by "Broadcast.bin"
};

} // namespace quorvel
