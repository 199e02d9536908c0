// The recorder of one camera: a pipeline of its own that encodes the frames
// the frame path hands over (after the frame hook, so with the name and time
// texts), keeps a pre-roll of encoded video, and writes files.
//
//   frame path --(buffer ref, never waits)--> appsrc ! queue ! videoconvert
//     ! videoscale ! videorate ! caps ! encoder ! appsink
//   sound input ! queue ! audioconvert ! audioresample ! caps ! encoder
//     ! appsink                                   (when the format has sound)
//   appsinks --> pre-roll (whole key-frame groups, newest last)
//            \-> appsrc ! queue ! muxer ! filesink   (the open file; one
//                 appsrc per stream)
//
// The camera's streaming thread only pushes a reference of its frame into
// the first appsrc (dropped when the recorder is busy); encoding runs on the
// recorder pipeline's threads and the disk is written by the file sink's.
// Frames are stamped on arrival with the recorder pipeline's running time
// (the system clock), the time the sound input stamps its samples with.
// Files are written to the path given, started on a key frame, their stamps
// counted from 0; sound from before that frame is left out.
#pragma once

#include "RecordingFormat.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace quorvel {

class CameraRecorder {
public:
    explicit CameraRecorder(int cameraIndex);
    ~CameraRecorder();  // ends an open file and stops the encoder
    CameraRecorder(const CameraRecorder &) = delete;
    CameraRecorder &operator=(const CameraRecorder &) = delete;

    // Streaming thread, once per frame: never waits, never copies pixels.
    void takeFrame(GstBuffer *buffer, const GstVideoInfo &info);

    // The camera's sound input: a floating element, or null when it has none.
    using AudioInput = std::function<GstElement *()>;

    // Control thread (one at a time). Starts the encoder for `format`; an
    // encoder already running another format is restarted (no file open).
    // False with the reason when the encoder or its pipeline cannot be made.
    // A format with sound takes audioInput's element; when there is none,
    // or it cannot be started or encoded, the encoder runs without sound,
    // all of the sound branch freed, and *audioProblem says why (empty
    // otherwise; only set when the encoder is (re)started).
    bool startEncoder(const RecordingFormat &format, QString *error, const AudioInput &audioInput = {},
                      QString *audioProblem = nullptr);
    void stopEncoder();
    // Any thread (tests wait on it).
    bool encoderRunning() const { return m_EncoderRunning.load(); }
    const RecordingFormat &format() const { return m_Format; }

    // Encoded video kept for a file that starts later: at least `length`
    // back from the newest frame, beginning on a key frame. 0: none.
    void setPreRoll(std::chrono::milliseconds length);
    std::size_t preRollBytes() const;
    std::chrono::milliseconds preRollSpan() const;

    // Opens a file at `path` (the encoder must run). withPreRoll: the kept
    // pre-roll goes first; otherwise the file starts at the next key frame,
    // which the encoder is asked for at once.
    bool openFile(const QString &path, bool withPreRoll, QString *error);
    // Ends the open file (end of stream, index and header written), waiting
    // at most timeoutMs; true when the muxer finished it.
    bool closeFile(int timeoutMs);
    bool fileOpen() const { return m_File.pipeline != nullptr; }
    // A write error of the open file's pipeline (full disk), taken once.
    bool takeFileError(QString *error);
    // Frames written into the open (or last) file.
    std::uint64_t framesInFile() const { return m_FramesInFile.load(); }
    // Frames the frame path handed over (benchmarks, tests).
    std::uint64_t framesTaken() const { return m_FramesTaken.load(); }

private:
    struct Sample {
        GstBuffer *buffer = nullptr;  // owned reference
        bool key = false;             // a video key frame
        bool audio = false;
    };
    struct File {
        GstElement *pipeline = nullptr;
        GstElement *src = nullptr;
        GstElement *audioSrc = nullptr;  // null: no sound in this file
        bool started = false;
        bool audioCapsSet = false;
        GstClockTime base = GST_CLOCK_TIME_NONE;
    };
    // The encoding pipeline with the sound branch when `audioSource` is
    // given (taken); null with *error when it cannot be made or started.
    GstElement *makeEncoder(const RecordingFormat &format, GstElement *audioSource, QString *error,
                            QString *audioProblem);
    static GstFlowReturn OnEncoded(GstElement *sink, gpointer self);
    static GstFlowReturn OnEncodedAudio(GstElement *sink, gpointer self);
    void takeEncoded(GstElement *sink, bool audio);
    void keep(GstBuffer *buffer, bool key, bool audio);  // m_Lock held
    void trimPreRoll();                                  // m_Lock held
    void clearPreRoll();                                 // m_Lock held
    void writeToFile(GstBuffer *buffer, bool key, GstCaps *caps, bool audio);  // m_Lock held
    void releaseFile(File &file);

    const int m_Index;
    RecordingFormat m_Format;
    GstElement *m_Encoder = nullptr;  // the encoding pipeline
    GstElement *m_EncoderSink = nullptr;
    GstElement *m_AudioSink = nullptr;  // null: the encoder runs without sound
    std::atomic<bool> m_EncoderRunning{false};

    // Guards the raw appsrc for the frame path (which only tries it).
    std::mutex m_SrcLock;
    GstElement *m_RawSrc = nullptr;
    GstClock *m_Clock = nullptr;      // the encoder's clock (a reference)
    GstClockTime m_BaseTime = 0;      // the encoder's base time
    bool m_SourceRate = false;        // frames keep the camera's rate (AVI)
    GstVideoInfo m_RawInfo;  // caps last set on m_RawSrc (under m_SrcLock)
    bool m_RawCapsSet = false;

    // Guards the pre-roll and the open file against the encoder's thread.
    mutable std::mutex m_Lock;
    std::deque<Sample> m_PreRoll;
    std::size_t m_PreRollBytes = 0;
    GstClockTime m_PreRollLength = 0;
    File m_File;
    std::atomic<std::uint64_t> m_FramesInFile{0};
    std::atomic<std::uint64_t> m_FramesTaken{0};
};

} // namespace quorvel
