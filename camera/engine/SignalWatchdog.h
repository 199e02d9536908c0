// When a running camera counts as lost and when its source is tried again:
// fed on the UI thread with the camera's frame count at every tick (and
// with stream errors), it answers what the camera does now. No frame for
// the time-out means lost (once per outage); retries follow the back-off
// steps, the last step repeating; frames after a retry mean recovered. Clock values
// are milliseconds of a steady clock, given by the caller.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel {

class SignalWatchdog {
public:
    struct Settings {
        std::int64_t timeoutMs = 10000;
        std::vector<std::int64_t> stepsMs{1000, 2000, 5000, 10000, 30000, 60000};
    };
    enum class Action { None, Lost, Reconnect, Recovered };

    SignalWatchdog();
    explicit SignalWatchdog(Settings settings);

    // A new pipeline runs: the time-out counts from now, nothing is lost.
    void restart(std::int64_t nowMs, std::uint64_t frames);
    Action tick(std::int64_t nowMs, std::uint64_t frames);
    // The source failed (refused, end of stream...): Lost at once the first
    // time in an outage, else None (the retries keep their schedule).
    // Frames still on their way from a failed source are no recovery: only
    // frames after the next retry are.
    Action failed(std::int64_t nowMs);

    bool lost() const { return m_Lost; }
    // When the last frame arrived (or watching began).
    std::int64_t lastFrameMs() const { return m_LastChangeMs; }
    // Retries made in this outage.
    int attempts() const { return m_Attempts; }
    std::int64_t nextAttemptMs() const { return m_NextAttemptMs; }

private:
    Action becomeLost(std::int64_t nowMs);
    std::int64_t step(int attempt) const;

    Settings m_Settings;
    std::uint64_t m_Frames = 0;
    std::int64_t m_LastChangeMs = 0;
    bool m_Lost = false;
    bool m_SourceFailed = false;  // until the next retry
    int m_Attempts = 0;
    std::int64_t m_NextAttemptMs = 0;
};

} // namespace quorvel
