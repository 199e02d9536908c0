/*
 * Table model of visit records that runs in one of two modes. In the plain mode every row sits in
 * m_rows. In the windowed mode m_rows holds only the unsent visits put on top, followed by
 * m_windowRows store rows kept in pages of VisitPager::pageRows. rowAt maps a display row to
 * either source and asks for a missing page through pageWanted. setPage files the page, lays
 * m_unsentState over it, evicts far pages and repaints. beginWindow must come before
 * setWindowCounts and setPage, which do nothing outside a window. m_nowMs drives the stay texts
 * and the overstay colours, and advanceClock moves it on.
 */
#include "VisitListModel.h"

#include "ColumnSort.h"
#include "DeskDateTime.h"
#include "Overstay.h"
#include "StayText.h"

#include <QBrush>
#include <QColor>
#include <QFont>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <optional>

namespace vondrel {

// Built once on the first call and shared by every model. The tag field only seeds each model's
// m_tags in the constructor; column clicks never change it.
const std::array<VisitListModel::ColumnSpec, VisitListModel::ColumnCount> &VisitListModel::columnSpecs()
{
    static const std::array<ColumnSpec, ColumnCount> specs = {{
        {"来宾姓名", 80, 1, false},
        {"性别", 40, 1, false},
        {"证件类型", 80, 1, false},
        {"证件号码", 120, 1, false},
        {"联系电话", 120, 1, false},
        {"来访事由", 120, 1, false},
        {"进入时间", 120, 33, false},
        {"离开时间", 120, 33, false},
        {"停留时间", 100, 33, true},
        {"被访人", 100, 1, false},
        {"当班门卫", 100, 1, false},
        {"登记门岗", 90, 1, false},
        {"离开门岗", 90, 1, false},
    }};
    return specs;
}

VisitListModel::VisitListModel(QObject *parent) : QAbstractTableModel(parent)
{
    // Each model keeps its own copy of the tags, so toggling a sort direction leaves columnSpecs()
    // and other models untouched.
    for (int c = 0; c < ColumnCount; ++c)
        m_tags[size_t(c)] = columnSpecs()[size_t(c)].tag;
}

VisitListModel::~VisitListModel() = default;

int VisitListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // A window: the unsent visits put on top, then the store's rows.
    return m_windowed ? int(std::min<qint64>(qint64(m_rows.size()) + m_windowRows, std::numeric_limits<int>::max()))
                      : int(m_rows.size());
}

// Display rows below m_rows.size() come from m_rows in both modes. A window row is found by page
// and offset. For example, with 2 rows on top and 100 rows a page, display row 257 is window row
// 255, which is page 2, offset 55. A row not held yet returns nullptr, so its cells show empty.
const VisitListModel::Row *VisitListModel::rowAt(int row) const
{
    if (row < 0)
        return nullptr;
    if (size_t(row) < m_rows.size())
        return &m_rows[size_t(row)];
    if (!m_windowed)
        return nullptr;
    row -= int(m_rows.size());
    if (row >= m_windowRows)
        return nullptr;
    const int page = row / VisitPager::pageRows;
    const auto it = m_pages.find(page);
    if (it == m_pages.end()) {
        // Asked once per page until it arrives.
        if (m_wanted.insert(page).second && pageWanted) {
            // Recording the page asked for steers eviction in setPage, which drops the held page
            // farthest from it.
            auto *self = const_cast<VisitListModel *>(this);
            self->m_lastPageAsked = page;
            pageWanted(page);
        }
        return nullptr;
    }
    const size_t at = size_t(row % VisitPager::pageRows);
    // A short last page has fewer rows than pageRows; offsets past its end give nullptr rather
    // than reading out of range.
    return at < it->second.size() ? &it->second[at] : nullptr;
}

// A reset enters window mode with no page held. The rows put on top and the overlay states are
// dropped until setUnsentVisits runs again, while the unsent marks in m_unsent are kept.
void VisitListModel::beginWindow(qint64 rowCount, int overstayCount, int carriedCount, qint64 nowMs)
{
    beginResetModel();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_pages.clear();
    m_wanted.clear();
    m_unsentState.clear();
    m_windowed = true;
    m_windowRows = rowCount;
    m_windowOverstays = overstayCount;
    m_windowCarried = carriedCount;
    m_nowMs = nowMs;
    endResetModel();
}

