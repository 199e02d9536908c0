// Text overlays without a display: the pixel writers' bytes, the one-bit
// mask geometry, fonts from stored records, painting with the cut at the
// frame's edges, the time layouts and the once-a-second rendering, and the
// "er" message.
#include "CAutoFont.h"
#include "CBasePixel.h"
#include "COverlayController.h"
#include "CDataClass.h"
#include "CSampleGrabberCB.h"
#include "FontThread.h"
#include "GuiTestApp.h"
#include "LibReporter.h"
#include "TextMask.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <climits>
#include <cstring>
#include <thread>
#include <vector>

using namespace quorvel;

namespace {


// A 24-bit frame filled with `fill`, rows padded by `extra` bytes of 0xAA so
// that a write past a row's pixels shows.
struct Frame {
    // Builds a frame whose stride is three bytes per pixel plus `extra`. The whole buffer is first
    // set to 0xAA, then only each row's pixel bytes get `fill`, so the padding keeps 0xAA. For
    // example, a 640-pixel row with 8 extra bytes has a stride of 1928.
    Frame(int w, int h, bool bottomUp = false, int extra = 8, std::uint8_t fill = 0x40)
    {
        frame.width = w;
        frame.height = h;
        frame.stride = w * 3 + extra;
        frame.bottomUp = bottomUp;
        // The size is multiplied in size_t rather than int, so large frames do not overflow the
        // product.
        bytes.assign(std::size_t(frame.stride) * std::size_t(h), 0xAA);
        // frame.data points into this object's own vector, so the VideoFrame is only usable while
        // this Frame lives.
        frame.data = bytes.data();
        for (int y = 0; y < h; ++y)
            std::memset(frame.row(y), fill, std::size_t(w) * 3);
    }
    // Returns the first of pixel x's three bytes in row y, as frame.row gives that row.
    const std::uint8_t *pixel(int x, int y) const { return frame.row(y) + x * 3; }
    // The bytes are compared in memory order, blue then green then red, so callers pass colours
    // reversed from RGB.
    bool isColour(int x, int y, std::uint8_t b, std::uint8_t g, std::uint8_t r) const
    {
        const std::uint8_t *p = pixel(x, y);
        return p[0] == b && p[1] == g && p[2] == r;
    }
    // Checks that every byte after width*3 in every row still holds 0xAA, that is, that nothing
    // was written past a row's last pixel.
    bool paddingIntact() const
    {
        for (int y = 0; y < frame.height; ++y)
            for (int i = frame.width * 3; i < frame.stride; ++i)
                if (frame.row(y)[i] != 0xAA)
                    return false;
        return true;
    }
    std::vector<std::uint8_t> bytes;
    VideoFrame frame;
};

// A name overlay as the camera sets it up at graph start.
std::unique_ptr<COverlayController> nameOverlay(CDataClass &record)
{
    // Sets RGB24 to match Frame's three-byte pixels, then stops, arms and prepares the name in
    // that order. Callers get a controller whose prepared() and mask() already reflect the record.
    auto c = std::make_unique<COverlayController>(record, COverlayController::Role::Name);
    c->SetNamePixelFormat(kPixelFormatRGB24);
    c->StopName();
    c->ArmName();
    c->PrepareName();
    return c;
}

// The clock is injected, so tests fix the moment shown and decide when a new second begins.
std::unique_ptr<COverlayController> timeOverlay(CDataClass &record, COverlayController::Clock clock)
{
    // The time role takes the clock; the name role in nameOverlay is built without one.
    auto c = std::make_unique<COverlayController>(record, COverlayController::Role::Time, std::move(clock));
    c->SetTimePixelFormat(kPixelFormatRGB24);
    c->StopTime();
    // Fonts are armed before the time itself, in the same stop-then-arm order as the name.
    c->ArmTimeFonts();
    c->ArmTime();
    return c;
}

// Counts the pixels the mask reports as text. The tests use it to check that a mask is neither
// empty nor solid.
int textPixels(const TextMask &m)
{
    int n = 0;
    for (int y = 0; y < m.height; ++y)
        for (int x = 0; x < m.width; ++x)
            n += m.isTextPixel(x, y);
    return n;
}

} // namespace

// The bytes each writer puts into a pixel, for red 255, green 128, blue 64.
struct WriterCase {
    const char *name;
    int format;
    std::vector<std::uint8_t> bytes;  // empty: no writer
};

// Each WriterCase becomes one run of WriteTheFormatsBytes.
class PixelWriters : public ::testing::TestWithParam<WriterCase> {};

