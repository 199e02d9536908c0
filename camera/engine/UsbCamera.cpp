#include "UsbCamera.h"

#include "AtomicFile.h"
#include "BroadcastGraph.h"
#include "BroadcastServer.h"
#include "CameraPipeline.h"
#include "PublicAddressClient.h"
#include "CDataClass.h"
#include "COverlayController.h"
#include "CameraEventRecordFill.h"
#include "DeviceEnum.h"
#include "EngineLog.h"
#include "FrameProbe.h"
#include "FtpUploader.h"
#include "IniFile.h"
#include "GstPtr.h"
#include "LibReporter.h"
#include "MotionDetector.h"
#include "Option.h"
#include "RecordClass.h"
#include "RecordClass_Broadcast.h"
#include "RecordClass_FTP.h"
#include "StreamAddress.h"
#include "StreamSource.h"
#include "UnattendedActions.h"
#include "XServerLoss.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <gst/app/gstappsink.h>

namespace quorvel {

UsbCamera::UsbCamera(Option &option, QObject *owner, QObject *notify, std::uintptr_t hostId,
                     std::unique_ptr<CameraDisplay> display, const QString &source, int index,
                     int cameraNumber)
    : m_pOwner(owner), m_Option(option), m_SourceAddress(source), m_pDisplay(std::move(display)),
      m_Watchdog(SignalWatchdog::Settings{option.signalTimeoutMs, option.reconnectStepsMs})
{
    ensureGStreamer();
    gst_video_info_init(&m_VideoInfo);
    m_cb.m_Index = index;
    m_cb.m_pOption = &option;
    m_cb.m_pCameraLock = &m_CameraLock;
    m_pMessenger = std::make_unique<CameraMessenger>(index, owner, notify, hostId);
    m_cb.m_pMessenger = m_pMessenger.get();
    m_cb.m_pWorker = std::make_unique<SnapshotWorker>("snapshot" + std::to_string(index));

    const QString folder = option.userFolder();
    m_pCaptureVideo = std::make_unique<RecordClass_Broadcast>(cameraNumber, QStringLiteral("captureVideo.bin"), folder);
    m_pCaptureImage = std::make_unique<RecordClass>(cameraNumber, QStringLiteral("captureImage.bin"), folder);
    m_pMoveCheck = std::make_unique<RecordClass_Broadcast>(cameraNumber, QStringLiteral("MoveCheck.bin"), folder);
    m_pCaptureImageFTP = std::make_unique<RecordClass_FTP>(cameraNumber, QStringLiteral("captureImageFTP.bin"),
                                                           folder, &m_cb.m_pUploadQueue, owner);
    m_pBroadcast = std::make_unique<RecordClass_Broadcast>(cameraNumber, QStringLiteral("Broadcast.bin"), folder);

    m_pCaptureImageFTP->uploadQueue = &m_cb.m_pUploadQueue;
    m_cb.m_UploadOn = m_pCaptureImageFTP->uploadMotionPictures ? 1 : 0;
    // The queue's journal sits beside the camera's settings files; the first
    // start puts what it holds back into the queue.
    m_pCaptureImageFTP->setUploadMachinery(std::make_unique<FtpUploader>(
        index, folder.isEmpty() ? QString() : perCameraFile(folder, cameraNumber, QStringLiteral("uploadQueue.txt"))));
    m_pCaptureImageFTP->applyFtpSettings();
    m_pCaptureImageFTP->startUploadThread();

    m_pData = std::make_unique<CDataClass>();
    m_pData->load(cameraNumber, folder);
    m_pData->m_SourceId = source;
    m_cb.m_MoveCount = m_pData->m_MoveCount;
    m_pMotion = std::make_unique<MotionDetector>(m_cb);
    m_cb.m_pMotionCheck = m_pMotion.get();

    // A camera never named is called as the desk and the guards count
    // cameras, from one ("1#摄像头" is camera index 0).
    if (m_pData->m_CameraName == QLatin1String("noset"))
        m_pData->m_CameraName = QStringLiteral("%1#摄像头").arg(index + 1);

    // The unattended actions follow the frames from the first one on.
    UnattendedActions::Camera actions;
    actions.index = index;
    actions.cb = &m_cb;
    actions.messenger = m_pMessenger.get();
    actions.option = &option;
    actions.motionHours = [this](bool on) {
        m_MotionHoursOff = !on;
        PublishSettings();
    };
    actions.broadcast = [this](bool on) { RunScheduledBroadcast(on); };
    m_pActions = std::make_unique<UnattendedActions>(std::move(actions));

    ENGINE_LOG(index) << "created for source" << maskedAddress(source);
    Start(owner, notify, hostId);

    if (m_pData->m_VideoCompressorRecommended)
        m_pData->m_VideoCompressor = recommendedVideoCompressor(option.videoCompressors);
    if (m_pData->m_AudioCompressorRecommended && !option.audioCompressors.isEmpty())
        m_pData->m_AudioCompressor = recommendedAudioCompressor(option.audioCompressors);
    PublishSettings();
    SchedulesChanged();
    m_pActions->start();
}

void UsbCamera::SchedulesChanged()
{
    m_pActions->setSchedules(*m_pCaptureImage, *m_pCaptureImageFTP, *m_pMoveCheck, *m_pCaptureVideo, *m_pBroadcast);
}

void UsbCamera::RunScheduledBroadcast(bool on)
{
    if (on) {
        if (!IsBroadcasting() && !IsDisabled())
            m_BroadcastBySchedule = StartBroadcast(false);
    } else if (m_BroadcastBySchedule) {
        m_BroadcastBySchedule = false;
        StopBroadcast();
    }
}

void UsbCamera::PublishSettings()
{
    auto settings = std::make_shared<FrameSettings>(*m_pData);
    settings->m_MoveCheck = m_pData->m_MoveCheck && !m_MotionOffForRun && !m_MotionHoursOff;
    m_cb.m_Settings.publish(std::move(settings));
    if (m_pActions)
        m_pActions->settingsChanged();
}

UsbCamera::~UsbCamera()
{
    const int index = m_cb.m_Index;
    // Windows still showing this camera let go of it before anything of
    // it is torn down.
    m_pLife.reset();
    Disable();
    m_pActions.reset();  // its recording ended in Disable
    // The pipeline has stopped: the count is final.
    m_pData->m_MoveCount = m_cb.m_MoveCount.load();
    m_pData->save();
    m_pData.reset();
    m_pCaptureVideo.reset();
    m_pCaptureImage.reset();
    m_pBroadcast.reset();
    m_pMoveCheck.reset();
    m_pCaptureImageFTP.reset();
    DestroyOverlays();
    m_cb.m_pPrevFrame.clear();
    m_cb.m_pUploadQueue.clear();
    m_cb.m_pWorker.reset();  // idle: Disable finished its snapshots
    m_pMessenger.reset();
    m_pDisplay.reset();
    ENGINE_LOG(index) << "destroyed";
}

bool UsbCamera::Start(QObject *owner, QObject *notify, std::uintptr_t hostId)
{
    m_cb.m_Disabled = 0;
    DestroyOverlays();
    CreateOverlays();

    m_cb.m_hOwnerWnd = owner;
    m_cb.m_hNotifyWnd = notify;
    m_cb.m_hHostWnd = hostId;
    m_pMessenger->setTargets(owner, notify, hostId);
    m_cb.m_GraphMode = kModePreview;
    m_RecordFile.clear();

    ChangeSettings([this](CDataClass &d) {
        if (d.m_CapDir_root.isEmpty() || !QFileInfo(d.m_CapDir_root).isDir())
            d.m_CapDir_root = m_Option.userFolder();
        if (d.m_ImgDir_root.isEmpty() || !QFileInfo(d.m_ImgDir_root).isDir())
            d.m_ImgDir_root = m_Option.userFolder();
    });

    if (m_pData->sourceKind() == CDataClass::SourceStream) {
        // Stream cameras wait for Enable, so the host decides when they
        // connect; an address that cannot work is said at once.
        m_cb.m_Disabled = 1;
        ENGINE_LOG(m_cb.m_Index) << "stream source: starts disabled";
        CheckSourceAddress();
        return true;
    }
    if (!BuildPreview()) {
        TearDown();
        return false;
    }
    PrepareOverlays();
    return true;
}

void UsbCamera::CreateOverlays()
{
    // Frames reach the hook as 24-bit BGR whatever the source gives.
    auto name = std::make_unique<COverlayController>(*m_pData, COverlayController::Role::Name);
    auto time = std::make_unique<COverlayController>(*m_pData, COverlayController::Role::Time);
    name->SetNamePixelFormat(m_cb.m_PixelFormat);
    time->SetTimePixelFormat(m_cb.m_PixelFormat);
    m_cb.m_pNameOverlay = std::move(name);
    m_cb.m_pTimeOverlay = std::move(time);
}

void UsbCamera::DestroyOverlays()
{
    m_cb.m_pNameOverlay.reset();
    m_cb.m_pTimeOverlay.reset();
}

void UsbCamera::PrepareOverlays()
{
    // Runs while frames may already flow: the overlays only draw once
    // prepared or armed; the font angles they reset reach the frame path
    // with the next published settings.
    if (auto *name = static_cast<COverlayController *>(m_cb.m_pNameOverlay.get())) {
        name->StopName();
        name->ArmName();
        name->PrepareName();
    }
    if (auto *time = static_cast<COverlayController *>(m_cb.m_pTimeOverlay.get())) {
        time->StopTime();
        time->ArmTimeFonts();
        time->ArmTime();
    }
    PublishSettings();
}

bool UsbCamera::BuildGraph(bool broadcast)
{
    const int index = m_cb.m_Index;
    const int kind = m_pData->sourceKind();
    FoundSource found = findVideoSource(m_pData->m_SourceId, kind);
    m_pData->m_DeviceName = found.deviceName;
    SetUpSource(found, kind);
    m_pPipeline = std::make_unique<CameraPipeline>();
    if (!m_pPipeline->buildPreview(index, found, kind, PipelineHooks()))
        return false;

    if (broadcast) {
        switch (BuildBroadcastBranch()) {
        case BroadcastBuild::Failed:
            return false;
        case BroadcastBuild::CountsAsStarted:
            return true;  // broadcasting without a running pipeline; a stop restores the preview
        case BroadcastBuild::Ready:
            break;
        }
    }

    ++m_PipelineGeneration;
    m_RunningGeneration = m_PipelineGeneration;
    // Everything set up so far is seen by the pipeline's threads.
    m_Handover.open();
    m_pMessenger->resumeSends();

    if (!m_pPipeline->play(PipelineHooks())) {
        reportErrorBox(QStringLiteral("Could not run graph"));
        if (!broadcast)
            return false;
        // The broadcast goes on being "started"; a stop restores the preview.
        // The errors the failed start posted are this message already, and
        // clients are refused rather than left waiting on a port nobody serves.
        ++m_PipelineGeneration;
        m_pBroadcastServer.reset();
        return true;
    }
    StartWatch();
    if (broadcast) {
        m_pBroadcastServer->start();
        ENGINE_LOG(index) << "broadcast running on" << m_LocalUrl;
        return true;
    }
    m_cb.m_GraphMode = kModePreview;
    ENGINE_LOG(index) << "preview running:" << m_pData->m_DeviceName;
    return true;
}

UsbCamera::BroadcastBuild UsbCamera::BuildBroadcastBranch()
{
    const int index = m_cb.m_Index;
    QString note;
    const BroadcastProfile profile = BroadcastProfile::fromRecord(
        m_pData->m_BroadcastSize, m_pData->m_BroadcastFPS, m_pData->m_BroadcastBitRate, m_pData->m_BroadcastAudio, &note);
    if (!note.isEmpty())
        ENGINE_WARN(index) << "broadcast profile: defaults used for" << note;

    m_pBroadcastGraph = std::make_unique<BroadcastGraph>();
    QString error;
    if (!m_pBroadcastGraph->build(m_pPipeline->graph(), m_pPipeline->smartTee(), profile, m_KeepRecording ? m_RecordTemp : QString(),
                                  &error)) {
        // The branch's elements are the pipeline's; keep references so the
        // tear-down releases them with it.
        m_pBroadcastGraph.reset();
        ENGINE_WARN(index) << "broadcast branch:" << error;
        reportErrorBox(error);
        return BroadcastBuild::Failed;
    }
    m_pPipeline->keepBroadcastElements(*m_pBroadcastGraph);

    int maxClients = m_pData->m_maxClient;
    if (maxClients < 1) {
        ENGINE_WARN(index) << "broadcast: client limit" << maxClients << "replaced by" << kDefaultMaxClients;
        maxClients = kDefaultMaxClients;
    } else if (maxClients > kMaxClientsLimit) {
        ENGINE_WARN(index) << "broadcast: client limit" << maxClients << "lowered to" << kMaxClientsLimit;
        maxClients = kMaxClientsLimit;
    }
    m_pBroadcastServer = std::make_unique<BroadcastServer>(maxClients);
    if (!m_pBroadcastServer->open(m_pData->m_Port, &error)) {
        ENGINE_WARN(index) << "broadcast:" << error;
        m_pBroadcastServer.reset();
        reportPlain(QStringLiteral("Port opening failed"));
        return BroadcastBuild::CountsAsStarted;
    }
    m_pBroadcastServer->setSinks(m_pBroadcastGraph->netSink(), m_pBroadcastGraph->framedSink());
    m_LocalUrl = BroadcastServer::localUrl(m_pBroadcastServer->port());

    if (profile.audio) {
        GstElement *input = BroadcastGraph::makeCameraAudioSource(m_pData->m_SourceId, m_pData->m_AudioDevice,
                                                                  m_Option.audioInputs);
        if (!m_pBroadcastGraph->addAudio(m_pPipeline->graph(), input, &error))
            ENGINE_WARN(index) << "broadcast audio left out:" << error;
        m_pPipeline->keepAudioInput();
    }
    return BroadcastBuild::Ready;
}

bool UsbCamera::StartBroadcast(bool withRecording)
{
    return StartPreparedBroadcast(PrepareBroadcast(withRecording).run());
}

UsbCamera::BroadcastPreparation UsbCamera::PrepareBroadcast(bool withRecording) const
{
    BroadcastPreparation preparation;
    preparation.m_Index = m_cb.m_Index;
    preparation.m_WithRecording = withRecording;
    std::lock_guard guard(m_CameraLock);
    preparation.m_Record = *m_pData;
    return preparation;
}

BroadcastPrepared UsbCamera::BroadcastPreparation::run() const
{
    BroadcastPrepared out;
    out.withRecording = m_WithRecording;
    out.when = QDateTime::currentDateTime();
    ENGINE_LOG(m_Index) << "broadcast start, recording" << m_WithRecording;
    // What can fail before a graph exists is checked while the preview still
    // runs: such a failed start leaves the preview as it was.
    if (!videoSourcePresent(m_Record.m_SourceId, m_Record.sourceKind())) {
        ENGINE_WARN(m_Index) << "broadcast: no video source for" << m_Record.m_SourceId;
        reportErrorBox(QString::fromLatin1(BroadcastGraph::kNoVideoDeviceText));
        return out;
    }
    QString folder;
    try {
        folder = m_Record.recordFolder(out.when);
    } catch (const std::exception &e) {  // the dated folder cannot be made
        ENGINE_WARN(m_Index) << "broadcast:" << e.what();
        reportException(QString::fromUtf8(e.what()));
        return out;
    }
    out.recordFile = folder + recordingFileName(out.when, QStringLiteral(".wmv"));
    if (QFile::exists(out.recordFile))
        QFile::remove(out.recordFile);
    if (m_WithRecording) {
        QString error;
        const auto made = vq::createTempFileFor(out.recordFile, &error);
        if (!made) {
            ENGINE_WARN(m_Index) << "recording file:" << error;
            reportPlain(QStringLiteral("Cannot create FileWriter"));
            return out;
        }
        out.recordTemp = *made;
    }
    out.ok = true;
    return out;
}

bool UsbCamera::StartPreparedBroadcast(const BroadcastPrepared &prepared)
{
    const int index = m_cb.m_Index;
    if (!prepared.ok)
        return false;

    TearDown();
    CreateOverlays();
    m_RecordFile = prepared.recordFile;
    m_KeepRecording = prepared.withRecording;
    m_RecordTemp = prepared.recordTemp;
    bool built = false;
    try {
        built = BuildGraph(true);
    } catch (const std::exception &e) {
        ENGINE_WARN(index) << "broadcast:" << e.what();
        reportException(QString::fromUtf8(e.what()));
    }
    if (!built) {
        m_KeepRecording = false;  // nothing was recorded: the tear-down removes the temporary file
        TearDown();
        m_RecordFile.clear();
        // A camera without a picture could only be mended by disabling and
        // enabling it: the preview comes back instead (a disabled camera
        // stays without one).
        if (!IsDisabled())
            ResumePreview();
        return false;
    }
    PrepareOverlays();
    m_cb.m_GraphMode = kModeBroadcast;
    const CameraEventRecord record = makeCameraEventRecord(
        prepared.withRecording ? QuorvelEvent_BroadcastWithRecording : QuorvelEvent_BroadcastWithoutRecording,
        m_Option.getText(kTextCamera), m_Option.getText(kTextBroadcastStarted), m_pData->m_CameraName, index,
        m_RecordFile, prepared.when);
    m_pMessenger->sendRecord(record);
    return true;
}

void UsbCamera::ResumePreview()
{
    CreateOverlays();
    if (BuildPreview())
        PrepareOverlays();
    else
        TearDown();
}

void UsbCamera::SendBroadcastStopped()
{
    const CameraEventRecord record = makeCameraEventRecord(
        QuorvelEvent_NetworkSnapshotOrBroadcastStop, m_Option.getText(kTextCamera),
        m_Option.getText(kTextBroadcastStopped), m_pData->m_CameraName, m_cb.m_Index, QString(),
        QDateTime::currentDateTime());
    m_pMessenger->sendRecord(record);
}

void UsbCamera::StopBroadcast()
{
    if (m_cb.m_GraphMode != kModeBroadcast)
        return;
    ENGINE_LOG(m_cb.m_Index) << "broadcast stop";
    TearDown();
    ResumePreview();
    SendBroadcastStopped();
}

int UsbCamera::BroadcastClients() const
{
    return m_pBroadcastServer ? m_pBroadcastServer->clientCount() : 0;
}

void UsbCamera::BuildPublicUrl()
{
    m_PublicUrl = MakePublicUrlQuery().run();
}

UsbCamera::PublicUrlQuery UsbCamera::MakePublicUrlQuery() const
{
    PublicUrlQuery query;
    query.endpoint = IniFile::load(m_Option.iniPath)
                         .read(QStringLiteral("Settings"), QString::fromLatin1(PublicAddressClient::kEndpointKey), QString())
                         .trimmed();
    query.port = static_cast<std::uint32_t>(m_pData->m_Port);
    query.cameraIndex = m_cb.m_Index;
    return query;
}

void UsbCamera::LookUpPublicUrl()
{
    auto url = std::make_shared<QString>();
    QThread *lookup = QThread::create([query = MakePublicUrlQuery(), url] { *url = query.run(); });
    lookup->setObjectName(QStringLiteral("public-address"));
    QObject::connect(lookup, &QThread::finished, lookup, &QObject::deleteLater);
    // The camera's life object is the context: gone with the camera, so a
    // late answer reaches nothing.
    QObject::connect(lookup, &QThread::finished, m_pLife.get(), [this, url] {
        m_PublicUrl = *url;
        m_pMessenger->postNotify(WM_CAMERA_PUBLICURL, m_PublicUrl.isEmpty() ? 0 : 1, m_pMessenger->hostId());
    });
    lookup->start();
}

QString UsbCamera::PublicUrlQuery::run() const
{
    QString error;
    const std::optional<QString> address = PublicAddressClient(endpoint).getIP(&error);
    if (!address || address->isEmpty()) {
        if (!error.isEmpty())
            ENGINE_WARN(cameraIndex) << "public address:" << error;
        return {};
    }
    return QStringLiteral("http://") + *address + QStringLiteral(":")
        + QString::asprintf("%lu", static_cast<unsigned long>(port));
}

void UsbCamera::EndBroadcastFile()
{
    // Runs after the pipeline stopped: the file sink has closed the file.
    if (m_RecordTemp.isEmpty())
        return;
    if (m_KeepRecording) {
        QString error;
        if (!vq::commitWrittenFile(m_RecordTemp, m_RecordFile, &error)) {
            ENGINE_WARN(m_cb.m_Index) << "recording not kept:" << error;
            reportPlain(QStringLiteral("Recording file could not be written: %1").arg(error));
        }
    } else {
        QFile::remove(m_RecordTemp);
    }
    m_RecordTemp.clear();
}

void UsbCamera::TearDown()
{
    const int index = m_cb.m_Index;
    StopWatch();
    // Release a frame that waits for the UI thread before stopping: stopping
    // joins the streaming thread.
    m_pMessenger->cancelSends();
    if (m_pBroadcastGraph && m_pBroadcastServer && IsRunning() && !m_pBroadcastGraph->endRecording(3000)
        && m_pBroadcastGraph->fileSink())
        ENGINE_WARN(index) << "recording did not reach its end in time";
    if (m_pBroadcastServer)
        m_pBroadcastServer->stopAccepting();
    if (m_pPipeline) {
        m_pPipeline->stop();
        m_Handover.close();
    }
    // Snapshots of the last frames are written and their records sent
    // (queued: the sends were cancelled above) before the next record of
    // this camera, whatever it is.
    m_cb.FinishSnapshots();
    if (m_pBroadcastServer)
        m_pBroadcastServer->closeHandedSockets();  // the sink is stopped: close what it kept
    m_pBroadcastServer.reset();
    if (m_pDisplay)
        m_pDisplay->clear();

    if (m_pPipeline)
        m_pPipeline->release(index);
    m_pPipeline.reset();

    m_pBroadcastGraph.reset();
    EndBroadcastFile();
    if (m_cb.m_GraphMode == kModeBroadcast && !m_KeepRecording && !m_RecordFile.isEmpty()
        && QFile::exists(m_RecordFile))
        QFile::remove(m_RecordFile);
    m_cb.m_GraphMode = kModePreview;
    DestroyOverlays();
    gst_video_info_init(&m_VideoInfo);
    ENGINE_LOG(index) << "graph torn down";
}

void UsbCamera::SendStateRecord(int textId)
{
    const QString text = m_Option.getText(textId);
    const CameraEventRecord record = makeCameraEventRecord(QuorvelEvent_CameraDisabledOrEnabled, text, text,
                                                           m_pData->m_CameraName, m_cb.m_Index, QString(),
                                                           QDateTime::currentDateTime());
    m_pMessenger->sendRecord(record);
}

void UsbCamera::Disable()
{
    const int index = m_cb.m_Index;
    ENGINE_LOG(index) << "disable";
    // A recording is ended, with its record, before the pipeline goes.
    m_pActions->suspend();
    // Detection stops for this run only: the record keeps the user's
    // switch, so the next start detects again when the user chose so.
    m_MotionOffForRun = true;
    PublishSettings();
    const bool broadcasting = IsBroadcasting();
    TearDown();
    if (broadcasting)
        SendBroadcastStopped();
    // Uploads stop once the pipeline has stopped, so the journal the thread
    // writes on its way out also holds the pictures the last frames queued.
    m_pCaptureImageFTP->stopUploadThread();
    SendStateRecord(kTextDisabled);
    m_cb.m_Disabled = 1;
}

void UsbCamera::Enable()
{
    ENGINE_LOG(m_cb.m_Index) << "enable";
    if (!CheckSourceAddress())
        return;
    SendStateRecord(kTextEnabled);
    TearDown();
    // Disable stopped the uploads; what waits in the queue goes out again.
    m_pCaptureImageFTP->startUploadThread();
    CreateOverlays();
    if (BuildPreview())
        PrepareOverlays();
    else
        TearDown();
    m_cb.m_Disabled = 0;
    m_pActions->resume();
}

bool UsbCamera::IsRunning() const
{
    return m_pPipeline && m_pPipeline->isRunning();
}

QList<QPair<QString, QString>> UsbCamera::SourceProperties() const
{
    return m_pPipeline ? m_pPipeline->sourceProperties() : QList<QPair<QString, QString>>{};
}

void UsbCamera::SetImgDirRoot(const QString &folder)
{
    ChangeSettings([&folder](CDataClass &d) { d.m_ImgDir_root = folder; });
}

void UsbCamera::SetCapDirRoot(const QString &folder)
{
    ChangeSettings([&folder](CDataClass &d) { d.m_CapDir_root = folder; });
}

QString UsbCamera::ImgDirRoot() const
{
    return m_pData->m_ImgDir_root;
}

QString UsbCamera::CapDirRoot() const
{
    return m_pData->m_CapDir_root;
}

void UsbCamera::SetMotionDetection(bool on)
{
    m_MotionOffForRun = false;
    ChangeSettings([on](CDataClass &d) { d.m_MoveCheck = on; });
}

bool UsbCamera::MotionDetectionOn() const
{
    return m_pData->m_MoveCheck && !m_MotionOffForRun;
}

void UsbCamera::SetTestWindow(TestWindowSink *window)
{
    std::lock_guard guard(m_CameraLock);
    m_cb.m_hTestWnd = window;
}

void UsbCamera::ClearTestWindow()
{
    std::lock_guard guard(m_CameraLock);
    m_cb.m_hTestWnd = nullptr;
}

void UsbCamera::RedrawName()
{
    if (auto *name = static_cast<COverlayController *>(m_cb.m_pNameOverlay.get()))
        name->PrepareName();
}

QSize UsbCamera::NameTextSize() const
{
    if (auto *name = static_cast<COverlayController *>(m_cb.m_pNameOverlay.get())) {
        const TextMask mask = name->mask();
        return {mask.width, mask.height};
    }
    return {};
}

QSize UsbCamera::TimeTextSize() const
{
    if (auto *time = static_cast<COverlayController *>(m_cb.m_pTimeOverlay.get())) {
        const TextMask mask = time->mask();
        return {mask.width, mask.height};
    }
    return {};
}

void UsbCamera::OnStreamFailure(std::uint64_t generation, unsigned sourceNumber, const QString &detail)
{
    if (generation != m_PipelineGeneration || !m_pPipeline)
        return;  // a message of a pipeline that is already gone
    if (sourceNumber != 0) {
        // The source part failed (refused, 401, end of stream...): the
        // camera is lost and the watchdog tries again; the reason is
        // logged once per outage, not once per try.
        if (sourceNumber != m_pPipeline->sourceNumber())
            return;  // a part already replaced
        m_SourcePartFailed = true;
        if (!m_OutageErrorLogged)
            ENGINE_WARN(m_cb.m_Index) << "source failed:" << (detail.isEmpty() ? QStringLiteral("end of stream") : detail);
        m_OutageErrorLogged = true;
        if (m_Watchdog.failed(m_WatchClock.elapsed()) == SignalWatchdog::Action::Lost)
            OnSignalLost();
        return;
    }
    ENGINE_WARN(m_cb.m_Index) << "stream stopped:" << detail;
    // The camera keeps its state; Disable and Enable build a new pipeline,
    // and a broadcast stays one, so that stopping it brings the preview back.
    const bool broadcasting = IsBroadcasting();
    try {
        TearDown();
    } catch (const std::exception &e) {  // runs from the event loop: nothing may escape
        ENGINE_WARN(m_cb.m_Index) << "tear-down after a stream failure:" << e.what();
    }
    if (broadcasting)
        m_cb.m_GraphMode = kModeBroadcast;
    if (!detail.isEmpty())
        reportErrorBox(QStringLiteral("Could not run graph"));
}

bool UsbCamera::CheckSourceAddress()
{
    if (m_pData->sourceKind() != CDataClass::SourceStream)
        return true;
    const QString problem = streamAddressProblem(m_pData->m_SourceId);
    if (problem.isEmpty())
        return true;
    ENGINE_WARN(m_cb.m_Index) << problem;
    reportPlain(problem);
    return false;
}

void UsbCamera::SetUpSource(FoundSource &found, int kind)
{
    m_FramesAtSourceStart = m_cb.m_FrameCount.load();
    m_SourcePartFailed = false;
    if (!found.element)
        ENGINE_WARN(m_cb.m_Index) << "no video source for" << Masked(m_pData->m_SourceId);
    else if (kind == CDataClass::SourceStream)
        setUpStreamSource(found.element, m_pData->m_SourceId, {m_RtspTransport, m_Option.rtspsAnyCertificate});
}

void UsbCamera::ChooseRtspTransport()
{
    if (m_pData->sourceKind() != CDataClass::SourceStream || !isRtspAddress(m_pData->m_SourceId))
        return;
    if (m_cb.m_FrameCount.load() != m_FramesAtSourceStart) {
        m_RtspTransportProven = true;  // an outage, not a transport the camera refuses
        return;
    }
    // A slow start (no frame before the time-out, no error) is no refusal.
    if (m_RtspTransportProven || !m_SourcePartFailed)
        return;
    m_RtspTransport = m_RtspTransport == RtspTransport::Tcp ? RtspTransport::Udp : RtspTransport::Tcp;
    ENGINE_LOG(m_cb.m_Index) << "failed over the last transport without a frame; next try over"
                             << (m_RtspTransport == RtspTransport::Udp ? "UDP" : "TCP");
}

QString UsbCamera::Masked(const QString &text) const
{
    return maskPassword(text, m_SourceAddress);
}

void UsbCamera::StartWatch()
{
    if (!m_pWatchTimer) {
        m_pWatchTimer = std::make_unique<QTimer>();
        // Four looks per time-out, at least four a second.
        m_pWatchTimer->setInterval(int(std::clamp<std::int64_t>(m_Option.signalTimeoutMs / 4, 10, 250)));
        QObject::connect(m_pWatchTimer.get(), &QTimer::timeout, m_pLife.get(), [this] { WatchTick(); });
    }
    if (!m_WatchClock.isValid())
        m_WatchClock.start();
    m_Watchdog.restart(m_WatchClock.elapsed(), m_cb.m_FrameCount.load());
    m_OutageErrorLogged = false;
    m_pWatchTimer->start();
}

void UsbCamera::StopWatch()
{
    if (m_pWatchTimer)
        m_pWatchTimer->stop();
    if (m_Watchdog.lost() && m_pDisplay)
        m_pDisplay->showSignalLost(QString());
    m_Watchdog.restart(m_WatchClock.isValid() ? m_WatchClock.elapsed() : 0, m_cb.m_FrameCount.load());
}

void UsbCamera::WatchTick()
{
    if (!m_pPipeline)
        return;
    switch (m_Watchdog.tick(m_WatchClock.elapsed(), m_cb.m_FrameCount.load())) {
    case SignalWatchdog::Action::Lost:
        OnSignalLost();
        break;
    case SignalWatchdog::Action::Reconnect:
        ReconnectSource();
        break;
    case SignalWatchdog::Action::Recovered:
        OnSignalBack();
        break;
    case SignalWatchdog::Action::None:
        break;
    }
    if (m_Watchdog.lost())
        ShowLostCaption();
}

void UsbCamera::OnSignalLost()
{
    const std::int64_t silentMs = m_WatchClock.elapsed() - m_Watchdog.lastFrameMs();
    ENGINE_WARN(m_cb.m_Index) << "video signal lost, no frame for" << silentMs << "ms";
    SendSignalRecord(kTextSignalLost);
    ShowLostCaption();
}

void UsbCamera::OnSignalBack()
{
    ENGINE_LOG(m_cb.m_Index) << "video signal back after" << m_Reconnects << "reconnects in all";
    m_cb.m_SkipComparisons = kComparisonsSkippedAfterReconnect;
    m_OutageErrorLogged = false;
    if (m_pDisplay)
        m_pDisplay->showSignalLost(QString());
    SendSignalRecord(kTextSignalBack);
}

void UsbCamera::ShowLostCaption()
{
    if (!m_pDisplay)
        return;
    const std::int64_t seconds = (m_WatchClock.elapsed() - m_Watchdog.lastFrameMs()) / 1000;
    const QString since = QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                                            static_cast<long long>(seconds / 60 % 60),
                                            static_cast<long long>(seconds % 60));
    m_pDisplay->showSignalLost(m_Option.getText(kTextSignalLost) + QStringLiteral(" ") + since);
}