// Only the difference between the old and new display counts is inserted or removed, so the first
// page and the view's position survive. m_windowRows is changed between the begin and end calls,
// as the model's row-change protocol requires.
void VisitListModel::setWindowCounts(qint64 rowCount, int overstayCount, int carriedCount)
{
    if (!m_windowed)
        return;
    m_windowOverstays = overstayCount;
    m_windowCarried = carriedCount;
    const int before = this->rowCount();
    // A negative count is treated as 0 here, and the total is clamped to int like rowCount().
    const int after = int(std::min<qint64>(qint64(m_rows.size()) + std::max<qint64>(rowCount, 0),
                                           std::numeric_limits<int>::max()));
    if (after > before) {
        beginInsertRows(QModelIndex(), before, after - 1);
        m_windowRows = rowCount;
        endInsertRows();
    } else if (after < before) {
        beginRemoveRows(QModelIndex(), after, before - 1);
        m_windowRows = rowCount;
        endRemoveRows();
    }
}

bool VisitListModel::hasPage(int page) const { return m_pages.count(page) > 0; }

// Drops every held page whose number is below `page`, a map key range. Moving m_lastPageAsked
// makes later evictions measure distance from the page now being read.
void VisitListModel::releasePagesBefore(int page)
{
    m_pages.erase(m_pages.begin(), m_pages.lower_bound(page));
    m_lastPageAsked = page;
}

// Each VisitRow is converted to a visitInfo. A pending journal state replaces the store's record,
// and the stay text is computed at m_nowMs.
void VisitListModel::setPage(int page, VisitRows rows)
{
    if (!m_windowed)
        return;
    m_wanted.erase(page);
    std::vector<Row> held;
    held.reserve(rows.size());
    for (const VisitRow &r : rows) {
        auto v = r.toVisitInfo();
        // A visit whose change waits in the journal shows its newer state.
        if (const auto newer = m_unsentState.find(v->id); newer != m_unsentState.end())
            *v = newer->second;
        QString stay = stayText(v->entryTime, v->leaveTime, m_nowMs);
        held.push_back(Row{std::move(v), std::move(stay)});
    }
    m_pages[page] = std::move(held);
    // Far pages are forgotten: the farthest from the page asked for last.
    while (int(m_pages.size()) > maxPagesHeld) {
        auto farthest = m_pages.begin();
        for (auto it = m_pages.begin(); it != m_pages.end(); ++it)
            if (std::abs(it->first - m_lastPageAsked) > std::abs(farthest->first - m_lastPageAsked))
                farthest = it;
        if (farthest->first == page)
            break;
        m_pages.erase(farthest);
    }
    const int top = int(m_rows.size());
    // Repaints only the page's display rows, capped by the window's length. For example, with 100
    // rows a page, 250 window rows, no top rows and page 2, rows 200–249 change.
    const int first = top + page * VisitPager::pageRows;
    const int last = top + std::min<qint64>(m_windowRows, qint64(page) * VisitPager::pageRows + VisitPager::pageRows) - 1;
    if (last >= first)
        Q_EMIT dataChanged(index(first, 0), index(last, ColumnCount - 1));
}

int VisitListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Only column 3, the document-number column, is refreshed, and only for rows held in m_rows. The
// stored numbers are never altered.
void VisitListModel::setMaskDocNumbers(bool mask)
{
    if (m_maskNumbers == mask)
        return;
    m_maskNumbers = mask;
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0, 3), index(int(m_rows.size()) - 1, 3));
}

// The cases follow the column order of columnSpecs(). Column 8 returns the stay text stored with
// the row, so it changes only when a row is built or advanceClock recomputes it. An unread or
// out-of-range row gives an empty string.
QString VisitListModel::cellText(int row, int column) const
{
    const Row *held = rowAt(row);
    if (!held)
        return QString();
    const Row &r = *held;
    const visitInfo &v = *r.visit;
    switch (column) {
    case 0: return v.name;
    case 1: return v.sex;
    case 2: return v.docType;
    case 3: return m_maskNumbers ? maskDocNumber(v.docNumber) : v.docNumber;
    case 4: return v.phone;
    case 5: return v.reason;
    case 6: return v.entryTime;
    case 7: return v.leaveTime;
    case 8: return r.stay;
    case 9: return v.visitee;
    case 10: return v.guardOnDuty;
    case 11: return v.entryGate;
    case 12: return v.leaveGate;
    default: return QString();
    }
}

