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
// A muxer waits for every stream: a sound input that sends nothing (a stuck
// device), or stops sending, would hold back the picture. An input whose
// first sample does not come within kSoundGrace of the encoder's start is
// freed there; a file gets a sound stream only while the input sends; when
// the newest sound lies kSoundGrace behind a picture frame of the open
// file, the file's sound ends there (the muxer writes the picture alone)
// and the control thread is told to free the input.
#pragma once

#include "RecordingFormat.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace quorvel {

class CameraRecorder {
public:
    // How long a started sound input may take for its first sample, and how
    // far the sound may lag behind the picture before the file's sound is
    // ended: well above the sound encoder's and the input's latency.
    static constexpr std::chrono::milliseconds kSoundGrace{2000};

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
    // or it cannot be started or encoded, or its first sample does not come
    // within kSoundGrace (waited for here), the encoder runs without sound,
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
    // Called on an encoder thread (never waits) when the open file's sound
    // was ended for lack of sound: the control thread then calls
    // dropSilentSound(). Set before the encoder starts.
    void setSoundSilentHandler(std::function<void()> handler) { m_OnSoundSilent = std::move(handler); }
    // Control thread: when the sound was found silent, the sound branch is
    // stopped and freed (the encoder goes on with the picture) and the
    // reason is given; empty otherwise. The next start of the encoder
    // tries the input again.
    QString dropSilentSound();
    // A write error of the open file's pipeline (full disk), taken once.
    bool takeFileError(QString *error);
    // Frames written into the open (or last) file.
    std::uint64_t framesInFile() const { return m_FramesInFile.load(); }
    // Sound samples (encoded blocks) written into the open (or last) file.
    std::uint64_t soundInFile() const { return m_SoundInFile.load(); }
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
        bool audioEnded = false;  // its sound ended for lack of sound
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
    // m_Lock held; true when it ended the file's sound for lack of sound.
    bool writeToFile(GstBuffer *buffer, bool key, GstCaps *caps, bool audio);
    bool endSilentSound(GstClockTime framePts);  // m_Lock held
    void releaseFile(File &file);
    void freeSoundBranch();  // control thread; m_AudioSink is set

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
    // The newest sound sample's stamp (running time), none yet.
    GstClockTime m_LastSound = GST_CLOCK_TIME_NONE;
    std::condition_variable m_SoundCame;  // the first sound sample
    // Why the sound was ended for lack of sound (empty: it was not).
    QString m_SoundSilent;
    bool m_SoundDropped = false;  // control thread: the branch was freed
    std::function<void()> m_OnSoundSilent;
    std::atomic<std::uint64_t> m_FramesInFile{0};
    std::atomic<std::uint64_t> m_SoundInFile{0};
    std::atomic<std::uint64_t> m_FramesTaken{0};
};

} // namespace quorvel
