#pragma once
// The visit list "进出登记(v1.00)", the desk's main window: the visits of a
// date range (optionally of one reason) with the time each visitor stayed,
// and the actions to register, view, change and close visits, manage guards
// and settings, and export the list.
#include "TFormbase.h"

#include "XlsxExport.h"
#include "Storemanage_visit.h"

#include <QVariantList>
#include <memory>
#include <vector>

#include <QDate>

#include <atomic>

#include <functional>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPrinter;
class QPushButton;
class QTableView;
class QTimer;

namespace vondrel {

class JournalSender;
class ListIndexBuilder;
struct ReplayResult;
class ServerLink;
class VisitListModel;
class VisitListExporter;
class VisitListReader;
struct VisitQuery;

class TFormgate1 : public TFormbase {
    Q_OBJECT
public:
    explicit TFormgate1(QWidget *owner = nullptr);
    ~TFormgate1() override;

    // Actions, in the order of the buttons and the context menu.
    QAction *ActionDJ = nullptr;     // 来宾进入登记
    QAction *ActionOUT = nullptr;    // 来宾离开登记
    QAction *ActionVIEW = nullptr;   // 查看来宾信息
    QAction *ActionXG = nullptr;     // 修改登记信息
    QAction *ActionMWGL = nullptr;   // 门卫管理
    QAction *ActionSYS = nullptr;    // 系统设置
    QAction *ActionExport = nullptr; // 数据导出EXCEL
    QList<QPushButton *> actionButtons;
    QMenu *PopupMenu1 = nullptr;
    // "换班": back to the login window for the next guard.
    QAction *ActionHB = nullptr;
    QPushButton *BitBtn4 = nullptr;

    QGroupBox *GroupBox1 = nullptr; // 来宾查询
    QDateEdit *DateTimePicker1 = nullptr;
    QDateEdit *DateTimePicker2 = nullptr;
    QComboBox *ComboBox3 = nullptr; // 来访事由 filter
    QPushButton *BitBtn1 = nullptr; // 刷新列表
    QLabel *Label_count = nullptr;
    QTableView *ListView1 = nullptr;
    VisitListModel *model() const { return m_model; }

    // The save dialog of the export (SaveDialog1); returns the chosen name or
    // empty text when cancelled. Replaceable so the export can run unattended.
    std::function<QString(QWidget *owner)> SaveDialog1;
    // Where the save dialog starts: the folder of the last export (desk
    // option exportFolder) while it exists, else the documents folder.
    QString exportStartFolder() const;
    // Opens the exported file with the desktop's handler. Replaceable.
    std::function<void(const QString &path)> openWithDesktop;
    // The desktop program that would open a file, or empty text when the
    // desktop has none (then the export is not opened). Replaceable.
    std::function<QString(const QString &path)> desktopProgramFor;

    // The row selected, or -1.
    int selectedRow() const;

    // Search and roll call, in the query group.
    QLineEdit *Edit1 = nullptr;     // 查找: part of a name, ID number, phone, work unit or person visited
    QCheckBox *CheckBox1 = nullptr; // 全部日期: search every stored visit
    QPushButton *BitBtn2 = nullptr; // 在场人员 (checked: the list is the roll call)
    QPushButton *BitBtn3 = nullptr; // 打印
    bool isRollCall() const;

    // The export's file type: the type chosen in the last export dialog
    // (kept in the desk options; the workbook at first), set by SaveDialog1.
    ExportFileType exportType = ExportFileType::Workbook;

    // The print dialog; true to print. Replaceable so printing can run
    // unattended (a PDF printer in tests).
    std::function<bool(QPrinter *printer, QWidget *owner)> PrintDialog1;

    // The desk clock (deskNowMs scale): stays, overstays, the day watch.
    // Replaceable so tests can move time.
    std::function<qint64()> clock;

    // Beside Label_count (which keeps the plain number of visits listed):
    // how many of them are overstaying, empty when none is.
    QLabel *Label_overstay = nullptr;
    // Beside it: how many listed visitors came on an earlier day and are
    // still inside (the list reaches today), empty when none.
    QLabel *Label_carried = nullptr;

    // A list longer than this is windowed: read on the worker page by page
    // (see VisitListModel::beginWindow); shorter lists are read at once.
    static constexpr int windowedAbove = 20000;
    // A list is being read on the worker (its first rows not there yet).
    bool isListBusy() const;
    // The first rows of a windowed list are shown, its counts not yet
    // (Label_count is empty and the list shows the busy cursor meanwhile).
    bool areCountsPending() const;
    // A long list's export is being written on its worker (the window
    // shows the busy cursor and "数据导出EXCEL" waits meanwhile).
    bool isExporting() const;
    // Typing in the search field searches after a pause of this length.
    static constexpr int searchPauseMs = 300;
    QTimer *searchPause = nullptr;

    // Below the list, shown only while the shared server is away: what the
    // guard can and cannot do until it is back.
    QLabel *Label_server = nullptr;
    // The shared server's connection and the other desks' changes; null on
    // the embedded file.
    ServerLink *serverLink() const { return m_link; }
    // Another desk's change refreshes the list after this pause, so a burst
    // of changes reads the list once.
    static constexpr int liveRefreshPauseMs = 200;

    // The journal of saves made while the server was away is sent on a
    // worker (JournalSender) once the server is there: the status line says
    // how many wait, the list shows the sent rows at most once a second.
    bool isSendingJournal() const;
    static QString sendingText(int waiting);
    static constexpr int sentRefreshMs = 1000;
    // Called on the sender's worker before each entry (see
    // JournalSender::entryHook); set before the window is made.
    static inline std::function<void(const std::atomic<bool> &stopping)> journalEntryHook;

