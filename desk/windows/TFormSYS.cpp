/*
 * Builds the system settings window: a general page for the desk's title, gate name, overstay
 * hours, ID masking and retention days, plus the visit reason list, and a database page. The
 * fields start from the current desk option and the reason list from the settings store. Snapshots
 * of both are taken at the end of construction and refreshed by each save button. Closing compares
 * the live state with those snapshots to warn about unsaved changes. 提交保存 writes the fields into
 * the option object, while 保存当前列表 replaces the stored reason list as a whole.
 */
#include "TFormSYS.h"

#include "DataFolder.h"
#include "DatabasePage.h"
#include "TDataModule1.h"

#include "DeskOption.h"
#include "Overstay.h"
#include "Reporter.h"
#include "Storemanage_audit.h"
#include "Storemanage_settings.h"
#include "TFormAudit.h"
#include "TFormWatchlist.h"

#include <QAction>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vondrel {

TFormSYS::TFormSYS(QWidget *owner) : TFormbase(owner)
{
    setWindowTitle(QStringLiteral("系统设置"));
    // Two pages: the desk's own settings, and where its register is kept.
    auto *outer = new QVBoxLayout(clientArea());
    Tabs = new QTabWidget(clientArea());
    outer->addWidget(Tabs);
    auto *general = new QWidget(Tabs);
    auto *layout = new QVBoxLayout(general);

    auto *titleRow = new QHBoxLayout;
    // These widgets are created on clientArea, but adding their row to the general page's layout
    // reparents them there, so they show on the 常规 tab.
    titleRow->addWidget(new QLabel(QStringLiteral("软件抬头"), clientArea()));
    Edit1 = new QLineEdit(clientArea());
    titleRow->addWidget(Edit1, 1);
    BitBtn13 = new QPushButton(QStringLiteral("提交保存"), clientArea());
    titleRow->addWidget(BitBtn13);
    layout->addLayout(titleRow);

    auto *gateRow = new QHBoxLayout;
    gateRow->addWidget(new QLabel(QStringLiteral("门岗名称"), clientArea()));
    EditGate = new QLineEdit(clientArea());
    EditGate->setMaxLength(50);
    EditGate->setToolTip(QStringLiteral("本门岗的名称，随每次登记和离开一起保存（如“东门”“停车场”）。按“提交保存”生效"));
    gateRow->addWidget(EditGate, 1);
    layout->addLayout(gateRow);

    auto *overstayRow = new QHBoxLayout;
    overstayRow->addWidget(new QLabel(QStringLiteral("超时提醒（小时）"), clientArea()));
    SpinEdit1 = new QSpinBox(clientArea());
    // 0 shows as "不提醒" through the special value text; the upper limit comes from
    // kMaxOverstayHours.
    SpinEdit1->setRange(0, kMaxOverstayHours);
    SpinEdit1->setSpecialValueText(QStringLiteral("不提醒"));
    // The width fits the longer text "不提醒 999", plus 40 pixels for the arrows.
    SpinEdit1->setMinimumWidth(SpinEdit1->fontMetrics().horizontalAdvance(QStringLiteral("不提醒 999")) + 40);
    SpinEdit1->setToolTip(QStringLiteral("来宾登记进入后超过这么多小时仍未离开，列表中以警示色显示；0 为不提醒。按“提交保存”生效"));
    overstayRow->addWidget(SpinEdit1);
    overstayRow->addStretch();
    layout->addLayout(overstayRow);

    auto *privacyRow = new QHBoxLayout;
    CheckBox1 = new QCheckBox(QStringLiteral("证件号码脱敏显示"), clientArea());
    CheckBox1->setToolTip(QStringLiteral("admin 以外的门卫在列表和查看登记时只看到证件号码的前 6 位和后 4 位。按“提交保存”生效"));
    privacyRow->addWidget(CheckBox1);
    privacyRow->addSpacing(16);
    privacyRow->addWidget(new QLabel(QStringLiteral("保存期限（天）"), clientArea()));
    SpinEdit2 = new QSpinBox(clientArea());
    // At most 36500 days, which is 100 years of 365 days; 0 shows as "永久保存".
    SpinEdit2->setRange(0, 36500);
    SpinEdit2->setSpecialValueText(QStringLiteral("永久保存"));
    SpinEdit2->setMinimumWidth(SpinEdit2->fontMetrics().horizontalAdvance(QStringLiteral("永久保存 99999")) + 40);
    SpinEdit2->setToolTip(QStringLiteral("已离开的来访记录在离开这么多天后连同照片删除（启动时和每天一次）；0 为永久保存。按“提交保存”生效"));
    privacyRow->addWidget(SpinEdit2);
    privacyRow->addStretch();
    layout->addLayout(privacyRow);

    auto *windowsRow = new QHBoxLayout;
    BitBtn5 = new QPushButton(QStringLiteral("关注名单"), clientArea());
    BitBtn6 = new QPushButton(QStringLiteral("操作日志"), clientArea());
    windowsRow->addWidget(BitBtn5);
    windowsRow->addWidget(BitBtn6);
    windowsRow->addStretch();
    layout->addLayout(windowsRow);

    GroupBox1 = new QGroupBox(QStringLiteral("来访事由字典维护"), clientArea());
    auto *grid = new QGridLayout(GroupBox1);
    ListBox1 = new QListWidget(GroupBox1);
    grid->addWidget(ListBox1, 0, 0, 4, 1);
    Edit2 = new QLineEdit(GroupBox1);
    Edit2->setMaxLength(50);
    // Key releases reach eventFilter, which updates the 新增 action's state.
    Edit2->installEventFilter(this);
    // Chinese comes through the input method, without key releases.
    connect(Edit2, &QLineEdit::textChanged, this, &TFormSYS::Edit2KeyUp);
    grid->addWidget(Edit2, 0, 1);
    Action_addnew = new QAction(QStringLiteral("新增"), this);
    Action_delete = new QAction(QStringLiteral("删除"), this);
    // The buttons take their captions from the actions they trigger.
    BitBtn1 = new QPushButton(Action_addnew->text(), GroupBox1);
    BitBtn4 = new QPushButton(Action_delete->text(), GroupBox1);
    BitBtn2 = new QPushButton(QStringLiteral("保存当前列表"), GroupBox1);
    grid->addWidget(BitBtn1, 1, 1);
    grid->addWidget(BitBtn4, 2, 1);
    grid->addWidget(BitBtn2, 3, 1);
    layout->addWidget(GroupBox1, 1);

    Tabs->addTab(general, QStringLiteral("常规"));
    const TDataModule1 *dm = TDataModule1::instance();
    DatabaseTab = new DatabasePage(dm ? dm->dataFolder() : filesFolder(), Tabs);
    Tabs->addTab(DatabaseTab, QStringLiteral("数据库"));

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    BitBtn3 = new QPushButton(QStringLiteral("关闭"), clientArea());
    bottom->addWidget(BitBtn3);
    outer->addLayout(bottom);

    // None of these buttons becomes the default, so Enter in a line edit presses none of them.
    for (QPushButton *b : {BitBtn13, BitBtn1, BitBtn4, BitBtn2, BitBtn3, BitBtn5, BitBtn6})
        b->setAutoDefault(false);
    // Buttons follow their actions' enabled state.
    auto bind = [this](QPushButton *b, QAction *a) {
        // A click triggers the action, and each change of the action copies its enabled state to
        // the button.
        connect(b, &QPushButton::clicked, a, &QAction::trigger);
        connect(a, &QAction::changed, b, [a, b] { b->setEnabled(a->isEnabled()); });
    };
    bind(BitBtn1, Action_addnew);
    bind(BitBtn4, Action_delete);
    connect(Action_addnew, &QAction::triggered, this, &TFormSYS::Action_addnewExecute);
    connect(Action_delete, &QAction::triggered, this, &TFormSYS::Action_deleteExecute);
    connect(ListBox1, &QListWidget::itemClicked, this, &TFormSYS::ListBox1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TFormSYS::BitBtn2Click);
    connect(BitBtn13, &QPushButton::clicked, this, &TFormSYS::BitBtn13Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TFormSYS::BitBtn3Click);
    connect(BitBtn5, &QPushButton::clicked, this, &TFormSYS::BitBtn5Click);
    connect(BitBtn6, &QPushButton::clicked, this, &TFormSYS::BitBtn6Click);
    // Escape closes (the cancel button).
    connect(this, &QDialog::rejected, this, &QWidget::close);
    resize(600, 520);

    // Without an option object, the title and gate stay empty, overstay takes its default, masking
    // is on, and retention stays at 0, shown as 永久保存.
    if (Option *o = currentOption()) {
        Edit1->setText(o->title);
        EditGate->setText(o->gateName);
        SpinEdit1->setValue(overstayHoursFromText(o->overstayHours));
        CheckBox1->setChecked(o->masksIdNumbers());
        SpinEdit2->setValue(o->retentionDayCount());
    } else {
        SpinEdit1->setValue(kDefaultOverstayHours);
        CheckBox1->setChecked(true);
    }
    Edit2->clear();
    // Null entries from the store are skipped.
    for (const auto &s : listSettings(QStringLiteral(" where 名称=?"), {visitReasonKind()}))
        if (s)
            ListBox1->addItem(s->content);
    // 新增 waits for text in Edit2, and 删除 waits for a clicked selection.
    Action_addnew->setEnabled(false);
    Action_delete->setEnabled(false);
    // Baselines for unsavedParts: the state as loaded counts as saved.
    m_savedReasons = reasons();
    m_savedFields = fieldsState();
}

