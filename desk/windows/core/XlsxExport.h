#pragma once
// The visit list as an Excel workbook (.xlsx, written by libxlsxwriter) in
// one sheet "来访记录": the header and rows of the tab-separated export plus
// the stay and the companions' names, with every text
// (ID and phone numbers, birth dates included) in a text cell, entry and leave
// times in date-time cells, a bold frozen header row and fitted columns.
//
// Written in libxlsxwriter's constant-memory mode, row by row, to a temporary
// file beside the target that replaces the target only once it is complete.
#include "Storemanage_visit.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace vondrel {

// The two file types of the export dialog.
enum class ExportFileType { TabText, Workbook };

// The dialog's filter text of each type, and the type of a filter text (the
// tab-separated text for anything unknown).
QString exportFilterText(ExportFileType type);
QString exportFilters(); // both, for the dialog, the workbook first
ExportFileType exportTypeOfFilter(const QString &filter);

// The message after an export: the file, the number of rows, and whether it
// is opened (the desktop has no program for it: it is not).
QString exportDoneText(const QString &path, int rows, bool opened);

// The chosen name with ".xlsx" appended unless it already ends in ".xlsx" in
// any letter case (and is longer than those five characters).
QString xlsxFileName(const QString &chosen);

// One exported row: the visit, its stay text as the list shows it and the
// names of its companions (the titles of its companion photos).
struct ExportRow {
    const visitInfo *visit = nullptr;
    QString stay;
    QStringList companionNames;
};

// The column titles of the workbook: the tab-separated export's fifteen, then
// "停留时间" and "随行人员" (the names, joined by "、").
QStringList xlsxHeader();

// Writes the workbook to `path`. An earlier file there stays whole unless the
// new one is complete. On failure returns false and sets `error` to a message
// that names the path.
bool writeXlsxExport(const QString &path, const std::vector<ExportRow> &rows, QString *error);

// The same workbook written a batch of rows at a time, so a long list never
// sits in memory whole: libxlsxwriter's constant-memory mode keeps one row,
// its temporary sheet file lies beside the target (not in a /tmp that may be
// memory), and the column widths are fitted to every row written (set before
// the workbook is closed, which is when the sheet is assembled). Nothing
// appears under `path` before commit(); a writer destroyed or discarded
// before it removes its temporary files.
class XlsxExportStream {
public:
    explicit XlsxExportStream(QString path);
    ~XlsxExportStream();
    XlsxExportStream(const XlsxExportStream &) = delete;
    XlsxExportStream &operator=(const XlsxExportStream &) = delete;

    bool open(QString *error);
    bool append(const std::vector<ExportRow> &rows, QString *error);
    bool commit(QString *error);
    void discard();
    qint64 rowsWritten() const;

private:
    struct Book;
    QString m_path;
    std::unique_ptr<Book> m_book;
};

} // namespace vondrel