void UsbCamera::SendSignalRecord(int textId)
{
    const QString text = m_Option.getText(textId);
    m_pMessenger->sendRecord(makeCameraEventRecord(QuorvelEvent_SignalLostOrBack, text, text, m_pData->m_CameraName,
                                                   m_cb.m_Index, QString(), QDateTime::currentDateTime()));
}

// Only the source part is rebuilt: the grabber, the frame hook, the tee,
// the display and a broadcast branch keep running.
void UsbCamera::ReconnectSource()
{
    ++m_Reconnects;
    const int kind = m_pData->sourceKind();
    ENGINE_LOG(m_cb.m_Index) << "reconnecting, try" << m_Watchdog.attempts();
    // The old part's thread may run the frame hook and wait on the UI
    // thread: release it before stopping the part joins it.
    m_pMessenger->cancelSends();
    QElapsedTimer stopping;
    stopping.start();
    m_pPipeline->dropSourcePart();
    m_Handover.close();
    if (stopping.elapsed() > kSlowSourceStopMs)
        ENGINE_WARN(m_cb.m_Index) << "old source took" << stopping.elapsed() << "ms to leave the frame path";
    ChooseRtspTransport();
    FoundSource found = findVideoSource(m_pData->m_SourceId, kind);
    SetUpSource(found, kind);
    m_cb.m_SkipComparisons = kComparisonsSkippedAfterReconnect;
    m_Handover.open();
    m_pMessenger->resumeSends();
    if (!m_pPipeline->addSourcePart(found, kind))
        ENGINE_WARN(m_cb.m_Index) << "source could not be rebuilt; tried again later";
}

