/*
 * An admin window for the watch list: a table of the stored entries above edit fields and add,
 * modify and delete buttons. refreshList fills the table from listWatch and keeps each entry's key
 * as hidden data on the row's first cell. Picking a row copies its cells into the fields and turns
 * on modify and delete. store saves the fields under that key, or under an empty key for a new
 * entry, writes an audit line and reads the table again. reloadKeepingChoice reads the table again
 * but keeps the chosen entry and what was typed into the fields.
 */
#include "TFormWatchlist.h"

#include "Reporter.h"
#include "Storemanage_audit.h"
#include "Storemanage_watch.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vondrel {

TFormWatchlist::TFormWatchlist(QWidget *owner) : TFormbase(owner)
{
    setWindowTitle(QStringLiteral("关注名单"));
    auto *layout = new QVBoxLayout(clientArea());
    // Four columns, filled by refreshList in this order: number, name, level, note. The widths
    // below fit the first three, and the note column stretches to fill the rest.
    ListView1 = new QTableWidget(0, 4, clientArea());
    ListView1->setHorizontalHeaderLabels(
        {QStringLiteral("证件号码"), QStringLiteral("姓名"), QStringLiteral("级别"), QStringLiteral("备注")});
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->verticalHeader()->hide();
    ListView1->horizontalHeader()->setStretchLastSection(true);
    ListView1->setColumnWidth(0, 170);
    ListView1->setColumnWidth(1, 90);
    ListView1->setColumnWidth(2, 80);
    layout->addWidget(ListView1, 1);

    auto *form = new QFormLayout;
    Edit1 = new QLineEdit(clientArea());
    Edit1->setMaxLength(30);
    Edit2 = new QLineEdit(clientArea());
    Edit2->setMaxLength(50);
    ComboBox1 = new QComboBox(clientArea());
    ComboBox1->addItems({kWatchForbidden, kWatchEscort});
    Edit3 = new QLineEdit(clientArea());
    Edit3->setMaxLength(1000);
    form->addRow(QStringLiteral("证件号码"), Edit1);
    form->addRow(QStringLiteral("姓名"), Edit2);
    form->addRow(QStringLiteral("级别"), ComboBox1);
    form->addRow(QStringLiteral("备注"), Edit3);
    layout->addLayout(form);

    auto *buttons = new QHBoxLayout;
    BitBtn1 = new QPushButton(QStringLiteral("新增"), clientArea());
    BitBtn2 = new QPushButton(QStringLiteral("修改"), clientArea());
    BitBtn3 = new QPushButton(QStringLiteral("删除"), clientArea());
    BitBtn4 = new QPushButton(QStringLiteral("关闭"), clientArea());
    // With autoDefault off, pressing Return in an edit field of this dialog does not press any of
    // these buttons.
    for (QPushButton *b : {BitBtn1, BitBtn2, BitBtn3}) {
        buttons->addWidget(b);
        b->setAutoDefault(false);
    }
    buttons->addStretch();
    buttons->addWidget(BitBtn4);
    BitBtn4->setAutoDefault(false);
    layout->addLayout(buttons);

    connect(ListView1, &QTableWidget::itemSelectionChanged, this, &TFormWatchlist::ListView1Click);
    connect(BitBtn1, &QPushButton::clicked, this, &TFormWatchlist::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TFormWatchlist::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TFormWatchlist::BitBtn3Click);
    connect(BitBtn4, &QPushButton::clicked, this, &QWidget::close);
    // A reject, such as Escape, closes the window the same way the 关闭 button does.
    connect(this, &QDialog::rejected, this, &QWidget::close);
    resize(640, 460);
    refreshList();
}

