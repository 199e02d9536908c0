// The GStreamer elements of one camera's pipeline and how they are put
// together: the source part (the bin "Cap" and, for a capture device, its
// decoder), the grabber that turns frames into BGR with the frame hook on
// its output, the tee and the renderer branch, and the elements of a
// broadcast branch kept for the tear-down. UI thread only; the hooks it
// installs run on the pipeline's threads.
#pragma once

#include "DeviceEnum.h"
#include "SourceStopper.h"

#include <QList>
#include <QPair>
#include <QSize>
#include <QString>

#include <gst/gst.h>

#include <memory>

namespace quorvel {

class BroadcastGraph;

class CameraPipeline {
public:
    // What the pipeline calls on its threads, all with `self`.
    struct Hooks {
        GstPadProbeCallback frameProbe = nullptr;    // buffers and events leaving the grabber
        GCallback newDisplaySample = nullptr;        // appsink "new-sample"; null: a fakesink
        GstPadProbeCallback displayProbe = nullptr;  // buffers entering the renderer's scaler
        GstBusSyncHandler busSync = nullptr;
        GstPadProbeCallback sourceEvent = nullptr;   // events leaving the source part
        gpointer self = nullptr;
    };

    CameraPipeline() : m_pSourceStops(SourceStopper::shared()) {}
    ~CameraPipeline() { release(-1); }
    CameraPipeline(const CameraPipeline &) = delete;
    CameraPipeline &operator=(const CameraPipeline &) = delete;

    // Builds the pipeline "cameraN" around `found` (ownership taken) up to
    // the linked renderer. False (reported) on failure; release() then
    // frees what was made.
    bool buildPreview(int index, FoundSource found, int kind, const Hooks &hooks);

    // Replacing the source part of the running pipeline, in two steps so
    // the caller can order its own state between them. Drop: the part is
    // unlinked from the grabber, loses the camera's hook, and once no frame
    // of it is left in the frame path it is handed to the source stopper:
    // the UI thread does not wait for a network source to end its reads.
    // Add: `found` (ownership taken) becomes the new part, linked to the
    // grabber and started with the pipeline's state; false when it could
    // not be made or linked (the pipeline then has no source part, and a
    // later drop and add may still succeed). Nothing behind the grabber is
    // touched.
    void dropSourcePart();
    bool addSourcePart(FoundSource found, int kind);
    // The number of the source part now in the pipeline (counted from 1);
    // messages of older parts are told apart with sourceNumberOf.
    unsigned sourceNumber() const { return m_SourceNumber; }
    // Any thread: the number of the source part `object` is inside of, 0
    // when it is not inside one.
    static unsigned sourceNumberOf(GstObject *object);

    // Keeps references of the broadcast branch's elements (and its sound
    // input "ACap") for the tear-down.
    void keepBroadcastElements(const BroadcastGraph &branch);
    void keepAudioInput();

    // Starts the pipeline with the bus handler installed; false when the
    // state change failed.
    bool play(const Hooks &hooks);
    // Stops it: no more bus messages, every streaming thread joined, those
    // of dropped source parts too.
    void stop();
    // Drops every element (after stop); logs each removal for camera `index`.
    void release(int index);

    // The renderer's streaming thread (from the display probe): frames
    // leave the renderer's scaler at `size` from the frame at hand on; an
    // empty size keeps the source's size.
    void fitDisplay(QSize size);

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
    bool linkSourcePart(int kind);
    void markSourcePart(GstElement *element) const;
    bool addDecoder(const char *factory, const char *name, const char *noElement, const char *notAdded);
    void removeMember(GstElement *&member, int index, const char *logLine);
    // Out of the graph and to the source stopper.
    void handToStopper(GstElement *&member);

    GstElement *m_pGraph = nullptr;
    GstElement *m_pVideoSource = nullptr;
    GstElement *m_pAVIDecompressor = nullptr;
    GstElement *m_pGrabber = nullptr;
    GstElement *m_pSmartTee = nullptr;
    GstElement *m_pVideoRenderer = nullptr;
    GstElement *m_pDisplayFormat = nullptr;  // the renderer's size and format; a child of m_pVideoRenderer
    QSize m_DisplaySize;                     // renderer's streaming thread once built
    GstElement *m_pAudiosor = nullptr;     // audio branch of the broadcast
    GstElement *m_pFileWriter = nullptr;   // the broadcast branch: encoder and muxers
    GstElement *m_pWriter2 = nullptr;      // streaming ASF muxer of the broadcast
    GstElement *m_pNetSink = nullptr;      // HTTP client sink (multifdsink)
    GstElement *m_pSink = nullptr;         // recording file sink
    Hooks m_Hooks;
    unsigned m_SourceNumber = 0;
    gulong m_SourceProbe = 0;  // the hook on the source part's output
    std::shared_ptr<SourceStopper> m_pSourceStops;
};

} // namespace quorvel