TEST_P(PixelWriters, WriteTheFormatsBytes)
{
    const WriterCase c = GetParam();
    // A format with no writer yields nullptr, and the test then checks only that.
    auto writer = createPixelWriter(c.format);
    if (c.bytes.empty()) {
        EXPECT_EQ(writer, nullptr);
        return;
    }
    ASSERT_NE(writer, nullptr);
    writer->SetColor(255, 128, 64);
    EXPECT_EQ(writer->bytesPerPixel(), int(c.bytes.size()));
    // Twelve bytes hold two pixels of the widest writer, four bytes each, with room to spare. The
    // 0x5A fill makes any stray write show.
    std::uint8_t pixels[12];
    std::memset(pixels, 0x5A, sizeof pixels);
    // Column 1 of a row: only its bytes change.
    writer->WritePixel(writer->PixelAddress(pixels, 1));
    // Column 1 spans bytes n to 2n-1, so for RGB24 that is bytes 3 to 5.
    const int n = writer->bytesPerPixel();
    EXPECT_EQ(std::vector<std::uint8_t>(pixels + n, pixels + 2 * n), c.bytes);
    for (int i = 0; i < 12; ++i) {
        // Every byte outside column 1 must keep 0x5A, which proves the writer touched only its own
        // pixel.
        if (i < n || i >= 2 * n) {
            EXPECT_EQ(pixels[i], 0x5A) << i;
        }
    }
    // Inverting column 0 flips every bit, so each 0x5A byte becomes 0xA5.
    writer->InvertPixel(pixels);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(pixels[i], 0xA5);
}