QString TFormSYS::fieldsState() const
{
    // Joined with the 0x1f unit separator so fields cannot run together; a title "ab" with an
    // empty gate gives "ab", "", while "a" with gate "b" gives "a", "b", and the two joined
    // strings differ.
    return QStringList{Edit1->text(), EditGate->text(), QString::number(SpinEdit1->value()), CheckBox1->isChecked() ? QStringLiteral("1") : QStringLiteral("0"),
                       QString::number(SpinEdit2->value())}
        .join(QChar(0x1f));
}

QStringList TFormSYS::unsavedParts() const
{
    QStringList parts;
    // Any difference in the five fields, including a change typed and then undone to something
    // else, counts as unsaved.
    if (fieldsState() != m_savedFields)
        parts << QStringLiteral("软件抬头等设置（“提交保存”）");
    if (reasons() != m_savedReasons)
        parts << QStringLiteral("来访事由列表（“保存当前列表”）");
    return parts;
}

bool TFormSYS::FormCloseQuery()
{
    const QStringList parts = unsavedParts();
    if (parts.isEmpty())
        return true;
    // A yes lets the window close and discards the changes; a no keeps it open.
    return askYesNo(QStringLiteral("以下修改尚未保存：\n%1\n关闭将放弃这些修改。确实要关闭吗？")
                        .arg(parts.join(QLatin1Char('\n'))));
}

