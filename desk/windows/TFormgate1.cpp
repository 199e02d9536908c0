#include "TFormgate1.h"

#include "ColumnSort.h"
#include "DataFolder.h"
#include "DeskDateTime.h"
#include "AppTitle.h"
#include "DesktopHandler.h"
#include "DeskOption.h"
#include "Reporter.h"
#include "Storemanage_audit.h"
#include "Storemanage_img.h"
#include "Storemanage_settings.h"
#include "Storemanage_visit.h"
#include "Storemanage_watch.h"
#include "Retention.h"
#include "JournalReplay.h"
#include "JournalSender.h"
#include "ServerLink.h"
#include "StoreNotifier.h"
#include "TFormAcccountManage.h"
#include "TFormSYS.h"
#include "TFormWatchlist.h"
#include "TFormvisitInfo.h"
#include "VisitExport.h"
#include "VisitListModel.h"
#include "StayText.h"
#include "VisitListExport.h"
#include "VisitListReader.h"
#include "VisitJournal.h"
#include "VisitPager.h"
#include "TDataModule1.h"
#include "VisitListPrint.h"
#include "VisitSearch.h"
#include "ListIndexBuild.h"
#include "Overstay.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace vondrel {

namespace {

// The busy cursor over the whole program while the UI thread works.
struct BusyCursor {
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

QString guardName()
{
    Option *o = currentOption();
    return o ? o->guard.name : QString();
}

} // namespace

TFormgate1::TFormgate1(QWidget *owner) : TFormbase(owner)
{
    setWindowTitle(QStringLiteral("进出登记") + QStringLiteral("(") + QStringLiteral("v1.00") + QStringLiteral(")"));
    // The main window: closing it ends the program, so it is a top-level
    // window with the usual buttons rather than a dialog.
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(1180, 680);

    auto *layout = new QVBoxLayout(clientArea());

    auto makeAction = [this](const char *caption, void (TFormgate1::*slot)()) {
        auto *a = new QAction(QString::fromUtf8(caption), this);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    ActionDJ = makeAction("来宾进入登记", &TFormgate1::ActionDJExecute);
    ActionOUT = makeAction("来宾离开登记", &TFormgate1::ActionOUTExecute);
    ActionVIEW = makeAction("查看来宾信息", &TFormgate1::ActionVIEWExecute);
    ActionXG = makeAction("修改登记信息", &TFormgate1::ActionXGExecute);
    ActionMWGL = makeAction("门卫管理", &TFormgate1::ActionMWGLExecute);
    ActionSYS = makeAction("系统设置", &TFormgate1::ActionSYSExecute);
    ActionExport = makeAction("数据导出EXCEL", &TFormgate1::ActionExportExecute);
    const QList<QAction *> actions = {ActionDJ, ActionOUT, ActionVIEW, ActionXG, ActionMWGL, ActionSYS, ActionExport};

    auto *buttonRow = new QHBoxLayout;
    for (QAction *a : actions) {
        auto *b = new QPushButton(a->text(), clientArea());
        b->setEnabled(a->isEnabled());
        connect(b, &QPushButton::clicked, a, &QAction::trigger);
        // A button follows its action's enabled state, as an action link does.
        connect(a, &QAction::changed, b, [a, b] {
            b->setEnabled(a->isEnabled());
            b->setText(a->text());
        });
        b->setAutoDefault(false);
        buttonRow->addWidget(b);
        actionButtons << b;
    }
    buttonRow->addStretch();
    ActionHB = makeAction("换班", &TFormgate1::ActionHBExecute);
    ActionHB->setToolTip(QStringLiteral("交班：回到登录窗口，由接班门卫登录"));
    BitBtn4 = new QPushButton(ActionHB->text(), clientArea());
    BitBtn4->setToolTip(ActionHB->toolTip());
    BitBtn4->setAutoDefault(false);
    connect(BitBtn4, &QPushButton::clicked, ActionHB, &QAction::trigger);
    buttonRow->addWidget(BitBtn4);
    layout->addLayout(buttonRow);

    GroupBox1 = new QGroupBox(QStringLiteral("来宾查询"), clientArea());
    auto *query = new QHBoxLayout(GroupBox1);
    query->addWidget(new QLabel(QStringLiteral("登记时间从"), GroupBox1));
    DateTimePicker1 = new QDateEdit(GroupBox1);
    DateTimePicker1->setCalendarPopup(true);
    DateTimePicker1->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    query->addWidget(DateTimePicker1);
    query->addWidget(new QLabel(QStringLiteral("至"), GroupBox1));
    DateTimePicker2 = new QDateEdit(GroupBox1);
    DateTimePicker2->setCalendarPopup(true);
    DateTimePicker2->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    query->addWidget(DateTimePicker2);
    query->addSpacing(16);
    query->addWidget(new QLabel(QStringLiteral("来访事由"), GroupBox1));
    ComboBox3 = new QComboBox(GroupBox1);
    ComboBox3->addItems({QStringLiteral("所有来访"), QStringLiteral("访友"), QStringLiteral("探亲"),
                         QStringLiteral("送水、送气"), QStringLiteral("其他家政服务"), QStringLiteral("备注")});
    ComboBox3->setCurrentIndex(0);
    loadReasonFilter();
    // Choosing a reason lists its visits at once.
    connect(ComboBox3, &QComboBox::activated, this, [this] { refreshList(); });
    query->addWidget(ComboBox3);
    BitBtn1 = new QPushButton(QStringLiteral("刷新列表"), GroupBox1);
    BitBtn1->setAutoDefault(false);
    query->addWidget(BitBtn1);
    query->addSpacing(16);
    query->addWidget(new QLabel(QStringLiteral("查找"), GroupBox1));
    Edit1 = new QLineEdit(GroupBox1);
    Edit1->setPlaceholderText(QStringLiteral("姓名、证件号码、电话、单位或被访人"));
    Edit1->setClearButtonEnabled(true);
    Edit1->setMaxLength(1000);
    Edit1->setMinimumWidth(Edit1->fontMetrics().horizontalAdvance(Edit1->placeholderText()) + 40);
    query->addWidget(Edit1);
    CheckBox1 = new QCheckBox(QStringLiteral("全部日期"), GroupBox1);
    query->addWidget(CheckBox1);
    query->addSpacing(16);
    BitBtn2 = new QPushButton(QStringLiteral("在场人员"), GroupBox1);
    BitBtn2->setCheckable(true);
    BitBtn2->setAutoDefault(false);
    BitBtn2->setToolTip(QStringLiteral("列出所有尚未离开的来宾，不论登记日期"));
    query->addWidget(BitBtn2);
    BitBtn3 = new QPushButton(QStringLiteral("打印"), GroupBox1);
    BitBtn3->setAutoDefault(false);
    query->addWidget(BitBtn3);
    query->addStretch();
    layout->addWidget(GroupBox1);

    auto *countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(QStringLiteral("来宾列表"), clientArea()));
    Label_index = new QLabel(indexBuildingText(), clientArea());
    Label_index->setStyleSheet(QStringLiteral("color: rgb(0, 70, 140); padding: 0 8px;"));
    Label_index->hide();
    countRow->addWidget(Label_index);
    countRow->addStretch();
    Label_count = new QLabel(clientArea());
    Label_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label_count->setStyleSheet(QStringLiteral("color: red;"));
    countRow->addWidget(Label_count);
    Label_carried = new QLabel(clientArea());
    Label_carried->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label_carried->setToolTip(QStringLiteral("前日进入、至今未离开的来宾以粗体列在前面"));
    Label_carried->hide();
    countRow->addWidget(Label_carried);
    Label_overstay = new QLabel(clientArea());
    Label_overstay->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label_overstay->setStyleSheet(QStringLiteral("color: rgb(150, 30, 0); background: rgb(255, 214, 153); padding: 0 4px;"));
    Label_overstay->hide();
    countRow->addWidget(Label_overstay);
    layout->addLayout(countRow);

    m_model = new VisitListModel(this);
    ListView1 = new QTableView(clientArea());
    ListView1->setModel(m_model);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setShowGrid(true);
    ListView1->setWordWrap(false);
    ListView1->verticalHeader()->hide();
    // Fixed row heights keep a list of a whole year cheap to lay out.
    ListView1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    ListView1->verticalHeader()->setDefaultSectionSize(ListView1->fontMetrics().height() + 6);
    ListView1->horizontalHeader()->setSectionsClickable(true);
    ListView1->horizontalHeader()->setHighlightSections(false);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The selection stays visible when the list loses focus.
    QPalette pal = ListView1->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
    ListView1->setPalette(pal);
    layout->addWidget(ListView1, 1);
    Label_server = new QLabel(clientArea());
    Label_server->setWordWrap(true);
    Label_server->setStyleSheet(QStringLiteral("color: white; background: rgb(190, 30, 30); padding: 4px;"));
    Label_server->hide();
    layout->addWidget(Label_server);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->addActions(actions);

    connect(BitBtn1, &QPushButton::clicked, this, &TFormgate1::BitBtn1Click);
    connect(DateTimePicker1, &QDateEdit::dateChanged, this, &TFormgate1::DateTimePicker1Change);
    connect(DateTimePicker2, &QDateEdit::dateChanged, this, &TFormgate1::DateTimePicker1Change);
    connect(ListView1, &QTableView::clicked, this, &TFormgate1::ListView1Click);
    connect(ListView1, &QTableView::doubleClicked, this, &TFormgate1::ListView1DblClick);
    connect(ListView1->horizontalHeader(), &QHeaderView::sectionClicked, this, &TFormgate1::ListView1ColumnClick);
    connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TFormgate1::ListView1Click);
    connect(ListView1, &QTableView::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos)); });

    openWithDesktop = [](const QString &path) { openWithDesktopHandler(path); };
    desktopProgramFor = [](const QString &path) {
        return desktopLauncher().isEmpty() ? QString() : desktopHandlerFor(path);
    };

    // The two export types, the workbook first; the dialog offers the one
    // chosen last (the workbook for a new user).
    if (Option *o = currentOption())
        exportType = o->exportFileType == QLatin1String("xls") ? ExportFileType::TabText : ExportFileType::Workbook;
    SaveDialog1 = [this](QWidget *owner) {
        QFileDialog dialog(owner, QStringLiteral("数据导出"), exportStartFolder());
        dialog.setObjectName(QStringLiteral("SaveDialog1"));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(exportFilters().split(QStringLiteral(";;")));
        dialog.selectNameFilter(exportFilterText(exportType));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        exportType = exportTypeOfFilter(dialog.selectedNameFilter());
        return dialog.selectedFiles().constFirst();
    };
    PrintDialog1 = [](QPrinter *printer, QWidget *owner) {
        QPrintDialog dialog(printer, owner);
        return dialog.exec() == QDialog::Accepted;
    };
    clock = [] { return deskNowMs(); };

    searchPause = new QTimer(this);
    searchPause->setSingleShot(true);
    searchPause->setInterval(searchPauseMs);
    connect(searchPause, &QTimer::timeout, this, &TFormgate1::Edit1ReturnPressed);
    connect(Edit1, &QLineEdit::returnPressed, this, [this] {
        searchPause->stop();
        Edit1ReturnPressed();
    });
    // Emptying the field (its clear button) ends the search at once; typing
    // searches once the guard pauses.
    connect(Edit1, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text.isEmpty()) {
            searchPause->stop();
            Edit1ReturnPressed();
        } else {
            searchPause->start();
        }
    });
    connect(CheckBox1, &QCheckBox::clicked, this, &TFormgate1::CheckBox1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TFormgate1::BitBtn2Click);
    connect(BitBtn3, &QPushButton::clicked, this, &TFormgate1::BitBtn3Click);
    Timer1 = new QTimer(this);
    connect(Timer1, &QTimer::timeout, this, &TFormgate1::Timer1Timer);
    Timer2 = new QTimer(this);
    Timer2->setInterval(15 * 1000);
    connect(Timer2, &QTimer::timeout, this, &TFormgate1::Timer2Timer);
    if (Option *o = currentOption(); o && o->autorefresh == QLatin1String("1")) {
        Timer1->setInterval(int(std::min<qint64>(qint64(o->autorefreshTime) * 1000, 24 * 3600 * 1000)));
        Timer1->start();
    }

    startServerLink();
    // Saves of an earlier run that did not reach the server, before the
    // list is read.
    if (m_link && m_link->isConnected()) {
        sendJournal();
        // The copy arrivals are checked against should the server go away.
        reloadWatchlistCopy();
    }
    FormCreate();
    showServerStatus();
    startIndexBuild();
}