// Test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(
    Formats, PixelWriters,
    ::testing::Values(
        WriterCase{"Other", kPixelFormatOther, {}}, WriterCase{"Two", 2, {}},
        WriterCase{"RGB8_paletteIndex10", kPixelFormatRGB8, {10}},
        // ((255>>3)<<10) + ((128>>3)<<5) + (64>>3) = 0x7E08
        WriterCase{"RGB555", kPixelFormatRGB555, {0x08, 0x7E}},
        // ((255>>3)<<11) + ((128>>2)<<5) + (64>>3) = 0xFC08
        WriterCase{"RGB565", kPixelFormatRGB565, {0x08, 0xFC}},
        WriterCase{"RGB24_blueGreenRed", kPixelFormatRGB24, {64, 128, 255}},
        WriterCase{"RGB32_blueGreenRedZero", kPixelFormatRGB32, {64, 128, 255, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PixelWriters, PackedValuesFollowTheirColour)
{
    CPixelRGB565 w;
    std::uint8_t p[2];
    w.SetColor(0, 255, 0);
    w.WritePixel(p);
    // Full green keeps its top six bits, 63, at bits 5 to 10. The value is read little-endian from
    // p[0] and p[1].
    EXPECT_EQ(p[0] | (p[1] << 8), 63 << 5);
    w.SetColor(7, 3, 7);  // below one step of every channel
    w.WritePixel(p);
    EXPECT_EQ(p[0] | (p[1] << 8), 0);
}

struct StrideCase {
    int width;
    int stride;
};

class MaskStride : public ::testing::TestWithParam<StrideCase> {};

// A one-bit row is rounded up to whole 32-bit words. For example, 33 pixels need 2 words, which is
// 8 bytes, and 100 pixels need 4 words, which is 16 bytes.
TEST_P(MaskStride, RowsAreWholeFourByteWords)
{
    EXPECT_EQ(TextMask::strideFor(GetParam().width), GetParam().stride);
}

INSTANTIATE_TEST_SUITE_P(Widths, MaskStride,
                         ::testing::Values(StrideCase{1, 4}, StrideCase{31, 4}, StrideCase{32, 4},
                                           StrideCase{33, 8}, StrideCase{64, 8}, StrideCase{65, 12},
                                           StrideCase{100, 16}, StrideCase{640, 80}),
                         [](const auto &info) { return "Width" + std::to_string(info.param.width); });

class MaskGeometry : public ::testing::TestWithParam<const char *> {};

// Renders each text with a 20-pixel font. It checks that the mask's size is the text's advance and
// line height, measured against a 1x1 RGB32 image.
TEST_P(MaskGeometry, MeasuredSizeAndBottomUpRows)
{
    const QString text = QString::fromUtf8(GetParam());
    CAutoFont font;
    LogFont record;
    record.lfHeight = -20;
    font.Create(record);
    TextMask mask;
    ASSERT_TRUE(renderTextMask(text, &font, mask));
    QImage probe(1, 1, QImage::Format_RGB32);
    const QFontMetrics metrics(font.font(), &probe);
    EXPECT_EQ(mask.width, metrics.horizontalAdvance(text));
    EXPECT_EQ(mask.height, metrics.height());
    // The bit buffer holds exactly stride bytes for each row of the mask.
    EXPECT_EQ(mask.bits.size(), std::size_t(TextMask::strideFor(mask.width)) * std::size_t(mask.height));
    EXPECT_GT(textPixels(mask), 0);
    // At least one pixel must be text and at least one must not.
    EXPECT_LT(textPixels(mask), mask.width * mask.height);
}

// Test names use the index because the texts contain characters that cannot appear in test names.
INSTANTIATE_TEST_SUITE_P(Texts, MaskGeometry, ::testing::Values("I", "0#", "2024/01/05:14:03:09", "WWWWWWWWWWWW"),
                         [](const auto &info) { return "Text" + std::to_string(info.index); });

TEST(TextMask, RowsAreStoredBottomUpAndTextIsZero)
{
    // An underscore sits at the bottom of the text: its pixels are in the
    // first rows of the buffer.
    TextMask mask;
    // A null font makes renderTextMask choose its own font.
    ASSERT_TRUE(renderTextMask(QStringLiteral("__"), nullptr, mask));
    int topHalf = 0, bottomHalf = 0;
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            if (mask.isTextPixel(x, y))
                (y < mask.height / 2 ? topHalf : bottomHalf)++;
    EXPECT_EQ(topHalf, 0);
    EXPECT_GT(bottomHalf, 0);
    // Buffer row 0 is the bottom text row.
    bool bufferRowsNearStartHaveText = false;
    // Reads the raw buffer rows directly. A byte other than 0xFF holds a zero bit, meaning text.
    // Only bytes lying wholly inside the width are counted, so padding bits cannot pass the test.
    for (int r = 0; r < mask.height / 2; ++r)
        for (int b = 0; b < mask.stride(); ++b)
            if (mask.bits[std::size_t(r * mask.stride() + b)] != 0xFF && b < mask.width / 8)
                bufferRowsNearStartHaveText = true;
    EXPECT_TRUE(bufferRowsNearStartHaveText);
}

TEST(TextMask, NothingToRenderLeavesTheMask)
{
    TextMask mask;
    ASSERT_TRUE(renderTextMask(QStringLiteral("ok"), nullptr, mask));
    // Keeps a copy so the failed call can be shown to change neither the bits nor the width.
    const TextMask before = mask;
    // An empty string returns false and leaves the previous mask in place.
    EXPECT_FALSE(renderTextMask(QString(), nullptr, mask));
    EXPECT_EQ(mask.bits, before.bits);
    EXPECT_EQ(mask.width, before.width);
}

TEST(CAutoFont, RecordsBecomeFonts)
{
    // A default-constructed record must give the fallback font's family and pixel size, normal
    // weight and no antialiasing.
    const QFont zero = CAutoFont::fontFor(LogFont{});
    const QFont fallback = CAutoFont::defaultFont();
    EXPECT_EQ(zero.family(), fallback.family());
    EXPECT_EQ(zero.pixelSize(), fallback.pixelSize());
    EXPECT_GT(zero.pixelSize(), 0);
    EXPECT_EQ(zero.weight(), QFont::Normal);
    EXPECT_EQ(zero.styleStrategy() & QFont::NoAntialias, QFont::NoAntialias);

    LogFont r;
    // A negative height is a pixel size, so -20 gives pixelSize 20.
    r.lfHeight = -20;
    // A weight of 700 maps to QFont::Bold.
    r.lfWeight = 700;
    r.lfItalic = 1;
    r.lfUnderline = 1;
    r.lfStrikeOut = 1;
    r.setFaceName(QStringLiteral("DejaVu Serif"));
    const QFont f = CAutoFont::fontFor(r);
    EXPECT_EQ(f.pixelSize(), 20);
    EXPECT_EQ(f.weight(), QFont::Bold);
    EXPECT_TRUE(f.italic());
    EXPECT_TRUE(f.underline());
    EXPECT_TRUE(f.strikeOut());
    // QFontInfo reports the family actually resolved, so the named face must really be installed
    // for this to hold.
    EXPECT_EQ(QFontInfo(f).family(), QStringLiteral("DejaVu Serif"));

    // A positive height is the cell height: the line fits it.
    r.lfHeight = 30;
    EXPECT_LE(QFontMetrics(CAutoFont::fontFor(r)).height(), 30);
    // A width narrows the font.
    LogFont narrow;
    narrow.lfHeight = -20;
    narrow.lfWidth = 4;
    // LogFont{-20} sets only the first field, the height. The same size without a width must be
    // wider on average.
    EXPECT_LT(QFontMetrics(CAutoFont::fontFor(narrow)).averageCharWidth(),
              QFontMetrics(CAutoFont::fontFor(LogFont{-20})).averageCharWidth());
}

TEST(CAutoFont, SelectAndReleaseRestoreThePaintersFont)
{
    // Gives the painter a device so it has a real font to save and restore.
    QImage image(10, 10, QImage::Format_RGB32);
    QPainter painter(&image);
    QFont before = painter.font();
    {
        CAutoFont font;
        LogFont r;
        r.lfHeight = -33;
        font.Create(r);
        font.Select(painter);
        // Select puts the record's size on the painter, so -33 becomes 33 pixels.
        EXPECT_EQ(painter.font().pixelSize(), 33);
    }  // released on destruction
    // The painter's font must equal the one it had before Select.
    EXPECT_EQ(painter.font(), before);
}

TEST(CAutoFont, MissingFaceFallsBackAndChineseRendersWithTheCjkFont)
{
    LogFont r;
    r.lfHeight = -24;
    // An unknown face must still produce a font that draws text.
    r.setFaceName(QStringLiteral("No Such Face 12345"));
    CAutoFont missing;
    missing.Create(r);
    TextMask mask;
    ASSERT_TRUE(renderTextMask(QStringLiteral("0#"), &missing, mask));
    EXPECT_GT(textPixels(mask), 0);

    // The test stops here unless the CJK family is installed, because the comparison below needs
    // it.
    ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("WenQuanYi Zen Hei")));
    const QString name = QStringLiteral("大门摄像头");
    CAutoFont any;
    // A font with only a height and no face.
    any.Create(LogFont{-24});
    LogFont cjk{-24};
    cjk.setFaceName(QStringLiteral("WenQuanYi Zen Hei"));
    CAutoFont zenhei;
    zenhei.Create(cjk);
    // The fallback draws the CJK font's glyphs (same advances), not boxes.
    EXPECT_EQ(QFontMetrics(any.font()).horizontalAdvance(name), QFontMetrics(zenhei.font()).horizontalAdvance(name));
    ASSERT_TRUE(renderTextMask(name, &any, mask));
    // Five characters must paint well over 100 pixels, about 20 each, which rules out tiny boxes.
    EXPECT_GT(textPixels(mask), 5 * 20);
}

