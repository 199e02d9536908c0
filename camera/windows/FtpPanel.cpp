// Page 6: FTP upload of the camera's pictures, and the folder wizard that
// browses the server with a connection of its own on a worker thread.
#include "MediaPanels.h"
#include "ThreadHandoff.h"

#include "LibReporter.h"
#include "MediaPanelRules.h"
#include "Option.h"
#include "PanelWidgets.h"
#include "RecordClass_FTP.h"
#include "TIndyFTPCore.h"
#include "UsbCamera.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStyle>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Tree node kinds, kept with each node as the picture it shows.
constexpr int kFolderImage = 0;
constexpr int kFileImage = 2;
// Each node's kind is stored in column 0 under this role; nodeClicked reads it back, so only
// folder nodes can be opened.
constexpr int kImageRole = Qt::UserRole;
// The log keeps its newest rows; a wizard left open stays light.
constexpr int kMaxLogRows = 1000;
// Waits of the test upload for the camera's picture, a second each.
constexpr int kSnapshotWaits = 5;

// Makes a line edit owned by parent, so Qt deletes it with parent, and gives it an object name so
// it can be found by name.
QLineEdit *field(const QString &name, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

// A text of the FTP record: the field takes no more than the file keeps.
QLineEdit *recordField(const QString &name, QWidget *parent)
{
    // recordField is field() plus a length cap, so a typed text can never be longer than the
    // record stores.
    QLineEdit *e = field(name, parent);
    e->setMaxLength(RecordClass_FTP::kMaxTextLength);
    return e;
}

// The range is inclusive, and QSpinBox clamps any value set outside it, so load() can never show a
// value past these bounds.
QSpinBox *spin(const QString &name, int low, int high, QWidget *parent)
{
    auto *s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(low, high);
    return s;
}

// What a step on the worker hands back.
struct StepResult {
    // These lines are appended to the wizard's log on the GUI thread, in order, before the step's
    // done callback runs.
    QStringList log;
    // Tells the done callback whether the connection stood; a listing is only filled in when this
    // is true.
    bool connected = false;
    bool ok = false;
    FtpListResult listing;
};

} // namespace

// Owns the wizard's connection; lives on the wizard's worker thread, where
// every use of the connection runs.
class FtpWizardWorker : public QObject {
public:
    // One connection per worker, reused across steps; connect() only builds it again once it has
    // dropped.
    FtpWizardWorker() : core(0, FtpTimeouts{10000, 30, 15}) {}
    TIndyFTPCore core;

    // Connects and logs in unless connected; the log says how it went.
    bool connect(const FtpFolderWizard::Server &server, QStringList &log)
    {
        // A live connection is reused silently, so a step on it adds no connect lines to the log.
        if (core.isConnected())
            return true;
        // Resets the abort state that the destructor or closeConnection may have left, before a
        // fresh connect.
        core.clearAbort();
        // A server the connection refuses is logged with the host and port as typed, and the step
        // goes no further.
        if (!core.setServer(server.host, server.port, QString(), server.password, server.user)) {
            log << QStringLiteral("Cannot connect: \"%1\" port \"%2\" is not a usable server.")
                       .arg(server.host, server.port);
            return false;
        }
        log << QStringLiteral("Connecting to %1.").arg(core.serverText());
        if (!core.ensureConnected()) {
            log << QStringLiteral("Connect failed: %1").arg(core.lastError());
            return false;
        }
        log << QStringLiteral("Connected.");
        return true;
    }
};

// ---------------------------------------------------------------------------
// The folder wizard

