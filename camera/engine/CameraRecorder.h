// The recorder of one camera: a pipeline of its own that encodes the frames
// the frame path hands over (after the frame hook, so with the name and time
// texts), keeps a pre-roll of encoded video, and writes files.
//
//   frame path --(buffer ref, never waits)--> appsrc ! queue ! videoconvert
//     ! videoscale ! videorate ! I420 caps ! encoder ! appsink
//   appsink --> pre-roll (whole key-frame groups, newest last)
//           \-> appsrc ! queue ! muxer ! filesink   (the open file)
//
// The camera's streaming thread only pushes a reference of its frame into
// the first appsrc (dropped when the recorder is busy); encoding runs on the
// recorder pipeline's threads and the disk is written by the file sink's.
// Files are written to the path given, started on a key frame, their stamps
// counted from 0.
#pragma once

#include "RecordingFormat.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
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

    // Control thread (one at a time). Starts the encoder for `format`; an
    // encoder already running another format is restarted (no file open).
    // False with the reason when the encoder or its pipeline cannot be made.
    bool startEncoder(const RecordingFormat &format, QString *error);
    void stopEncoder();
    bool encoderRunning() const { return m_Encoder != nullptr; }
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
        bool key = false;
    };
    struct File {
        GstElement *pipeline = nullptr;
        GstElement *src = nullptr;
        bool started = false;
        GstClockTime base = GST_CLOCK_TIME_NONE;
    };
    static GstFlowReturn OnEncoded(GstElement *sink, gpointer self);
    void keep(GstBuffer *buffer, bool key);  // m_Lock held
    void trimPreRoll();                      // m_Lock held
    void clearPreRoll();                     // m_Lock held
    void writeToFile(GstBuffer *buffer, bool key, GstCaps *caps);  // m_Lock held
    void releaseFile(File &file);

    const int m_Index;
    RecordingFormat m_Format;
    GstElement *m_Encoder = nullptr;  // the encoding pipeline
    GstElement *m_EncoderSink = nullptr;
    std::chrono::steady_clock::time_point m_Base;  // stamps of the raw frames count from here

    // Guards the raw appsrc for the frame path (which only tries it).
    std::mutex m_SrcLock;
    GstElement *m_RawSrc = nullptr;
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