// A name placed at x=600 in a 640-wide frame has room for only 40 columns. The test checks every
// pixel and the row padding.
TEST(Overlay, NameAt600IsCutAfter40Columns)
{
    CDataClass record;
    record.m_CameraName = QStringLiteral("Gate camera north");
    record.m_NameX = 600;
    record.m_NameY = 10;
    auto name = nameOverlay(record);
    ASSERT_TRUE(name->prepared());
    Frame f(640, 480);
    name->drawInto(f.frame, record);
    // The mask drawn: a size never chosen follows the frame height.
    const TextMask mask = name->mask();
    // The mask must be wider than the 40 columns left, so the cut is really exercised.
    ASSERT_GT(mask.width, 40);
    EXPECT_TRUE(f.paddingIntact());
    int painted = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            // A pixel is expected to be text only inside the mask's rectangle offset to (600, 10)
            // and where the mask has text.
            const bool inText = x >= 600 && y >= 10 && y < 10 + mask.height && mask.isTextPixel(x - 600, y - 10);
            // Default colour red 255, green 0, blue 0: bytes 0, 0, 255.
            if (inText) {
                ASSERT_TRUE(f.isColour(x, y, 0, 0, 255)) << x << "," << y;
                ++painted;
            } else {
                // Every other pixel must keep the 0x40 fill.
                ASSERT_TRUE(f.isColour(x, y, 0x40, 0x40, 0x40)) << x << "," << y;
            }
        }
    EXPECT_GT(painted, 0);
}

TEST(Overlay, BottomUpFramesGetTheTextAtTheTopOfThePicture)
{
    CDataClass record;
    record.m_CameraName = QStringLiteral("0#");
    auto name = nameOverlay(record);
    // The third argument marks the frame as bottom-up.
    Frame f(64, 48, true);
    name->drawInto(f.frame, record);
    const TextMask mask = name->mask();
    // Through frame.row, picture row y must match mask row y, even though memory runs bottom-up.
    for (int y = 0; y < mask.height && y < 48; ++y)
        for (int x = 0; x < mask.width && x < 64; ++x)
            EXPECT_EQ(f.isColour(x, y, 0, 0, 255), mask.isTextPixel(x, y));
    // Top of the picture is the last row in memory.
    bool lastMemoryRowTouched = false;
    // Reads raw memory, bypassing row(). Row 47 at 47*stride is the picture's top row.
    for (int x = 0; x < 64; ++x)
        lastMemoryRowTouched |= f.bytes[std::size_t(47 * f.frame.stride + x * 3)] != 0x40;
    // That memory row is touched exactly when the mask's top row has text.
    EXPECT_EQ(lastMemoryRowTouched, [&] {
        for (int x = 0; x < mask.width; ++x)
            if (mask.isTextPixel(x, 0))
                return true;
        return false;
    }());
}

TEST(Overlay, EmptyNameDrawsNothing)
{
    CDataClass record;
    record.m_CameraName.clear();
    auto name = nameOverlay(record);
    // An empty name leaves nothing prepared.
    EXPECT_FALSE(name->prepared());
    Frame f(64, 48);
    const auto before = f.bytes;
    name->drawInto(f.frame, record);
    // The whole buffer, padding included, stays byte for byte the same.
    EXPECT_EQ(f.bytes, before);
}