// The order of the checks sets precedence. For an unsent row, the unsent tooltip and yellow
// background win over the carried-over tooltip and the overstay colours. A carried-over row still
// gets its bold font, and an overstaying one still gets its foreground colour.
QVariant VisitListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    // The name cell of an unsent row skips this early return so it can get the mark appended
    // below.
    if (role == Qt::DisplayRole && !(index.column() == 0 && isUnsentRow(index.row())))
        return cellText(index.row(), index.column());
    if (role == Qt::TextAlignmentRole) {
        const bool right = columnSpecs()[size_t(index.column())].alignRight;
        return QVariant::fromValue(Qt::Alignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    if (isUnsentRow(index.row())) {
        // Said in words too, not by the colour alone.
        if (role == Qt::DisplayRole && index.column() == 0)
            return QStringLiteral("%1（%2）").arg(cellText(index.row(), 0), unsentMark());
        if (role == Qt::ToolTipRole)
            return QStringLiteral("%1：保存在本机，服务器恢复后自动发送").arg(unsentMark());
        if (role == Qt::BackgroundRole)
            return QBrush(QColor(255, 244, 179));
    }
    // The bold font and the entry-time tooltip apply only to rows still inside that entered before
    // the listed first day.
    if ((role == Qt::FontRole || role == Qt::ToolTipRole) && isCarriedOverRow(index.row())) {
        if (role == Qt::ToolTipRole)
            return QStringLiteral("前日进入，至今未离开（%1）").arg(visitAt(index.row())->entryTime);
        QFont bold;
        bold.setBold(true);
        return bold;
    }
    if ((role == Qt::BackgroundRole || role == Qt::ForegroundRole) && isOverstayingRow(index.row()))
        return QBrush(role == Qt::BackgroundRole ? overstayBackground() : overstayForeground());
    return QVariant();
}

// Captions are stored as UTF-8 literals and converted on each call. Vertical headers and
// out-of-range sections get an empty QVariant.
QVariant VisitListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QVariant();
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(columnSpecs()[size_t(section)].caption);
    if (role == Qt::TextAlignmentRole) {
        const bool right = columnSpecs()[size_t(section)].alignRight;
        return QVariant::fromValue(Qt::Alignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    return QVariant();
}

// When nothing is displayed there is no reset to signal, but stale unsent marks are still dropped.
// The full path also leaves window mode.
void VisitListModel::clear()
{
    if (m_rows.empty() && !m_windowed) {
        m_unsent.clear();
        return;
    }
    beginResetModel();
    m_rows.clear();
    // The memory of a long list goes back, not only its rows.
    m_rows.shrink_to_fit();
    m_pages.clear();
    m_wanted.clear();
    m_windowed = false;
    m_windowRows = 0;
    m_unsent.clear();
    m_unsentState.clear();
    endResetModel();
}

// Non-null records are counted first, so the announced insert range matches exactly the rows
// pushed. Null entries are skipped, and an all-null or empty batch changes nothing. The records
// are moved out of `visits`.
void VisitListModel::appendVisits(ArrayOfvisitInfo visits, qint64 nowMs)
{
    size_t count = 0;
    for (const auto &v : visits)
        if (v)
            ++count;
    if (count == 0)
        return;
    m_nowMs = nowMs;
    const int first = int(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + int(count) - 1);
    m_rows.reserve(m_rows.size() + count);
    for (auto &v : visits) {
        if (!v)
            continue;
        QString stay = stayText(v->entryTime, v->leaveTime, nowMs);
        m_rows.push_back(Row{std::move(v), std::move(stay)});
    }
    endInsertRows();
}

// Nothing shown before and nothing to show now needs no reset. m_unsent takes every visit's id in
// both modes, so each one is marked.
void VisitListModel::setUnsentVisits(std::vector<visitInfo> visits, qint64 nowMs, const std::set<QString> &newHere)
{
    if (visits.empty() && m_unsent.empty())
        return;
    beginResetModel();
    m_unsent.clear();
    if (m_windowed) {
        // The new visits on top; a change of a visit the store has shows in
        // its row, in the pages held now and in those read later.
        m_rows.clear();
        m_unsentState.clear();
        for (visitInfo &v : visits) {
            m_unsent.insert(v.id);
            if (newHere.count(v.id) > 0) {
                QString stay = stayText(v.entryTime, v.leaveTime, nowMs);
                m_rows.push_back(Row{std::make_unique<visitInfo>(std::move(v)), std::move(stay), true});
            } else {
                m_unsentState[v.id] = std::move(v);
            }
        }
        for (auto &[page, rows] : m_pages) {
            for (Row &r : rows) {
                if (const auto newer = m_unsentState.find(r.visit->id); newer != m_unsentState.end()) {
                    *r.visit = newer->second;
                    r.stay = stayText(r.visit->entryTime, r.visit->leaveTime, nowMs);
                }
            }
        }
        endResetModel();
        return;
    }
    // Rows added by an earlier call are removed so that visits no longer in the journal vanish.
    // Store rows updated in place stay.
    m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(), [](const Row &r) { return r.journalOnly; }), m_rows.end());
    std::vector<Row> added;
    // A listed visit is overwritten in place and keeps its position. Unlisted ones are collected
    // and put on top in the order given. The lookup is linear, so the cost grows with rows times
    // visits.
    for (visitInfo &v : visits) {
        m_unsent.insert(v.id);
        QString stay = stayText(v.entryTime, v.leaveTime, nowMs);
        auto listed = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row &r) { return r.visit->id == v.id; });
        if (listed != m_rows.end()) {
            *listed->visit = std::move(v);
            listed->stay = std::move(stay);
        } else {
            added.push_back(Row{std::make_unique<visitInfo>(std::move(v)), std::move(stay), true});
        }
    }
    m_rows.insert(m_rows.begin(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    endResetModel();
}

// An empty mark set answers at once without looking up the row, which in a window could request a
// page.
bool VisitListModel::isUnsentRow(int row) const
{
    if (m_unsent.empty())
        return false;
    const visitInfo *v = visitAt(row);
    return v && m_unsent.count(v->id) > 0;
}

const visitInfo *VisitListModel::visitAt(int row) const
{
    const Row *r = rowAt(row);
    return r ? r->visit.get() : nullptr;
}

// Only the colour roles of the rows in m_rows are refreshed.
void VisitListModel::setOverstayHours(int hours)
{
    if (hours == m_overstayHours)
        return;
    m_overstayHours = hours;
    if (!m_rows.empty())
        Q_EMIT dataChanged(index(0, 0), index(int(m_rows.size()) - 1, ColumnCount - 1),
                           {Qt::BackgroundRole, Qt::ForegroundRole});
}

// Only visits with no leave time get a new stay text, because a finished stay does not change. A
// window announces a change over all display rows, including unread ones, so the overstay colours
// are redrawn everywhere.
void VisitListModel::advanceClock(qint64 nowMs)
{
    m_nowMs = nowMs;
    if (m_windowed) {
        for (Row &r : m_rows)
            if (r.visit->leaveTime.isEmpty())
                r.stay = stayText(r.visit->entryTime, r.visit->leaveTime, nowMs);
        for (auto &[page, rows] : m_pages)
            for (Row &r : rows)
                if (r.visit->leaveTime.isEmpty())
                    r.stay = stayText(r.visit->entryTime, r.visit->leaveTime, nowMs);
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1),
                               {Qt::DisplayRole, Qt::BackgroundRole, Qt::ForegroundRole});
        return;
    }
    if (m_rows.empty())
        return;
    for (Row &r : m_rows)
        if (r.visit->leaveTime.isEmpty())
            r.stay = stayText(r.visit->entryTime, r.visit->leaveTime, nowMs);
    Q_EMIT dataChanged(index(0, 0), index(int(m_rows.size()) - 1, ColumnCount - 1),
                       {Qt::DisplayRole, Qt::BackgroundRole, Qt::ForegroundRole});
}

