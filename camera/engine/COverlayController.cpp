/*
 * Draws one text overlay, either a camera name or a clock, into video frames as a one-bit mask
 * painted pixel by pixel. Control calls (preparing, arming, stopping, and the pixel-format and
 * colour setters) change shared state such as m_Armed, m_Prepared and m_pPixel, while drawInto
 * runs once per frame, and m_DrawLock guards that state. Text is rendered into m_Mask through the
 * shared FontThread, and the record's font is used only once the overlay is armed. A frame is
 * drawn only when m_Prepared is set, which needs a pixel writer, so a pixel-format call must come
 * before preparing or arming has any effect.
 */
#include "COverlayController.h"

#include "FontThread.h"
#include "LibReporter.h"

#include <QFontMetrics>

#include <algorithm>

namespace quorvel {

namespace {

// Indexed by dayOfWeek() % 7, so Qt's Sunday (7) lands on entry 0.
const char *const kWeekdays[] = {"Sun.", "Mon.", "Tues.", "Wed.", "Thur.", "Fri.", "Sat."};

} // namespace

// A caller can pass its own clock; an empty one falls back to the system clock.
COverlayController::COverlayController(CDataClass &record, Role role, Clock clock)
    : m_pFonts(FontThread::shared()), m_Record(record), m_Role(role),
      // UTC is cheap to read every frame; it is turned into local time only
      // when the text is rendered (once a second).
      m_Clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); }))
{
}

COverlayController::~COverlayController() = default;

void COverlayController::drawInto(VideoFrame &frame, const CDataClass &settings)
{
    // The role is fixed at construction, so one controller never draws both texts.
    if (m_Role == Role::Name)
        DrawName(frame, settings);
    else
        DrawTime(frame, settings);
}

QString COverlayController::TimeText(int format, const QDateTime &when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    const char *weekday = kWeekdays[d.dayOfWeek() % 7];
    switch (format) {
    case 0:
        return QString::asprintf("%04d/%02d/%02d:%02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(),
                                 t.minute(), t.second());
    case 1:
        return QString::asprintf("%04d/%02d/%02d/%s:%02d:%02d:%02d", d.year(), d.month(), d.day(), weekday,
                                 t.hour(), t.minute(), t.second());
    case 2:
        return QString::asprintf("%s:%02d:%02d:%02d", weekday, t.hour(), t.minute(), t.second());
    case 3:
        return QString::asprintf("%02d:%02d:%02d", t.hour(), t.minute(), t.second());
    // An unknown format gives an empty string, which is still passed on to rendering.
    default:
        return QString();
    }
}

bool COverlayController::renderMask(const QString &text, const LogFont &font, bool armed, TextMask &out) const
{
    // When text rendering is unavailable, nothing is attempted and out is left untouched.
    if (!textRenderingAvailable())
        return false;
    bool rendered = false;
    // The font is created and used only inside the font thread's run. An unarmed overlay renders
    // with no font of its own, and an armed one with a CAutoFont built from the record.
    m_pFonts->run([&] {
        if (!armed) {
            rendered = renderTextMask(text, nullptr, out);
            return;
        }
        CAutoFont autoFont;
        autoFont.Create(font);
        rendered = renderTextMask(text, &autoFont, out);
    });
    return rendered;
}

bool COverlayController::PrepareName()
{
    const QString name = m_Record.m_CameraName;
    bool armed;
    int frameHeight;
    {
        // The shared state is copied under the lock and m_Prepared is cleared, so frames stop
        // drawing the old name while the new mask is rendered.
        std::lock_guard guard(m_DrawLock);
        armed = m_Armed;
        m_Prepared = false;
        frameHeight = m_FrameHeight;
    }
    // An empty name leaves the overlay unprepared.
    if (name.isEmpty())
        return false;
    const LogFont font = CAutoFont::forFrameHeight(m_Record.m_NameFont, frameHeight);
    // Rendered outside the draw lock: frames keep flowing meanwhile.
    TextMask rendered;
    const bool ok = renderMask(name, font, armed, rendered);
    std::lock_guard guard(m_DrawLock);
    if (ok) {
        m_Mask = std::move(rendered);
        // Records the frame height this mask was sized for, so DrawName does not render it again
        // for the same height.
        m_NameMaskHeight = frameHeight;
    }
    // Drawing needs both a writer and a fresh mask. A failed render keeps the old mask but leaves
    // drawing off.
    m_Prepared = m_pPixel != nullptr && ok;
    return m_Prepared;
}

