// The live picture in the host widget, fed as the renderer branch feeds it:
// frames handed over on another thread, the view's size published for the
// scaler, the newest frame painted, nothing shown once the camera is gone.
#include "CamWindowsSupport.h"
#include "HostVideoView.h"
#include "ParamName.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <gst/video/video.h>

#include <thread>
#include <vector>

using namespace quorvel;
using camwindowstest::app;
using enginetest::waitUntil;

namespace {

// A frame of `size` in `format`: every pixel its own colour (from its
// place), or `fill` everywhere when one is given.
GstSample *makeSample(QSize size, GstVideoFormat format, QRgb fill = 0)
{
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, guint(size.width()), guint(size.height()));
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    const int bytes = GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0);
    for (int y = 0; y < size.height(); ++y) {
        guint8 *row = map.data + y * GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
        for (int x = 0; x < size.width(); ++x) {
            const QRgb c = fill ? fill : qRgb(x * 255 / size.width(), y * 255 / size.height(), (x ^ y) & 0xff);
            guint8 *p = row + x * bytes;
            p[0] = guint8(qBlue(c));
            p[1] = guint8(qGreen(c));
            p[2] = guint8(qRed(c));
            if (bytes == 4)
                p[3] = 0xff;
        }
    }
    gst_buffer_unmap(buffer, &map);
    GstCaps *caps = gst_video_info_to_caps(&info);
    GstSample *sample = gst_sample_new(buffer, caps, nullptr, nullptr);
    gst_caps_unref(caps);
    gst_buffer_unref(buffer);
    return sample;
}

// Hands frames to the display on a thread of its own, as the streaming
// thread does, and returns once they are handed over.
void presentOnAnotherThread(HostDisplay &display, const std::vector<GstSample *> &samples)
{
    std::thread streaming([&] {
        for (GstSample *s : samples)
            display.presentSample(s);
    });
    streaming.join();
    for (GstSample *s : samples)
        gst_sample_unref(s);
}

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        paints += e->type() == QEvent::Paint;
        return false;
    }
};

// Runs the event loop until nothing is left to do.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

class HostView : public ::testing::Test {
protected:
    void SetUp() override
    {
        gst_init(nullptr, nullptr);
        host.setAutoFillBackground(true);
        QPalette p = host.palette();
        p.setColor(QPalette::Window, QColor(0, 0, 255));
        host.setPalette(p);
        host.resize(160, 120);
        host.show();
        display = std::make_unique<HostDisplay>(&host);
        view = display->view();
        ASSERT_FALSE(view.isNull());
        view->installEventFilter(&counter);
        settle();
        counter.paints = 0;
    }
    // The host as shown, once the view has painted `paints` more times.
    QImage shownAfter(int paints)
    {
        const int target = counter.paints + paints;
        EXPECT_TRUE(waitUntil([&] {
            QCoreApplication::processEvents();
            return counter.paints >= target;
        }));
        settle();
        // Grabbing paints the view once more: not a frame shown.
        const int paintsShown = counter.paints;
        const QImage shown = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
        counter.paints = paintsShown;
        return shown;
    }

    QApplication &application = app();  // before any widget
    QWidget host;
    PaintCounter counter;
    std::unique_ptr<HostDisplay> display;
    QPointer<HostVideoView> view;
};

TEST_F(HostView, TheViewsSizeIsPublishedForTheScalerAndFollowsTheHost)
{
    EXPECT_EQ(display->pictureSize(), QSize(160, 120));
    host.resize(300, 200);
    settle();
    EXPECT_EQ(view->size(), QSize(300, 200));
    EXPECT_EQ(display->pictureSize(), QSize(300, 200));
    host.resize(0, 0);
    settle();
    EXPECT_TRUE(display->pictureSize().isEmpty()) << "an empty view asks for the source's size";
}

struct FrameCase {
    const char *name;
    QSize size;
    GstVideoFormat format;
    QRgb fill;
    // What the view shows: the frame pixel for pixel, or one colour.
    bool pixelForPixel;
    QRgb shown;
};

