#pragma once
// Where the options' sounds go: the host's audio player. The options only
// find the file; the environment they are made with supplies the player
// (the camera engine's plays through GStreamer), so the settings and the
// frame path build and run without a media framework.
#include <QString>

#include <functional>
#include <memory>

namespace quorvel {

class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Queues `path` (an existing file) and returns at once.
    virtual void play(const QString &path) = 0;
    // Waits until nothing is queued or playing, or the timeout passed.
    virtual bool waitIdle(int timeout_ms) = 0;
    // Counts for tests: sounds played to their end, and sounds that failed.
    virtual int finishedCount() const = 0;
    virtual int failedCount() const = 0;
    // The audio sink in use (empty until known).
    virtual QString sinkName() const = 0;
};

using SoundOutputFactory = std::function<std::unique_ptr<SoundOutput>()>;

} // namespace quorvel