QString TFormgate1::indexBuildingText()
{
    return QStringLiteral("正在建立索引，请稍候…（查找和排序暂时较慢）");
}

bool TFormgate1::isIndexBuilding() const { return m_indexBuilder && m_indexBuilder->isRunning(); }

void TFormgate1::startIndexBuild()
{
    // A store of many visits written by an older desk (a file or a server's
    // register): its indexes are made on a worker while the list works by
    // scanning. A large file is read-only while its start-up check runs:
    // looked at again by Timer2 until it can be written.
    if (m_indexBuilder || m_indexesThere)
        return;
    TDataModule1 *dm = TDataModule1::instance();
    if (!dm || !dm->isOpen() || dm->isReadOnly())
        return;
    if (!listIndexesMissing()) {
        m_indexesThere = true;
        return;
    }
    m_indexBuilder = std::make_unique<ListIndexBuilder>(VisitPager::currentStore(), this, [this](const QString &error) {
        Label_index->hide();
        // Not finished (a full disk, a file another program holds): the
        // list goes on scanning, and the next start tries again.
        if (!error.isEmpty())
            return;
        // A search shown by scanning is read again through the index.
        if (!Edit1->text().trimmed().isEmpty() && !isRollCall())
            refreshKeepingPlace();
    });
    m_indexBuilder->stepHook = indexStepHook;
    Label_index->show();
    m_indexBuilder->start();
}