CameraPipeline::Hooks UsbCamera::PipelineHooks()
{
    CameraPipeline::Hooks hooks;
    hooks.frameProbe = &UsbCamera::FrameProbe;
    hooks.newDisplaySample = m_pDisplay ? G_CALLBACK(&UsbCamera::NewDisplaySample) : nullptr;
    hooks.displayProbe = m_pDisplay ? &UsbCamera::DisplayProbe : nullptr;
    hooks.busSync = &UsbCamera::BusSync;
    hooks.sourceEvent = &UsbCamera::SourceEvent;
    hooks.self = this;
    return hooks;
}

GstPadProbeReturn UsbCamera::FrameProbe(GstPad *, GstPadProbeInfo *info, gpointer self)
{
    auto *cam = static_cast<UsbCamera *>(self);
    const StreamingHandover::Visit visit(cam->m_Handover);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(ev) == GST_EVENT_CAPS) {
            GstCaps *caps = nullptr;
            gst_event_parse_caps(ev, &caps);
            if (caps && gst_video_info_from_caps(&cam->m_VideoInfo, caps)) {
                cam->m_cb.m_Width = GST_VIDEO_INFO_WIDTH(&cam->m_VideoInfo);
                cam->m_cb.m_Height = GST_VIDEO_INFO_HEIGHT(&cam->m_VideoInfo);
                cam->m_cb.m_PixelFormat = 6;
            }
        }
        return GST_PAD_PROBE_OK;
    }
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer || GST_VIDEO_INFO_WIDTH(&cam->m_VideoInfo) == 0)
        return GST_PAD_PROBE_OK;
    buffer = runFrameHook(buffer, cam->m_VideoInfo, cam->m_cb);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    cam->m_pActions->takeFrame(buffer, cam->m_VideoInfo);  // the recorder, after the frame hook
    return GST_PAD_PROBE_OK;
}

