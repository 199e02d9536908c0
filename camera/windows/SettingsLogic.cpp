/*
 * Widget-free rules that the settings panels call. Overlay moves are clamped to the frame. The
 * motion region is edited with the mouse in video pixels. Schedule entries are turned into row
 * texts and checked before they are stored. A font dialog's choice becomes a logical-font record.
 * The only state is held by RegionEditor: press picks a drag or an edge, drag applies mouse moves
 * to a MoveRect, and release ends the gesture.
 */
#include "SettingsLogic.h"

#include "BroadcastProfile.h"
#include "CAutoFont.h"
#include "StoredDateTime.h"

#include <QDir>
#include <QFileInfo>
#include <QFontInfo>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quorvel {

QPoint movedOverlay(QPoint at, Arrow arrow, int step, QSize frame, QSize text)
{
    // Wide arithmetic: a damaged record may hold positions near the int
    // limits.
    std::int64_t x = at.x(), y = at.y();
    // The step is applied before any clamping. For example, at (630, 10) with Right, step 2, a 640
    // x 480 frame and a 20 x 16 text, x becomes 632 here and then min(632, 640 - 20) = 620.
    switch (arrow) {
    case Arrow::Up: y -= step; break;
    case Arrow::Down: y += step; break;
    case Arrow::Left: x -= step; break;
    case Arrow::Right: x += step; break;
    }
    // The upper clamp comes before the lower one. So a text wider or taller than the frame gives a
    // negative bound, and the max below turns it into 0: the text sits at the frame's edge.
    x = std::min<std::int64_t>(x, std::int64_t(frame.width()) - text.width());
    y = std::min<std::int64_t>(y, std::int64_t(frame.height()) - text.height());
    x = std::max<std::int64_t>(x, 0);
    y = std::max<std::int64_t>(y, 0);
    // After the max with 0 both values are non-negative. Capping at INT32_MAX keeps the cast to
    // int in range for a damaged record moved further out.
    return {int(std::min<std::int64_t>(x, INT32_MAX)), int(std::min<std::int64_t>(y, INT32_MAX))};
}

QSize editingFrameSize(QSize seen, int storedSizeIndex)
{
    // A seen frame size wins over the record, even when it differs from the stored index.
    if (!seen.isEmpty())
        return seen;
    constexpr int kRecordDefaultSize = 4;  // 640 x 480
    int w = 0, h = 0;
    // If the stored index is outside the list, the default index is tried instead. If that lookup
    // also fails, the result stays 0 x 0.
    if (!BroadcastProfile::sizeOf(storedSizeIndex, w, h))
        BroadcastProfile::sizeOf(kRecordDefaultSize, w, h);
    return {w, h};
}

void clampRegionOnLoad(MoveRect &region, QSize frame)
{
    if (frame.width() <= 0 || frame.height() <= 0)
        return;
    // The test is strictly greater, so a right edge equal to the width is kept. For a 320 x 240
    // frame, a right edge of 639 gives left 0 and right 319.
    if (region.right > frame.width()) {
        region.left = 0;
        region.right = frame.width() - 1;
    }
    if (region.bottom > frame.height()) {
        region.top = 0;
        region.bottom = frame.height() - 1;
    }
}

QPoint RegionEditor::toVideo(QPoint panelPos, QSize panel, QSize frame)
{
    // The preview shows the whole frame stretched to it, so the exact
    // ratio maps the mouse onto the pixel under it (with a preview half the
    // frame's size this is the factor 2 of an integer division too).
    if (panel.width() <= 0 || panel.height() <= 0)
        return {};
    // For a 320 x 240 preview of a 640 x 480 frame, both factors are 2, so (100, 50) maps to (200,
    // 100). A 1280 x 720 frame gives 4 and 3 instead.
    const double fx = double(frame.width()) / panel.width();
    const double fy = double(frame.height()) / panel.height();
    return {int(std::lround(panelPos.x() * fx)), int(std::lround(panelPos.y() * fy))};
}

namespace {
bool near(int a, int b)
{
    // The difference is taken in 64 bits, so positions near the int limits cannot overflow. For
    // example, 10 and 13 are near; 10 and 14 are not.
    return std::abs(std::int64_t(a) - b) <= RegionEditor::kNear;
}
} // namespace

RegionEditor::Cursor RegionEditor::cursorAt(QPoint pos, const MoveRect &r)
{
    // Vertical edges are tested first, so near a corner the cursor is SizeHorizontal.
    if (near(pos.x(), r.left) || near(pos.x(), r.right))
        return Cursor::SizeHorizontal;
    if (near(pos.y(), r.top) || near(pos.y(), r.bottom))
        return Cursor::SizeVertical;
    // The interior test is strict, so a point on an edge line but farther than kNear from it falls
    // through to Normal.
    if (pos.x() > r.left && pos.x() < r.right && pos.y() > r.top && pos.y() < r.bottom)
        return Cursor::Move;
    return Cursor::Normal;
}