FtpFolderWizard::FtpFolderWizard(UsbCamera *camera, QWidget *parent) : QFrame(parent), m_cam(camera)
{
    setObjectName(QStringLiteral("PanelFTPWizart"));
    setAutoFillBackground(true);  // it lies over the panel's fields
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(2);

    // The widgets keep their object names, so they can be looked up by those names.
    Panel6 = new PreviewArea(this);
    Panel6->setObjectName(QStringLiteral("Panel6"));
    Edit_FTPDIR_SHOW = field(QStringLiteral("Edit_FTPDIR_SHOW"), this);
    Edit_FTPDIR_SHOW->setReadOnly(true);
    BitBtn5 = button(QStringLiteral("登录FTP主机..."), QStringLiteral("BitBtn5"), this);
    BitBtn1 = button(QStringLiteral("尝试抓拍传到FTP"), QStringLiteral("BitBtn1"), this);
    SpeedButton2 = button(QStringLiteral("确定"), QStringLiteral("SpeedButton2"), this);
    SpeedButton1 = button(QStringLiteral("取消"), QStringLiteral("SpeedButton1"), this);
    Animate1 = new QProgressBar(this);
    Animate1->setObjectName(QStringLiteral("Animate1"));
    Animate1->setRange(0, 0);  // an endless busy bar
    Animate1->setTextVisible(false);
    Animate1->setMaximumHeight(12);
    Animate1->setVisible(false);

    TreeView1 = new QTreeWidget(this);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    TreeView1->setHeaderHidden(true);
    // Uniform heights let the view skip measuring each row.
    TreeView1->setUniformRowHeights(true);  // thousands of entries stay quick
    TreeView1->setMinimumSize(240, 240);
    ListViewLog = new QTreeWidget(this);
    ListViewLog->setObjectName(QStringLiteral("ListViewLog"));
    ListViewLog->setRootIsDecorated(false);
    ListViewLog->setUniformRowHeights(true);
    ListViewLog->setHeaderLabels({QStringLiteral("信息"), QStringLiteral("时间")});
    ListViewLog->header()->setStretchLastSection(false);
    ListViewLog->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    ListViewLog->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    ListViewLog->setMinimumHeight(110);

    auto *dirRow = new QHBoxLayout;
    dirRow->addWidget(new QLabel(QStringLiteral("上传到文件夹"), this));
    dirRow->addWidget(Edit_FTPDIR_SHOW, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn5);
    buttons->addWidget(BitBtn1);
    buttons->addStretch();
    buttons->addWidget(SpeedButton2);
    buttons->addWidget(SpeedButton1);
    auto *left = new QVBoxLayout;
    left->addWidget(Panel6);
    left->addStretch();
    auto *top = new QHBoxLayout;
    top->addLayout(left);
    top->addWidget(TreeView1, 1);
    auto *frame = new QGroupBox(QStringLiteral("选择上传FTP文件夹"), this);
    auto *l = new QVBoxLayout(frame);
    l->addLayout(top, 1);
    l->addLayout(dirRow);
    l->addWidget(Animate1);
    l->addLayout(buttons);
    l->addWidget(ListViewLog);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->addWidget(frame);

    // One-second single-shot timer that waitForSnapshot rearms once per check.
    m_wait = new QTimer(this);
    m_wait->setSingleShot(true);
    m_wait->setInterval(1000);

    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("ftp-wizard"));
    // The worker has no parent, which moveToThread requires; the destructor deletes it by hand
    // after the thread has stopped.
    m_worker = new FtpWizardWorker;
    m_worker->moveToThread(m_thread);
    // The worker's last touch on its thread happens before this window
    // deletes it after wait(); Qt's join is invisible to the thread
    // sanitizer, so it is declared (nothing in other builds).
    connect(m_thread, &QThread::finished, m_worker, [w = m_worker] { handOver(w); }, Qt::DirectConnection);
    // Started only after the worker has moved, so work posted to it runs on this thread from the
    // first step on.
    m_thread->start();

    connect(BitBtn5, &QPushButton::clicked, this, &FtpFolderWizard::login);
    connect(BitBtn1, &QPushButton::clicked, this, &FtpFolderWizard::testUpload);
    connect(TreeView1, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem *item) { nodeClicked(item); });
    // Sends the folder shown in the read-only field; the panel may refuse it, and then the wizard
    // stays open.
    connect(SpeedButton2, &QPushButton::clicked, this, [this] { Q_EMIT accepted(Edit_FTPDIR_SHOW->text()); });
    connect(SpeedButton1, &QPushButton::clicked, this, [this] { Q_EMIT cancelled(); });
}