void COverlayController::StopName()
{
    std::lock_guard guard(m_DrawLock);
    m_Prepared = false;
}

void COverlayController::ArmTime()
{
    std::lock_guard guard(m_DrawLock);
    // No mask is made here; DrawTime renders one on the first frame it draws.
    m_Prepared = m_pPixel != nullptr;
}

void COverlayController::StopTime()
{
    std::lock_guard guard(m_DrawLock);
    m_Prepared = false;
}

COverlayController::Placement COverlayController::readNamePlacement(const CDataClass &record)
{
    return {record.m_NameX, record.m_NameY, record.m_NameColorR, record.m_NameColorG, record.m_NameColorB};
}

COverlayController::TimeSettings COverlayController::readTimeSettings(const CDataClass &record)
{
    TimeSettings s;
    s.show = record.m_ShowTime;
    s.format = record.m_TimeFormat;
    s.x = record.m_TimeX;
    s.y = record.m_TimeY;
    s.font = record.m_TimeFont;
    s.r = record.m_TimeColorR;
    s.g = record.m_TimeColorG;
    s.b = record.m_TimeColorB;
    return s;
}

void COverlayController::DrawName(VideoFrame &frame, const CDataClass &settings)
{
    const Placement p = readNamePlacement(settings);
    std::lock_guard guard(m_DrawLock);
    if (!m_Prepared)
        return;
    // Only a size that was never chosen is rescaled. This render runs while the lock is held, so
    // the frame waits for it.
    if (m_Armed && settings.m_NameFont.lfHeight == 0 && frame.height > 0 && frame.height != m_NameMaskHeight) {
        // A name size never chosen follows the picture: rendered again for
        // this frame height, once per new height.
        TextMask rendered;
        if (renderMask(settings.m_CameraName,
                       CAutoFont::forFrameHeight(settings.m_NameFont, frame.height), true, rendered))
            m_Mask = std::move(rendered);
        // Stored even when rendering failed, so a failing height is tried once rather than on
        // every frame.
        m_NameMaskHeight = frame.height;
    }
    useColor(p.r, p.g, p.b);
    paintMask(frame, p.x, p.y);
}

void COverlayController::DrawTime(VideoFrame &frame, const CDataClass &settings)
{
    TimeSettings s = readTimeSettings(settings);
    if (!s.show)
        return;
    // Sized before the lock, so the key comparison below sees the same font that a render would
    // use.
    s.font = CAutoFont::forFrameHeight(s.font, frame.height);
    const QDateTime now = m_Clock();
    std::lock_guard guard(m_DrawLock);
    if (!m_Prepared)
        return;
    // The mask shows the current second; it is rendered again only when
    // the second, the layout or the font changes, which gives the same
    // pixels as rendering every frame.
    const std::int64_t second = now.toSecsSinceEpoch();
    // Unarmed renders ignore the font, so a font change counts only when armed. For example, at 30
    // frames per second one second is rendered once and the mask is reused for the other 29
    // frames.
    const bool same = m_HaveTimeKey && second == m_TimeKeySecond && s.format == m_TimeKeyFormat
        && m_Armed == m_TimeKeyArmed && (!m_Armed || s.font == m_TimeKeyFont);
    if (!same) {
        m_HaveTimeKey = true;
        m_TimeKeySecond = second;
        m_TimeKeyFormat = s.format;
        m_TimeKeyFont = s.font;
        m_TimeKeyArmed = m_Armed;
        // Rendered straight into m_Mask. Local time is computed only here, once per new key.
        m_TimeKeyRendered = renderMask(TimeText(s.format, now.toLocalTime()), s.font, m_Armed, m_Mask);
        if (m_TimeKeyRendered) {
            ++m_RenderCount;
            m_ErrorShown = false;
        } else if (!m_ErrorShown) {
            // Once, not per frame: a box per frame from the streaming thread
            // would flood the host. The reporter only queues it.
            m_ErrorShown = true;
            reportPlain(QString::fromLatin1(kRenderError));
        }
    }
    // After a failed render, drawing is skipped until the key changes, which happens at the next
    // second at the latest.
    if (!m_TimeKeyRendered)
        return;
    useColor(s.r, s.g, s.b);
    paintMask(frame, s.x, timeRow(settings, frame.height));
}