TFormgate1::~TFormgate1() = default;

void TFormgate1::startServerLink()
{
    auto *link = new ServerLink(this);
    if (!link->start()) {
        delete link;
        return;
    }
    m_link = link;
    m_liveRefresh = new QTimer(this);
    m_liveRefresh->setSingleShot(true);
    m_liveRefresh->setInterval(liveRefreshPauseMs);
    m_sentRefresh = new QTimer(this);
    m_sentRefresh->setSingleShot(true);
    m_sentRefresh->setInterval(sentRefreshMs);
    connect(m_sentRefresh, &QTimer::timeout, this, [this] {
        if (!refreshKeepingPlace())
            m_sentRefresh->start();
    });
    // Not restarted by every change: a steady stream of them still shows.
    // While this desk sends its journal its own sends are announced too:
    // the list is read once a second then.
    connect(m_link->notifier(), &StoreNotifier::visitChanged, this, [this] {
        QTimer *refresh = isSendingJournal() ? m_sentRefresh : m_liveRefresh;
        if (!refresh->isActive())
            refresh->start();
    });
    connect(m_link->notifier(), &StoreNotifier::watchlistChanged, this, &TFormgate1::reloadWatchlist);
    connect(m_liveRefresh, &QTimer::timeout, this, [this] {
        // Beneath a form the guard is working in it waits for the form.
        if (!refreshKeepingPlace())
            m_liveRefresh->start();
    });
    connect(m_link, &ServerLink::connectionLost, this, [this] {
        showServerStatus();
        showUnsent();
    });
    connect(m_link, &ServerLink::connectionRestored, this, [this] {
        // This desk's own saves go first (on their worker).
        sendJournal();
        // Another desk may have changed the watchlist meanwhile.
        reloadWatchlist();
        showServerStatus();
        // What the other desks did meanwhile was not announced to this one.
        if (!refreshKeepingPlace())
            m_liveRefresh->start();
    });
}

QString TFormgate1::sendingText(int waiting)
{
    return QStringLiteral("正在把本机保存的 %1 条登记发送到服务器…").arg(waiting);
}

bool TFormgate1::isSendingJournal() const { return m_sender && m_sender->isRunning(); }

void TFormgate1::reloadWatchlist()
{
    reloadWatchlistCopy();
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *list = qobject_cast<TFormWatchlist *>(w); list && list->isVisible())
            list->reloadKeepingChoice();
    }
}

void TFormgate1::sendJournal()
{
    TDataModule1 *dm = TDataModule1::instance();
    if (m_sendStopped || !dm || !dm->isOpen())
        return;
    // One sender: it goes on with what is there when it ends.
    if (isSendingJournal()) {
        m_sendAgain = true;
        return;
    }
    VisitJournal *journal = dm->journal();
    const int waiting = journal ? journal->count() : 0;
    // Log lines made offline go too, with or without visits.
    if (waiting <= 0 && (!journal || journal->logCount() <= 0))
        return;
    if (!m_sender) {
        m_sender = std::make_unique<JournalSender>(this);
        m_sender->entryHook = journalEntryHook;
        m_sender->sent = [this](const QString &, int left) {
            m_sendWaiting = left;
            showServerStatus();
            if (!m_sentRefresh->isActive())
                m_sentRefresh->start();
        };
        m_sender->finished = [this](const ReplayResult &result) { journalSent(result); };
    }
    m_sendAgain = false;
    m_sendWaiting = waiting;
    if (m_sender->start())
        showServerStatus();
}

void TFormgate1::journalSent(const ReplayResult &result)
{
    // Stopped because the window is closing: the next start goes on.
    if (m_sendStopped)
        return;
    m_sentRefresh->stop();
    showServerStatus();
    if (!result.error.isEmpty())
        reportError(result.error);
    // The sent rows from the server, what waits still marked.
    if (!refreshKeepingPlace())
        m_liveRefresh->start();
    // Saves that went into the journal as the sender ended, or a reconnect
    // while it ran: sent now. A refused entry waits for the next reconnect.
    const bool again = m_sendAgain || (result.error.isEmpty() && !result.connectionLost);
    m_sendAgain = false;
    if (again && m_link && m_link->isConnected())
        sendJournal();
}

void TFormgate1::showUnsent()
{
    TDataModule1 *dm = TDataModule1::instance();
    VisitJournal *journal = dm ? dm->journal() : nullptr;
    if (!journal)
        return;
    std::set<QString> newHere;
    std::vector<visitInfo> pending = journal->pendingVisits(&newHere);
    m_model->setUnsentVisits(std::move(pending), clock ? clock() : deskNowMs(), newHere);
    // The mark lengthens the names: the column widens to show it whole.
    if (m_model->unsentCount() > 0) {
        const QFontMetrics metrics(ListView1->font());
        int wanted = 0;
        for (int r = 0; r < m_model->rowCount(); ++r)
            if (m_model->isUnsentRow(r))
                wanted = std::max(wanted, metrics.horizontalAdvance(m_model->data(m_model->index(r, 0)).toString()));
        wanted += 2 * ListView1->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ListView1) + 12;
        if (wanted > ListView1->columnWidth(0))
            ListView1->setColumnWidth(0, wanted);
    }
    showCount();
    showServerStatus();
}

