#include "HostVideoView.h"

#include <algorithm>

#include <QEvent>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <gst/video/video.h>

// The renderer's BGRx frames are drawn as QImage::Format_RGB32, which has
// that byte order on little-endian machines only.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "BGRx frames are drawn as RGB32");

namespace quorvel {

FrameSlot::~FrameSlot()
{
    replace(nullptr);
}

void FrameSlot::replace(GstSample *s)
{
    GstSample *old = nullptr;
    {
        std::lock_guard guard(lock);
        old = sample;
        sample = s ? gst_sample_ref(s) : nullptr;
    }
    if (old)
        gst_sample_unref(old);
}

GstSample *FrameSlot::take()
{
    std::lock_guard guard(lock);
    return sample ? gst_sample_ref(sample) : nullptr;
}

void FrameSlot::setPictureSize(QSize size)
{
    const std::uint64_t w = size.isEmpty() ? 0 : std::uint32_t(size.width());
    const std::uint64_t h = size.isEmpty() ? 0 : std::uint32_t(size.height());
    m_pictureSize.store(w << 32 | h, std::memory_order_relaxed);
}

QSize FrameSlot::pictureSize() const
{
    const std::uint64_t packed = m_pictureSize.load(std::memory_order_relaxed);
    return QSize(int(packed >> 32), int(packed & 0xffffffffu));
}

HostVideoView::HostVideoView(QWidget *host, std::shared_ptr<FrameSlot> slot)
    : QWidget(host), m_slot(std::move(slot))
{
    setObjectName(QStringLiteral("QuorvelVideo"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (host) {
        setGeometry(host->rect());
        host->installEventFilter(this);
    }
    publishSize();
    show();
}

void HostVideoView::resizeEvent(QResizeEvent *)
{
    publishSize();
}

void HostVideoView::publishSize()
{
    m_slot->setPictureSize((QSizeF(size()) * devicePixelRatioF()).toSize());
}

bool HostVideoView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(static_cast<QWidget *>(watched)->rect());
    return QWidget::eventFilter(watched, event);
}

void HostVideoView::setLostCaption(const QString &caption)
{
    if (caption == m_lostCaption)
        return;
    m_lostCaption = caption;
    update();
}

// The last picture (its overlays included) in grey, dimmed, with the
// caption centred over it.
void HostVideoView::paintLost(QPainter &painter, const QImage &image)
{
    if (image.isNull())
        painter.fillRect(rect(), Qt::black);
    else
        painter.drawImage(rect(), image.convertToFormat(QImage::Format_Grayscale8));
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
    QFont font = painter.font();
    font.setPixelSize(std::max(12, height() / 12));
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_lostCaption);
}

void HostVideoView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    GstSample *sample = m_slot->take();
    if (!sample) {
        if (m_lostCaption.isEmpty())
            painter.fillRect(rect(), Qt::black);
        else
            paintLost(painter, QImage());
        return;
    }
    GstVideoInfo info;
    GstVideoFrame frame;
    GstCaps *caps = gst_sample_get_caps(sample);
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    if (caps && buffer && gst_video_info_from_caps(&info, caps)
        && GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGRx
        && gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        // BGRx is Qt's RGB32 on a little-endian machine: the frame is drawn
        // from the buffer itself, copied as it is when its size is the
        // widget's (the smooth hint only matters for a frame of another size).
        const QImage image(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                           GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame),
                           GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), QImage::Format_RGB32);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (m_lostCaption.isEmpty())
            painter.drawImage(rect(), image);
        else
            paintLost(painter, image);
        gst_video_frame_unmap(&frame);
    } else {
        painter.fillRect(rect(), Qt::black);
    }
    gst_sample_unref(sample);
}

HostDisplay::HostDisplay(QWidget *host)
    : m_slot(std::make_shared<FrameSlot>())
{
    if (host)
        m_view = new HostVideoView(host, m_slot);  // owned by the host widget
}

HostDisplay::~HostDisplay()
{
    delete m_view.data();  // null when the host (and so the view) is gone
}

void HostDisplay::presentSample(GstSample *sample)
{
    m_slot->replace(sample);
    if (m_updateQueued.exchange(true))
        return;
    // Queued to this object: dropped if the display is destroyed first.
    QMetaObject::invokeMethod(this, [this] {
        m_updateQueued = false;
        if (m_view)
            m_view->update();
    }, Qt::QueuedConnection);
}

void HostDisplay::showSignalLost(const QString &caption)
{
    if (m_view)
        m_view->setLostCaption(caption);
}

void HostDisplay::clear()
{
    m_slot->replace(nullptr);
    if (m_view)
        m_view->update();
}

} // namespace quorvel
