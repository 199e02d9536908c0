/*
 * Loads the desk options from the "Settings" section of an INI file into public fields, and writes
 * them back through the same file so other sections, keys and comments survive. The constructor
 * loads once and swallows any exception, leaving the field defaults; the destructor saves and
 * reports a failed write. Seven keys are written on every save; the rest only when they differ
 * from their default or the file already holds them. One global pointer names the run's options
 * object, and the destructor clears it when it points at the object being destroyed.
 */
#include "DeskOption.h"

#include "DeskIniFile.h"
#include "LeadingNumber.h"
#include "Reporter.h"

#include <QDir>

#include <algorithm>

namespace vondrel {

namespace {
// IniFile matches section and key names without regard to letter case, so a hand-edited "settings"
// section also counts.
const QString kSection = QStringLiteral("Settings");
// Not owned: setCurrentOption() only stores the pointer, and the destructor resets it so a
// destroyed Option does not stay installed.
Option *g_option = nullptr;
}

Option *currentOption() { return g_option; }
void setCurrentOption(Option *option) { g_option = option; }

Option::Option(const QString &path)
    : iniPath(path)
{
    try {
        load();
    } catch (...) {
        // A bad file leaves the defaults; nothing to report.
    }
    // Reset after loading, so the logged-in guard starts value-initialized whatever load() did.
    guard = accountInfo{};
}

Option::~Option()
{
    // A full disk at the end of a run must not pass unnoticed: the next
    // start would otherwise quietly use settings older than the guard thinks.
    QString why;
    // save() rereads the file on disk first, so keys written into it since the load are kept.
    if (!save(&why))
        reportError(saveFailedText(iniPath, why));
    if (g_option == this)
        g_option = nullptr;
}

// Example: "25s" reads 25 and stays 25; "5" reads 5 and becomes 10; "abc" reads 0 and becomes 10.
std::int32_t Option::refreshTimeFromText(const QString &text)
{
    // The one leading-number reader; no digits reads 0, and below 10 is 10.
    return std::max(vq::leadingIntOr(text, 0), 10);
}

void Option::load()
{
    // A missing key gives the fallback named here, which matches the field's initial value except
    // for autorefreshTime: "30" when the key is missing against the field's 10 before any load.
    const IniFile ini(iniPath);
    connect = ini.value(kSection, QStringLiteral("connect"), QString());
    autorefresh = ini.value(kSection, QStringLiteral("autorefresh"), QStringLiteral("0"));
    peopleComboBoxCamera1 = ini.value(kSection, QStringLiteral("peopleComboBoxCamera1"), QStringLiteral("0"));
    visitComboBoxCamera1 = ini.value(kSection, QStringLiteral("visitComboBoxCamera1"), QStringLiteral("0"));
    visitComboBoxCamera2 = ini.value(kSection, QStringLiteral("visitComboBoxCamera2"), QStringLiteral("0"));
    title = ini.value(kSection, QStringLiteral("title"), QStringLiteral("人员出入登记软件"));
    exportFolder = ini.value(kSection, QStringLiteral("exportFolder"), QString());
    autorefreshTime = refreshTimeFromText(ini.value(kSection, QStringLiteral("autorefreshTime"), QStringLiteral("30")));
    overstayHours = ini.value(kSection, QStringLiteral("overstayHours"), QStringLiteral("8"));
    exportFileType = ini.value(kSection, QStringLiteral("exportFileType"), QStringLiteral("xlsx"));
    maskIdNumbers = ini.value(kSection, QStringLiteral("maskIdNumbers"), QStringLiteral("1"));
    retentionDays = ini.value(kSection, QStringLiteral("retentionDays"), QStringLiteral("0"));
    lastGuard = ini.value(kSection, QStringLiteral("lastGuard"), QString());
    gateName = ini.value(kSection, QStringLiteral("gateName"), QString());
    storeEngine = ini.value(kSection, QStringLiteral("storeEngine"), QStringLiteral("embedded"));
    serverHost = ini.value(kSection, QStringLiteral("serverHost"), QStringLiteral("127.0.0.1"));
    serverPort = ini.value(kSection, QStringLiteral("serverPort"), QStringLiteral("5432"));
    serverDatabase = ini.value(kSection, QStringLiteral("serverDatabase"), QStringLiteral("vondrel"));
    serverUser = ini.value(kSection, QStringLiteral("serverUser"), QStringLiteral("vondrel"));
    serverTlsMode = ini.value(kSection, QStringLiteral("serverTlsMode"), QStringLiteral("prefer"));
}

int Option::retentionDayCount() const
{
    // The whole text must be the number: visits are deleted by it, so
    // "10days" or a typing slip keeps them rather than guessing.
    const int days = vq::readWholeInt(retentionDays).value_or(0);
    // Example: "30" gives 30, "-5" gives 0, and "10days" gives 0 because the whole text is not a
    // number.
    return days > 0 ? days : 0;
}

QString Option::saveFailedText(const QString &path, const QString &reason)
{
    return QStringLiteral("不能保存设置文件 %1: %2").arg(QDir::toNativeSeparators(path), reason);
}

bool Option::save(QString *error) const
{
    // Starts from the file as it is now rather than from nothing, so comments, other sections and
    // unknown keys carry over; an unreadable file gives an empty document.
    IniFile ini(iniPath);
    ini.setValue(kSection, QStringLiteral("connect"), connect);
    ini.setValue(kSection, QStringLiteral("autorefresh"), autorefresh);
    ini.setValue(kSection, QStringLiteral("autorefreshTime"), QString::number(autorefreshTime));
    ini.setValue(kSection, QStringLiteral("peopleComboBoxCamera1"), peopleComboBoxCamera1);
    ini.setValue(kSection, QStringLiteral("visitComboBoxCamera1"), visitComboBoxCamera1);
    ini.setValue(kSection, QStringLiteral("visitComboBoxCamera2"), visitComboBoxCamera2);
    ini.setValue(kSection, QStringLiteral("title"), title);
    // A key is written when its value differs from the fallback or the file already has it, so a
    // value set back to its default overwrites the old entry instead of leaving it stale.
    const auto setIfChanged = [&ini](const QString &key, const QString &value, const char *fallback) {
        if (value != QLatin1String(fallback) || ini.value(kSection, key))
            ini.setValue(kSection, key, value);
    };
    setIfChanged(QStringLiteral("exportFolder"), exportFolder, "");
    setIfChanged(QStringLiteral("overstayHours"), overstayHours, "8");
    setIfChanged(QStringLiteral("exportFileType"), exportFileType, "xlsx");
    setIfChanged(QStringLiteral("maskIdNumbers"), maskIdNumbers, "1");
    setIfChanged(QStringLiteral("retentionDays"), retentionDays, "0");
    setIfChanged(QStringLiteral("lastGuard"), lastGuard, "");
    setIfChanged(QStringLiteral("gateName"), gateName, "");
    setIfChanged(QStringLiteral("storeEngine"), storeEngine, "embedded");
    setIfChanged(QStringLiteral("serverHost"), serverHost, "127.0.0.1");
    setIfChanged(QStringLiteral("serverPort"), serverPort, "5432");
    setIfChanged(QStringLiteral("serverDatabase"), serverDatabase, "vondrel");
    setIfChanged(QStringLiteral("serverUser"), serverUser, "vondrel");
    setIfChanged(QStringLiteral("serverTlsMode"), serverTlsMode, "prefer");
    // setValue puts each new key after the section's last key, so the order of the calls above is
    // the order new keys take in the file.
    return ini.save(error);
}

} // namespace vondrel
