/*
 * Holds the process-wide reporter behind an atomic pointer that defaults to a reporter writing
 * each message to stderr. A recording reporter keeps messages for inspection and lets a waiting
 * thread block until enough have arrived.
 */
#include "LibReporter.h"

#include <chrono>
#include <cstdio>

namespace quorvel {
namespace {

class StderrLibReporter : public LibReporter {
public:
    void report(Kind kind, const QString &text) override
    {
        const QString title = titleFor(kind);
        // The lock keeps lines from concurrent reports from interleaving.
        std::lock_guard<std::mutex> guard(m_lock);
        if (title.isEmpty())
            std::fprintf(stderr, "Quorvel: %s\n", text.toUtf8().constData());
        else
            std::fprintf(stderr, "Quorvel: %s %s\n", title.toUtf8().constData(), text.toUtf8().constData());
    }

private:
    std::mutex m_lock;
};

StderrLibReporter g_stderrReporter;
// The pointer starts at the stderr reporter, so libReporter() never dereferences null.
std::atomic<LibReporter *> g_reporter{&g_stderrReporter};

} // namespace

QString LibReporter::titleFor(Kind kind)
{
    switch (kind) {
    case Kind::Error:
        return QStringLiteral("Error!");
    case Kind::PlayCap:
        return QStringLiteral("PlayCap Message");
    case Kind::Plain:
    case Kind::Exception:
        break;
    }
    return QString();
}

LibReporter &libReporter() { return *g_reporter.load(std::memory_order_acquire); }

void setLibReporter(LibReporter *r)
{
    // Null restores the stderr reporter. The pointer is stored, not owned, so the object must stay
    // alive while installed. Release pairs with the acquire load, so a reporter built before this
    // call is seen whole.
    g_reporter.store(r ? r : &g_stderrReporter, std::memory_order_release);
}

void RecordingLibReporter::report(Kind kind, const QString &text)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_messages.push_back({kind, text});
    }
    // Notifying after the lock is released lets woken waiters take it at once.
    m_arrived.notify_all();
}

QList<LibReporter::Message> RecordingLibReporter::messages() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_messages;
}

QStringList RecordingLibReporter::texts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    QStringList out;
    for (const auto &m : m_messages)
        out << m.text;
    return out;
}

int RecordingLibReporter::count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return int(m_messages.size());
}

void RecordingLibReporter::clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_messages.clear();
}

bool RecordingLibReporter::waitForCount(int n, int timeout_ms) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    // The predicate re-checks the count after each wake; false means the timeout passed with fewer
    // than n messages.
    return m_arrived.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                              [&] { return m_messages.size() >= n; });
}

} // namespace quorvel
