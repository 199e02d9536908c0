/*
 * Manages guard accounts in a two-column table of names and password states. The constructor
 * builds the table and three buttons; the buttons and a context menu share the same three actions,
 * and the table is then filled from listAccounts(). The new and modify actions open the account
 * editor modally and, when it succeeds, update only the row shown. The delete action removes the
 * account from the store, writes an audit entry and drops the row. Clicking a header toggles that
 * column's tag and re-sorts the shown rows in place.
 */
#include "TFormAcccountManage.h"

#include "Storemanage_audit.h"

#include "ColumnSort.h"
#include "Reporter.h"
#include "Storemanage_account.h"
#include "TDataModule1.h"
#include "TFormAccountEdit.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vondrel {

namespace {

// What the 密码 column shows for a stored password: never the password or
// its hash, only whether the account can log in with it.
QString passwordColumnText(const QString &stored)
{
    // A file whose passwords are not hashed holds plain text in every row, so each row shows stars
    // instead of being judged by its form.
    const TDataModule1 *dm = TDataModule1::instance();
    if (dm && !dm->passwordsHashed())
        return QStringLiteral("******"); // a file from before hashing: all plain
    // Plain and Damaged both leave the switch and are shown as damaged, needing a new password:
    // with hashing on, a value that is not a hash is not a valid stored password.
    switch (storedPasswordKind(stored)) {
    case StoredPasswordKind::Hash: return QStringLiteral("******");
    case StoredPasswordKind::Unknown: return QStringLiteral("未知算法，需重设");
    case StoredPasswordKind::Plain:
    case StoredPasswordKind::Damaged: break;
    }
    return QStringLiteral("已损坏，需重设");
}

} // namespace

TFormAcccountManage::TFormAcccountManage(QWidget *owner) : TFormbase(owner)
{
    setWindowTitle(QStringLiteral("门卫账户管理"));
    auto *layout = new QVBoxLayout(clientArea());
    Label1 = new QLabel(QStringLiteral("门卫账户列表"), clientArea());
    layout->addWidget(Label1);

    ListView1 = new QTableWidget(0, 2, clientArea());
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setShowGrid(true);
    ListView1->verticalHeader()->hide();
    ListView1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // A fixed row height taken from the font keeps all rows the same height, whatever their text.
    ListView1->verticalHeader()->setDefaultSectionSize(ListView1->fontMetrics().height() + 6);
    ListView1->setHorizontalHeaderLabels({QStringLiteral("姓名"), QStringLiteral("密码")});
    ListView1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    ListView1->setColumnWidth(0, 150);
    ListView1->setColumnWidth(1, 130);
    ListView1->horizontalHeader()->setSectionsClickable(true);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(ListView1, 1);

    auto *bottom = new QHBoxLayout;
    ActionNew = new QAction(QStringLiteral("新增"), this);
    ActionModify = new QAction(QStringLiteral("修改"), this);
    ActionDelete = new QAction(QStringLiteral("删除"), this);
    BitBtn1 = new QPushButton(ActionNew->text(), clientArea());
    BitBtn2 = new QPushButton(ActionModify->text(), clientArea());
    BitBtn3 = new QPushButton(ActionDelete->text(), clientArea());
    // Each button only triggers its action, so a button click and the context menu run the same
    // slot.
    const std::array<std::pair<QPushButton *, QAction *>, 3> bound = {
        {{BitBtn1, ActionNew}, {BitBtn2, ActionModify}, {BitBtn3, ActionDelete}}};
    for (const auto &[button, action] : bound) {
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        bottom->addWidget(button);
    }
    bottom->addStretch();
    Label_count = new QLabel(clientArea());
    Label_count->setStyleSheet(QStringLiteral("color: red;"));
    Label_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bottom->addWidget(Label_count);
    layout->addLayout(bottom);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->addActions({ActionNew, ActionModify, ActionDelete});
    connect(ActionNew, &QAction::triggered, this, &TFormAcccountManage::ActionNewExecute);
    connect(ActionModify, &QAction::triggered, this, &TFormAcccountManage::ActionModifyExecute);
    connect(ActionDelete, &QAction::triggered, this, &TFormAcccountManage::ActionDeleteExecute);
    connect(ListView1->horizontalHeader(), &QHeaderView::sectionClicked, this, &TFormAcccountManage::ListView1ColumnClick);
    connect(ListView1, &QTableWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos)); });
    resize(420, 420);

    Label_count->setText(QString());
    fillList();
}

QString TFormAcccountManage::rowName(int row) const
{
    QTableWidgetItem *item = ListView1->item(row, 0);
    return item ? item->text() : QString();
}