// The source part's end of stream never reaches the frame path (its sinks
// would stop taking frames for good): it is a failure of the source part.
// Nor do its flushes (a network source flushes when it starts or pauses):
// the frame path runs on across source parts.
GstPadProbeReturn UsbCamera::SourceEvent(GstPad *pad, GstPadProbeInfo *info, gpointer self)
{
    GstEvent *ev = GST_PAD_PROBE_INFO_EVENT(info);
    if (ev && (GST_EVENT_TYPE(ev) == GST_EVENT_FLUSH_START || GST_EVENT_TYPE(ev) == GST_EVENT_FLUSH_STOP))
        return GST_PAD_PROBE_DROP;
    if (!ev || GST_EVENT_TYPE(ev) != GST_EVENT_EOS)
        return GST_PAD_PROBE_OK;
    auto *cam = static_cast<UsbCamera *>(self);
    const StreamingHandover::Visit visit(cam->m_Handover);
    GstObjectPtr<GstObject> part(gst_pad_get_parent(pad));
    const unsigned number = CameraPipeline::sourceNumberOf(part.get());
    const std::uint64_t generation = cam->m_RunningGeneration.load();
    cam->m_pMessenger->queueOnUi([cam, generation, number] { cam->OnStreamFailure(generation, number, QString()); });
    return GST_PAD_PROBE_DROP;
}