// An empty key means there is no entry, as for row -1 when no row is current; every caller checks
// for that.
QString TFormWatchlist::keyAt(int row) const
{
    const QTableWidgetItem *item = ListView1->item(row, 0);
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void TFormWatchlist::refreshList()
{
    const ArrayOfwatchInfo all = listWatch();
    // A selection kept over the new rows would leave the buttons off while
    // a row shows selected.
    ListView1->clearSelection();
    ListView1->setRowCount(int(all.size()));
    for (int r = 0; r < int(all.size()); ++r) {
        const watchInfo &w = *all[size_t(r)];
        const QString cells[] = {w.docNumber, w.name, w.level, w.note};
        for (int c = 0; c < 4; ++c)
            ListView1->setItem(r, c, new QTableWidgetItem(cells[c]));
        // The key is not shown. keyAt reads it back from here for modify, delete and
        // reloadKeepingChoice.
        ListView1->item(r, 0)->setData(Qt::UserRole, w.id);
    }
    // Right after a reload nothing is selected, so these buttons stay off until ListView1Click
    // sees a selection.
    BitBtn2->setEnabled(false);
    BitBtn3->setEnabled(false);
}

void TFormWatchlist::reloadKeepingChoice()
{
    const int row = ListView1->currentRow();
    // currentRow can survive clearSelection, so a current row with no selected items counts as no
    // choice. In that case the reload keeps nothing selected.
    const QString chosen = row >= 0 && !ListView1->selectedItems().isEmpty() ? keyAt(row) : QString();
    refreshList();
    if (chosen.isEmpty())
        return;
    // The entry chosen stays chosen (when it is still there), and what the
    // admin typed into the fields stays as typed.
    for (int r = 0; r < ListView1->rowCount(); ++r) {
        if (keyAt(r) != chosen)
            continue;
        {
            // With signals blocked, ListView1Click does not run, so the fields keep what the admin
            // typed and are not overwritten with the stored values. The buttons are enabled by
            // hand instead.
            const QSignalBlocker quiet(ListView1);
            ListView1->selectRow(r);
        }
        BitBtn2->setEnabled(true);
        BitBtn3->setEnabled(true);
        return;
    }
}

void TFormWatchlist::ListView1Click()
{
    const int row = ListView1->currentRow();
    const bool any = row >= 0 && !ListView1->selectedItems().isEmpty();
    BitBtn2->setEnabled(any);
    BitBtn3->setEnabled(any);
    if (!any)
        return;
    Edit1->setText(ListView1->item(row, 0)->text());
    Edit2->setText(ListView1->item(row, 1)->text());
    // A level that matches neither combo item leaves the combo as it was.
    ComboBox1->setCurrentText(ListView1->item(row, 2)->text());
    Edit3->setText(ListView1->item(row, 3)->text());
}

bool TFormWatchlist::store(const QString &key)
{
    watchInfo w;
    w.id = key;
    w.docNumber = Edit1->text();
    w.name = Edit2->text();
    w.level = ComboBox1->currentText();
    w.note = Edit3->text();
    // An empty result from saveWatch is taken as a failed save: nothing is logged and the table is
    // not read again.
    if (saveWatch(w).isEmpty())
        return false;
    appendAudit(audit::WatchChanged, QString(),
                QStringLiteral("%1：%2 %3，%4").arg(key.isEmpty() ? QStringLiteral("新增") : QStringLiteral("修改"),
                                                   w.docNumber, w.name, w.level));
    refreshList();
    return true;
}

// An empty key makes store write a new entry.
void TFormWatchlist::BitBtn1Click() { store(QString()); }

void TFormWatchlist::BitBtn2Click()
{
    const QString key = keyAt(ListView1->currentRow());
    if (!key.isEmpty())
        store(key);
}

void TFormWatchlist::BitBtn3Click()
{
    const int row = ListView1->currentRow();
    const QString key = keyAt(row);
    if (key.isEmpty() || !askYesNo(QStringLiteral("确实要删除这条关注名单吗？")))
        return;
    // The number and name are read before deleting, because refreshList replaces the rows
    // afterwards.
    const QString who = ListView1->item(row, 0)->text() + QLatin1Char(' ') + ListView1->item(row, 1)->text();
    if (deleteWatch(key)) {
        appendAudit(audit::WatchChanged, QString(), QStringLiteral("删除：%1").arg(who));
        refreshList();
    }
}

} // namespace vondrel