QString TFormAcccountManage::rowPassword(int row) const
{
    QTableWidgetItem *item = ListView1->item(row, 1);
    return item ? item->text() : QString();
}

int TFormAcccountManage::selectedRow() const
{
    const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
    // Under SingleSelection at most one row is selected; -1 tells the actions that nothing is
    // selected.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TFormAcccountManage::updateCount() { Label_count->setText(QString::number(ListView1->rowCount())); }

void TFormAcccountManage::addRow(const QString &name, const QString &passwordText)
{
    // Rows are appended at the end, so a new account shows last until the next header click; the
    // count label is refreshed on each add.
    const int row = ListView1->rowCount();
    ListView1->insertRow(row);
    ListView1->setItem(row, 0, new QTableWidgetItem(name));
    ListView1->setItem(row, 1, new QTableWidgetItem(passwordText));
    updateCount();
}

void TFormAcccountManage::fillList()
{
    // Null entries from listAccounts are skipped, so they add no row and are not counted.
    ListView1->setRowCount(0);
    for (const auto &a : listAccounts())
        if (a)
            addRow(a->name, passwordColumnText(a->password));
}

void TFormAcccountManage::ActionNewExecute()
{
    accountInfo account;
    bool ok = false;
    // The editor runs modally; the row is added only when it has set ok, using the name it put
    // into account.
    auto *edit = new TFormAccountEdit(this, ok, 0, account);
    edit->exec();
    if (ok)
        addRow(account.name, QStringLiteral("******"));
}

void TFormAcccountManage::ActionModifyExecute()
{
    const int row = selectedRow();
    if (row < 0) {
        reportWarning(QStringLiteral("没有项目被选中"));
        return;
    }
    // The editor is given only the name; the password starts empty because the table never holds
    // the real one.
    accountInfo account{rowName(row), QString()};
    bool ok = false;
    auto *edit = new TFormAccountEdit(this, ok, 1, account);
    edit->exec();
    // A damaged record is mended by its new password.
    if (ok)
        ListView1->item(row, 1)->setText(QStringLiteral("******"));
}

void TFormAcccountManage::ActionDeleteExecute()
{
    const int row = selectedRow();
    if (row < 0) {
        reportWarning(QStringLiteral("没有项目被选中"));
        return;
    }
    const QString name = rowName(row);
    // The account named admin is refused here, before any call to the store.
    if (name == QLatin1String("admin")) {
        reportWarning(QStringLiteral("admin为系统管理员账户不可以被删除。"));
        return;
    }
    // The row is removed only when the store deleted the account; the audit entry records the
    // deleted name.
    if (deleteAccount(name)) {
        appendAudit(audit::AccountDeleted, QString(), name);
        ListView1->removeRow(row);
    }
    // removeRow does not update the label, so updateCount runs whether or not the delete
    // succeeded.
    updateCount();
}

void TFormAcccountManage::ListView1ColumnClick(int column)
{
    // A click on a column without an entry in m_tags is ignored.
    if (column < 0 || column >= int(m_tags.size()))
        return;
    m_sortColumn = column;
    m_tags[size_t(column)] = toggledColumnTag(m_tags[size_t(column)]);
    const int tag = m_tags[size_t(column)];
    std::vector<accountInfo> rows;
    // The rows are read back from the table, not the store, so the 密码 column sorts by its shown
    // texts such as ******.
    for (int r = 0; r < ListView1->rowCount(); ++r)
        rows.push_back({rowName(r), rowPassword(r)});
    // The selected name is taken before the sort so the selection can be put back on the same
    // account afterwards.
    const QString selected = selectedRow() >= 0 ? rowName(selectedRow()) : QString();
    // stable_sort keeps equal rows in their current order. Sorting by 密码 after sorting by 姓名
    // therefore keeps names in order within each password text.
    std::stable_sort(rows.begin(), rows.end(), [&](const accountInfo &a, const accountInfo &b) {
        return compareByTag(tag, column == 0 ? a.name : a.password, column == 0 ? b.name : b.password) < 0;
    });
    ListView1->clearSelection();
    // The sorted rows are written back into the existing items; the row count does not change, so
    // every item exists.
    for (int r = 0; r < int(rows.size()); ++r) {
        ListView1->item(r, 0)->setText(rows[size_t(r)].name);
        ListView1->item(r, 1)->setText(rows[size_t(r)].password);
        // The selection follows its account.
        if (!selected.isEmpty() && rows[size_t(r)].name == selected)
            ListView1->selectRow(r);
    }
}

} // namespace vondrel
