// The GStreamer elements of one camera's pipeline and how they are put
// together: the source part (the bin "Cap" and, for a capture device, its
// decoder), the grabber that turns frames into BGR with the frame hook on
// its output, the tee and the renderer branch, and the elements of a
// broadcast branch kept for the tear-down. UI thread only; the hooks it
// installs run on the pipeline's threads.
#pragma once

#include "DeviceEnum.h"

#include <QList>
#include <QPair>
#include <QString>

#include <gst/gst.h>

namespace quorvel {

class BroadcastGraph;

class CameraPipeline {
public:
    // What the pipeline calls on its threads, all with `self`.
    struct Hooks {
        GstPadProbeCallback frameProbe = nullptr;    // buffers and events leaving the grabber
        GCallback newDisplaySample = nullptr;        // appsink "new-sample"; null: a fakesink
        GstBusSyncHandler busSync = nullptr;
        gpointer self = nullptr;
    };

    CameraPipeline() = default;
    ~CameraPipeline() { release(-1); }
    CameraPipeline(const CameraPipeline &) = delete;
    CameraPipeline &operator=(const CameraPipeline &) = delete;

    // Builds the pipeline "cameraN" around `found` (ownership taken) up to
    // the linked renderer. False (reported) on failure; release() then
    // frees what was made.
    bool buildPreview(int index, FoundSource found, int kind, const Hooks &hooks);

    // Keeps references of the broadcast branch's elements (and its sound
    // input "ACap") for the tear-down.
    void keepBroadcastElements(const BroadcastGraph &branch);
    void keepAudioInput();

    // Starts the pipeline with the bus handler installed; false when the
    // state change failed.
    bool play(const Hooks &hooks);
    // Stops it: no more bus messages, every streaming thread joined.
    void stop();
    // Drops every element (after stop); logs each removal for camera `index`.
    void release(int index);

    GstElement *graph() const { return m_pGraph; }
    GstElement *smartTee() const { return m_pSmartTee; }
    GstElement *netSink() const { return m_pNetSink; }
    bool exists() const { return m_pGraph != nullptr; }
    bool isRunning() const;
    // The properties of the source element itself, not of its helpers.
    QList<QPair<QString, QString>> sourceProperties() const;

private:
    bool addSource(FoundSource found, int kind);
    bool addTee();
    bool addGrabber(const Hooks &hooks);
    bool addRenderer(const Hooks &hooks);
    bool linkSource(int kind);
    bool addDecoder(const char *factory, const char *name, const char *noElement, const char *notAdded);
    void removeMember(GstElement *&member, int index, const char *logLine);

    GstElement *m_pGraph = nullptr;
    GstElement *m_pVideoSource = nullptr;
    GstElement *m_pAVIDecompressor = nullptr;
    GstElement *m_pGrabber = nullptr;
    GstElement *m_pSmartTee = nullptr;
    GstElement *m_pVideoRenderer = nullptr;
    GstElement *m_pAudiosor = nullptr;     // audio branch of the broadcast
    GstElement *m_pFileWriter = nullptr;   // the broadcast branch: encoder and muxers
    GstElement *m_pWriter2 = nullptr;      // streaming ASF muxer of the broadcast
    GstElement *m_pNetSink = nullptr;      // HTTP client sink (multifdsink)
    GstElement *m_pSink = nullptr;         // recording file sink
};

} // namespace quorvel