GstFlowReturn UsbCamera::NewDisplaySample(GstElement *sink, gpointer self)
{
    auto *cam = static_cast<UsbCamera *>(self);
    const StreamingHandover::Visit visit(cam->m_Handover);
    GstSample *sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_OK;
    if (cam->m_pDisplay)
        cam->m_pDisplay->presentSample(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Before the renderer scales a frame: a display that has not shown its last
// frame yet gets none; otherwise the display's size now, so a display that
// was resized gets this frame at its new size.
GstPadProbeReturn UsbCamera::DisplayProbe(GstPad *, GstPadProbeInfo *, gpointer self)
{
    auto *cam = static_cast<UsbCamera *>(self);
    const StreamingHandover::Visit visit(cam->m_Handover);
    if (!cam->m_pDisplay || !cam->m_pPipeline)
        return GST_PAD_PROBE_OK;
    if (!cam->m_pDisplay->wantsFrame())
        return GST_PAD_PROBE_DROP;
    cam->m_pPipeline->fitDisplay(cam->m_pDisplay->pictureSize());
    return GST_PAD_PROBE_OK;
}

GstBusSyncReply UsbCamera::BusSync(GstBus *, GstMessage *message, gpointer self)
{
    auto *cam = static_cast<UsbCamera *>(self);
    const StreamingHandover::Visit visit(cam->m_Handover);
    const int index = cam->m_cb.m_Index;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError *err = nullptr;
        gchar *debug = nullptr;
        gst_message_parse_error(message, &err, &debug);
        const QString element = QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)));
        const QString text = cam->Masked(QString::fromUtf8(err ? err->message : "unknown error"));
        const QString details = cam->Masked(QString::fromUtf8(debug ? debug : ""));
        g_clear_error(&err);
        g_free(debug);
        const std::uint64_t generation = cam->m_RunningGeneration.load();
        const unsigned part = CameraPipeline::sourceNumberOf(GST_MESSAGE_SRC(message));
        // A failing source part is logged by the UI thread, once per outage.
        if (part == 0)
            ENGINE_WARN(index) << "error from" << element << ":" << text << "|" << details;
        cam->m_pMessenger->postNotify(WM_CAMERA_GRAPHEVENT, std::uintptr_t(GST_MESSAGE_ERROR), 0);
        const QString reason = part == 0 ? text : text + QStringLiteral(" (") + element + QStringLiteral(")");
        cam->m_pMessenger->queueOnUi([cam, generation, part, reason] { cam->OnStreamFailure(generation, part, reason); });
        break;
    }
    case GST_MESSAGE_EOS: {
        ENGINE_LOG(index) << "end of stream";
        const std::uint64_t generation = cam->m_RunningGeneration.load();
        cam->m_pMessenger->postNotify(WM_CAMERA_GRAPHEVENT, std::uintptr_t(GST_MESSAGE_EOS), 0);
        cam->m_pMessenger->queueOnUi([cam, generation] { cam->OnStreamFailure(generation, 0, QString()); });
        break;
    }
    case GST_MESSAGE_WARNING: {
        GError *err = nullptr;
        gst_message_parse_warning(message, &err, nullptr);
        ENGINE_WARN(index) << "warning:" << cam->Masked(QString::fromUtf8(err ? err->message : ""));
        g_clear_error(&err);
        break;
    }
    default:
        break;
    }
    // A sync handler that drops a message owns it; an unreleased message
    // keeps its source element, and with it the whole pipeline, alive.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

} // namespace quorvel