void TFormgate1::showServerStatus()
{
    QString status = m_link ? m_link->statusText() : QString();
    if (status.isEmpty() && isSendingJournal())
        status = sendingText(m_sendWaiting);
    Label_server->setText(status);
    Label_server->setVisible(!status.isEmpty());
}

void TFormgate1::FormCreate()
{
    // The stored widths were chosen for a smaller font than this platform's
    // CJK font, at which an 18-digit number or an entry time would be cut;
    // such columns widen to fit their longest usual text.
    const auto &specs = VisitListModel::columnSpecs();
    // Measured in bold: the visitors of earlier days still inside are.
    QFont bold = ListView1->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int padding = 2 * ListView1->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ListView1) + 12;
    const auto widthFor = [&](int column) {
        int width = specs[size_t(column)].width;
        QString sample;
        if (column == 3) // 证件号码
            sample = QStringLiteral("11010819800502001X");
        else if (column == 6 || column == 7) // 进入时间, 离开时间
            sample = QStringLiteral("2026-12-10 10:29:00");
        if (!sample.isEmpty())
            width = std::max(width, metrics.horizontalAdvance(sample) + padding);
        return width;
    };
    for (int c = 0; c < VisitListModel::ColumnCount; ++c)
        ListView1->setColumnWidth(c, widthFor(c));

    // Setting the dates must not refresh three times.
    const QSignalBlocker b1(DateTimePicker1);
    const QSignalBlocker b2(DateTimePicker2);
    const QDate today = clockDate();
    m_today = today;
    Timer2->start();
    DateTimePicker1->setDate(today);
    DateTimePicker2->setDate(today);
    Label_count->setText(QString());

    const bool admin = guardName() == QLatin1String("admin");
    ActionMWGL->setEnabled(admin);
    ActionSYS->setEnabled(admin);
    ActionExport->setEnabled(admin);

    runRetention();
    refreshList();
}

void TFormgate1::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    TFormbase::keyPressEvent(event);
}

bool TFormgate1::FormCloseQuery()
{
    // A long export being written would be lost: that is the question then.
    if (m_exportBusy) {
        if (!askYesNo(exportRunningQuestion()))
            return false;
        abandonExport(true);
        return true;
    }
    if (m_shiftChange)
        return true;
    const QString product = applicationTitle().isEmpty() ? QStringLiteral("本软件") : applicationTitle();
    return askYesNo(QStringLiteral("确实要退出%1吗？").arg(product));
}

bool TFormgate1::closeWindowsAbove()
{
    // The desk windows this one opened, outermost first.
    // (Dialogs are windows of their own: QWidget::isAncestorOf stops at them.)
    const auto openedByThis = [this](const QWidget *w) {
        for (w = w->parentWidget(); w; w = w->parentWidget())
            if (w == this)
                return true;
        return false;
    };
    QList<TFormbase *> open;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *form = qobject_cast<TFormbase *>(w);
        if (form && form->isVisible() && openedByThis(form))
            open << form;
    }
    const auto depth = [](const QWidget *w) {
        int d = 0;
        for (; w; w = w->parentWidget())
            ++d;
        return d;
    };
    std::stable_sort(open.begin(), open.end(), [&](TFormbase *a, TFormbase *b) { return depth(a) < depth(b); });
    // Every question first: a "否" leaves everything as it was.
    for (TFormbase *form : std::as_const(open))
        if (!form->mayClose())
            return false;
    // Then the innermost first (the camera window before its form), so each
    // window ends its own work (the camera library is closed by its window).
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        (*it)->closeWithoutQuestion();
    return true;
}

QString TFormgate1::exportRunningQuestion() const
{
    return QStringLiteral("导出尚未完成（%1）。\n现在退出将放弃这次导出，确定退出吗？")
        .arg(QDir::toNativeSeparators(m_exportPath));
}

QString TFormgate1::exportAbandonedText(const QString &path)
{
    return QStringLiteral("导出没有完成，已经放弃：%1 没有写入，未完成的临时文件已删除。")
        .arg(QDir::toNativeSeparators(path));
}

void TFormgate1::abandonExport(bool tell)
{
    if (!m_exportBusy)
        return;
    const QString path = m_exportPath;
    // Waits for the worker to give the file up: its temporary goes, and no
    // part of it ever appears under the chosen name.
    const bool abandoned = m_exporter && m_exporter->stop();
    if (!abandoned)
        return; // finished meanwhile: its message comes as usual
    m_exportBusy = false;
    ActionExport->setEnabled(true);
    unsetCursor();
    appendAudit(audit::Export, QString(), QStringLiteral("%1，导出未完成，已放弃").arg(QFileInfo(path).fileName()));
    if (tell)
        reportInfo(exportAbandonedText(path));
}

void TFormgate1::FormClose()
{
    // Closed without a question (the program is ending): the export is given
    // up all the same, and the operation log says so.
    abandonExport(false);
    // The journal's send stops after the entry under way; the next start
    // goes on with the rest.
    m_sendStopped = true;
    if (m_sender)
        m_sender->stop();
    TFormbase::FormClose();
}

void TFormgate1::ActionHBExecute()
{
    if (m_exportBusy) {
        if (!askYesNo(exportRunningQuestion()))
            return;
        abandonExport(true);
    }
    if (!closeWindowsAbove())
        return;
    appendAudit(audit::ShiftChange, QString(), QStringLiteral("%1 交班").arg(guardName()));
    m_shiftChange = true;
    Q_EMIT shiftChangeRequested();
    if (!close())
        m_shiftChange = false;
}