TEST(Overlay, ColourChangesShowOnTheNextFrame)
{
    CDataClass record;
    record.m_CameraName = QStringLiteral("A");
    auto name = nameOverlay(record);
    // The arguments are red, green and blue, so the bytes written are blue 3, green 2, red 1.
    name->SetNameColor(1, 2, 3);
    Frame f(64, 48);
    name->drawInto(f.frame, record);
    const TextMask mask = name->mask();
    bool found = false;
    for (int y = 0; y < mask.height; ++y)
        for (int x = 0; x < mask.width; ++x)
            if (mask.isTextPixel(x, y)) {
                EXPECT_TRUE(f.isColour(x, y, 3, 2, 1));
                found = true;
            }
    EXPECT_TRUE(found);
    // The new colour is also written back into the record.
    EXPECT_EQ(record.m_NameColorR, 1);
}

// Positions that make no sense cut the text or draw nothing, never write
// outside the frame (AddressSanitizer in the sanitizer build).
struct PositionCase {
    const char *name;
    int x, y;
    bool draws;
};

class OverlayPositions : public ::testing::TestWithParam<PositionCase> {};

// Draws a four-letter name into a 32x16 frame that has no padding.
TEST_P(OverlayPositions, CutOrNothing)
{
    const PositionCase c = GetParam();
    CDataClass record;
    record.m_CameraName = QStringLiteral("WWWW");
    record.m_NameX = c.x;
    record.m_NameY = c.y;
    auto name = nameOverlay(record);
    Frame f(32, 16, false, 0);
    // Makes the vector's capacity equal its size, so any write past the pixels leaves the
    // allocation.
    f.bytes.shrink_to_fit();
    const auto before = f.bytes;
    name->drawInto(f.frame, record);
    // The frame must change exactly when the case says text should show.
    EXPECT_EQ(f.bytes != before, c.draws);
}

