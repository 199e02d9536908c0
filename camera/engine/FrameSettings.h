// The settings the frame path reads, as one value: a copy of the camera's
// data record, made on the UI thread at every change and never changed
// after. The streaming thread takes the current copy once per frame, so a
// frame sees one whole set of settings, the old or the new, never a mix.
#pragma once

#include "CDataClass.h"

#include <memory>
#include <mutex>

namespace quorvel {

using FrameSettings = CDataClass;
using FrameSettingsPtr = std::shared_ptr<const FrameSettings>;

class FrameSettingsSlot {
public:
    // UI thread: the new copy replaces the current one. The lock is held
    // for the pointer swap only; the old copy is freed after it, by the
    // last thread that held it.
    void publish(FrameSettingsPtr settings)
    {
        {
            std::lock_guard guard(m_Lock);
            m_Current.swap(settings);
        }
    }
    // A copy of the record, published.
    void publish(const CDataClass &record) { publish(std::make_shared<const FrameSettings>(record)); }
    // Any thread: the current copy (null before the first publish).
    FrameSettingsPtr load() const
    {
        std::lock_guard guard(m_Lock);
        return m_Current;
    }

private:
    mutable std::mutex m_Lock;
    FrameSettingsPtr m_Current;
};

} // namespace quorvel