int COverlayController::timeRow(const CDataClass &settings, int frameHeight)
{
    // Both texts at their places and sizes never chosen: the name's line
    // grows with the picture, and the time stays below it.
    const CDataClass defaults;
    // If either text has been moved or given a chosen size, the stored row is used as it is.
    if (settings.m_TimeY != defaults.m_TimeY || settings.m_NameY != defaults.m_NameY
        || settings.m_TimeFont.lfHeight != 0 || settings.m_NameFont.lfHeight != 0 || frameHeight <= 0)
        return settings.m_TimeY;
    if (frameHeight != m_TimeRowFrameHeight) {
        m_TimeRowFrameHeight = frameHeight;
        const LogFont name = CAutoFont::forFrameHeight(settings.m_NameFont, frameHeight);
        int height = 0;
        // Measured on the font thread, where fonts are used, and cached per frame height in
        // m_TimeRowFrameHeight.
        m_pFonts->run([&] { height = QFontMetrics(CAutoFont::fontFor(name)).height(); });
        m_TimeRowBelowName = height;
    }
    // The time never moves up: if the name's line measures 62 pixels, the time goes from row 20 to
    // row 62.
    return std::max(settings.m_TimeY, m_TimeRowBelowName);
}

void COverlayController::useColor(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // A colour the panel wrote into the record shows on the next frame.
    if (m_pPixel && (m_pPixel->red() != r || m_pPixel->green() != g || m_pPixel->blue() != b))
        m_pPixel->SetColor(r, g, b);
}

void COverlayController::paintMask(VideoFrame &frame, std::int64_t x, std::int64_t y)
{
    // Nothing is painted without a writer, frame data, a mask and a positive frame size.
    if (!m_pPixel || !frame.data || m_Mask.empty() || frame.width <= 0 || frame.height <= 0)
        return;
    const int bytesPerPixel = m_pPixel->bytesPerPixel();
    // A size change updates the stored geometry. A top-down frame is passed with a negative
    // height.
    if (frame.width != m_FrameWidth || frame.height != m_FrameHeight)
        SetFrameGeometry(frame.width, frame.bottomUp ? frame.height : -frame.height, bytesPerPixel * 8);
    // Columns that fit a row of this frame for this writer.
    const std::int64_t frameColumns = std::min<std::int64_t>(frame.width, frame.stride / bytesPerPixel);
    if (x >= frameColumns || y >= frame.height)
        return;
    const std::int64_t columns = std::min<std::int64_t>(frameColumns - x, m_Mask.width);
    const std::int64_t rows = std::min<std::int64_t>(frame.height - y, m_Mask.height);
    // A position left of or above the frame cuts the text there instead of
    // writing before the frame.
    const std::int64_t firstColumn = std::max<std::int64_t>(0, -x);
    const std::int64_t firstRow = std::max<std::int64_t>(0, -y);
    for (std::int64_t i = firstRow; i < rows; ++i) {
        const std::uint8_t *maskRow = m_Mask.rowFromTop(int(i));
        std::uint8_t *frameRow = frame.row(int(y + i));
        for (std::int64_t j = firstColumn; j < columns; ++j) {
            // Bits run from the high bit of each byte, so column 10 tests byte 1 against 0x20. A
            // clear bit is text and gets the colour; a set bit leaves the frame pixel as it is.
            if ((maskRow[j >> 3] & (0x80u >> (j & 7))) == 0)
                m_pPixel->WritePixel(m_pPixel->PixelAddress(frameRow, int(x + j)));
        }
    }
}