int TFormgate1::selectedRow() const
{
    const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

bool TFormgate1::isListBusy() const { return m_listBusy; }

bool TFormgate1::areCountsPending() const { return m_countsPending; }

void TFormgate1::refreshList()
{
    // While the server is away the status line below the list says so; the
    // list keeps what it showed instead of a message at every refresh, with
    // this desk's saves since then on top.
    if ((m_link && !m_link->isConnected()) || (TDataModule1::instance() && TDataModule1::instance()->isServerAway())) {
        showUnsent();
        return;
    }
    const bool keepOrder = m_model->isWindowed() && m_sorted;
    if (m_reader)
        m_listGeneration = 0; // results of a list being read are dropped
    m_listBusy = false;
    m_countsPending = false;
    m_restore.reset();
    ListView1->unsetCursor();
    VisitQuery query;
    bool stillInside = false;
    QDate from;
    if (isRollCall()) {
        query = insideNowQuery();
    } else {
        VisitFilter filter;
        filter.from = DateTimePicker1->date();
        filter.to = DateTimePicker2->date();
        filter.allDates = CheckBox1->isChecked();
        if (ComboBox3->currentText() != QStringLiteral("所有来访"))
            filter.reason = ComboBox3->currentText();
        filter.search = Edit1->text();
        filter.stillInside = !filter.allDates && filter.to >= clockDate() && filter.from <= filter.to;
        query = visitListQuery(filter);
        stillInside = filter.stillInside;
        from = filter.from;
    }
    // A search the index cannot narrow reads every row of the range, even to
    // count them: on the worker, where the next request cancels it. A short
    // result comes whole, a long one windowed.
    if (query.scans) {
        m_sorted = false;
        ListView1->horizontalHeader()->setSortIndicatorShown(false);
        startWindowedList(query, stillInside, from, windowedAbove);
        return;
    }
    // How long the list is, counted no further than the windowed length.
    const std::optional<qint64> bounded = countVisits(query.condition, query.params, windowedAbove + 1);
    // The server went away under this read (said once): the list keeps
    // what it showed until the desk is connected again.
    if (!bounded && m_link && TDataModule1::instance() && !TDataModule1::instance()->isOpen())
        return;
    if (bounded && *bounded > windowedAbove) {
        if (!keepOrder) {
            m_sorted = false;
            ListView1->horizontalHeader()->setSortIndicatorShown(false);
        }
        startWindowedList(query, stillInside, from, 0);
        return;
    }
    showWholeList(listVisits(query.condition, query.params), stillInside, from);
}

void TFormgate1::showWholeList(ArrayOfvisitInfo visits, bool stillInside, const QDate &from)
{
    m_model->clear();
    m_sorted = false;
    ListView1->horizontalHeader()->setSortIndicatorShown(false);
    // A list that reaches today also shows who came earlier and is still
    // inside (marked), so nobody inside drops out of sight at midnight.
    m_model->setListedFrom(stillInside ? from : QDate());
    const Option *o = currentOption();
    m_model->setOverstayHours(overstayHoursFromText(o ? o->overstayHours : QString()));
    m_model->setMaskDocNumbers(masksDocNumbersFor(guardName(), !o || o->masksIdNumbers()));
    m_model->appendVisits(std::move(visits), clock ? clock() : deskNowMs());
    showCount();
    // Saves the server refused so far stay marked.
    showUnsent();
    ActionOUT->setEnabled(false);
    ActionVIEW->setEnabled(false);
    ActionXG->setEnabled(false);
}

void TFormgate1::startWindowedList(const VisitQuery &query, bool stillInside, const QDate &from, int wholeUpTo)
{
    if (!m_reader) {
        VisitListReader::Handlers h;
        h.whole = [this](quint64 gen, std::shared_ptr<VisitRows> rows, const QStringList &rowErrors) {
            if (gen != m_listGeneration)
                return;
            m_listBusy = false;
            ListView1->unsetCursor();
            // Each row that could not be read is named, as the desk's own
            // listing does; the others are shown.
            for (const QString &e : rowErrors)
                reportError(e);
            ArrayOfvisitInfo visits;
            visits.reserve(rows->size());
            for (const VisitRow &r : *rows)
                visits.push_back(r.toVisitInfo());
            rows.reset();
            showWholeList(std::move(visits), m_windowStillInside, m_windowFrom);
            if (m_restore) {
                const ViewState state = *m_restore;
                m_restore.reset();
                restoreView(state);
            }
        };
        h.firstRows = [this](quint64 gen, std::shared_ptr<VisitRows> rows) {
            if (gen != m_listGeneration)
                return;
            const qint64 now = clock ? clock() : deskNowMs();
            m_listBusy = false;
            m_countsPending = true;
            m_restore.reset(); // a windowed list's selection starts over
            m_model->setListedFrom(m_windowStillInside ? m_windowFrom : QDate());
            // The first page alone until the store has counted the list.
            m_model->beginWindow(qint64(rows->size()), 0, 0, now);
            m_model->setPage(0, std::move(*rows));
            // This desk's saves the server does not have yet on top.
            showUnsent();
            showCount();
            ActionOUT->setEnabled(false);
            ActionVIEW->setEnabled(false);
            ActionXG->setEnabled(false);
        };
        h.counted = [this](quint64 gen, const VisitListCounts &counts) {
            if (gen != m_listGeneration)
                return;
            const int overstays = counts.extraCounts.size() > 0 ? int(counts.extraCounts[0]) : 0;
            const int carried = counts.extraCounts.size() > 1 ? int(counts.extraCounts[1]) : 0;
            m_model->setWindowCounts(counts.count, overstays, carried);
            m_countsPending = false;
            ListView1->unsetCursor();
            showCount();
        };
        h.page = [this](quint64 gen, int page, std::shared_ptr<VisitRows> rows) {
            if (gen == m_listGeneration)
                m_model->setPage(page, std::move(*rows));
        };
        h.failed = [this](quint64 gen, const QString &message, bool connectionLost) {
            if (gen != m_listGeneration)
                return;
            // One message; the list keeps what it showed (first rows whose
            // count never came keep an empty count, not the page's length).
            const bool uncounted = m_countsPending;
            m_listBusy = false;
            m_countsPending = false;
            m_restore.reset();
            m_listGeneration = 0;
            ListView1->unsetCursor();
            showCount();
            if (uncounted)
                Label_count->clear();
            // The server went away: the status line below the list is the one
            // message (the desk's own connection is given up too, if it has
            // not noticed yet, and both come back together).
            if (connectionLost && m_link) {
                if (TDataModule1 *store = TDataModule1::instance())
                    store->serverLost();
                return;
            }
            reportError(message);
        };
        m_reader = std::make_unique<VisitListReader>(VisitPager::currentStore(), this, std::move(h));
        m_model->pageWanted = [this](int page) {
            if (m_listGeneration != 0)
                m_reader->fetchPage(m_listGeneration, page);
        };
        m_model->orderChanged = [this] { restartWindowedList(); };
    }
    m_windowCondition = query.condition;
    m_windowParams = query.params;
    m_windowStillInside = stillInside;
    m_windowFrom = from;
    const Option *o = currentOption();
    m_model->setOverstayHours(overstayHoursFromText(o ? o->overstayHours : QString()));
    m_model->setMaskDocNumbers(masksDocNumbersFor(guardName(), !o || o->masksIdNumbers()));
    restartWindowedList(wholeUpTo);
}

void TFormgate1::restartWindowedList(int wholeUpTo)
{
    VisitListRequest request;
    request.condition = m_windowCondition;
    request.params = m_windowParams;
    request.wholeUpTo = wholeUpTo;
    m_wholeRequested = wholeUpTo > 0;
    if (m_sorted || m_model->isWindowed()) {
        const int column = m_model->sortColumn();
        request.order = {column, bool(m_model->columnTag(column) & ColumnTag::Ascending)};
    }
    if (!m_sorted)
        request.order = {};
    // The counts beside Label_count, from the store.
    const auto also = [&](const QString &term, const QVariantList &values) {
        const QString cond = m_windowCondition.isEmpty() ? QStringLiteral(" where ") + term
                                                         : m_windowCondition + QStringLiteral(" and ") + term;
        request.extraCounts.emplace_back(cond, m_windowParams + values);
    };
    const qint64 now = clock ? clock() : deskNowMs();
    const int hours = m_model->overstayHours();
    const qint64 cutoffMs = now - qint64(hours) * 3600 * 1000;
    const QDateTime cutoff(QDate::fromJulianDay(cutoffMs / 86400000), QTime::fromMSecsSinceStartOfDay(int(cutoffMs % 86400000)));
    // Counted only where they can be more than none.
    if (hours > 0)
        also(QStringLiteral("(注销时间='' or 注销时间 is null) and 登记时间 <= ?"), {cutoff.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))});
    else
        also(QStringLiteral("1=0"), {});
    if (m_windowStillInside)
        also(QStringLiteral("(注销时间='' or 注销时间 is null) and 登记时间 < ?"), {m_windowFrom.toString(QStringLiteral("yyyy-MM-dd"))});
    m_listBusy = true;
    ListView1->setCursor(Qt::BusyCursor);
    m_listGeneration = m_reader->open(std::move(request));
}