QStringList TFormSYS::reasons() const
{
    QStringList out;
    for (int i = 0; i < ListBox1->count(); ++i)
        out << ListBox1->item(i)->text();
    return out;
}

bool TFormSYS::eventFilter(QObject *watched, QEvent *event)
{
    // The event is passed on, not consumed, so the line edit still gets the key.
    if (watched == Edit2 && event->type() == QEvent::KeyRelease)
        Edit2KeyUp();
    return TFormbase::eventFilter(watched, event);
}

// Called from both key releases and textChanged; blank or space-only text keeps 新增 disabled.
void TFormSYS::Edit2KeyUp() { Action_addnew->setEnabled(!Edit2->text().trimmed().isEmpty()); }

void TFormSYS::Action_addnewExecute()
{
    const QString reason = Edit2->text().trimmed();
    // The trimmed text is appended as typed, and Edit2 keeps it.
    if (!reason.isEmpty())
        ListBox1->addItem(reason);
}

void TFormSYS::ListBox1Click()
{
    // A click that leaves nothing selected does not disable 删除; it only enables it.
    if (!ListBox1->selectedItems().isEmpty())
        Action_delete->setEnabled(true);
}

void TFormSYS::Action_deleteExecute()
{
    // The selected entry only; a current entry left after a click on empty
    // space is not selected and stays.
    const QList<QListWidgetItem *> selected = ListBox1->selectedItems();
    if (!selected.isEmpty())
        delete ListBox1->takeItem(ListBox1->row(selected.front()));
}

void TFormSYS::BitBtn2Click()
{
    // One transaction: a failure keeps the stored list as it was (and the
    // store has shown why), so "完成。" is only said when it is true.
    if (replaceSettings(visitReasonKind(), reasons())) {
        // The baseline becomes the list just stored, so closing no longer reports it as unsaved.
        m_savedReasons = reasons();
        appendAudit(audit::ReasonsSaved, QString(), reasons().join(QStringLiteral("、")));
        reportInfo(QStringLiteral("完成。"));
    }
}

void TFormSYS::BitBtn13Click()
{
    // The gate name is trimmed; the numbers and the checkbox are stored as text, the checkbox as
    // "1" or "0".
    if (Option *o = currentOption()) {
        o->title = Edit1->text();
        o->gateName = EditGate->text().trimmed();
        o->overstayHours = QString::number(SpinEdit1->value());
        o->maskIdNumbers = CheckBox1->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
        o->retentionDays = QString::number(SpinEdit2->value());
    }
    appendAudit(audit::TitleSaved, QString(),
                QStringLiteral("抬头“%1”，超时提醒 %2 小时，证件号码脱敏%3，保存期限 %4 天")
                    .arg(Edit1->text())
                    .arg(SpinEdit1->value())
                    .arg(CheckBox1->isChecked() ? QStringLiteral("开") : QStringLiteral("关"))
                    .arg(SpinEdit2->value()));
    // The new baseline makes a close right after this ask nothing about the fields.
    m_savedFields = fieldsState();
    reportInfo(QStringLiteral("完成。"));
    // The window's own title panel shows the new title at once.
    setTitleText(Edit1->text());
}

void TFormSYS::BitBtn3Click() { close(); }

void TFormSYS::BitBtn5Click()
{
    // Both windows are modal; exec returns only when they close.
    auto *w = new TFormWatchlist(this);
    w->exec();
}

void TFormSYS::BitBtn6Click()
{
    auto *w = new TFormAudit(this);
    w->exec();
}

} // namespace vondrel