void RegionEditor::press(QPoint pos, Cursor cursor, const MoveRect &r)
{
    // A move keeps only the grab point; the region is read again on each drag.
    if (cursor == Cursor::Move) {
        m_dragging = true;
        m_last = pos;
        return;
    }
    if (cursor != Cursor::SizeHorizontal && cursor != Cursor::SizeVertical)
        return;
    // The edge is found with the same left, right, top, bottom order as cursorAt. The bottom test
    // "less than 4" equals "within kNear = 3" for integers. If none of the four tests match, the
    // old m_edge stays.
    if (near(pos.x(), r.left))
        m_edge = 1;
    else if (near(pos.x(), r.right))
        m_edge = 2;
    else if (near(pos.y(), r.top))
        m_edge = 3;
    else if (std::abs(std::int64_t(pos.y()) - r.bottom) < 4)
        m_edge = 4;
    m_last = pos;
}

bool RegionEditor::drag(QPoint pos, MoveRect &r, QSize frame)
{
    const std::int64_t dx = std::int64_t(pos.x()) - m_last.x();
    const std::int64_t dy = std::int64_t(pos.y()) - m_last.y();
    const std::int64_t W = frame.width(), H = frame.height();
    const MoveRect before = r;
    // The vertical move sits inside the horizontal test. So a drag that would put a side at or
    // past the frame's border moves the region in neither direction, and a horizontal miss also
    // drops the vertical part.
    if (m_dragging) {
        if (r.left + dx > 0 && r.right + dx < W) {
            r.left = int(r.left + dx);
            r.right = int(r.right + dx);
            if (r.top + dy > 0 && r.bottom + dy < H) {
                r.top = int(r.top + dy);
                r.bottom = int(r.bottom + dy);
            }
        }
        // m_last advances even when the move was refused, so the next delta is measured from the
        // new mouse position.
        m_last = pos;
    } else if (m_edge != 0) {
        switch (m_edge) {
        case 1: {
            const std::int64_t v = r.left + dx;
            // The left edge must stay at least kMinSize + 1 pixels left of the right one. For
            // example, with right = 100, left may reach 79 but not 80.
            if (v >= 0 && v < W && v + kMinSize < r.right)
                r.left = int(v);
            break;
        }
        case 2: {
            const std::int64_t v = r.right + dx;
            // The right edge must stay above 0 and below the frame width, and more than kMinSize
            // past the left edge.
            if (v > 0 && v < W && r.left + kMinSize < v)
                r.right = int(v);
            break;
        }
        case 3: {
            const std::int64_t v = r.top + dy;
            if (v >= 0 && v < H && v + kMinSize < r.bottom)
                r.top = int(v);
            break;
        }
        case 4: {
            const std::int64_t v = r.bottom + dy;
            if (v >= 0 && v < H && r.top + kMinSize < v)
                r.bottom = int(v);
            break;
        }
        }
        m_last = pos;
    }
    // Comparing with the copy taken before the switch tells the caller whether to store the region
    // and repaint.
    return !(before == r);
}

void RegionEditor::release()
{
    m_dragging = false;
    m_edge = 0;
}

QString textOr(const TextLookup &text, int id, const QString &fallback)
{
    // A null lookup counts as "no language text", so the fallback is returned.
    const QString t = text ? text(id) : QString();
    return t.isEmpty() ? fallback : t;
}

namespace {
const char16_t *const kKinds[] = {u"每天", u"每周", u"指定"};
const char16_t *const kWeekdays[] = {u"星期日", u"星期一", u"星期二", u"星期三",
                                     u"星期四", u"星期五", u"星期六"};
} // namespace

QStringList scheduleRowTexts(const ScheduleEntry &entry, const TextLookup &text)
{
    const QString kind = entry.kindText();
    QString kindText, dayText;
    bool ok = false;
    const int k = kind.toInt(&ok);
    // Kinds 0..2 use language texts 476..478, and weekdays 0..6 use 479..485.
    if (ok && k >= 0 && k <= 2)
        kindText = textOr(text, 476 + k, QString::fromUtf16(kKinds[k]));
    else
        kindText = kind;  // an unknown kind is shown as stored
    // Only weekly and dated entries have a day text. Every-day entries, and kinds that are not
    // numbers, show an empty day.
    if (ok && k == 1) {
        bool dayOk = false;
        const int d = entry.dayText().toInt(&dayOk);
        dayText = dayOk && d >= 0 && d <= 6 ? textOr(text, 479 + d, QString::fromUtf16(kWeekdays[d]))
                                            : entry.dayText();
    } else if (ok && k == 2) {
        dayText = entry.dayText();
    }
    return {kindText, dayText, entry.startText(), entry.endText()};
}