// Order matters: abort first, so a blocking call on the worker returns; then quit and wait for the
// thread to end; only then delete the worker on this thread.
FtpFolderWizard::~FtpFolderWizard()
{
    // A step still running ends at once: the connection is cut, its result
    // is dropped with this window. The worker never waits on this thread.
    m_worker->core.abort();
    // Balances the override cursor that setWorking(true) pushed for the step being cut.
    if (m_working)
        QApplication::restoreOverrideCursor();
    m_thread->quit();
    m_thread->wait();
    takeOver(m_worker);
    delete m_worker;
}

template <typename Step, typename Done>
void FtpFolderWizard::runOnWorker(Step step, Done done)
{
    // The step counter is sampled when the step is posted; closeConnection increments it, so
    // results of steps posted before a close are dropped.
    const std::uint64_t token = m_step;
    // The step runs on the worker thread with the worker's connection; it must only use values it
    // captured, never the widgets.
    postWork(m_worker, [this, token, step = std::move(step), done = std::move(done)]() mutable {
        StepResult result = step(*m_worker);
        // This window outlives the worker's steps (its destructor waits for
        // them), so it is there to receive the result.
        postWork(this, [this, token, done = std::move(done), result = std::move(result)]() mutable {
            if (token != m_step)
                return;  // abandoned when the connection was closed
            for (const QString &line : result.log)
                log(line);
            done(result);
        });
    });
}

// Newest row on top; once the count exceeds kMaxLogRows, rows are taken from the bottom and freed.
// At 1001 rows, the oldest one goes.
void FtpFolderWizard::log(const QString &text)
{
    auto *row = new QTreeWidgetItem({text, QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))});
    ListViewLog->insertTopLevelItem(0, row);
    while (ListViewLog->topLevelItemCount() > kMaxLogRows)
        delete ListViewLog->takeTopLevelItem(ListViewLog->topLevelItemCount() - 1);
}

