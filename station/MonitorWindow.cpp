/*
 * The station's main window: a wall of camera cells above an event list with a picture preview.
 * The grid size comes from the library's CameraRows and CameraCols options; each cell whose index
 * is below the camera count is opened through Quorvel_open and draws into its host widget. Library
 * messages come through a reporter callback queued to the UI thread, camera records as events on
 * the window; all end in addEvent, which lists them and writes them to the EventLog. Timers check
 * the sources, the power-off plan and the daily history removal.
 */
#include "MonitorWindow.h"

#include "Autostart.h"
#include "DatedFolders.h"

#include <Quorvel.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>


namespace station {

namespace {

// Title of the window, the password box and the tray icon's tool tip.
const QString kTitle = QStringLiteral("视频监控");
// Item data role holding a picture path; an empty path means there is nothing to show.
constexpr int kPictureRole = Qt::UserRole + 1;

QString option(const char *key)
{
    return quorvelTakeText(Quorvel_GetOption(key));
}

// The library's messages, from any thread: queued to the window.
void reportToWindow(void *userData, int kind, const char *title, const char *text)
{
    // userData is the pointer from reporterTarget; the texts are copied into QStrings before
    // queuing, so the library's buffers are not read later.
    auto *target = static_cast<QPointer<MonitorWindow> *>(userData);
    const QString t = QString::fromUtf8(title ? title : "");
    const QString m = QString::fromUtf8(text ? text : "");
    QPointer<MonitorWindow> window = *target;
    QMetaObject::invokeMethod(
        qApp,
        [window, kind, t, m] {
            // The window may have gone between the call and the queued run; the message is then
            // dropped. Error and Exception kinds list as errors, all others as messages.
            if (window)
                window->addEvent(QString(), kind == QuorvelMessage_Error || kind == QuorvelMessage_Exception
                                                ? QStringLiteral("错误")
                                                : QStringLiteral("消息"),
                                 t.isEmpty() ? m : t + QStringLiteral(": ") + m);
        },
        Qt::QueuedConnection);
}

// Lives as long as the process: a message begun on another thread may still
// read it after the window is gone.
QPointer<MonitorWindow> *reporterTarget()
{
    static auto *target = new QPointer<MonitorWindow>;
    return target;
}

std::optional<QString> askPasswordBox(QWidget *parent)
{
    // Cancel gives nullopt, so the caller can tell it apart from an empty password.
    bool ok = false;
    const QString text = QInputDialog::getText(parent, kTitle, QStringLiteral("请输入保护密码:"), QLineEdit::Password,
                                               QString(), &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

} // namespace

// A caption label above a black host widget; the host is what Quorvel_open receives, and the
// message label sits inside it over whatever the library adds.
CameraCell::CameraCell(int index, bool configured, QWidget *parent)
    : QWidget(parent), m_index(index), m_configured(configured)
{
    setObjectName(QStringLiteral("cell%1").arg(index));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    m_caption = new QLabel(this);
    m_caption->setStyleSheet(QStringLiteral("background:#202020;color:#e0e0e0;padding:2px"));
    m_host = new QWidget(this);
    m_host->setObjectName(QStringLiteral("host"));
    m_host->setStyleSheet(QStringLiteral("background:black"));
    m_host->setMinimumSize(160, 120);
    m_message = new QLabel(m_host);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color:#c0c0c0;background:transparent"));
    auto *hostLayout = new QVBoxLayout(m_host);
    hostLayout->addWidget(m_message);
    layout->addWidget(m_caption);
    layout->addWidget(m_host, 1);
    // Captions count from 1: cell 0 shows "1" until rebuildWall adds the camera name.
    setCaption(QStringLiteral("%1").arg(index + 1));
    setMessage(configured ? QString() : QStringLiteral("未配置摄像机"));
}

bool CameraCell::hasPicture() const
{
    // Any direct child of the host other than the message label counts as a picture.
    for (QWidget *w : m_host->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (w != m_message)
            return true;
    return false;
}

QString CameraCell::message() const
{
    // A hidden label counts as no message; checkSources relies on the empty result.
    return m_message->isHidden() ? QString() : m_message->text();
}

void CameraCell::setMessage(const QString &text)
{
    m_message->setText(text);
    m_message->setHidden(text.isEmpty());
    // Raised above any picture widget the library put into the host.
    if (!text.isEmpty())
        m_message->raise();
}

void CameraCell::setCaption(const QString &text)
{
    // The plain caption is kept so the recording mark is added once, not stacked on each toggle.
    m_captionText = text;
    m_caption->setText(m_recording ? text + QStringLiteral("  ● 录像中") : text);
}

void CameraCell::setRecording(bool on)
{
    // Unchanged state: the style sheet is not reset.
    if (on == m_recording)
        return;
    m_recording = on;
    m_caption->setStyleSheet(on ? QStringLiteral("background:#202020;color:#ff6060;padding:2px")
                                : QStringLiteral("background:#202020;color:#e0e0e0;padding:2px"));
    setCaption(m_captionText);
}

QString CameraCell::caption() const
{
    // The shown text, including the recording mark.
    return m_caption->text();
}

bool CameraCell::event(QEvent *e)
{
    // Library notifications for this cell: only the public address one is passed on, and every
    // notification is consumed here.
    if (e->type() == QuorvelNotifyEventType) {
        const auto *n = static_cast<QuorvelNotifyEvent *>(e);
        if (n->message == WM_CAMERA_PUBLICURL)
            Q_EMIT publicUrlKnown(m_index);
        // Errors of the pipeline show at the next check of the sources.
        return true;
    }
    return QWidget::event(e);
}

MonitorWindow::MonitorWindow(StationConfig config, QWidget *parent) : QMainWindow(parent), m_config(std::move(config))
{
    // Unset hooks of the config get defaults, so the rest of the class calls them without checks.
    if (!m_config.askPassword)
        m_config.askPassword = askPasswordBox;
    if (m_config.autostartFolder.isEmpty())
        m_config.autostartFolder = autostartFolder();
    if (!m_config.clock)
        m_config.clock = [] { return QDateTime::currentDateTime(); };
    if (m_config.program.isEmpty())
        m_config.program = QCoreApplication::applicationFilePath();
    setWindowTitle(kTitle);
    m_split = new QSplitter(Qt::Vertical, this);
    auto *upper = new QWidget(m_split);
    auto *upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->setSpacing(0);
    m_toolRow = new QToolBar(upper);
    m_toolRow->setObjectName(QStringLiteral("toolRow"));
    m_toolRow->setToolButtonStyle(Qt::ToolButtonTextOnly);
    m_toolRow->hide();
    m_wall = new QWidget(upper);
    upperLayout->addWidget(m_toolRow);
    upperLayout->addWidget(m_wall, 1);
    m_wall->setObjectName(QStringLiteral("wall"));
    m_wall->setStyleSheet(QStringLiteral("#wall{background:#101010}"));
    auto *lower = new QWidget(m_split);
    auto *lowerLayout = new QHBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    m_events = new QListWidget(lower);
    m_events->setObjectName(QStringLiteral("events"));
    m_picture = new QLabel(lower);
    m_picture->setFixedSize(160, 120);
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setStyleSheet(QStringLiteral("background:#202020"));
    lowerLayout->addWidget(m_events, 1);
    lowerLayout->addWidget(m_picture);
    m_split->setStretchFactor(0, 4);
    m_split->setStretchFactor(1, 1);
    setCentralWidget(m_split);
    connect(m_events, &QListWidget::itemClicked, this, &MonitorWindow::showPicture);
    // The hot key object exists from here; applyHotKeyOption at the end of the constructor grabs
    // it.
    m_hotKey = new GlobalHotKey(this);
    connect(m_hotKey, &GlobalHotKey::activated, this, &MonitorWindow::toggleShown);
    qApp->installEventFilter(this);

    *reporterTarget() = this;
    // The reporter is set before Quorvel_Init so messages from initialising already reach the
    // event list.
    Quorvel_SetReporter(reportToWindow, reporterTarget());
    Quorvel_Init();
    // From here the destructor closes the library.
    m_initialised = true;

    QString logFolder = option("LogPath");
    // Without LogPath, "Log" is appended to the UserFolder option.
    if (logFolder.isEmpty())
        logFolder = option("UserFolder") + QStringLiteral("Log");
    m_log = std::make_unique<EventLog>(logFolder);
    buildMenus();
    if (!m_log->enabled())
        addEvent(QString(), QStringLiteral("错误"), m_log->why() + QStringLiteral(" (日志已关闭)"));
    rebuildWall();
    // A source that goes away (or comes back) shows in its cell.
    auto *watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, &MonitorWindow::checkSources);
    watch->start(2000);
    removeHistory();
    readPowerOffPlan();
    // Start of the first interval checkPowerOff hands to dueBetween.
    m_lastCheck = m_config.clock();
    auto *powerOffCheck = new QTimer(this);
    connect(powerOffCheck, &QTimer::timeout, this, &MonitorWindow::checkPowerOff);
    powerOffCheck->start(1000);
    // Once a day: checked every hour, acted on when the day changed.
    auto *daily = new QTimer(this);
    connect(daily, &QTimer::timeout, this, &MonitorWindow::removeHistory);
    daily->start(3600 * 1000);
    Quorvel_DoWinLock(this);
    applyAutostartOption();
    applyHotKeyOption();
}

MonitorWindow::~MonitorWindow()
{
    // The application-wide filter goes first; then the reporter is cleared and the target nulled,
    // so a message still in flight finds no window.
    qApp->removeEventFilter(this);
    Quorvel_SetReporter(nullptr, nullptr);
    *reporterTarget() = nullptr;
    // Every camera stops and saves its settings.
    if (m_initialised)
        Quorvel_close(nullptr, -1);
}

void MonitorWindow::rebuildWall()
{
    // On a rebuild the library is closed and initialised again, so it reads its options anew and
    // every camera is opened from scratch.
    if (!m_cells.empty()) {
        Quorvel_close(nullptr, -1);
        Quorvel_Init();
    }
    for (CameraCell *c : m_cells)
        delete c;
    m_cells.clear();
    // A widget holds one layout; the old grid goes so the new one can be set on m_wall.
    delete m_grid;
    m_grid = new QGridLayout(m_wall);
    m_grid->setContentsMargins(2, 2, 2, 2);
    m_grid->setSpacing(2);
    // Indices may change with the grid, so no cell stays enlarged and the tool row is emptied.
    m_enlarged = -1;
    fillToolRow();
    // A missing or zero option gives 1: empty rows with 3 columns make a 1x3 wall.
    const int rows = std::max(1, option("CameraRows").toInt());
    const int cols = std::max(1, option("CameraCols").toInt());
    const int count = Quorvel_CameraCount();
    // One broadcast flag per cell, all false after a rebuild.
    m_broadcasting.assign(size_t(rows * cols), false);
    // Every grid slot gets a cell; only the first count are configured, so a 2x2 grid with 3
    // cameras leaves cell 3 showing its message.
    for (int i = 0; i < rows * cols; ++i) {
        auto *cell = new CameraCell(i, i < count, m_wall);
        m_grid->addWidget(cell, i / cols, i % cols);
        m_cells.push_back(cell);
    }
    // A public address arriving for the old wall's broadcast is no longer shown.
    m_publicLine.clear();
    m_addressCamera = -1;
    for (CameraCell *cell : m_cells) {
        connect(cell, &CameraCell::publicUrlKnown, this, &MonitorWindow::showPublicUrl);
        if (!cell->configured())
            continue;
        Quorvel_open(this, cell, cell->host(), cell->index());
        // Network cameras open disabled; the wall shows every camera.
        Quorvel_EnableCamera(cell->index());
        cell->setCaption(QStringLiteral("%1  %2").arg(cell->index() + 1).arg(cameraName(cell->index())));
    }
    checkSources();
}

void MonitorWindow::checkSources()
{
    static const QString broken = QStringLiteral("视频源无法打开");
    if (m_leaving)
        return;  // the cameras are closed on the way out
    for (CameraCell *cell : m_cells) {
        if (!cell->configured())
            continue;
        const bool running = Quorvel_CameraRunning(cell->index());
        // The broken text is set, and one event logged, only when the cell shows no other message;
        // on the next tick the message is no longer empty, so a stopped camera is logged once per
        // outage.
        if (!running && cell->message().isEmpty()) {
            cell->setMessage(broken);
            addEvent(cameraName(cell->index()), QStringLiteral("错误"), broken);
        } else if (running && cell->message() == broken) {
            cell->setMessage(QString());
        }
    }
    // A recording that could not start sends no record: its caption
    // returns here.
    showCameraStates();
}

void MonitorWindow::showCameraStates()
{
    // Captions follow the library's recording state; the tool row's texts are refreshed only while
    // a cell is enlarged.
    for (CameraCell *cell : m_cells)
        if (cell->configured())
            cell->setRecording(Quorvel_IsRecording(cell->index()));
    if (m_enlarged < 0 || !m_toolActions)
        return;
    const int index = m_enlarged;
    // The row's actions are found by object name under the holder fillToolRow made.
    if (auto *record = m_toolActions->findChild<QAction *>(QStringLiteral("record")))
        record->setText(Quorvel_IsRecording(index) ? QStringLiteral("停止录像") : QStringLiteral("开始录像"));
    if (auto *cast = m_toolActions->findChild<QAction *>(QStringLiteral("broadcast")))
        cast->setText(m_broadcasting[size_t(index)] ? QStringLiteral("停止直播") : QStringLiteral("开始直播"));
    // Detection may have been switched on page 2, by another host call or
    // from the cell's menu since the row was made.
    if (auto *motion = m_toolActions->findChild<QAction *>(QStringLiteral("motion")))
        motion->setChecked(Quorvel_GetMotionDetection(index));
}

bool MonitorWindow::anyRecording() const
{
    // closeEvent uses this to decide whether recordings must end before the window goes.
    for (CameraCell *cell : m_cells)
        if (cell->configured() && Quorvel_IsRecording(cell->index()))
            return true;
    return false;
}

QString MonitorWindow::cameraName(int index) const
{
    return quorvelTakeText(Quorvel_CameraName(index));
}

void MonitorWindow::removeHistory()
{
    const QDate today = QDate::currentDate();
    // An empty or unreadable stored day is invalid, so removal runs.
    const QDate done = QDate::fromString(option("historyHasDoneDay"), QStringLiteral("yyyy-MM-dd"));
    // Done today already: hourly calls return here until the date changes.
    if (done.isValid() && done >= today)
        return;
    QStringList roots;
    for (int i = 0; i < Quorvel_CameraCount(); ++i)
        roots << quorvelTakeText(Quorvel_getImgDir_root(i)) << quorvelTakeText(Quorvel_getCapDir_root(i));
    QStringList failed;
    const QStringList removed = removeOldDatedFolders(roots, today, option("historyDays").toInt(), &failed);
    if (!removed.isEmpty())
        addEvent(QString(), QStringLiteral("历史记录"), QStringLiteral("已删除 %1 个过期文件夹").arg(removed.size()));
    for (const QString &f : failed)
        addEvent(QString(), QStringLiteral("错误"), QStringLiteral("无法删除: %1").arg(f));
    // Today is stored even when some folders could not be removed.
    Quorvel_SetOption("historyHasDoneDay", today.toString(QStringLiteral("yyyy-MM-dd")).toUtf8().constData());
}

void MonitorWindow::readPowerOffPlan()
{
    // The member shares the free function's name, so the namespace is spelled out.
    m_plan = station::readPowerOffPlan(option("PowerOff"), option("PowerOff_daily"), option("PowerOff_day"),
                                       option("PowerOff_time"));
    if (!m_plan.error.isEmpty())
        addEvent(QString(), QStringLiteral("错误"), m_plan.error);
}

void MonitorWindow::checkPowerOff()
{
    const QDateTime now = m_config.clock();
    const QDateTime due = dueBetween(m_plan, m_lastCheck, now);
    // m_lastCheck moves on every tick, so each moment is looked at once; while m_countdown is set,
    // a due time starts no second countdown.
    m_lastCheck = now;
    if (due.isValid() && !m_countdown)
        startCountdown();
}

void MonitorWindow::startCountdown()
{
    // With 30 seconds the label shows 30, each tick lowers it and shows 29 down to 1, and the tick
    // that reaches 0 closes the box and powers off, about 30 seconds after it opened.
    m_secondsLeft = m_config.countdownSeconds;
    auto *box = new QDialog(this);
    // Deleted when closed, taking its timer and the lambdas bound to it along, so no tick runs
    // after a close.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("powerOffCountdown"));
    box->setWindowTitle(QStringLiteral("定时关机"));
    auto *layout = new QVBoxLayout(box);
    auto *label = new QLabel(box);
    layout->addWidget(label);
    auto *cancel = new QPushButton(QStringLiteral("取消关机"), box);
    cancel->setObjectName(QStringLiteral("cancelPowerOff"));
    layout->addWidget(cancel);
    auto *tick = new QTimer(box);
    const auto show = [this, label] { label->setText(QStringLiteral("%1 秒后关机").arg(m_secondsLeft)); };
    show();
    connect(tick, &QTimer::timeout, box, [this, box, show] {
        if (--m_secondsLeft > 0) {
            show();
            return;
        }
        box->close();
        powerOff();
    });
    connect(cancel, &QPushButton::clicked, box, [this, box] {
        addEvent(QString(), QStringLiteral("定时关机"), QStringLiteral("已取消"));
        box->close();
    });
    tick->start(1000);
    m_countdown = box;
    addEvent(QString(), QStringLiteral("定时关机"), QStringLiteral("%1 秒后关机").arg(m_secondsLeft));
    box->show();
}

void MonitorWindow::powerOff()
{
    // The command is listed, space-joined, before it runs.
    addEvent(QString(), QStringLiteral("定时关机"), m_config.powerOffCommand.join(u' '));
    // Every camera stops, ends its recording and saves its settings first.
    for (CameraCell *cell : m_cells)
        cell->setMessage(QStringLiteral("正在关机"));
    Quorvel_close(nullptr, -1);
    QStringList args = m_config.powerOffCommand;
    // The first element is the program, the rest its arguments; an empty command is reported as
    // unrunnable.
    const QString program = args.isEmpty() ? QString() : args.takeFirst();
    if (program.isEmpty() || !QProcess::startDetached(program, args))
        addEvent(QString(), QStringLiteral("错误"), QStringLiteral("关机命令无法执行: %1").arg(program));
}

bool MonitorWindow::startsHidden() const
{
    // startMode is read as a flag of the options.
    return optionOn(option("startMode"));
}

void MonitorWindow::applyHotKeyOption()
{
    const HotKeyChoice spec = readHotKey(option("hook_key"), option("hook_keycode"), option("hook_alt"),
                                       option("hook_ctrl"));
    // why starts as the parse error; grab overwrites it with its own reason when it fails.
    QString why = spec.error;
    if (spec.enabled && m_hotKey->grab(spec, &why))
        addEvent(QString(), QStringLiteral("热键"), QStringLiteral("%1 显示或隐藏窗口").arg(hotKeyText(spec)));
    else
        m_hotKey->release();
    if (!why.isEmpty())
        addEvent(QString(), QStringLiteral("错误"), why);
}

void MonitorWindow::toggleShown()
{
    // Shown and not minimised: hide. Otherwise the window is restored or shown and brought to the
    // front.
    if (isVisible() && !isMinimized()) {
        hide();
        return;
    }
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

bool MonitorWindow::showTrayIcon()
{
    // No icon is made when the desktop offers no system tray.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    auto *tray = new QSystemTrayIcon(QIcon::fromTheme(QStringLiteral("quorvel-monitor")), this);
    tray->setToolTip(kTitle);
    connect(tray, &QSystemTrayIcon::activated, this, &MonitorWindow::toggleShown);
    tray->show();
    return true;
}

void MonitorWindow::buildMenus()
{
    m_systemMenu = menuBar()->addMenu(QStringLiteral("系统"));
    m_systemMenu->addAction(QStringLiteral("设备管理"), this, &MonitorWindow::openDeviceManager);
    m_systemMenu->addAction(QStringLiteral("系统设置"), this, &MonitorWindow::openSystemSettings);
    QAction *full = m_systemMenu->addAction(QStringLiteral("全屏"), this, &MonitorWindow::toggleFullScreen);
    full->setShortcut(QKeySequence(Qt::Key_F11));
    // Added to the window too, so its F11 shortcut belongs to the window as well as the menu.
    addAction(full);
    m_systemMenu->addSeparator();
    // Exit goes through close, so closeEvent asks for the password and ends recordings.
    m_systemMenu->addAction(QStringLiteral("退出"), this, &QWidget::close);
}

void MonitorWindow::openDeviceManager()
{
    if (!passwordGiven())
        return;
    // The wall is rebuilt whatever the device manager returns.
    Quorvel_OpenDeviceManage(this);
    // The sources may have changed: the options are made again.
    rebuildWall();
}

void MonitorWindow::openSystemSettings()
{
    if (!passwordGiven())
        return;
    if (Quorvel_SysSettings(this) == QDialog::Accepted) {
        // The grid and the screen mode come into effect when the library's
        // options are made again: the wall is built anew, without a restart.
        rebuildWall();
        Quorvel_DoWinLock(this);
        applyAutostartOption();
        applyHotKeyOption();
        readPowerOffPlan();
    }
}

void MonitorWindow::applyAutostartOption()
{
    const bool on = optionOn(option("start_powon"));
    QString why;
    if (!applyAutostart(on, m_config.autostartFolder, m_config.program, &why))
        addEvent(QString(), QStringLiteral("错误"), why);
}

bool MonitorWindow::passwordGiven()
{
    if (Quorvel_CheckPassword(""))
        return true;  // protection off (or an empty password)
    const std::optional<QString> typed = m_config.askPassword(this);
    if (!typed)
        return false;
    if (Quorvel_CheckPassword(typed->toUtf8().constData()))
        return true;
    addEvent(QString(), QStringLiteral("错误"), QStringLiteral("保护密码错误"));
    return false;
}

void MonitorWindow::toggleFullScreen()
{
    // Leaving full screen needs the password, entering it does not.
    if (isFullScreen()) {
        if (!passwordGiven())
            return;
        showNormal();
    } else {
        showFullScreen();
    }
}

void MonitorWindow::toggleEnlarged(int index)
{
    // The enlarged cell again returns to the grid; any other cell is enlarged instead. With cell 2
    // enlarged, double-clicking it sets -1 and shows all cells.
    const bool enlarge = m_enlarged != index;
    m_enlarged = enlarge ? index : -1;
    for (CameraCell *c : m_cells)
        c->setVisible(!enlarge || c->index() == index);
    fillToolRow();
}

void MonitorWindow::fillToolRow()
{
    m_toolRow->clear();
    // Later: the action that asked for this may still be on the stack.
    if (m_toolActions)
        m_toolActions->deleteLater();
    m_toolActions = nullptr;
    m_toolRow->setVisible(m_enlarged >= 0);
    if (m_enlarged < 0)
        return;
    const int index = m_enlarged;
    // The hidden holder is the parent handed to cameraActions.
    auto *holder = new QWidget(m_toolRow);
    holder->hide();
    m_toolActions = holder;
    auto *back = new QAction(QStringLiteral("返回"), holder);
    back->setObjectName(QStringLiteral("back"));
    // Queued: the tool row is emptied, and this action's button with it.
    connect(back, &QAction::triggered, this, [this, index] {
        QMetaObject::invokeMethod(
            this, [this, index] { if (m_enlarged == index) toggleEnlarged(index); }, Qt::QueuedConnection);
    });
    // Every action of the row belongs to the holder, so none outlives it.
    auto *separator = new QAction(holder);
    separator->setSeparator(true);
    m_toolRow->addActions({back, separator});
    for (QAction *a : cameraActions(index, holder)) {
        m_toolRow->addAction(a);
        // The settings pages open from their button at once.
        if (a->menu())
            if (auto *button = qobject_cast<QToolButton *>(m_toolRow->widgetForAction(a)))
                button->setPopupMode(QToolButton::InstantPopup);
    }
}

QMenu *MonitorWindow::cameraMenu(int index)
{
    auto *menu = new QMenu(this);
    // Deleted on close, and its actions with it as their parent.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addActions(cameraActions(index, menu));
    return menu;
}

QList<QAction *> MonitorWindow::cameraActions(int index, QWidget *parent)
{
    QList<QAction *> actions;
    // Cells beyond the camera count still get every action, but disabled.
    const bool live = index >= 0 && index < Quorvel_CameraCount();
    auto add = [&](const QString &text, auto fn) {
        auto *a = new QAction(text, parent);
        connect(a, &QAction::triggered, this, fn);
        a->setEnabled(live);
        actions << a;
        return a;
    };
    add(QStringLiteral("抓拍"), [index] { Quorvel_Capture(nullptr, index); });
    // The action's checked state is passed straight to the library.
    QAction *motion = add(QStringLiteral("移动侦测"), [index](bool on) { Quorvel_SetMotionDetection(index, on); });
    motion->setObjectName(QStringLiteral("motion"));
    motion->setCheckable(true);
    // Starts from the library's state, which showCameraStates later refreshes.
    motion->setChecked(Quorvel_GetMotionDetection(index));
    add(live && Quorvel_IsRecording(index) ? QStringLiteral("停止录像") : QStringLiteral("开始录像"),
        [this, index] { toggleRecording(index); })
        ->setObjectName(QStringLiteral("record"));
    add(m_broadcasting[size_t(index)] ? QStringLiteral("停止直播") : QStringLiteral("开始直播"),
        [this, index] { toggleBroadcast(index); })
        ->setObjectName(QStringLiteral("broadcast"));
    auto *pages = new QMenu(QStringLiteral("设置"), parent);
    pages->setEnabled(live);
    // After each page returns, showCameraStates refreshes captions and row texts.
    for (int page = 1; page <= 7; ++page)
        pages->addAction(QStringLiteral("第 %1 页").arg(page), this,
                         [this, index, page] {
                             Quorvel_OpenSettings(this, index, page);
                             showCameraStates();
                         });
    actions << pages->menuAction();
    add(QStringLiteral("设备属性"), [this, index] { Quorvel_ShowProperty(this, index); });
    add(QStringLiteral("打开今日图片"), [index] {
        const QString root = quorvelTakeText(Quorvel_getImgDir_root(index));
        QDesktopServices::openUrl(QUrl::fromLocalFile(todayPictureFolder(root, index, QDate::currentDate())));
    });
    add(QStringLiteral("打开今日录像"), [index] {
        const QString root = quorvelTakeText(Quorvel_getCapDir_root(index));
        QDesktopServices::openUrl(QUrl::fromLocalFile(todayRecordingFolder(root, index, QDate::currentDate())));
    });
    return actions;
}

void MonitorWindow::toggleRecording(int index)
{
    // The library's state decides, not the caption: a schedule or a motion
    // may have started or ended a recording since the menu was made.
    const bool stop = Quorvel_IsRecording(index);
    if (!(stop ? Quorvel_StopRecording(index) : Quorvel_StartRecording(index)))
        addEvent(cameraName(index), QStringLiteral("错误"),
                 stop ? QStringLiteral("无法停止录像") : QStringLiteral("无法开始录像 (摄像机未启用)"));
    showCameraStates();
}

void MonitorWindow::toggleBroadcast(int index)
{
    // The broadcast state is kept here, not asked of the library.
    if (m_broadcasting[size_t(index)]) {
        Quorvel_Broadcast_close(index);
        m_broadcasting[size_t(index)] = false;
        showCameraStates();
        return;
    }
    // The port and client limit of the camera's settings (page 7).
    int port = 0;
    int maxClients = 0;
    // Unreadable settings: nothing starts, and this code lists nothing.
    if (!Quorvel_GetBroadcastSettings(index, &port, &maxClients))
        return;
    if (!Quorvel_tmd_Broadcast(index, port, maxClients, false))
        return;  // the library reported why
    m_broadcasting[size_t(index)] = true;
    showCameraStates();
    m_lastUrl = quorvelTakeText(Quorvel_tmd_Broadcast_getLocalUrl(index));
    m_lastPublicUrl.clear();
    // The local address is listed as the broadcast's event.
    addEvent(cameraName(index), QStringLiteral("直播"), m_lastUrl);
    // The address, copyable, in a box that does not hold the wall up.
    auto *box = new QDialog(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("broadcastAddress"));
    box->setWindowTitle(QStringLiteral("直播地址"));
    auto *layout = new QVBoxLayout(box);
    layout->addWidget(new QLabel(QStringLiteral("本地地址:"), box));
    auto *local = new QLineEdit(m_lastUrl, box);
    local->setReadOnly(true);
    local->setMinimumWidth(320);
    layout->addWidget(local);
    // The public address comes from the library's service, off the UI
    // thread; the line fills in when it is known.
    layout->addWidget(new QLabel(QStringLiteral("公网地址:"), box));
    auto *publicLine = new QLineEdit(QStringLiteral("正在查询…"), box);
    publicLine->setObjectName(QStringLiteral("publicUrl"));
    publicLine->setReadOnly(true);
    layout->addWidget(publicLine);
    // The box's line and camera let showPublicUrl fill in the address when the notification
    // arrives.
    m_publicLine = publicLine;
    m_addressCamera = index;
    // Asked only once m_publicLine and m_addressCamera are set, so the answer finds its box.
    Quorvel_tmd_Broadcast_LookUpPublicUrl(index);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, box);
    QPushButton *copy = buttons->addButton(QStringLiteral("复制"), QDialogButtonBox::ActionRole);
    // The copy buttons read m_lastUrl and m_lastPublicUrl when clicked.
    connect(copy, &QPushButton::clicked, box, [this] { QGuiApplication::clipboard()->setText(m_lastUrl); });
    QPushButton *copyPublic = buttons->addButton(QStringLiteral("复制公网地址"), QDialogButtonBox::ActionRole);
    copyPublic->setObjectName(QStringLiteral("copyPublic"));
    connect(copyPublic, &QPushButton::clicked, box,
            [this] { QGuiApplication::clipboard()->setText(m_lastPublicUrl); });
    connect(buttons, &QDialogButtonBox::rejected, box, &QDialog::close);
    layout->addWidget(buttons);
    box->show();
}

void MonitorWindow::showPublicUrl(int index)
{
    // Only the camera of the latest address box is shown; other notifications are ignored.
    if (index != m_addressCamera)
        return;
    m_lastPublicUrl = quorvelTakeText(Quorvel_tmd_Broadcast_getPublicUrl(index));
    if (m_publicLine)
        m_publicLine->setText(m_lastPublicUrl.isEmpty() ? QStringLiteral("无公网地址") : m_lastPublicUrl);
    if (!m_lastPublicUrl.isEmpty())
        addEvent(cameraName(index), QStringLiteral("直播"), QStringLiteral("公网地址 ") + m_lastPublicUrl);
}

void MonitorWindow::addEvent(const QString &camera, const QString &event, const QString &detail,
                             const QString &picture)
{
    const QDateTime now = QDateTime::currentDateTime();
    // A missing camera shows as "-".
    const QString line = eventLine(now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                                   camera.isEmpty() ? QStringLiteral("-") : camera, event, detail);
    auto *item = new QListWidgetItem(line);
    item->setData(kPictureRole, picture);
    // Newest on top; past kMaxRows the oldest rows at the bottom are removed.
    m_events->insertItem(0, item);
    while (m_events->count() > kMaxRows)
        delete m_events->takeItem(m_events->count() - 1);
    // append switches the log off on failure, so this row appears once and is itself not logged.
    if (m_log && m_log->enabled() && !m_log->append(now, line)) {
        // One message, then the log stays off.
        auto *off = new QListWidgetItem(eventLine(now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")),
                                                  QStringLiteral("-"), QStringLiteral("错误"),
                                                  m_log->why() + QStringLiteral(" (日志已关闭)")));
        m_events->insertItem(0, off);
    }
}

void MonitorWindow::showPicture(QListWidgetItem *item)
{
    const QString path = item ? item->data(kPictureRole).toString() : QString();
    if (path.isEmpty())
        return;
    const QPixmap pix(path);
    // Scaled to the preview's size, keeping the aspect ratio.
    m_picture->setPixmap(pix.scaled(m_picture->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_picture->setToolTip(path);
    Q_EMIT pictureShown(path);
}

CameraCell *MonitorWindow::cellOf(QObject *o) const
{
    // Walks up the parents, so a click on a widget the library put into a cell's host still finds
    // the cell; only cells placed directly on m_wall count.
    for (; o; o = o->parent())
        if (auto *cell = qobject_cast<CameraCell *>(o); cell && cell->parent() == m_wall)
            return cell;
    return nullptr;
}

bool MonitorWindow::event(QEvent *e)
{
    if (e->type() == QuorvelCameraEventType) {
        // The record lives only during this call: copied into texts here.
        const CameraEventRecord &r = static_cast<QuorvelCameraEvent *>(e)->record;
        const QString file = quorvelRecordText(r.file);
        QString event = quorvelRecordText(r.event);
        // Without an event name, the record gets a fixed one by its type.
        if (event.isEmpty())
            event = r.type == QuorvelEvent_MotionSnapshot ? QStringLiteral("移动侦测") : QStringLiteral("事件");
        const bool recording = r.type == QuorvelEvent_RecordingStarted || r.type == QuorvelEvent_RecordingStopped;
        // A recording is not a picture to show.
        addEvent(quorvelRecordText(r.cameraName), event, quorvelRecordText(r.detail) +
                     (file.isEmpty() ? QString() : QStringLiteral("  ") + file),
                 recording ? QString() : file);
        // Start and stop records refresh the captions at once instead of waiting for the next
        // source check.
        if (recording)
            showCameraStates();
        return true;
    }
    return QMainWindow::event(e);
}

bool MonitorWindow::eventFilter(QObject *watched, QEvent *e)
{
    // The filter sees the whole application, so events are first narrowed to widgets in this
    // window.
    if (e->type() == QEvent::MouseButtonDblClick || e->type() == QEvent::ContextMenu) {
        if (auto *w = qobject_cast<QWidget *>(watched); w && w->window() == this) {
            if (CameraCell *cell = cellOf(watched)) {
                if (e->type() == QEvent::MouseButtonDblClick) {
                    toggleEnlarged(cell->index());
                } else {
                    QMenu *menu = cameraMenu(cell->index());
                    menu->popup(static_cast<QContextMenuEvent *>(e)->globalPos());
                }
                // Consumed, so the clicked widget itself sees neither the double-click nor the
                // context menu.
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, e);
}

void MonitorWindow::closeEvent(QCloseEvent *e)
{
    // A second pass, queued below, skips the password and the recording check.
    if (!m_leaving) {
        // When the program is ending, no password is asked.
        if (!m_programEnd && !passwordGiven()) {
            e->ignore();
            return;
        }
        // Only with the library open and some camera recording is the close delayed; otherwise the
        // window closes now.
        if (m_initialised && anyRecording()) {
            m_leaving = true;
            // The cameras close now, each ending its recording whole; the
            // window goes once the stop records queued by that have been
            // listed and logged (they are ahead of this call in the queue).
            for (CameraCell *cell : m_cells)
                if (cell->configured())
                    cell->setMessage(QStringLiteral("正在结束录像"));
            Quorvel_close(nullptr, -1);
            // Closed already: the destructor must not close it again.
            m_initialised = false;
            e->ignore();
            // Runs this method again with m_leaving set, which now accepts.
            QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
            return;
        }
    }
    QMainWindow::closeEvent(e);
    // ended() only for endProgram's close, and only when the base class accepted it.
    if (m_programEnd && e->isAccepted())
        Q_EMIT ended();
}

void MonitorWindow::endProgram()
{
    // A second call does nothing.
    if (m_programEnd)
        return;
    m_programEnd = true;
    // A dialog of its own (the countdown, an address box, a settings page)
    // would hold the close up, and a box without a cancel button ignores a
    // plain close.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        if (auto *dialog = qobject_cast<QDialog *>(w); dialog && dialog->isVisible())
            dialog->reject();
    // After the dialogs' own event loops have returned.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

} // namespace station