bool spanOverlaps(QTime n, QTime m, const std::vector<ScheduleEntry> &existing)
{
    for (const ScheduleEntry &e : existing) {
        // Times that do not read leave an invalid QTime, so that entry is skipped.
        const QTime s = vq::readTime(e.startText()).value_or(QTime());
        const QTime t = vq::readTime(e.endText()).value_or(QTime());
        if (!s.isValid() || !t.isValid())
            continue;
        // The bounds are inclusive, so 08:00–09:00 and 09:00–10:00 overlap at 09:00. The last two
        // tests also catch a new span that contains an existing one.
        if ((s <= n && n <= t) || (s <= m && m <= t) || (n <= s && s <= m) || (n <= t && t <= m))
            return true;
    }
    return false;
}

namespace {
QTime wholeSeconds(QTime t)
{
    // The text round trip drops milliseconds, so 09:00:00.500 and 09:00:00 become equal before
    // they are compared.
    return QTime::fromString(t.toString(QStringLiteral("hh:mm:ss")), QStringLiteral("hh:mm:ss"));
}
} // namespace

RecordInputResult checkRecordInput(const RecordInputValues &v, const std::vector<ScheduleEntry> &existing,
                                   ScheduleEntry &entry)
{
    const QTime n = wholeSeconds(v.start), m = wholeSeconds(v.end);
    // Both checks run before `entry` is reset, so a rejected input leaves the caller's entry
    // untouched.
    if (!(n < m))
        return RecordInputResult::StartNotBeforeEnd;
    if (spanOverlaps(n, m, existing))
        return RecordInputResult::Overlaps;
    // An out-of-range kind is clamped, so -1 is stored as every day and 5 as one date.
    const int kind = std::clamp(v.kind, 0, 2);
    entry = ScheduleEntry{};
    entry.setKind(QString::number(kind));
    if (kind == 2)
        entry.setDay(v.date.toString(QStringLiteral("yyyy-MM-dd")));
    else if (kind == 1)
        entry.setDay(QString::number(std::clamp(v.weekday, 0, 6)));
    entry.setStart(n.toString(QStringLiteral("hh:mm:ss")));
    entry.setEnd(m.toString(QStringLiteral("hh:mm:ss")));
    return RecordInputResult::Accepted;
}

QString soundChoice(const QString &chosenPath, const QString &mediaFolder)
{
    const QFileInfo chosen(chosenPath);
    // absolutePath is the chosen file's folder. For example, "/media/Ding.wav" with media folder
    // "/media/" keeps "Ding.wav". An empty media folder always keeps the full path.
    QString folder = QDir::cleanPath(mediaFolder);
    if (!mediaFolder.isEmpty()
        && QDir::cleanPath(chosen.absolutePath()).compare(folder, Qt::CaseInsensitive) == 0)
        return chosen.fileName();
    return chosenPath;
}

LogFont logFontFor(const QFont &font)
{
    LogFont r = CAutoFont::defaultRecord();
    int pixels = font.pixelSize();
    // A font set in points has no pixel size (-1), so QFontInfo resolves the size actually used.
    if (pixels <= 0)
        pixels = QFontInfo(font).pixelSize();
    // The height is negative, meaning character height, and is clamped to 1..kMaxPixelSize so a
    // zero or huge size still gives a usable record.
    r.lfHeight = -std::clamp(pixels, 1, CAutoFont::kMaxPixelSize);
    r.lfWidth = 0;
    r.lfEscapement = 0;
    r.lfOrientation = 0;
    r.lfWeight = std::clamp(int(font.weight()), 1, 1000);
    r.lfItalic = font.italic() ? 1 : 0;
    r.lfUnderline = font.underline() ? 1 : 0;
    r.lfStrikeOut = font.strikeOut() ? 1 : 0;
    r.setFaceName(font.family());
    return r;
}

QString programProblem(const QString &path)
{
    // Whitespace-only paths count as no program.
    if (path.trimmed().isEmpty())
        return QStringLiteral("请先选择要执行的程序。");
    const QFileInfo info(path);
    // Existence is checked before file type, so a folder gets the "not a program file" text rather
    // than "does not exist".
    if (!info.exists())
        return QStringLiteral("程序“%1”不存在。").arg(path);
    if (!info.isFile())
        return QStringLiteral("“%1”不是程序文件。").arg(path);
    if (!info.isExecutable())
        return QStringLiteral("“%1”不是可执行的程序（没有执行权限）。").arg(path);
    return {};
}

} // namespace quorvel
