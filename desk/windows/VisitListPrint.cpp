/*
 * Prints the visit list model as a landscape table, page by page, with a title, the print time, a
 * count line and a page footer. printVisitList hands printers and non-PDF output straight to
 * paint. For a PDF file it paints into a temp file, then passes that file to commitWrittenFile for
 * the target; a failed or cancelled print removes the temp file. paint sizes the columns from the
 * first rows, fits them to the page width, then draws each page, loading its rows through the
 * optional loader and asking the progress hook before each page.
 */
#include "VisitListPrint.h"

#include "AtomicFile.h"
#include "VisitListModel.h"

#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>

#include <algorithm>

namespace vondrel {

namespace {

// printVisitList compares against this text to recognise a failed painter begin or end and report
// it as a file write error.
QString printerNotReady() { return QStringLiteral("无法打印：打印机没有准备好。"); }

// Draws the pages; the error text, empty when every page was drawn.
QString paint(QPrinter &printer, const PrintHeading &heading, const VisitListModel &model,
              const PrintRowLoader &loadRows, const PrintProgress &progress)
{
    QPainter p;
    if (!p.begin(&printer))
        return printerNotReady();
    QString readError;
    // The printable rect in device pixels; area has the same size at the painter's origin, so all
    // drawing uses coordinates from 0.
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution());
    const QRectF area(0, 0, page.width(), page.height());

    QFont titleFont = p.font();
    titleFont.setPointSizeF(15);
    titleFont.setBold(true);
    QFont bodyFont = p.font();
    bodyFont.setPointSizeF(8.5);
    QFont headFont = bodyFont;
    headFont.setBold(true);

    const qreal titleHeight = QFontMetricsF(titleFont, &printer).height() * 1.5;
    const QFontMetricsF bodyMetrics(bodyFont, &printer);
    const qreal lineHeight = bodyMetrics.height();
    const qreal rowHeight = lineHeight * 1.6;
    const qreal infoHeight = lineHeight * 1.8;
    const qreal footerHeight = lineHeight * 2;
    const qreal pad = bodyMetrics.averageCharWidth() * 0.6;

    // Each column as wide as its widest text, then all of them stretched (or,
    // when the page is too narrow, shrunk) to the page width: on paper an ID
    // number or a time must be read whole.
    const auto &specs = VisitListModel::columnSpecs();
    const QFontMetricsF headMetrics(headFont, &printer);
    std::vector<qreal> need(VisitListModel::ColumnCount, 0.0);
    // With a loader only the first rows are loaded and measured, which keeps a long list from
    // being read whole up front; without one, every row is measured.
    const int measured = loadRows ? std::min(model.rowCount(), measuredRows) : model.rowCount();
    if (loadRows && measured > 0 && !loadRows(0, measured, &readError)) {
        p.end();
        return readError;
    }
    for (int c = 0; c < VisitListModel::ColumnCount; ++c) {
        need[size_t(c)] = headMetrics.horizontalAdvance(QString::fromUtf8(specs[size_t(c)].caption));
        for (int r = 0; r < measured; ++r)
            need[size_t(c)] = std::max(need[size_t(c)], bodyMetrics.horizontalAdvance(model.cellText(r, c)));
        // Each column gets 2.5 pads: cell() takes one pad on each side, and half a pad is left as
        // slack.
        need[size_t(c)] += 2.5 * pad;
    }
    qreal total = 0;
    for (qreal w : need)
        total += w;
    // x holds ColumnCount + 1 borders, each need scaled by area width / total; needs 100 and 300
    // on an 800 wide page give borders 0, 200, 800.
    std::vector<qreal> x(VisitListModel::ColumnCount + 1, 0.0);
    for (int c = 0; c < VisitListModel::ColumnCount; ++c)
        x[size_t(c) + 1] = x[size_t(c)] + need[size_t(c)] * area.width() / total;

    const qreal tableTop = titleHeight + infoHeight;
    const qreal tableBottom = area.height() - footerHeight;
    const int rows = model.rowCount();
    // The table space in rows, minus one for the header row, and at least 1; 500 px at 40 px a row
    // fits 12, so 11 data rows go on each page.
    const int perPage = std::max(1, int((tableBottom - tableTop) / rowHeight) - 1);
    // Ceiling division, so 25 rows at 11 a page make 3 pages; an empty list still prints one page
    // with the header.
    const int pages = std::max(1, (rows + perPage - 1) / perPage);