// All four buttons are disabled while a step runs, and each step method also checks m_working, so
// only one step is in flight at a time.
void FtpFolderWizard::setWorking(bool on)
{
    m_working = on;
    for (QWidget *w : {static_cast<QWidget *>(BitBtn5), static_cast<QWidget *>(BitBtn1),
                       static_cast<QWidget *>(SpeedButton2), static_cast<QWidget *>(SpeedButton1)})
        w->setEnabled(!on);
    Animate1->setVisible(on);
    // The override cursor stacks, so each setWorking(true) must be matched by exactly one
    // setWorking(false).
    if (on)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

// Every ending of a step, including a cut one, comes here: the buttons come back, and stepFinished
// is emitted.
void FtpFolderWizard::finishStep()
{
    setWorking(false);
    Q_EMIT stepFinished();
}

namespace {

// Builds all the children first and adds them with one addChildren call. Entries of kind Other are
// left out, and folders and files are tagged through kImageRole.
void addListing(QTreeWidgetItem *node, const FtpListResult &listing, QStyle *style)
{
    const QIcon folder = style->standardIcon(QStyle::SP_DirIcon);
    const QIcon file = style->standardIcon(QStyle::SP_FileIcon);
    QList<QTreeWidgetItem *> children;
    children.reserve(qsizetype(listing.entries.size()));
    for (const FtpListEntry &e : listing.entries) {
        if (e.kind == FtpListEntry::Kind::Other)
            continue;
        auto *child = new QTreeWidgetItem({e.name});
        const bool isFolder = e.kind == FtpListEntry::Kind::Folder;
        child->setIcon(0, isFolder ? folder : file);
        child->setData(0, kImageRole, isFolder ? kFolderImage : kFileImage);
        children << child;
    }
    node->addChildren(children);
    node->setExpanded(true);
}

// Notes the LIST fallback and any skipped lines first, then either the error or the counts.
void logListing(const QString &path, const FtpListResult &listing, QStringList &log)
{
    if (!listing.machineReadable)
        log << QStringLiteral("%1: the server does not know MLSD; its LIST reply was read.").arg(path);
    if (listing.malformed > 0)
        log << QStringLiteral("%1: %2 lines of the listing could not be read and were skipped.")
                   .arg(path)
                   .arg(listing.malformed);
    if (!listing.error.isEmpty())
        log << QStringLiteral("Listing %1 failed: %2").arg(path, listing.error);
    else {
        // Bools add as 0 or 1. For example, 2 folders, 3 files and 1 Other give "2 folder(s) and 3
        // file(s)", because Other is counted in neither.
        int folders = 0, files = 0;
        for (const FtpListEntry &e : listing.entries) {
            folders += e.kind == FtpListEntry::Kind::Folder;
            files += e.kind == FtpListEntry::Kind::File;
        }
        log << QStringLiteral("%1 holds %2 folder(s) and %3 file(s).").arg(path).arg(folders).arg(files);
    }
}

} // namespace

void FtpFolderWizard::login()
{
    // Does nothing without a camera, while a step runs, or when no server callback is set.
    if (!m_cam || m_working || !server)
        return;
    setWorking(true);
    TreeView1->clear();
    // A new generation makes any listing that belongs to the earlier tree be ignored when it
    // arrives.
    const std::uint64_t generation = ++m_treeGeneration;
    runOnWorker(
        [srv = server()](FtpWizardWorker &w) {
            StepResult r;
            r.connected = w.connect(srv, r.log);
            if (r.connected) {
                r.listing = w.core.listFolder(QStringLiteral("/"));
                logListing(QStringLiteral("/"), r.listing, r.log);
            }
            return r;
        },
        [this, generation](const StepResult &r) {
            // The root is added only for a connected result of the latest login, and then filled
            // with the listing of "/".
            if (r.connected && generation == m_treeGeneration) {
                auto *root = new QTreeWidgetItem({QStringLiteral("/")});
                root->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
                root->setData(0, kImageRole, kFolderImage);
                TreeView1->addTopLevelItem(root);
                addListing(root, r.listing, style());
            }
            finishStep();
        });
}

void FtpFolderWizard::nodeClicked(QTreeWidgetItem *item)
{
    if (!m_cam || m_working || !server || !item)
        return;
    // Only folder nodes with no children are listed. A folder whose listing came back empty is
    // listed again on the next click.
    if (item->data(0, kImageRole).toInt() != kFolderImage || item->childCount() > 0)
        return;
    QStringList texts;
    // Collects the texts from the clicked node up to the root, root first. Clicking "b" under "a"
    // under "/" gives {"/", "a", "b"}.
    for (QTreeWidgetItem *n = item; n; n = n->parent())
        texts.prepend(n->text(0));
    const QString path = ftpFolderPath(texts);
    // The folder is shown before it is listed, so it is chosen even if its listing fails.
    Edit_FTPDIR_SHOW->setText(path);
    setWorking(true);
    // The generation is not bumped, because this listing belongs to the current tree.
    const std::uint64_t generation = m_treeGeneration;
    runOnWorker(
        [srv = server(), path](FtpWizardWorker &w) {
            StepResult r;
            r.connected = w.connect(srv, r.log);
            if (r.connected) {
                r.listing = w.core.listFolder(path);
                logListing(path, r.listing, r.log);
            }
            return r;
        },
        [this, generation, item](const StepResult &r) {
            // The tree is cleared only by a login, which waits for this step.
            if (r.connected && generation == m_treeGeneration)
                addListing(item, r.listing, style());
            finishStep();
        });
}

// The test runs in stages: connect on the worker; request a picture on the GUI thread; enter the
// folder on the worker; poll for the picture; upload it.
void FtpFolderWizard::testUpload()
{
    if (!m_cam || m_working || !server)
        return;
    setWorking(true);
    // The folder is read now, from the shown field, so later edits do not affect this test.
    const QString folder = Edit_FTPDIR_SHOW->text();
    runOnWorker(
        [srv = server()](FtpWizardWorker &w) {
            StepResult r;
            r.connected = w.connect(srv, r.log);
            return r;
        },
        [this, folder](const StepResult &r) {
            // The camera is checked again, because the connect result arrives later than the
            // click.
            if (!r.connected || !m_cam) {
                finishStep();
                return;
            }
            // Only a picture saved after this request counts: the camera's
            // last picture may be an old one.
            const std::uint64_t before = m_cam->Callback().LastSavedSnapshot().count;
            m_cam->RequestSnapshot(CSampleGrabberCB::kSnapshotNetworkTest);
            // This second step is posted under the step counter's current value, so a close after
            // this point drops its result too.
            runOnWorker(
                [folder](FtpWizardWorker &w) {
                    StepResult e;
                    e.ok = w.core.enterFolder(folder);
                    if (!e.ok)
                        e.log << QStringLiteral("Cannot change to folder \"%1\": %2").arg(folder, w.core.lastError());
                    return e;
                },
                [this, before](const StepResult &e) {
                    if (!e.ok)
                        finishStep();
                    else
                        waitForSnapshot(kSnapshotWaits, before);
                });
        });
}

// Each call rewires the single timer. Disconnecting first keeps only one handler, holding this
// call's waitsLeft.
void FtpFolderWizard::waitForSnapshot(int waitsLeft, std::uint64_t before)
{
    m_wait->disconnect();
    // With kSnapshotWaits at 5, checks come at about 1, 2, 3, 4 and 5 seconds; the check made with
    // waitsLeft at 1 gives up.
    connect(m_wait, &QTimer::timeout, this, [this, waitsLeft, before] {
        if (!m_cam) {
            finishStep();
            return;
        }
        const CSampleGrabberCB::SavedSnapshot saved = m_cam->Callback().LastSavedSnapshot();
        // A count above the one read before the request, together with a non-empty path, means a
        // picture newer than the request.
        if (saved.count > before && !saved.path.isEmpty()) {
            runOnWorker(
                [path = saved.path](FtpWizardWorker &w) {
                    StepResult u;
                    // Sent under its own file name to the folder entered in the previous stage, on
                    // the same connection.
                    const FtpFileResult sent = w.core.uploadFile(path, QFileInfo(path).fileName());
                    // Only the Stored outcome counts as success; the log line says which way it
                    // went.
                    u.ok = sent.outcome == FtpFileOutcome::Stored;
                    u.log << (u.ok ? QStringLiteral("upload file is ok.")
                                   : QStringLiteral("Upload of %1 failed: %2").arg(QFileInfo(path).fileName(),
                                                                                  sent.error));
                    return u;
                },
                [this](const StepResult &) { finishStep(); });
            return;
        }
        if (waitsLeft > 1) {
            waitForSnapshot(waitsLeft - 1, before);
            return;
        }
        log(QStringLiteral("The camera saved no picture within %1 seconds: nothing was uploaded.").arg(kSnapshotWaits));
        finishStep();
    });
    m_wait->start();
}

void FtpFolderWizard::closeConnection()
{
    // The timer is stopped first, so no later check starts an upload for a closed connection.
    m_wait->stop();
    // Drops the result of any step already posted, since runOnWorker compares each result's
    // counter with this one.
    ++m_step;
    // A running step is cut at once: abort ends its blocking call, and finishStep restores the
    // cursor and buttons here, because its dropped result never will.
    if (m_working) {
        m_worker->core.abort();
        m_wait->disconnect();
        finishStep();
    }
    // Disconnecting and clearing the abort happen on the worker thread, where every use of the
    // connection runs.
    postWork(m_worker, [w = m_worker] {
        w->core.disconnect();
        w->core.clearAbort();
    });
}

// ---------------------------------------------------------------------------
// Panel 6

TFrame_Panel6::TFrame_Panel6(UsbCamera *camera, Option *option, QWidget *parent)
    : TFramePanel(camera, option, parent)
{
    auto *server = new QGroupBox(QStringLiteral("FTP服务器"), this);
    Edit_FTPIP = recordField(QStringLiteral("Edit_FTPIP"), server);
    Edit_FTPPORT = field(QStringLiteral("Edit_FTPPORT"), server);
    // The validator only allows up to five digits; whether the number is a usable port is checked
    // in portToStore on save.
    Edit_FTPPORT->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")),
                                                               Edit_FTPPORT));
    Edit_FTPUSER = recordField(QStringLiteral("Edit_FTPUSER"), server);
    Edit_FTPPASSWORD = recordField(QStringLiteral("Edit_FTPPASSWORD"), server);
    Edit_FTPPASSWORD->setEchoMode(QLineEdit::Password);
    Edit_FTPDIR = recordField(QStringLiteral("Edit_FTPDIR"), server);
    // Read-only; the folder is set only when the wizard's choice is accepted.
    Edit_FTPDIR->setReadOnly(true);
    BitBtn7 = button(QStringLiteral("选择上传FTP文件夹"), QStringLiteral("BitBtn7"), server);
    auto *sg = new QGridLayout(server);
    sg->addWidget(new QLabel(QStringLiteral("地址"), server), 0, 0);
    sg->addWidget(Edit_FTPIP, 0, 1);
    sg->addWidget(new QLabel(QStringLiteral("端口"), server), 0, 2);
    sg->addWidget(Edit_FTPPORT, 0, 3);
    sg->addWidget(new QLabel(QStringLiteral("用户名"), server), 1, 0);
    sg->addWidget(Edit_FTPUSER, 1, 1);
    sg->addWidget(new QLabel(QStringLiteral("密码"), server), 1, 2);
    sg->addWidget(Edit_FTPPASSWORD, 1, 3);
    sg->addWidget(new QLabel(QStringLiteral("上传到文件夹"), server), 2, 0);
    sg->addWidget(Edit_FTPDIR, 2, 1, 1, 2);
    sg->addWidget(BitBtn7, 2, 3);
    sg->setColumnStretch(1, 2);
    sg->setColumnStretch(3, 1);

    ListView2 = new ScheduleList(QStringLiteral("定时抓拍"), option, this);
    ListView2->setObjectName(QStringLiteral("ListView2"));

    auto *upload = new QGroupBox(QStringLiteral("上传设置"), this);
    CSpinEdit4 = spin(QStringLiteral("CSpinEdit4"), 1, 3600, upload);
    CSpinEdit1 = spin(QStringLiteral("CSpinEdit1"), 3, 3600, upload);
    CSpinEdit2 = spin(QStringLiteral("CSpinEdit2"), 1, 100, upload);
    CheckBox_FTPmakeDIRbyDate = new QCheckBox(QStringLiteral("自动建立日期文件夹"), upload);
    CheckBox_FTPmakeDIRbyDate->setObjectName(QStringLiteral("CheckBox_FTPmakeDIRbyDate"));
    CheckBox_FTPfixdFileName = new QCheckBox(QStringLiteral("图片保存为固定文件名"), upload);
    CheckBox_FTPfixdFileName->setObjectName(QStringLiteral("CheckBox_FTPfixdFileName"));
    Edit_FTPfixedFileName = recordField(QStringLiteral("Edit_FTPfixedFileName"), upload);
    CheckBox_FTPMoveImageUpload = new QCheckBox(QStringLiteral("移动侦测图片上传"), upload);
    CheckBox_FTPMoveImageUpload->setObjectName(QStringLiteral("CheckBox_FTPMoveImageUpload"));
    auto *ug = new QGridLayout(upload);
    ug->addWidget(new QLabel(QStringLiteral("抓拍间隔时间（秒）"), upload), 0, 0);
    ug->addWidget(CSpinEdit4, 0, 1);
    ug->addWidget(new QLabel(QStringLiteral("上传间隔时间（秒）"), upload), 1, 0);
    ug->addWidget(CSpinEdit1, 1, 1);
    ug->addWidget(new QLabel(QStringLiteral("一次上传数量（张）"), upload), 2, 0);
    ug->addWidget(CSpinEdit2, 2, 1);
    ug->addWidget(CheckBox_FTPmakeDIRbyDate, 0, 2, 1, 2);
    ug->addWidget(CheckBox_FTPfixdFileName, 1, 2, 1, 2);
    ug->addWidget(new QLabel(QStringLiteral("文件名"), upload), 2, 2);
    ug->addWidget(Edit_FTPfixedFileName, 2, 3);
    ug->addWidget(CheckBox_FTPMoveImageUpload, 3, 0, 1, 2);
    ug->setColumnStretch(3, 1);

    auto *main = new QVBoxLayout(this);
    main->addWidget(server);
    main->addWidget(ListView2, 1);
    main->addWidget(upload);

    // The wizard lies over the fields while it is open.
    PanelFTPWizart = new FtpFolderWizard(camera, this);
    // Read at the start of each wizard step: host and port are trimmed, user and password are
    // taken exactly as typed.
    PanelFTPWizart->server = [this] {
        return FtpFolderWizard::Server{Edit_FTPIP->text().trimmed(), Edit_FTPPORT->text().trimmed(),
                                       Edit_FTPUSER->text(), Edit_FTPPASSWORD->text()};
    };
    PanelFTPWizart->hide();
    // The wizard is placed at (20, 50) by openWizard; adding 40 by 70 leaves 20 pixels past its
    // far edges at its size hint.
    const QSize wizard = PanelFTPWizart->sizeHint();
    setMinimumSize(wizard + QSize(40, 70));

    connect(BitBtn7, &QPushButton::clicked, this, &TFrame_Panel6::openWizard);
    connect(CheckBox_FTPfixdFileName, &QCheckBox::toggled, Edit_FTPfixedFileName, &QWidget::setEnabled);
    connect(PanelFTPWizart, &FtpFolderWizard::accepted, this, [this](const QString &folder) {
        // Longer than the record holds: the wizard stays open and shows why in its log.
        if (folder.size() > RecordClass_FTP::kMaxTextLength) {
            // Cut to fit, it would name another folder: refused.
            PanelFTPWizart->log(QStringLiteral("The folder \"%1\" is longer than %2 characters: choose a shorter one.")
                                    .arg(folder)
                                    .arg(RecordClass_FTP::kMaxTextLength));
            return;
        }
        Edit_FTPDIR->setText(folder);
        PanelFTPWizart->hide();
    });
    connect(PanelFTPWizart, &FtpFolderWizard::cancelled, this, [this] { PanelFTPWizart->hide(); });
    // Matches the unchecked box at start; load() sets both from the record.
    Edit_FTPfixedFileName->setEnabled(false);
}