void TFormgate1::BitBtn1Click() { refreshList(); }

int TFormgate1::runRetention()
{
    const Option *o = currentOption();
    const int days = o ? o->retentionDayCount() : 0;
    return days > 0 ? removeExpiredVisits(days, QDateTime::currentDateTime(), QStringLiteral("系统")) : 0;
}

void TFormgate1::DateTimePicker1Change()
{
    // Choosing dates asks for the dated list again.
    if (isRollCall())
        BitBtn2->setChecked(false);
    refreshList();
}

void TFormgate1::ListView1Click()
{
    const visitInfo *v = m_model->visitAt(selectedRow());
    if (!v) {
        ActionOUT->setEnabled(false);
        ActionVIEW->setEnabled(false);
        ActionXG->setEnabled(false);
        return;
    }
    const bool inside = v->leaveTime.isEmpty();
    ActionVIEW->setEnabled(true);
    ActionOUT->setEnabled(inside);
    ActionXG->setEnabled(inside);
}

void TFormgate1::ListView1DblClick() { ActionVIEWExecute(); }

void TFormgate1::ListView1ColumnClick(int column)
{
    m_sorted = true;
    m_model->columnClick(column);
    // The header shows which column orders the list and which way.
    const bool ascending = m_model->columnTag(column) & ColumnTag::Ascending;
    ListView1->horizontalHeader()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    ListView1->horizontalHeader()->setSortIndicatorShown(true);
}

void TFormgate1::openVisitForm(bool editable, bool leave)
{
    const visitInfo *v = m_model->visitAt(selectedRow());
    if (!v)
        return;
    auto *form = new TFormvisitInfo(this, leave, editable, v->id, v);
    form->exec();
}

void TFormgate1::ActionDJExecute()
{
    auto *form = new TFormvisitInfo(this, false, true, QString());
    form->exec();
    refreshList();
}

void TFormgate1::ActionOUTExecute()
{
    // Only a visitor still inside can leave (the action is disabled
    // otherwise; the check keeps a stale action from closing a visit twice).
    const visitInfo *v = m_model->visitAt(selectedRow());
    if (!v || !v->leaveTime.isEmpty())
        return;
    openVisitForm(false, true);
    refreshList();
}

void TFormgate1::ActionVIEWExecute() { openVisitForm(false, false); }

void TFormgate1::ActionXGExecute()
{
    if (!m_model->visitAt(selectedRow()))
        return;
    openVisitForm(true, false);
    refreshList();
}

void TFormgate1::ActionMWGLExecute()
{
    if (!ActionMWGL->isEnabled())
        return;
    auto *form = new TFormAcccountManage(this);
    form->exec();
}

void TFormgate1::loadReasonFilter()
{
    // The fixed entries, then the reasons kept in "系统设置" that they lack.
    const QString chosen = ComboBox3->currentText();
    const QSignalBlocker block(ComboBox3);
    while (ComboBox3->count() > kFixedReasonEntries)
        ComboBox3->removeItem(ComboBox3->count() - 1);
    // While the server is away: the reasons read from it last (a desk
    // started while it is away offers the fixed entries).
    for (const QString &r : visitReasons())
        if (!r.isEmpty() && ComboBox3->findText(r, Qt::MatchExactly) < 0)
            ComboBox3->addItem(r);
    const int i = ComboBox3->findText(chosen, Qt::MatchExactly);
    ComboBox3->setCurrentIndex(i < 0 ? 0 : i);
}

void TFormgate1::ActionSYSExecute()
{
    if (!ActionSYS->isEnabled())
        return;
    auto *form = new TFormSYS(this);
    form->exec();
    loadReasonFilter();
    if (Option *o = currentOption()) {
        setTitleText(o->title);
        m_model->setOverstayHours(overstayHoursFromText(o->overstayHours));
        m_model->setMaskDocNumbers(masksDocNumbersFor(guardName(), o->masksIdNumbers()));
        showCount();
    }
}

bool TFormgate1::isExporting() const { return m_exportBusy; }

QString TFormgate1::exportStartFolder() const
{
    // Not the working folder: that is the card reader's, among its card files.
    const Option *o = currentOption();
    if (o && !o->exportFolder.isEmpty() && QFileInfo(o->exportFolder).isDir())
        return o->exportFolder;
    return documentsFolder();
}