void COverlayController::createWriter(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // When no writer comes back, m_pPixel stays empty, so painting, preparing and arming all stay
    // off.
    m_pPixel = createPixelWriter(m_PixelFormat);
    if (m_pPixel)
        m_pPixel->SetColor(r, g, b);
}

void COverlayController::CreateNameWriter()
{
    const Placement p = readNamePlacement(m_Record);
    std::lock_guard guard(m_DrawLock);
    createWriter(p.r, p.g, p.b);
}

void COverlayController::CreateTimeWriter()
{
    const TimeSettings s = readTimeSettings(m_Record);
    std::lock_guard guard(m_DrawLock);
    createWriter(s.r, s.g, s.b);
}

void COverlayController::ResetNameFontAngles()
{
    // The angles are cleared in the shared record itself, outside m_DrawLock.
    m_Record.m_NameFont.lfEscapement = 0;
    m_Record.m_NameFont.lfOrientation = 0;
}

void COverlayController::ResetTimeFontAngles()
{
    m_Record.m_TimeFont.lfEscapement = 0;
    m_Record.m_TimeFont.lfOrientation = 0;
}

void COverlayController::SetNamePixelFormat(int format)
{
    {
        std::lock_guard guard(m_DrawLock);
        // When the format is the same and a writer already exists, the current writer and its
        // colour are kept.
        if (m_pPixel && m_PixelFormat == format)
            return;
        m_pPixel.reset();
        m_PixelFormat = std::uint8_t(format);
    }
    // Called after the lock is released, because CreateNameWriter takes m_DrawLock itself.
    CreateNameWriter();
}

void COverlayController::SetTimePixelFormat(int format)
{
    {
        std::lock_guard guard(m_DrawLock);
        if (m_pPixel && m_PixelFormat == format)
            return;
        m_pPixel.reset();
        m_PixelFormat = std::uint8_t(format);
    }
    // Called after the lock is released, because CreateTimeWriter takes m_DrawLock itself.
    CreateTimeWriter();
}

void COverlayController::SetFrameGeometry(int width, int signedHeight, int bitsPerPixel)
{
    m_FrameWidth = width;
    // A negative height means top-down rows; the magnitude is kept and the sign sets m_BottomUp.
    m_FrameHeight = signedHeight < 0 ? -signedHeight : signedHeight;
    m_BottomUp = signedHeight > 0;
    m_BitsPerPixel = std::uint16_t(bitsPerPixel);
    if (bitsPerPixel > 0 && bitsPerPixel % 8 == 0)
        m_FrameStride = int((std::int64_t(bitsPerPixel) / 8 * width + 3) & ~std::int64_t(3));
    else
        m_FrameStride = width;
}

void COverlayController::ArmName()
{
    {
        std::lock_guard guard(m_DrawLock);
        // From now on, renders use the record's font instead of none.
        m_Armed = true;
    }
    ResetNameFontAngles();
}

void COverlayController::ArmTimeFonts()
{
    {
        std::lock_guard guard(m_DrawLock);
        m_Armed = true;
    }
    ResetTimeFontAngles();
}

void COverlayController::SetNameColor(std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    // The writer takes the colour up at the first frame drawn with a
    // record that has it.
    m_Record.m_NameColorR = r;
    m_Record.m_NameColorG = g;
    m_Record.m_NameColorB = b;
}

} // namespace quorvel