class HostViewFrames : public HostView, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(HostViewFrames, AreShownAsTheScalerDeliversThem)
{
    const FrameCase c = GetParam();
    GstSample *sample = makeSample(c.size, c.format, c.fill);
    const QImage expected = [&] {
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        GstMapInfo map;
        gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ);
        QImage copy = QImage(map.data, c.size.width(), c.size.height(), GST_VIDEO_INFO_PLANE_STRIDE(&info, 0),
                             QImage::Format_RGB32).copy();
        gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
        return copy;
    }();
    presentOnAnotherThread(*display, {sample});
    const QImage shown = shownAfter(1);
    ASSERT_EQ(shown.size(), QSize(160, 120));
    int wrong = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            wrong += shown.pixel(x, y) != (c.pixelForPixel ? expected.pixel(x, y) : c.shown);
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, HostViewFrames,
    ::testing::Values(
        // The renderer's frame at the view's size: copied as it is.
        FrameCase{"AtTheViewsSize", QSize(160, 120), GST_VIDEO_FORMAT_BGRx, 0, true, 0},
        // The frame in flight while the view is resized: stretched over it.
        FrameCase{"OfAnotherSize", QSize(64, 48), GST_VIDEO_FORMAT_BGRx, qRgb(200, 40, 10), false, qRgb(200, 40, 10)},
        FrameCase{"Larger", QSize(640, 480), GST_VIDEO_FORMAT_BGRx, qRgb(10, 200, 40), false, qRgb(10, 200, 40)},
        // Not the renderer's format: nothing of it is shown.
        FrameCase{"NotBGRx", QSize(160, 120), GST_VIDEO_FORMAT_BGR, qRgb(200, 200, 200), false, qRgb(0, 0, 0)}),
    [](const auto &info) { return vq::test::paramName(info.param.name); });

TEST_F(HostView, FramesThatArriveBeforeThePaintGiveOnePaintOfTheNewest)
{
    presentOnAnotherThread(*display, {makeSample(QSize(160, 120), GST_VIDEO_FORMAT_BGRx, qRgb(255, 0, 0)),
                                      makeSample(QSize(160, 120), GST_VIDEO_FORMAT_BGRx, qRgb(0, 255, 0)),
                                      makeSample(QSize(160, 120), GST_VIDEO_FORMAT_BGRx, qRgb(255, 255, 0))});
    // Until the repaint is asked for, the renderer need not scale frames.
    EXPECT_FALSE(display->wantsFrame());
    const QImage shown = shownAfter(1);
    EXPECT_TRUE(display->wantsFrame());
    EXPECT_EQ(counter.paints, 1) << "a frame replaced before its paint is not painted";
    EXPECT_EQ(shown.pixel(80, 60), qRgb(255, 255, 0));

    // The next frame after that paint is painted again.
    presentOnAnotherThread(*display, {makeSample(QSize(160, 120), GST_VIDEO_FORMAT_BGRx, qRgb(0, 0, 255))});
    EXPECT_EQ(shownAfter(1).pixel(80, 60), qRgb(0, 0, 255));
    EXPECT_EQ(counter.paints, 2);
}

TEST_F(HostView, AfterResizeTheFramesOfTheNewSizeFillTheView)
{
    host.resize(240, 90);
    settle();
    ASSERT_EQ(display->pictureSize(), QSize(240, 90));
    presentOnAnotherThread(*display, {makeSample(display->pictureSize(), GST_VIDEO_FORMAT_BGRx, qRgb(0, 128, 255))});
    const QImage shown = shownAfter(1);
    ASSERT_EQ(shown.size(), QSize(240, 90));
    for (const QPoint &p : {QPoint(0, 0), QPoint(239, 0), QPoint(0, 89), QPoint(239, 89), QPoint(120, 45)})
        EXPECT_EQ(shown.pixel(p), qRgb(0, 128, 255)) << p.x() << "," << p.y();
}

TEST_F(HostView, NothingOfTheCameraIsShownOnceItIsReleased)
{
    presentOnAnotherThread(*display, {makeSample(QSize(160, 120), GST_VIDEO_FORMAT_BGRx, qRgb(255, 0, 0))});
    EXPECT_EQ(shownAfter(1).pixel(80, 60), qRgb(255, 0, 0));

    // The camera stops: the picture goes black.
    display->clear();
    EXPECT_EQ(shownAfter(1).pixel(80, 60), qRgb(0, 0, 0));

    // A frame still on its way when the camera is released is not painted:
    // the view goes with the display, and the host shows its own background.
    presentOnAnotherThread(*display, {makeSample(QSize(160, 120), GST_VIDEO_FORMAT_BGRx, qRgb(255, 0, 0))});
    display.reset();
    EXPECT_TRUE(view.isNull());
    settle();
    EXPECT_EQ(counter.paints, 2);
    EXPECT_EQ(host.grab().toImage().pixel(80, 60), qRgb(0, 0, 255));
}

} // namespace