bool VisitListModel::isOverstayingRow(int row) const
{
    const visitInfo *v = visitAt(row);
    return v && isOverstaying(*v, m_nowMs, m_overstayHours);
}

// The start of firstDay as a millisecond count from its Julian day number, for example J ×
// 86,400,000 for day J. An invalid date gives 0, which turns marking off.
void VisitListModel::setListedFrom(const QDate &firstDay)
{
    m_listedFromMs = firstDay.isValid() ? firstDay.toJulianDay() * 86400000 : 0;
}

// A row is marked only if its visitor is still inside and its entry time parses to a value before
// the first listed day. An unparseable entry time is never marked.
bool VisitListModel::isCarriedOverRow(int row) const
{
    const visitInfo *v = visitAt(row);
    if (!v || m_listedFromMs == 0 || !v->leaveTime.isEmpty())
        return false;
    const std::optional<qint64> entry = parseDeskDateTime(v->entryTime);
    return entry && *entry < m_listedFromMs;
}

// A window holds only some of its rows, so its count comes from the count query passed in.
int VisitListModel::carriedOverCount() const
{
    if (m_windowed)
        return m_windowCarried;
    int n = 0;
    for (int r = 0; r < int(m_rows.size()); ++r)
        if (isCarriedOverRow(r))
            ++n;
    return n;
}