void TFrame_Panel6::openWizard()
{
    if (!m_cam)
        return;
    // The wizard cannot connect without a host and port, so it is not opened.
    if (Edit_FTPIP->text().trimmed().isEmpty() || Edit_FTPPORT->text().trimmed().isEmpty()) {
        reportPlain(text(9000, QStringLiteral("请先填写FTP服务器地址和端口！")));
        return;
    }
    // Shows the saved folder, so accepting without a click keeps it.
    PanelFTPWizart->Edit_FTPDIR_SHOW->setText(Edit_FTPDIR->text());
    PanelFTPWizart->setGeometry(QRect(QPoint(20, 50), PanelFTPWizart->sizeHint()));
    PanelFTPWizart->show();
    PanelFTPWizart->raise();
}

void TFrame_Panel6::load()
{
    if (!m_cam)
        return;
    // Flags are stored as ints; any nonzero value shows as checked.
    const RecordClass_FTP &f = m_cam->FtpRecord();
    Edit_FTPIP->setText(f.ftpHost);
    Edit_FTPPORT->setText(f.ftpPort);
    Edit_FTPUSER->setText(f.ftpUser);
    Edit_FTPPASSWORD->setText(f.ftpPassword);
    Edit_FTPDIR->setText(f.ftpFolder);
    ListView2->load(f);
    CSpinEdit4->setValue(f.snapInterval);
    CSpinEdit1->setValue(f.uploadInterval);
    CSpinEdit2->setValue(f.uploadBatch);
    CheckBox_FTPmakeDIRbyDate->setChecked(f.dirByDate != 0);
    CheckBox_FTPfixdFileName->setChecked(f.fixedNameOn != 0);
    Edit_FTPfixedFileName->setText(f.fixedName);
    Edit_FTPfixedFileName->setEnabled(f.fixedNameOn != 0);
    CheckBox_FTPMoveImageUpload->setChecked(f.uploadMotionPictures != 0);
}

