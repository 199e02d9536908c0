// Shows a camera's frames inside the host widget: a child widget that fills
// the host, follows its size, and paints the newest frame scaled to it.
// Frames arrive on the streaming thread; painting happens on the UI thread.
#pragma once

#include "CameraDisplay.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

namespace quorvel {

// The newest frame, shared by the streaming thread and the widget.
struct FrameSlot {
    std::mutex lock;
    GstSample *sample = nullptr;  // owned reference
    ~FrameSlot();
    void replace(GstSample *s);   // takes its own reference (null clears)
    GstSample *take();            // a new reference, or null
};

class HostVideoView : public QWidget {
    Q_OBJECT
public:
    HostVideoView(QWidget *host, std::shared_ptr<FrameSlot> slot);
    // Non-empty: the signal is lost; the last picture shows greyed with
    // this text over it.
    void setLostCaption(const QString &caption);
    QString lostCaption() const { return m_lostCaption; }

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void paintLost(QPainter &painter, const QImage &image);
    std::shared_ptr<FrameSlot> m_slot;
    QString m_lostCaption;
};

// The camera's display: hands frames to the view and asks it to repaint,
// at most one repaint queued at a time.
class HostDisplay : public QObject, public CameraDisplay {
    Q_OBJECT
public:
    explicit HostDisplay(QWidget *host);
    ~HostDisplay() override;
    void presentSample(GstSample *sample) override;
    void clear() override;
    void showSignalLost(const QString &caption) override;
    HostVideoView *view() const { return m_view; }

private:
    std::shared_ptr<FrameSlot> m_slot;
    QPointer<HostVideoView> m_view;
    std::atomic<bool> m_updateQueued{false};
};

} // namespace quorvel