void TFormgate1::ActionExportExecute()
{
    if (!ActionExport->isEnabled())
        return;
    const QString chosen = SaveDialog1 ? SaveDialog1(this) : QString();
    if (chosen.isEmpty())
        return;
    const bool workbook = exportType == ExportFileType::Workbook;
    if (Option *o = currentOption())
        o->exportFileType = workbook ? QStringLiteral("xlsx") : QStringLiteral("xls");
    const QString path = workbook ? xlsxFileName(chosen) : exportFileName(chosen);
    // The dialog asked about the name as typed; the file written carries the
    // extension, and one of that name must not go without a question either.
    if (path != chosen && QFileInfo::exists(path)
        && !askYesNo(QStringLiteral("文件“%1”已经存在。\n要替换它吗？").arg(QDir::toNativeSeparators(path))))
        return;
    const ExportFileType type = workbook ? ExportFileType::Workbook : ExportFileType::TabText;
    const qint64 now = clock ? clock() : deskNowMs();
    if (m_model->isWindowed()) {
        // A long list is read from the store and written on the worker.
        if (!m_exporter)
            m_exporter = std::make_unique<VisitListExporter>(this, [this](const VisitExportResult &result) {
                m_exportBusy = false;
                ActionExport->setEnabled(true);
                unsetCursor();
                if (!result.readError.isEmpty())
                    reportError(QStringLiteral("无法读取来访记录: %1").arg(result.readError));
                exportFinished(m_exportPath, result.rows, result.error);
            });
        VisitExportJob job;
        job.store = VisitPager::currentStore();
        job.path = path;
        job.type = type;
        job.condition = m_windowCondition;
        job.params = m_windowParams;
        if (m_sorted)
            job.order = {m_model->sortColumn(), bool(m_model->columnTag(m_model->sortColumn()) & ColumnTag::Ascending)};
        job.nowMs = now;
        m_exporter->pageHook = exportPageHook;
        if (!m_exporter->start(std::move(job)))
            return;
        m_exportPath = path;
        m_exportBusy = true;
        ActionExport->setEnabled(false);
        setCursor(Qt::BusyCursor);
        return;
    }
    std::vector<const visitInfo *> visits;
    for (int r = 0; r < m_model->rowCount(); ++r)
        if (const visitInfo *v = m_model->visitAt(r))
            visits.push_back(v);
    const QString error = writeVisitExport(path, type, visits, now, [](const QStringList &ids) {
        return std::optional<QHash<QString, QStringList>>(companionTitles(ids));
    });
    exportFinished(path, qint64(visits.size()), error);
}

void TFormgate1::exportFinished(const QString &path, qint64 rows, const QString &error)
{
    if (!error.isEmpty()) {
        reportError(error);
        return;
    }
    if (Option *o = currentOption())
        o->exportFolder = QFileInfo(path).absolutePath();
    appendAudit(audit::Export, QString(), QStringLiteral("%1，%2 行").arg(QFileInfo(path).fileName()).arg(rows));
    // Opened only where the desktop has a program for it; otherwise the
    // message says so instead of a launcher error.
    const bool canOpen = desktopProgramFor && !desktopProgramFor(path).isEmpty();
    reportInfo(exportDoneText(path, int(rows), canOpen));
    if (canOpen && openWithDesktop)
        openWithDesktop(path);
}

} // namespace vondrel