// At -10 part of the wide text still enters the frame, while at -100000 it ends before column 0.
// At 32 or 16 it starts on the far edge, and at 31 only one column fits. INT_MIN and INT_MAX check
// positions where adding the text size would leave int's range.
INSTANTIATE_TEST_SUITE_P(
    Edges, OverlayPositions,
    ::testing::Values(PositionCase{"Origin", 0, 0, true}, PositionCase{"LeftOfTheFrame", -10, 0, true},
                      PositionCase{"AboveTheFrame", 0, -3, true}, PositionCase{"FarLeft", -100000, 0, false},
                      PositionCase{"RightEdge", 32, 0, false}, PositionCase{"BottomEdge", 0, 16, false},
                      PositionCase{"Minimum", INT_MIN, INT_MIN, false},
                      PositionCase{"Maximum", INT_MAX, INT_MAX, false},
                      PositionCase{"LastPixel", 31, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Overlay, NonsenseFontRecordsRenderOrFailCleanly)
{
    // Each height is also used as the width, and an altered copy of it as the weight.
    const std::int32_t heights[] = {INT_MIN, -1, 1, INT_MAX, 100000};
    for (std::int32_t h : heights) {
        CDataClass record;
        record.m_CameraName = QStringLiteral("0#");
        record.m_NameFont.lfHeight = h;
        record.m_NameFont.lfWidth = h;
        record.m_NameFont.lfWeight = h ^ 0x55;
        // The escapement and pitch fields are set to values outside the other tests.
        record.m_NameFont.lfEscapement = 900;
        record.m_NameFont.lfPitchAndFamily = 0xff;
        auto name = nameOverlay(record);
        // Preparing the name resets the escapement to 0 in the record itself.
        EXPECT_EQ(record.m_NameFont.lfEscapement, 0);
        Frame f(64, 48, false, 0);
        name->drawInto(f.frame, record);
        // Whatever the height asked for, the mask never exceeds kMaxHeight rows.
        EXPECT_LE(name->mask().height, TextMask::kMaxHeight);
    }
}

// A text size never chosen is a twentieth of the frame height (at least the
// default font's), so the desk's small preview of a large picture reads it;
// a chosen size stays as chosen.
TEST(Overlay, TextSizeNeverChosenFollowsTheFrameHeight)
{
    const int least = CAutoFont::defaultFont().pixelSize();
    // Zero and 120 both fall back to the least size, since 120/20 is 6.
    EXPECT_EQ(CAutoFont::defaultPixelSizeFor(0), least);
    EXPECT_EQ(CAutoFont::defaultPixelSizeFor(120), least);
    // 1080/20 gives 54.
    EXPECT_EQ(CAutoFont::defaultPixelSizeFor(1080), std::max(least, 54));
    // 1<<20 divided by 20 is 52428, which is clamped to kMaxPixelSize.
    EXPECT_EQ(CAutoFont::defaultPixelSizeFor(1 << 20), CAutoFont::kMaxPixelSize);

    // Builds a fresh controller for each call and returns the height of the mask it drew.
    const auto nameHeight = [](CDataClass &record, int frameHeight) {
        auto name = nameOverlay(record);
        Frame f(640, frameHeight);
        name->drawInto(f.frame, record);
        return name->mask().height;
    };
    CDataClass unset;
    unset.m_CameraName = QStringLiteral("1#摄像头");
    const int at240 = nameHeight(unset, 240);
    const int at1080 = nameHeight(unset, 1080);
    EXPECT_GE(at1080, 54);
    // The 1080-row mask is more than twice the 240-row one, so the size really scales with the
    // frame.
    EXPECT_GT(at1080, 2 * at240);
    // The same controller follows a new frame height.
    auto name = nameOverlay(unset);
    Frame small(640, 240), large(640, 1080);
    name->drawInto(small.frame, unset);
    EXPECT_EQ(name->mask().height, at240);
    name->drawInto(large.frame, unset);
    EXPECT_EQ(name->mask().height, at1080);

    CDataClass chosen;
    chosen.m_CameraName = unset.m_CameraName;
    chosen.m_NameFont = CAutoFont::defaultRecord();  // 12 pixels
    // A chosen size ignores the frame height and stays well under the scaled one.
    EXPECT_EQ(nameHeight(chosen, 240), nameHeight(chosen, 1080));
    EXPECT_LT(nameHeight(chosen, 1080), at1080 / 2);

    // The time text alike.
    CDataClass timed;
    timed.m_ShowTime = 1;
    // Format 3 shows the time only.
    timed.m_TimeFormat = 3;
    const QDateTime when(QDate(2024, 1, 4), QTime(14, 3, 9));
    auto time = timeOverlay(timed, [when] { return when; });
    Frame t240(640, 240), t1080(640, 1080);
    time->drawInto(t240.frame, timed);
    const int time240 = time->mask().height;
    time->drawInto(t1080.frame, timed);
    // The time mask scales with the frame height like the name.
    EXPECT_GT(time->mask().height, 2 * time240);
    // At its default place the time stays below the grown name.
    const int nameLine = QFontMetrics(CAutoFont::fontFor(CAutoFont::forFrameHeight(LogFont{}, 1080))).height();
    int firstPainted = -1;
    // Finds the first picture row with any pixel other than the 0x40 fill.
    for (int y = 0; y < 1080 && firstPainted < 0; ++y)
        for (int x = 0; x < 640; ++x)
            if (!t1080.isColour(x, y, 0x40, 0x40, 0x40)) {
                firstPainted = y;
                break;
            }
    EXPECT_GE(firstPainted, nameLine);
    EXPECT_GT(nameLine, 20);
    // Moved by the user, it stays where it was put.
    timed.m_TimeY = 21;
    Frame moved(640, 1080);
    time->drawInto(moved.frame, timed);
    bool row21 = false;
    for (int x = 0; x < 640; ++x)
        row21 = row21 || !moved.isColour(x, 21 + time->mask().height / 2, 0x40, 0x40, 0x40);
    EXPECT_TRUE(row21);
}

TEST(Overlay, PixelFormatsWithoutAWriterDrawNoTexts)
{
    CDataClass record;
    COverlayController c(record, COverlayController::Role::Name);
    // kPixelFormatOther has no writer, so PrepareName fails and drawing does nothing.
    c.SetNamePixelFormat(kPixelFormatOther);
    c.ArmName();
    EXPECT_FALSE(c.PrepareName());
    Frame f(64, 48);
    const auto before = f.bytes;
    c.drawInto(f.frame, record);
    EXPECT_EQ(f.bytes, before);
}

TEST(Overlay, FrameStrideFromTheVideoHeader)
{
    CDataClass record;
    COverlayController c(record, COverlayController::Role::Name);
    // The arguments are width, height and bits per pixel. 642 pixels times 3 bytes is 1926,
    // rounded up to a multiple of 4 to give 1928. A negative height still yields that stride.
    c.SetFrameGeometry(642, -480, 24);
    EXPECT_EQ(c.frameStride(), 1928);
    // At 12 bits per pixel the expected stride is the width itself, 642.
    c.SetFrameGeometry(642, 480, 12);
    EXPECT_EQ(c.frameStride(), 642);
}

struct LayoutCase {
    const char *name;
    int format;
    QDate date;
    const char *text;
};

class TimeLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Every case uses 14:03:09, so only the format and the date vary.
TEST_P(TimeLayouts, Text)
{
    const LayoutCase c = GetParam();
    EXPECT_EQ(COverlayController::TimeText(c.format, QDateTime(c.date, QTime(14, 3, 9))), QString::fromLatin1(c.text));
}

// Format 1 adds a weekday, format 2 gives only the weekday, and format 3 only the time. Formats 4
// and -1 give empty text.
INSTANTIATE_TEST_SUITE_P(
    Layouts, TimeLayouts,
    ::testing::Values(LayoutCase{"DateTime", 0, QDate(2024, 1, 5), "2024/01/05:14:03:09"},
                      LayoutCase{"WeekdayThursday", 1, QDate(2024, 1, 4), "2024/01/04/Thur.:14:03:09"},
                      LayoutCase{"WeekdayFriday", 1, QDate(2024, 1, 5), "2024/01/05/Fri.:14:03:09"},
                      LayoutCase{"Sunday", 2, QDate(2024, 1, 7), "Sun.:14:03:09"},
                      LayoutCase{"Monday", 2, QDate(2024, 1, 8), "Mon.:14:03:09"},
                      LayoutCase{"Tuesday", 2, QDate(2024, 1, 9), "Tues.:14:03:09"},
                      LayoutCase{"Wednesday", 2, QDate(2024, 1, 10), "Wed.:14:03:09"},
                      LayoutCase{"Saturday", 2, QDate(2024, 1, 6), "Sat.:14:03:09"},
                      LayoutCase{"TimeOnly", 3, QDate(2024, 1, 5), "14:03:09"},
                      LayoutCase{"Four", 4, QDate(2024, 1, 5), ""},
                      LayoutCase{"Negative", -1, QDate(2024, 1, 5), ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Members are built in declaration order, so messages exists before scoped installs it. That makes
// every report during a test land in messages.
class TimeOverlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        record.m_ShowTime = 1;
        record.m_TimeFormat = 1;
        record.m_TimeY = 20;
    }
    RecordingLibReporter messages;
    ScopedLibReporter scoped{&messages};
    CDataClass record;
    // The time starts 100 ms into its second.
    QDateTime now{QDate(2024, 1, 4), QTime(14, 3, 9, 100)};
};

TEST_F(TimeOverlay, RenderedOncePerSecondWithTheSamePixels)
{
    auto time = timeOverlay(record, [this] { return now; });
    Frame first(640, 480);
    time->drawInto(first.frame, record);
    // Ten steps of 33 ms reach 430 ms, still inside the same second. Every frame must match the
    // first, and only one render happens.
    for (int i = 0; i < 10; ++i) {
        now = now.addMSecs(33);
        Frame f(640, 480);
        time->drawInto(f.frame, record);
        EXPECT_EQ(f.bytes, first.bytes);
    }
    EXPECT_EQ(time->renderCount(), 1u);
    // A controller that renders this moment fresh paints the same pixels.
    auto fresh = timeOverlay(record, [this] { return now; });
    Frame freshFrame(640, 480);
    fresh->drawInto(freshFrame.frame, record);
    EXPECT_EQ(freshFrame.bytes, first.bytes);

    // A new second forces a second render, with different text and pixels.
    now = now.addSecs(1);
    Frame next(640, 480);
    time->drawInto(next.frame, record);
    EXPECT_EQ(time->renderCount(), 2u);
    EXPECT_NE(next.bytes, first.bytes);
    // Successful renders report nothing.
    EXPECT_TRUE(messages.texts().isEmpty());
}

// GStreamer's streaming threads are not Qt's: a font cache Qt made for one
// of them is torn down at its end after Qt's own thread data, which could
// crash the host when a network camera's source was rebuilt. The texts are
// rendered on the font thread instead, with the same pixels.
TEST_F(TimeOverlay, TextsOfFramesDrawnOnOtherThreadsAreRenderedOnTheFontThread)
{
    record.m_CameraName = QStringLiteral("Gate 0");
    auto time = timeOverlay(record, [this] { return now; });
    auto name = nameOverlay(record);
    Frame onMain(640, 480);
    time->drawInto(onMain.frame, record);
    name->drawInto(onMain.frame, record);

    // Records the shared font thread's job count before drawing off the main thread.
    const auto fonts = FontThread::shared();
    const std::uint64_t before = fonts->jobsRun();
    // A fresh time controller has not rendered yet, so its text must be rendered while the
    // streaming thread draws.
    auto freshTime = timeOverlay(record, [this] { return now; });
    Frame elsewhere(640, 480);
    // A plain std::thread, not a Qt thread.
    std::thread streaming([&] {
        freshTime->drawInto(elsewhere.frame, record);
        name->drawInto(elsewhere.frame, record);
    });
    streaming.join();
    EXPECT_GT(fonts->jobsRun(), before);
    // Pixels drawn from the other thread must equal those drawn on the main thread.
    EXPECT_EQ(elsewhere.bytes, onMain.bytes);
}

TEST(FontThread, RunsWorkOnItsOwnQtThreadAndInlineThere)
{
    const auto fonts = FontThread::shared();
    QString ranOn;
    bool flagged = false;
    bool nestedInline = false;
    // The results are read only after caller joins, so the test relies on run returning once the
    // work has run.
    std::thread caller([&] {
        fonts->run([&] {
            ranOn = QThread::currentThread()->objectName();
            flagged = FontThread::onFontThread();
            // Work that asks for the font thread again runs at once
            // instead of waiting on itself.
            fonts->run([&] { nestedInline = FontThread::onFontThread(); });
        });
    });
    caller.join();
    // The work runs on the font thread's own QThread, identified by its object name.
    EXPECT_EQ(ranOn, QStringLiteral("quorvel-fonts"));
    EXPECT_TRUE(flagged);
    EXPECT_TRUE(nestedInline);
    // The main test thread is not the font thread.
    EXPECT_FALSE(FontThread::onFontThread());
}

TEST_F(TimeOverlay, ShowsThursdayAndFontChangesTakeEffectOnTheNextFrame)
{
    auto time = timeOverlay(record, [this] { return now; });
    Frame f(640, 480);
    time->drawInto(f.frame, record);
    // The mask is the rendering of layout 1 on this Thursday.
    TextMask expected;
    ASSERT_TRUE(renderTextMask(QStringLiteral("2024/01/04/Thur.:14:03:09"), nullptr, expected));
    {
        // A size never chosen: the frame height's.
        CAutoFont font;
        // The second render, with the time font sized for a 480-row frame, replaces the first
        // expected mask.
        font.Create(CAutoFont::forFrameHeight(record.m_TimeFont, 480));
        ASSERT_TRUE(renderTextMask(QStringLiteral("2024/01/04/Thur.:14:03:09"), &font, expected));
    }
    // The controller's mask must be bit for bit that rendering.
    EXPECT_EQ(time->mask().bits, expected.bits);
    EXPECT_TRUE(f.isColour(0, 0, 0x40, 0x40, 0x40));  // y = 20: rows above untouched

    const int oldHeight = time->mask().height;
    // The height becomes 40 pixels. Even within the same second, the font change forces a new
    // render, making two in all.
    record.m_TimeFont.lfHeight = -40;
    Frame g(640, 480);
    time->drawInto(g.frame, record);  // same second
    EXPECT_GT(time->mask().height, oldHeight);
    EXPECT_EQ(time->renderCount(), 2u);
}

TEST_F(TimeOverlay, ShowTimeOffOrStoppedDrawsNothing)
{
    auto time = timeOverlay(record, [this] { return now; });
    // With ShowTime off, nothing is drawn.
    record.m_ShowTime = 0;
    Frame f(64, 48);
    const auto before = f.bytes;
    time->drawInto(f.frame, record);
    EXPECT_EQ(f.bytes, before);
    record.m_ShowTime = 1;
    // After StopTime, nothing is drawn even with ShowTime back on.
    time->StopTime();
    time->drawInto(f.frame, record);
    EXPECT_EQ(f.bytes, before);
}

TEST_F(TimeOverlay, FailureShowsErOnceAndAgainOnlyAfterARender)
{
    auto time = timeOverlay(record, [this] { return now; });
    record.m_TimeFormat = 9;  // empty text: cannot be rendered
    Frame f(64, 48);
    const auto before = f.bytes;
    // Five failing seconds in a row must draw nothing and report a single Plain "er".
    for (int i = 0; i < 5; ++i) {
        now = now.addSecs(1);
        time->drawInto(f.frame, record);
    }
    EXPECT_EQ(f.bytes, before);
    EXPECT_EQ(messages.texts(), QStringList{QStringLiteral("er")});
    EXPECT_EQ(messages.messages().front().kind, LibReporter::Kind::Plain);

    // A successful render re-arms the message, so the next run of failures reports "er" once more.
    record.m_TimeFormat = 3;
    now = now.addSecs(1);
    time->drawInto(f.frame, record);
    EXPECT_NE(f.bytes, before);
    record.m_TimeFormat = 9;
    now = now.addSecs(1);
    time->drawInto(f.frame, record);
    now = now.addSecs(1);
    time->drawInto(f.frame, record);
    EXPECT_EQ(messages.texts(), (QStringList{QStringLiteral("er"), QStringLiteral("er")}));
}

TEST(FramePathOrder, OverlaysAreDrawnBeforeTheSnapshotAndTheMotionCheck)
{
    // The frame callback draws the name into the frame it passes on.
    CDataClass record;
    record.m_CameraName = QStringLiteral("0#");
    // The grabber callback is given the same name overlay the camera would use.
    CSampleGrabberCB cb;
    cb.m_pNameOverlay = nameOverlay(record);
    // Without settings the frame passes unchanged.
    Frame unchanged(64, 48);
    // BufferCB returns 0 for a frame. Before PublishSettings, the frame is left exactly as a fresh
    // Frame.
    ASSERT_EQ(cb.BufferCB(0.0, &unchanged.frame), 0);
    EXPECT_EQ(unchanged.bytes, Frame(64, 48).bytes);
    // Once settings are published, the next frame has the name drawn into it.
    cb.PublishSettings(record);
    Frame f(64, 48);
    const auto before = f.bytes;
    ASSERT_EQ(cb.BufferCB(0.0, &f.frame), 0);
    EXPECT_NE(f.bytes, before);
    // A null frame returns -1.
    EXPECT_EQ(cb.BufferCB(0.0, nullptr), -1);
}
