// Shows a camera's frames inside the host widget: a child widget that fills
// the host, follows its size, and paints the newest frame. Frames arrive on
// the streaming thread already scaled to the widget's size (the renderer
// branch reads it from the slot), so painting copies them; a frame of
// another size (the one or two in flight while the widget is resized) is
// scaled smoothly by the painter.
#pragma once

#include "CameraDisplay.h"

#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace quorvel {

// The newest frame, shared by the streaming thread and the widget. A
// frame is never changed once in the slot: the widget paints from its own
// reference while the next one replaces it.
struct FrameSlot {
    std::mutex lock;
    GstSample *sample = nullptr;  // owned reference
    ~FrameSlot();
    void replace(GstSample *s);   // takes its own reference (null clears)
    GstSample *take();            // a new reference, or null

    // The widget's size in device pixels: set on the UI thread, read by
    // the streaming thread for every frame.
    void setPictureSize(QSize size);
    QSize pictureSize() const;

private:
    std::atomic<std::uint64_t> m_pictureSize{0};  // width << 32 | height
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
    void resizeEvent(QResizeEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void paintLost(QPainter &painter, const QImage &image);
    void publishSize();
    std::shared_ptr<FrameSlot> m_slot;
    QString m_lostCaption;
};

// The camera's display: hands frames to the view and asks it to repaint,
// at most one repaint queued at a time. A frame that still arrives while
// one is queued replaces the waiting one (neither is painted twice).
class HostDisplay : public QObject, public CameraDisplay {
    Q_OBJECT
public:
    explicit HostDisplay(QWidget *host);
    ~HostDisplay() override;
    void presentSample(GstSample *sample) override;
    QSize pictureSize() const override { return m_slot->pictureSize(); }
    // False from a frame's arrival until the queued repaint was asked for.
    bool wantsFrame() const override { return !m_updateQueued.load(); }
    void clear() override;
    void showSignalLost(const QString &caption) override;
    HostVideoView *view() const { return m_view; }

private:
    std::shared_ptr<FrameSlot> m_slot;
    QPointer<HostVideoView> m_view;
    std::atomic<bool> m_updateQueued{false};
};

} // namespace quorvel
