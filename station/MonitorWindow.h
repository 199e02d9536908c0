// The monitoring station's main window: the camera wall (one cell per slot
// of the library's grid, each showing its camera), the event list under it,
// the machine-wide menu and each camera's context menu. Talks to the camera
// library only through its public header.
#pragma once

#include "EventLog.h"
#include "GlobalHotKey.h"
#include "PowerOffSchedule.h"

#include <QDialog>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QGridLayout;
class QMenu;
class QSplitter;
class QToolBar;

namespace station {

struct StationConfig {
    // Folder of the autostart entry and the program it starts.
    QString autostartFolder;
    QString program;
    // Asks for the protection password; returns the typed text, or nothing
    // when cancelled. Tests replace it.
    std::function<std::optional<QString>(QWidget *)> askPassword;
    // The scheduled power-off: the clock it follows, the countdown before
    // it and the command it runs (program first).
    std::function<QDateTime()> clock;
    int countdownSeconds = 60;
    QStringList powerOffCommand = {QStringLiteral("systemctl"), QStringLiteral("poweroff")};
};

// One slot of the wall: a caption and the host widget of the picture.
class CameraCell : public QWidget {
    Q_OBJECT
public:
    CameraCell(int index, bool configured, QWidget *parent);
    int index() const { return m_index; }
    bool configured() const { return m_configured; }
    QWidget *host() const { return m_host; }
    // True while the library's picture is in the host.
    bool hasPicture() const;
    // The message shown over the cell ("未配置摄像机", an error), or empty.
    QString message() const;
    void setMessage(const QString &text);
    void setCaption(const QString &text);
    // The caption says "录像中" while the camera records.
    void setRecording(bool on);
    bool recording() const { return m_recording; }
    QString caption() const;

Q_SIGNALS:
    // The library has looked up the public address of this camera's
    // broadcast (found or not).
    void publicUrlKnown(int index);

protected:
    // Notifications of this cell's camera (the library posts them here).
    bool event(QEvent *e) override;

private:
    int m_index;
    bool m_configured;
    QLabel *m_caption;
    QLabel *m_message;
    QWidget *m_host;
    QString m_captionText;
    bool m_recording = false;
};

class MonitorWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MonitorWindow(StationConfig config, QWidget *parent = nullptr);
    ~MonitorWindow() override;

    // Closes every camera and builds the wall again from the options.
    void rebuildWall();
    const std::vector<CameraCell *> &cells() const { return m_cells; }
    QListWidget *eventList() const { return m_events; }
    EventLog *eventLog() const { return m_log.get(); }
    // The cell shown enlarged, or -1.
    int enlarged() const { return m_enlarged; }
    void toggleEnlarged(int index);
    void toggleFullScreen();
    // The menu of camera `index` (built anew each time).
    QMenu *cameraMenu(int index);
    // The tool row over the enlarged camera: the actions of its menu and
    // "返回"; hidden while the whole wall shows.
    QToolBar *toolRow() const { return m_toolRow; }
    QMenu *systemMenu() const { return m_systemMenu; }
    // The address line of the last broadcast started, for the copy box.
    QString lastBroadcastUrl() const { return m_lastUrl; }
    // Its public address once the library has looked it up (empty before,
    // or when there is none).
    QString lastPublicUrl() const { return m_lastPublicUrl; }
    // Grabs the hot key of the options ("hook_key" ...), or says once in
    // the event list why there is none.
    void applyHotKeyOption();
    bool hotKeyActive() const { return m_hotKey->active(); }
    // What the hot key does: hides a shown window, shows a hidden one in
    // front.
    void toggleShown();
    // Adds an event line (newest first) and writes it to the day's log.
    void addEvent(const QString &camera, const QString &event, const QString &detail, const QString &picture = {});
    // True when protection is off or the right password was given.
    bool passwordGiven();
    // Program end (SIGTERM or SIGINT: a log-out, a shut-down, the power-off
    // command, Ctrl+C): open boxes are dismissed and the window leaves as
    // "退出" does, ending recordings whole, but without asking the
    // protection password, since nobody may be there to type it and
    // whoever can send the signal can end the process anyway. `ended`
    // follows once the window has closed.
    void endProgram();
    void applyAutostartOption();
    // Once a day: removes the dated picture and recording folders older
    // than the days of history kept, and stores the day.
    void removeHistory();
    // "startMode": the station starts hidden.
    bool startsHidden() const;
    // Puts the station's icon into the desktop's tray (click: show or hide
    // the window); false where the desktop has no tray.
    bool showTrayIcon();
    static constexpr int kMaxRows = 500;
    // Reads the power-off plan from the options (says once when it is off
    // because a value does not read).
    void readPowerOffPlan();
    // The power-off countdown box while it runs, else null.
    QDialog *powerOffCountdown() const { return m_countdown; }

Q_SIGNALS:
    void pictureShown(const QString &path);
    void ended();

protected:
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void buildMenus();
    // Marks the cells whose camera has no running source, and clears them
    // when it runs again.
    void checkSources();
    void checkPowerOff();
    void startCountdown();
    void powerOff();
    void openDeviceManager();
    void openSystemSettings();
    void toggleBroadcast(int index);
    void toggleRecording(int index);
    // The actions of camera `index`, owned by `parent`: its menu and the
    // enlarged view's tool row show the same ones.
    QList<QAction *> cameraActions(int index, QWidget *parent);
    void fillToolRow();
    // Captions that follow the camera's state (recording, broadcasting):
    // the cells' and the tool row's.
    void showCameraStates();
    bool anyRecording() const;
    void showPublicUrl(int index);
    void showPicture(QListWidgetItem *item);
    CameraCell *cellOf(QObject *o) const;
    QString cameraName(int index) const;

    StationConfig m_config;
    QSplitter *m_split;
    QToolBar *m_toolRow;
    // Parent of the tool row's actions, made anew for each enlarged camera.
    QObject *m_toolActions = nullptr;
    QWidget *m_wall;
    QGridLayout *m_grid = nullptr;
    QListWidget *m_events;
    QMenu *m_systemMenu;
    QLabel *m_picture;
    std::vector<CameraCell *> m_cells;
    std::vector<bool> m_broadcasting;
    std::unique_ptr<EventLog> m_log;
    int m_enlarged = -1;
    QString m_lastUrl;
    QString m_lastPublicUrl;
    int m_addressCamera = -1;
    QPointer<QLineEdit> m_publicLine;
    GlobalHotKey *m_hotKey;
    bool m_initialised = false;
    // Leaving while cameras recorded: the password was given and the
    // cameras are closed; the window goes once their stop records are in.
    bool m_leaving = false;
    bool m_programEnd = false;
    PowerOffPlan m_plan;
    QDateTime m_lastCheck;
    QPointer<QDialog> m_countdown;
    int m_secondsLeft = 0;
};

} // namespace station
