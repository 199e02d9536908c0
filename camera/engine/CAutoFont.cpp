/*
 * Turns a stored logical-font record into a QFont and swaps it into a painter for the length of a
 * render. fontFor starts from defaultFont and then applies the record's family hint, face, pitch,
 * height, weight, style flags and width, with antialiasing off throughout. forFrameHeight and
 * defaultPixelSizeFor pick a size for records whose height is zero. Create builds m_Font, Select
 * installs it and remembers the painter's font, and Release, which the destructor also runs, puts
 * that font back.
 */
#include "CAutoFont.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cstdlib>

namespace quorvel {

namespace {

// Pixel size of a point size on a 96-dpi device (the desk's screens).
int pixelsForPoints(qreal points)
{
    // Rounded to the nearest pixel and never below 1: 12 points give 12 * 96 / 72 = 16 pixels, and
    // 0.5 points give 0.67 + 0.5, which truncates to 1.
    return std::max(1, int(points * 96.0 / 72.0 + 0.5));
}

QFont::StyleHint styleHintFor(std::uint8_t pitchAndFamily)
{
    // Only the high nibble picks the family. Any other value falls back on the low two bits, where
    // 1 means fixed pitch.
    switch (pitchAndFamily & 0xf0) {
    case 0x10: return QFont::Serif;       // roman
    case 0x20: return QFont::SansSerif;   // swiss
    case 0x30: return QFont::Monospace;   // modern
    case 0x40: return QFont::Cursive;     // script
    case 0x50: return QFont::Decorative;  // decorative
    default: return (pitchAndFamily & 0x03) == 1 ? QFont::Monospace : QFont::SansSerif;
    }
}

} // namespace

CAutoFont::CAutoFont() : m_Record(defaultRecord()) {}

CAutoFont::~CAutoFont()
{
    Release();
}

LogFont CAutoFont::defaultRecord()
{
    LogFont r;
    r.lfHeight = -12;
    r.lfWeight = 400;
    r.lfQuality = 2;
    r.lfPitchAndFamily = 18;
    r.setFaceName(QStringLiteral("Arial"));
    return r;
}

QFont CAutoFont::defaultFont()
{
    QFont f;
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixelsForPoints(f.pointSizeF() > 0 ? f.pointSizeF() : 12.0));
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

int CAutoFont::defaultPixelSizeFor(int frameHeight)
{
    const int least = defaultFont().pixelSize();
    // A twentieth of the frame, within bounds. With a 16-pixel default, 1080 rows give 54, 240
    // rows give 12 raised to 16, and 20000 rows give 1000 cut to 512. The upper bound never drops
    // below the lower one, so the clamp stays valid.
    return std::clamp(frameHeight / 20, least, std::max(least, int(kMaxPixelSize)));
}

LogFont CAutoFont::forFrameHeight(const LogFont &record, int frameHeight)
{
    if (record.lfHeight != 0 || frameHeight <= 0)
        return record;
    LogFont scaled = record;
    scaled.lfHeight = -defaultPixelSizeFor(frameHeight);
    return scaled;
}

QFont CAutoFont::fontFor(const LogFont &r)
{
    QFont f = defaultFont();
    f.setStyleHint(styleHintFor(r.lfPitchAndFamily), QFont::NoAntialias);
    const QString face = r.faceName();
    if (!face.isEmpty())
        f.setFamilies({face});
    if ((r.lfPitchAndFamily & 0x03) == 1)
        f.setFixedPitch(true);

    // std::abs of INT_MIN is undefined: widen first.
    const std::int64_t height = r.lfHeight;
    if (height != 0) {
        const int wanted = int(std::min<std::int64_t>(height < 0 ? -height : height, kMaxPixelSize));
        f.setPixelSize(wanted);
        if (height > 0) {
            // A positive height is the cell (line) height: shrink the
            // character height so that the line fits it.
            const int cell = QFontMetrics(f).height();
            if (cell > wanted)
                f.setPixelSize(std::max(1, int(std::int64_t(wanted) * wanted / cell)));
        }
    }
    if (r.lfWeight > 0)
        f.setWeight(QFont::Weight(std::clamp<std::int32_t>(r.lfWeight, 1, 1000)));
    f.setItalic(r.lfItalic != 0);
    f.setUnderline(r.lfUnderline != 0);
    f.setStrikeOut(r.lfStrikeOut != 0);
    if (r.lfWidth != 0) {
        // The average character width: a stretch of the natural width.
        const int natural = QFontMetrics(f).averageCharWidth();
        const std::int64_t width = r.lfWidth < 0 ? -std::int64_t(r.lfWidth) : std::int64_t(r.lfWidth);
        if (natural > 0)
            f.setStretch(int(std::clamp<std::int64_t>(width * 100 / natural, 1, 4000)));
    }
    f.setStyleStrategy(QFont::NoAntialias);
    return f;
}

void CAutoFont::Create(const LogFont &record)
{
    Release();
    m_Record = record;
    m_Font = fontFor(record);
}

void CAutoFont::Select(QPainter &painter)
{
    // Releasing first means a second Select on the same painter restores the original font before
    // remembering it again, so the original is not lost.
    Release();
    m_pPainter = &painter;
    m_Previous = painter.font();
    painter.setFont(m_Font);
}

void CAutoFont::Release()
{
    // Once the painter is no longer active, nothing is set on it.
    if (m_pPainter && m_Previous && m_pPainter->isActive())
        m_pPainter->setFont(*m_Previous);
    m_pPainter = nullptr;
    m_Previous.reset();
}

} // namespace quorvel
