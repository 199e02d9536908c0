/*
 * Loads the desktop lock-down library on the first switch call and resolves its four entry points
 * by the names from entryName into a table indexed by Entry. A call through a null slot reports
 * problemText() once per object and otherwise does nothing. applyStoredLockDown reads the four
 * stored option flags and passes each one to call in a fixed order.
 */
#include "WinLockLibrary.h"

#include "InstallDirs.h"
#include "LibReporter.h"
#include "Option.h"
#include "SysSettingsLogic.h"

namespace quorvel {
namespace {

// This library's own folder: dladdr on a function of it.
void anchor() {}

QStringList defaultLocations()
{
    // The folder of the code that holds anchor is searched first, then the running program's
    // folder.
    const QString beside = vq::folderOfCode(reinterpret_cast<const void *>(&anchor));
    return vq::RuntimeLibrary::usualPlaces(QStringLiteral("libWinLock.so"), QStringLiteral("WinLock"),
                                           {beside, vq::runningProgramFolder()});
}

} // namespace

const char *WinLockLibrary::entryName(Entry entry)
{
    switch (entry) {
    case DesktopShowHide: return "Desktop_Show_Hide";
    case TaskbarShowHide: return "Taskbar_Show_Hide";
    case TaskManagerEnableDisable: return "TaskManager_Enable_Disable";
    case TaskSwitchingEnableDisable: return "TaskSwitching_Enable_Disable";
    }
    return "";
}

WinLockLibrary::WinLockLibrary(const QStringList &locations) : m_locations(locations) {}

WinLockLibrary::~WinLockLibrary()
{
    // Left loaded: a lock-down library may keep hooks of the session alive.
}

void WinLockLibrary::load()
{
    // Loading is tried only once per object. After a failed load every slot of m_fn stays null, so
    // each later call does nothing.
    if (m_tried)
        return;
    m_tried = true;
    // An empty location list from the constructor means the default places.
    if (!m_lib.load(m_locations.isEmpty() ? defaultLocations() : m_locations))
        return;
    // Each entry point is resolved on its own. A missing name leaves only its slot null, and m_lib
    // records it as missing.
    for (int i = 0; i < kEntries; ++i)
        m_fn[i] = reinterpret_cast<SwitchFn>(m_lib.resolve(entryName(static_cast<Entry>(i))));
}

QString WinLockLibrary::problemText() const
{
    // Before the first call nothing has been tried, so the text is empty.
    if (!m_tried)
        return {};
    if (!m_lib.isLoaded())
        return QStringLiteral("找不到桌面锁定库 libWinLock.so，隐藏桌面、任务栏和禁用任务管理器、任务切换的设置不起作用（%1）")
            .arg(m_lib.loadError());
    // The library loaded, but some of the names did not resolve.
    const QStringList missing = m_lib.missingEntryPoints();
    if (!missing.isEmpty())
        return QStringLiteral("桌面锁定库 %1 缺少入口 %2，这些开关不起作用")
            .arg(m_lib.loadedPath(), missing.join(QStringLiteral(", ")));
    return {};
}

void WinLockLibrary::call(Entry entry, int argument)
{
    load();
    // Covers a missing library as well as a single missing entry point. Only the first failure is
    // reported; later failures on other entries stay silent.
    if (!m_fn[entry]) {
        if (!m_told) {
            m_told = true;
            reportPlain(problemText());
        }
        return;
    }
    // Any non-zero argument is passed as 1; for example, 2 becomes 1.
    m_fn[entry](argument != 0 ? 1 : 0);
}

WinLockLibrary &winLockLibrary()
{
    // Never destroyed: the library stays loaded for the process.
    static auto *lib = new WinLockLibrary;
    return *lib;
}

bool applyStoredLockDown(const Option &option, WinLockLibrary &lib, QString *error)
{
    const struct {
        const char *name;
        const QString &flag;
        WinLockLibrary::Entry entry;
    } steps[] = {
        {"Desktop_Show_Hide", option.Desktop_Show_Hide, WinLockLibrary::DesktopShowHide},
        {"Taskbar_Show_Hide", option.Taskbar_Show_Hide, WinLockLibrary::TaskbarShowHide},
        {"DisableTaskManager", option.DisableTaskManager, WinLockLibrary::TaskManagerEnableDisable},
        {"DisableTaskSwitching", option.DisableTaskSwitching, WinLockLibrary::TaskSwitchingEnableDisable},
    };
    for (const auto &step : steps) {
        const std::optional<bool> on = readFlag(step.flag);
        // A flag that does not read as a boolean stops the loop, and the switches applied before
        // it stay applied.
        if (!on) {
            if (error)
                *error = notABooleanText(QString::fromLatin1(step.name), step.flag);
            return false;
        }
        // The value is inverted: a flag that reads as true (hide or disable) passes 0. For
        // example, DisableTaskManager "true" gives TaskManager_Enable_Disable(0).
        lib.call(step.entry, *on ? 0 : 1);
    }
    return true;
}

} // namespace quorvel