    // Beside "来宾列表" while the list's indexes are made on the worker
    // (a file of many visits from an older desk, at its first start).
    QLabel *Label_index = nullptr;
    static QString indexBuildingText();
    bool isIndexBuilding() const;
    // Called on the index worker before each index (see ListIndexBuilder);
    // set before the window is made (tests hold the build with it).
    static inline std::function<void(const std::atomic<bool> &stopping)> indexStepHook;

    QTimer *Timer1 = nullptr; // automatic refresh (desk options autorefresh, autorefreshTime)
    QTimer *Timer2 = nullptr; // moves the stays on and watches for the date to change

public Q_SLOTS:
    void refreshList();
    void BitBtn1Click();
    void DateTimePicker1Change();
    void ListView1Click();
    void ListView1DblClick();
    void ListView1ColumnClick(int column);
    void ActionDJExecute();
    void ActionOUTExecute();
    void ActionVIEWExecute();
    void ActionXGExecute();
    void ActionMWGLExecute();
    void ActionSYSExecute();
    void ActionExportExecute();
    void Edit1ReturnPressed();
    void CheckBox1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void Timer1Timer();
    void Timer2Timer();
    void ActionHBExecute();

Q_SIGNALS:
    // The guard chose "换班" and the window is closing for the login window.
    void shiftChangeRequested();

protected:
    // Escape must not close the main window (it is a dialog underneath).
    void keyPressEvent(QKeyEvent *event) override;
    // Closing the main window ends the program: asked first (an export
    // being written is given up only when the guard says so).
    bool FormCloseQuery() override;
    void FormClose() override;

public:
    // The question when the window closes under a long export, and the
    // message once it has been given up.
    QString exportRunningQuestion() const;
    static QString exportAbandonedText(const QString &path);
    // Called on the export's worker after each page it wrote (see
    // VisitListExporter::pageHook): tests hold an export mid-way with it.
    std::function<void(qint64 rows, const std::atomic<bool> &stopping)> exportPageHook;

private:
    // Closes the desk windows open above this one, each asking first where
    // it holds entered data; false when the guard kept one open.
    bool closeWindowsAbove();
    // The reason filter: its fixed entries and the reasons of "系统设置".
    void loadReasonFilter();
    static constexpr int kFixedReasonEntries = 6;
    void FormCreate();
    void openVisitForm(bool editable, bool leave);
    // Stops the long export being written (its temporary file removed) and,
    // with `tell`, says so.
    void abandonExport(bool tell);
    // The end of an export: the message, the log row, the file opened.
    void exportFinished(const QString &path, qint64 rows, const QString &error);
    void showCount();
    // Removes the finished visits past the retention period (desk option
    // retentionDays; 0 keeps them): at start-up and when the date changes.
    int runRetention(); // visits removed
    QDate clockDate() const;
    // Reads the list again keeping the selected visit, the scroll position
    // and the order the guard chose (timed and live refreshes); not
    // beneath a window the guard is working in. False when it did not run.
    bool refreshKeepingPlace();
    // The shared server: live changes and its outages.
    void startServerLink();
    void showServerStatus();
    // Sends the journal's saves to the server once it can be reached
    // (connected again, or at the start); a refused one is said.
    void sendJournal();
    void journalSent(const ReplayResult &result);
    // Another desk changed the watchlist (or the desk is connected again):
    // the desk's copy and an open "关注名单" are read again.
    void reloadWatchlist();
    // The saves that wait in the journal, marked "未同步" in the list.
    void showUnsent();

    // The windowed list: started on the worker, filled as its pages come.
    // A list of at most `wholeUpTo` rows (above 0) comes whole instead.
    void startWindowedList(const VisitQuery &query, bool stillInside, const QDate &from, int wholeUpTo);
    void restartWindowedList(int wholeUpTo = 0);
    // A list read at once (or whole on the worker) into the model.
    void showWholeList(ArrayOfvisitInfo visits, bool stillInside, const QDate &from);
    // What a timed refresh keeps: selection, scroll position, order.
    struct ViewState {
        QString key;
        int vertical = 0;
        int horizontal = 0;
        bool sorted = false;
    };
    void restoreView(const ViewState &state);

    ServerLink *m_link = nullptr;
    QTimer *m_liveRefresh = nullptr;
    VisitListModel *m_model = nullptr;
    std::unique_ptr<VisitListReader> m_reader;
    std::unique_ptr<VisitListExporter> m_exporter;
    std::unique_ptr<ListIndexBuilder> m_indexBuilder;
    std::unique_ptr<JournalSender> m_sender;
    QTimer *m_sentRefresh = nullptr; // the list during a send, once a second
    int m_sendWaiting = 0;           // entries the sender has still to send
    bool m_sendAgain = false;        // asked to send while a send ran
    bool m_sendStopped = false;      // the window is closing
    bool m_indexesThere = false; // nothing to make on this store
    void startIndexBuild();
    bool m_exportBusy = false;
    QString m_exportPath;
    quint64 m_listGeneration = 0;
    bool m_listBusy = false;
    bool m_countsPending = false;
    bool m_wholeRequested = false; // the list being read may come whole
    std::optional<ViewState> m_restore; // for the list being read on the worker
    QString m_windowCondition;
    QVariantList m_windowParams;
    bool m_windowStillInside = false;
    QDate m_windowFrom;
    QDate m_today; // the clock's date when last looked at
    bool m_sorted = false; // a column click sorted the rows since the last refresh
    bool m_shiftChange = false;
};

} // namespace vondrel