    auto cell = [&](qreal top, int c, const QString &text, bool right) {
        const QRectF r(x[size_t(c)] + pad, top, x[size_t(c) + 1] - x[size_t(c)] - 2 * pad, rowHeight);
        const int align = int((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        const QFont font = p.font();
        const qreal wide = QFontMetricsF(font, &printer).horizontalAdvance(text);
        // A text wider than its column (a long list's columns are fitted to
        // its first rows) is printed smaller rather than cut, down to half.
        if (wide > r.width() && wide * 0.5 <= r.width()) {
            QFont smaller = font;
            smaller.setPointSizeF(font.pointSizeF() * r.width() / wide * 0.97);
            p.setFont(smaller);
            p.drawText(r, align, text);
            p.setFont(font);
            return;
        }
        p.drawText(r, align, QFontMetricsF(font, &printer).elidedText(text, Qt::ElideRight, r.width()));
    };

    for (int pageNo = 0; pageNo < pages; ++pageNo) {
        // The hook gets the page index before the page is drawn; false aborts the printer and
        // returns the cancel text.
        if (progress && !progress(pageNo, pages)) {
            printer.abort();
            p.end();
            return printCancelledText();
        }
        const int first = pageNo * perPage;
        const int last = std::min(rows, first + perPage);
        // Each page's rows are loaded just before they are drawn, so the first page's rows may be
        // loaded a second time.
        if (loadRows && last > first && !loadRows(first, last, &readError)) {
            p.end();
            return readError;
        }
        // newPage goes between pages only; the printer already starts on the first.
        if (pageNo > 0)
            printer.newPage();
        p.setFont(titleFont);
        p.setPen(Qt::black);
        p.drawText(QRectF(0, 0, area.width(), titleHeight), Qt::AlignHCenter | Qt::AlignVCenter, heading.title);
        p.setFont(bodyFont);
        p.drawText(QRectF(0, titleHeight, area.width() / 2, infoHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("打印时间：") + heading.time);
        p.drawText(QRectF(area.width() / 2, titleHeight, area.width() / 2, infoHeight),
                   Qt::AlignRight | Qt::AlignVCenter, heading.count);

        qreal top = tableTop;
        p.fillRect(QRectF(0, top, area.width(), rowHeight), QColor(225, 225, 225));
        p.setFont(headFont);
        for (int c = 0; c < VisitListModel::ColumnCount; ++c)
            cell(top, c, QString::fromUtf8(specs[size_t(c)].caption), specs[size_t(c)].alignRight);
        top += rowHeight;
        p.setFont(bodyFont);
        for (int r = first; r < last; ++r, top += rowHeight) {
            // The model's row background is drawn under the row, so row colours carry over to
            // paper.
            const QVariant background = model.data(model.index(r, 0), Qt::BackgroundRole);
            if (background.isValid())
                p.fillRect(QRectF(0, top, area.width(), rowHeight), background.value<QBrush>());
            for (int c = 0; c < VisitListModel::ColumnCount; ++c)
                cell(top, c, model.cellText(r, c), specs[size_t(c)].alignRight);
        }
        // Grid: the header and the rows of this page.
        QPen grid(QColor(120, 120, 120));
        // The grid pen is 1/150 inch at any resolution, e.g. 4 px at 600 dpi.
        grid.setWidthF(printer.resolution() / 150.0);
        p.setPen(grid);
        // Horizontal lines from the header top through the last row's bottom; the 0.5 allows for
        // rounding in the summed row heights.
        for (qreal y = tableTop; y <= top + 0.5; y += rowHeight)
            p.drawLine(QPointF(0, y), QPointF(area.width(), y));
        for (qreal cx : x)
            p.drawLine(QPointF(cx, tableTop), QPointF(cx, top));
        p.setPen(Qt::black);
        p.drawText(QRectF(0, area.height() - footerHeight, area.width(), footerHeight), Qt::AlignCenter,
                   QStringLiteral("第 %1 页 / 共 %2 页").arg(pageNo + 1).arg(pages));
    }
    return p.end() ? QString() : printerNotReady();
}

} // namespace

QString printCancelledText() { return QStringLiteral("打印已取消。"); }

void prepareListPrinter(QPrinter &printer)
{
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setPageOrientation(QPageLayout::Landscape);
    printer.setPageMargins(QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
}

bool printVisitList(QPrinter &printer, const PrintHeading &heading, const VisitListModel &model,
                    QString *error, const PrintRowLoader &loadRows, const PrintProgress &progress)
{
    const QString target = printer.outputFileName();
    if (printer.outputFormat() != QPrinter::PdfFormat || target.isEmpty()) {
        const QString failed = paint(printer, heading, model, loadRows, progress);
        if (failed.isEmpty())
            return true;
        if (error)
            *error = failed;
        return false;
    }
    QString why;
    const std::optional<QString> temp = vq::createTempFileFor(target, &why);
    if (!temp) {
        if (error)
            *error = QStringLiteral("无法创建文件：%1\n%2").arg(QDir::toNativeSeparators(target), why);
        return false;
    }
    // The output name is swapped for the temp file while painting and restored afterwards, so the
    // printer still names the target.
    printer.setOutputFileName(*temp);
    const QString failed = paint(printer, heading, model, loadRows, progress);
    printer.setOutputFileName(target);
    if (!failed.isEmpty()) {
        QFile::remove(*temp);
        if (error)
            *error = failed == printerNotReady() ? QStringLiteral("无法写入文件：%1").arg(QDir::toNativeSeparators(target))
                                                 : failed;
        return false;
    }
    if (!vq::commitWrittenFile(*temp, target, &why)) {
        if (error)
            *error = QStringLiteral("无法写入文件：%1\n%2").arg(QDir::toNativeSeparators(target), why);
        return false;
    }
    return true;
}

} // namespace vondrel
