#include "SignalWatchdog.h"

#include <algorithm>
#include <utility>

namespace quorvel {

SignalWatchdog::SignalWatchdog() : SignalWatchdog(Settings{}) {}

SignalWatchdog::SignalWatchdog(Settings settings) : m_Settings(std::move(settings))
{
    if (m_Settings.stepsMs.empty())
        m_Settings.stepsMs = Settings{}.stepsMs;
}

void SignalWatchdog::restart(std::int64_t nowMs, std::uint64_t frames)
{
    m_Frames = frames;
    m_LastChangeMs = nowMs;
    m_Lost = false;
    m_SourceFailed = false;
    m_Attempts = 0;
}

std::int64_t SignalWatchdog::step(int attempt) const
{
    const auto last = static_cast<int>(m_Settings.stepsMs.size()) - 1;
    return m_Settings.stepsMs[std::size_t(std::min(attempt, last))];
}

SignalWatchdog::Action SignalWatchdog::becomeLost(std::int64_t nowMs)
{
    m_Lost = true;
    // A source silent past the time-out is as doubtful as a failed one: a
    // frame it still delivers late (a server going down flushes what it
    // had) is no recovery; only frames after the next retry are.
    m_SourceFailed = true;
    m_Attempts = 0;
    m_NextAttemptMs = nowMs + step(0);
    return Action::Lost;
}

SignalWatchdog::Action SignalWatchdog::tick(std::int64_t nowMs, std::uint64_t frames)
{
    if (frames != m_Frames) {
        m_Frames = frames;
        m_LastChangeMs = nowMs;
        if (!m_Lost || m_SourceFailed)
            return Action::None;
        m_Lost = false;
        m_Attempts = 0;
        return Action::Recovered;
    }
    if (!m_Lost)
        return nowMs - m_LastChangeMs >= m_Settings.timeoutMs ? becomeLost(nowMs) : Action::None;
    if (nowMs < m_NextAttemptMs)
        return Action::None;
    ++m_Attempts;
    m_SourceFailed = false;
    m_NextAttemptMs = nowMs + step(m_Attempts);
    return Action::Reconnect;
}

SignalWatchdog::Action SignalWatchdog::failed(std::int64_t nowMs)
{
    m_SourceFailed = true;
    return m_Lost ? Action::None : becomeLost(nowMs);
}

} // namespace quorvel