// Fills the record field by field, then updates the callback's upload switch, and calls
// applyFtpSettings last so it sees every new value.
void TFrame_Panel6::save()
{
    if (!m_cam)
        return;
    RecordClass_FTP &f = m_cam->FtpRecord();
    f.ftpHost = Edit_FTPIP->text().trimmed();
    // portToStore may also rewrite the port field.
    f.ftpPort = portToStore();
    f.ftpUser = Edit_FTPUSER->text();
    f.ftpPassword = Edit_FTPPASSWORD->text();
    f.ftpFolder = Edit_FTPDIR->text();
    ListView2->save(f);
    f.snapInterval = storedSnapInterval(CSpinEdit4->value());
    f.uploadInterval = storedUploadInterval(CSpinEdit1->value());
    f.uploadBatch = storedUploadBatch(CSpinEdit2->value());
    f.dirByDate = CheckBox_FTPmakeDIRbyDate->isChecked() ? 1 : 0;
    f.fixedNameOn = CheckBox_FTPfixdFileName->isChecked() ? 1 : 0;
    f.fixedName = Edit_FTPfixedFileName->text();
    f.uploadMotionPictures = CheckBox_FTPMoveImageUpload->isChecked() ? 1 : 0;
    m_cam->Callback().m_UploadOn = f.uploadMotionPictures ? 1 : 0;
    // The upload thread takes its copy of the new server here and uses it
    // at its next pass.
    f.applyFtpSettings();
}

QString TFrame_Panel6::portToStore()
{
    // A port readPortNumber accepts is stored in its normalised number form.
    if (const std::optional<int> port = readPortNumber(Edit_FTPPORT->text()))
        return QString::number(*port);
    // A port the client cannot use would switch uploading off unnoticed.
    const QString stored = m_cam->FtpRecord().ftpPort;
    // Falls back to the stored port if it can be read, otherwise to 21; the field is reset to that
    // value, and the user is told.
    const QString kept = readPortNumber(stored) ? QString::number(*readPortNumber(stored)) : QStringLiteral("21");
    reportPlain(QStringLiteral("FTP端口“%1”不是 1 到 65535 之间的数字，仍使用端口 %2。").arg(Edit_FTPPORT->text(), kept));
    Edit_FTPPORT->setText(kept);
    return kept;
}

void TFrame_Panel6::closing()
{
    // Cuts any running wizard step and closes its connection.
    PanelFTPWizart->closeConnection();
}

void TFrame_Panel6::cameraGone()
{
    // The base class and the wizard are told first; then the wizard's connection is closed and any
    // step it is running is cut.
    TFramePanel::cameraGone();
    PanelFTPWizart->cameraGone();
    PanelFTPWizart->closeConnection();
}

} // namespace quorvel