namespace vondrel {

bool TFormgate1::isRollCall() const { return BitBtn2 && BitBtn2->isChecked(); }

QDate TFormgate1::clockDate() const
{
    const qint64 now = clock ? clock() : deskNowMs();
    return QDate::fromJulianDay(now / 86400000);
}

void TFormgate1::showCount()
{
    // The first rows of a long list show before the store has counted it.
    if (m_countsPending) {
        Label_count->setText(QString());
        Label_carried->setVisible(false);
        Label_overstay->setVisible(false);
        return;
    }
    Label_count->setText(QString::number(m_model->rowCount()));
    const int carried = m_model->carriedOverCount();
    Label_carried->setText(carried > 0 ? QStringLiteral("含前日未离开 %1 人").arg(carried) : QString());
    Label_carried->setVisible(carried > 0);
    const int overstaying = m_model->overstayCount();
    Label_overstay->setText(overstaying > 0 ? QStringLiteral("其中超时 %1 人").arg(overstaying) : QString());
    Label_overstay->setVisible(overstaying > 0);
}

void TFormgate1::Edit1ReturnPressed()
{
    // A search looks in the dated list, not in the roll call.
    if (isRollCall())
        BitBtn2->setChecked(false);
    refreshList();
}

void TFormgate1::CheckBox1Click() { Edit1ReturnPressed(); }

void TFormgate1::BitBtn2Click() { refreshList(); }

void TFormgate1::BitBtn3Click()
{
    // A long list is read from the store for the printout, page by page as
    // it is painted, on a connection of its own: the rows the window holds
    // stay as they are, and only a few pages are in memory at a time.
    const bool windowed = m_model->isWindowed();
    if (windowed && (m_listBusy || m_countsPending)) {
        reportInfo(QStringLiteral("列表正在读取，请稍候再打印。"));
        return;
    }
    QPrinter printer(QPrinter::HighResolution);
    prepareListPrinter(printer);
    printer.setDocName(isRollCall() ? QStringLiteral("在场人员") : QStringLiteral("来宾列表"));
    // The print dialog suggests its PDF file in the working folder, which is
    // the card reader's: the documents folder instead while it is open.
    const QString working = QDir::currentPath();
    QDir::setCurrent(documentsFolder());
    const bool print = PrintDialog1 && PrintDialog1(&printer, this);
    QDir::setCurrent(working);
    if (!print)
        return;
    const qint64 now = clock ? clock() : deskNowMs();
    const QDateTime at(QDate::fromJulianDay(now / 86400000), QTime::fromMSecsSinceStartOfDay(int(now % 86400000)));

    const VisitListModel *rows = m_model;
    VisitListModel pages;
    VisitPager pager;
    std::vector<VisitPager::Anchor> anchors;
    VisitPager::Order order;
    if (m_sorted)
        order = {m_model->sortColumn(), bool(m_model->columnTag(m_model->sortColumn()) & ColumnTag::Ascending)};
    PrintRowLoader loadRows;
    PrintProgress progress;
    std::unique_ptr<QProgressDialog> progressDialog;
    // The list's condition as it is now (a refresh meanwhile changes the
    // window's, not the printout's).
    const QString condition = m_windowCondition;
    const QVariantList params = m_windowParams;
    qint64 listed = m_model->rowCount();
    const QString readFailed = QStringLiteral("无法打印：来访记录读取失败（%1）。");
    if (windowed) {
        const BusyCursor busy;
        std::optional<std::vector<VisitPager::Anchor>> read;
        std::optional<qint64> count;
        if (!pager.open(VisitPager::currentStore())
            || !(count = pager.count(condition, params))
            || !(read = pager.anchors(condition, params, order))) {
            reportError(readFailed.arg(pager.error()));
            return;
        }
        anchors = std::move(*read);
        // The rows as they are now (the list may have grown since it was
        // counted), formatted as the list shows them.
        listed = std::min<qint64>(*count, qint64(anchors.size()) * VisitPager::pageRows);
        pages.setListedFrom(m_windowStillInside ? m_windowFrom : QDate());
        pages.setOverstayHours(m_model->overstayHours());
        pages.setMaskDocNumbers(m_model->masksDocNumbers());
        pages.beginWindow(listed, m_model->overstayCount(), m_model->carriedOverCount(), now);
        rows = &pages;
        loadRows = [&](int first, int last, QString *error) {
            pages.releasePagesBefore(first / VisitPager::pageRows);
            for (int p = first / VisitPager::pageRows; p <= (last - 1) / VisitPager::pageRows; ++p) {
                if (pages.hasPage(p) || size_t(p) >= anchors.size())
                    continue;
                std::optional<VisitRows> read = pager.page(condition, params, order,
                                                           p == 0 ? nullptr : &anchors[size_t(p)]);
                if (!read) {
                    *error = readFailed.arg(pager.error());
                    return false;
                }
                pages.setPage(p, std::move(*read));
            }
            return true;
        };
        // Pages of a long list take a while: the window answers meanwhile
        // (the dialog is modal, so nothing else starts) and the guard may
        // stop the print.
        progressDialog = std::make_unique<QProgressDialog>(QStringLiteral("正在打印…"), QStringLiteral("取消"), 0, 0, this);
        progressDialog->setObjectName(QStringLiteral("PrintProgress"));
        progressDialog->setWindowTitle(QStringLiteral("打印"));
        progressDialog->setWindowModality(Qt::ApplicationModal);
        progressDialog->setMinimumDuration(0);
        progressDialog->setAutoClose(false);
        progressDialog->setAutoReset(false);
        // Wide enough for the longest page text (it grows while printing).
        progressDialog->setMinimumWidth(
            progressDialog->fontMetrics().horizontalAdvance(QStringLiteral("正在打印第 888888 页，共 888888 页…")) + 60);
        progress = [&](int page, int pageCount) {
            progressDialog->setMaximum(pageCount);
            progressDialog->setLabelText(QStringLiteral("正在打印第 %1 页，共 %2 页…").arg(page + 1).arg(pageCount));
            progressDialog->setValue(page);
            return !progressDialog->wasCanceled();
        };
    }
    const Option *o = currentOption();
    PrintHeading heading;
    heading.title = (o ? o->title + QLatin1Char(' ') : QString())
                    + (isRollCall() ? QStringLiteral("在场人员") : QStringLiteral("来宾列表"));
    heading.time = at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    heading.count = isRollCall() ? QStringLiteral("在场 %1 人").arg(listed) : QStringLiteral("共 %1 条").arg(listed);
    if (const int overstaying = m_model->overstayCount(); overstaying > 0)
        heading.count += QStringLiteral("，其中超时 %1 人").arg(overstaying);
    QString error;
    std::optional<BusyCursor> busy;
    if (!progressDialog)
        busy.emplace();
    const bool printed = printVisitList(printer, heading, *rows, &error, loadRows, progress);
    busy.reset();
    progressDialog.reset();
    pager.close();
    if (printed)
        return;
    if (error == printCancelledText())
        reportInfo(error);
    else
        reportError(error);
}

void TFormgate1::Timer1Timer() { refreshKeepingPlace(); }

bool TFormgate1::refreshKeepingPlace()
{
    // Not beneath a window the guard is working in: the list refreshes
    // when that window closes anyway.
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != this)
        return false;
    // While the server is away the list keeps what it showed; the status
    // line says why (no message box at every tick).
    if (m_link && !m_link->isConnected())
        return true;
    const visitInfo *selected = m_model->visitAt(selectedRow());
    ViewState state;
    state.key = selected ? selected->id : QString();
    state.vertical = ListView1->verticalScrollBar()->value();
    state.horizontal = ListView1->horizontalScrollBar()->value();
    state.sorted = m_sorted;
    refreshList();
    // A list read on the worker is restored when its rows come.
    if (m_listBusy && m_wholeRequested)
        m_restore = state;
    else
        restoreView(state);
    return true;
}

void TFormgate1::restoreView(const ViewState &state)
{
    // A timed refresh keeps the order the guard chose (a refresh the guard
    // asks for returns to entry-time order).
    if (state.sorted) {
        m_model->sortAgain();
        m_sorted = true;
        ListView1->horizontalHeader()->setSortIndicatorShown(true);
    }
    // A windowed list is read anew on the worker; its selection starts over.
    if (!state.key.isEmpty() && !m_model->isWindowed()) {
        for (int r = 0; r < m_model->rowCount(); ++r) {
            if (m_model->visitAt(r)->id == state.key) {
                // Select without scrolling: the scroll position is restored below.
                ListView1->selectionModel()->select(
                    m_model->index(r, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                ListView1->selectionModel()->setCurrentIndex(m_model->index(r, 0), QItemSelectionModel::NoUpdate);
                break;
            }
        }
        ListView1Click();
    }
    ListView1->verticalScrollBar()->setValue(state.vertical);
    ListView1->horizontalScrollBar()->setValue(state.horizontal);
}

void TFormgate1::Timer2Timer()
{
    startIndexBuild();
    // Stays and overstays of the visitors inside follow the clock between
    // refreshes.
    m_model->advanceClock(clock ? clock() : deskNowMs());
    showCount();
    const QDate today = clockDate();
    if (!m_today.isValid() || today == m_today) {
        m_today = today;
        return;
    }
    const QDate before = m_today;
    m_today = today;
    const bool removed = runRetention() > 0;
    // A list that ended today follows to the new day, keeping its length.
    if (DateTimePicker2->date() != before) {
        if (removed)
            refreshList();
        return;
    }
    const qint64 days = before.daysTo(today);
    {
        const QSignalBlocker b1(DateTimePicker1);
        const QSignalBlocker b2(DateTimePicker2);
        DateTimePicker1->setDate(DateTimePicker1->date().addDays(days));
        DateTimePicker2->setDate(today);
    }
    refreshList();
}

} // namespace vondrel
