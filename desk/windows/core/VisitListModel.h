#pragma once
// The rows of the visit list. Each row owns the visitInfo it shows and the
// stay text computed when it was added. Sorting follows the column tags
// (see ColumnSort.h); a refresh returns the rows to entry-time order.
//
// A plain table model, so a year of visits (100,000 rows) is one vector and
// the view draws only the rows it shows.
#include "DocNumberMask.h"
#include "VisitPager.h"
#include "Storemanage_visit.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QString>

#include <array>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <vector>

namespace vondrel {

class VisitListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int ColumnCount = 13;
    static constexpr int StayColumn = 8;
    struct ColumnSpec {
        const char *caption; // UTF-8
        int width;           // pixels
        int tag;             // initial tag
        bool alignRight;
    };
    static const std::array<ColumnSpec, ColumnCount> &columnSpecs();

    explicit VisitListModel(QObject *parent = nullptr);
    ~VisitListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Removes every row (and frees its record).
    void clear();
    // Appends the visits in their order; the stay of a visit still inside is
    // measured up to nowMs (deskNowMs()).
    void appendVisits(ArrayOfvisitInfo visits, qint64 nowMs);

    // The record of a row in display order, or nullptr.
    const visitInfo *visitAt(int row) const;
    // The text shown in a cell.
    QString cellText(int row, int column) const;

    int columnTag(int column) const { return m_tags.at(size_t(column)); }
    int sortColumn() const { return m_sortColumn; }
    // A click on a column header: remember the column, toggle its direction
    // and sort every row by it.
    void columnClick(int column);
    // Sorts the rows again as the last column click did (same column, same
    // direction), for a list refreshed under a guard who had sorted it.
    void sortAgain() { sortBy(m_sortColumn); }

    // Overstays (see Overstay.h), measured at the time of the last
    // appendVisits; 0 hours turns the warning colour off.
    void setOverstayHours(int hours);
    int overstayHours() const { return m_overstayHours; }
    bool isOverstayingRow(int row) const;
    // Moves the model's clock on: the stays of the visitors still inside and
    // the overstay colours are worked out again for nowMs.
    void advanceClock(qint64 nowMs);
    int overstayCount() const;

    // Visits still inside that were entered before `firstDay` (the list's
    // first date) are marked: bold, with a tooltip. An invalid date marks none.
    void setListedFrom(const QDate &firstDay);
    bool isCarriedOverRow(int row) const;
    int carriedOverCount() const;

    // Visits saved at this desk that the server does not have yet (its
    // journal's, in their newest state): a listed visit shows that state,
    // the others are put on top; all of them are marked "未同步" (the name
    // cell's text and tooltip, a pale yellow row). An empty list takes the
    // marks and the rows added for them away. A windowed list, which does
    // not hold all its rows, puts the visits registered at this desk
    // (`newHere`: the store has none of them) on top, above its own rows,
    // and shows the others in their rows as their pages come.
    void setUnsentVisits(std::vector<visitInfo> visits, qint64 nowMs, const std::set<QString> &newHere = {});
    bool isUnsentRow(int row) const;
    int unsentCount() const { return int(m_unsent.size()); }
    static QString unsentMark() { return QStringLiteral("未同步"); }

    // ID numbers shown masked (maskDocNumber) in the cells; the records
    // keep the full number.
    void setMaskDocNumbers(bool mask);

    // A long list is windowed: the model knows how many rows it has and
    // holds only the pages read (VisitPager::pageRows rows each) around the
    // rows shown; a row not read yet asks for its page (pageWanted) and
    // shows empty meanwhile. Sorting a windowed list asks for the list again
    // in the new order (orderChanged), the counts come from count queries.
    void beginWindow(qint64 rowCount, int overstayCount, int carriedCount, qint64 nowMs);
    // The counts of a window begun with its first page only: the rows
    // beyond it are added (or, when fewer, removed) and the counts taken.
    void setWindowCounts(qint64 rowCount, int overstayCount, int carriedCount);
    bool isWindowed() const { return m_windowed; }
    // A page read for the window (ignored when not windowed).
    void setPage(int page, VisitRows rows);
    // Whether a page is held, and how many are (memory stays bounded).
    bool hasPage(int page) const;
    int pagesHeld() const { return int(m_pages.size()); }
    // Forgets the pages before `page` (a printout reading the list in
    // order keeps only the pages it is painting).
    void releasePagesBefore(int page);
    bool masksDocNumbers() const { return m_maskNumbers; }
    static constexpr int maxPagesHeld = 24;
    std::function<void(int page)> pageWanted;
    std::function<void()> orderChanged;

private:
    struct Row {
        std::unique_ptr<visitInfo> visit;
        QString stay;
        bool journalOnly = false; // added by setUnsentVisits, not read from the store
    };
    void sortBy(int column);
    const Row *rowAt(int row) const;

    bool m_windowed = false;
    qint64 m_windowRows = 0;
    int m_windowOverstays = 0;
    int m_windowCarried = 0;
    std::map<int, std::vector<Row>> m_pages;
    mutable std::set<int> m_wanted;
    int m_lastPageAsked = 0;

    std::vector<Row> m_rows;
    std::array<int, ColumnCount> m_tags{};
    int m_sortColumn = 0;
    int m_overstayHours = 0;
    bool m_maskNumbers = false;
    qint64 m_nowMs = 0;
    qint64 m_listedFromMs = 0; // 0: nothing is marked
    std::set<QString> m_unsent; // keys of the visits marked "未同步"
    // A window's unsent changes of the store's visits, laid over their rows.
    std::map<QString, visitInfo> m_unsentState;
};

} // namespace vondrel