// A warning time of 0 or less counts none, in either mode.
int VisitListModel::overstayCount() const
{
    if (m_overstayHours <= 0)
        return 0;
    if (m_windowed)
        return m_windowOverstays;
    int n = 0;
    for (const Row &r : m_rows)
        if (isOverstaying(*r.visit, m_nowMs, m_overstayHours))
            ++n;
    return n;
}

// The tag is toggled before sorting, so sortAgain repeats this direction. A window leaves the
// ordering to the store through orderChanged.
void VisitListModel::columnClick(int column)
{
    if (column < 0 || column >= ColumnCount)
        return;
    m_sortColumn = column;
    m_tags[size_t(column)] = toggledColumnTag(m_tags[size_t(column)]);
    if (m_windowed) {
        // The store orders a long list.
        if (orderChanged)
            orderChanged();
        return;
    }
    sortBy(column);
}

// Sorts by the cell texts, so with masking on, document numbers sort by their masked text. A
// numeric cell that does not parse, after trimming, has no number and compares equal to all.
void VisitListModel::sortBy(int column)
{
    const int tag = m_tags[size_t(column)];
    const bool ascending = tag & ColumnTag::Ascending;
    const size_t n = m_rows.size();

    // Convert every cell once instead of in each comparison; the comparison
    // is the one compareByTag makes on the texts.
    struct Key {
        std::optional<qint64> time;
        std::optional<double> number;
        QByteArray text;
    };
    std::vector<Key> keys(n);
    for (size_t i = 0; i < n; ++i) {
        const QString text = cellText(int(i), column);
        if (tag & ColumnTag::Numeric) {
            bool ok = false;
            const double d = text.trimmed().toDouble(&ok);
            if (ok)
                keys[i].number = d;
        } else if (tag & ColumnTag::DateTime) {
            keys[i].time = parseDeskDateTime(text);
        } else {
            keys[i].text = textSortKey(text);
        }
    }
    auto compare = [&](const Key &a, const Key &b) -> int {
        if (tag & ColumnTag::Numeric) {
            if (!a.number || !b.number)
                return 0;
            return *a.number < *b.number ? -1 : (*a.number > *b.number ? 1 : 0);
        }
        if (tag & ColumnTag::DateTime) {
            // Texts that are no date-times compare equal to everything.
            if (!a.time || !b.time)
                return 0;
            return *a.time < *b.time ? -1 : (*a.time > *b.time ? 1 : 0);
        }
        return compareTextKeys(a.text, b.text);
    };

    // `order` is a permutation of row indices. Descending swaps the arguments rather than negating
    // the result, so equal rows keep their previous order in both directions.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t(0));
    // Stable, and safe with comparisons that are not a strict ordering
    // (texts that do not convert compare equal to everything).
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
        return ascending ? compare(keys[x], keys[y]) < 0 : compare(keys[y], keys[x]) < 0;
    });

    // Row moves are announced as a layout change. Persistent indexes are remapped through
    // newRowOf; for example, order [2,0,1] gives newRowOf = [1,2,0], so an index at old row 0
    // moves to row 1.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<Row> sorted;
    sorted.reserve(n);
    std::vector<int> newRowOf(n);
    for (size_t i = 0; i < n; ++i) {
        newRowOf[order[i]] = int(i);
        sorted.push_back(std::move(m_rows[order[i]]));
    }
    m_rows = std::move(sorted);
    const QModelIndexList persistent = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(persistent.size());
    for (const QModelIndex &idx : persistent)
        moved << index(newRowOf[size_t(idx.row())], idx.column());
    changePersistentIndexList(persistent, moved);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace vondrel
