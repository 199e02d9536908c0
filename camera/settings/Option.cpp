/*
 * Loads and saves the camera library's process-wide settings. Construction resolves the user,
 * media and language folders, reads the INI section and the binary config block, loads a language
 * table, reads the excluded-device and URL line lists, then picks camera sources to fill the grid;
 * destruction writes the same files back before the cameras go. loadSettings must run before the
 * table is sized and before selectCameras, since both depend on the clamped grid. The language
 * table sits behind m_langLock as a shared pointer so any thread can copy it out while
 * loadLanguage swaps it, and the sound player is made lazily under m_soundLock.
 */
#include "Option.h"

#include "FolderPath.h"
#include "IniFile.h"
#include "StreamAddress.h"
#include "InstallDirs.h"
#include "LeadingNumber.h"
#include "LibReporter.h"
#include "LibraryError.h"
#include "SafeFile.h"
#include "StoredDateTime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <cstring>

namespace quorvel {
namespace {

const QString kSection = QStringLiteral("Settings");
const char *const kLanguageFiles[15] = {
    "LangEN", "LangCN", "LangTW", "LangJAN", "LangESP", "LangFR", "LangITA", "LangGER",
    "LangRUS", "LangKOR", "LangTH", "LangAR", "LangPOR", "LangMY", "LangVN",
};

// An unreadable file gives an empty list, the same as an empty file.
QStringList readLines(const QString &path)
{
    auto bytes = readWholeFile(path);
    if (!bytes)
        return {};
    return Option::linesFromBytes(*bytes);
}

bool writeLines(const QString &path, const QStringList &lines)
{
    QString why;
    // On failure the reason is handed to the reporter and false returned; the destructor ignores
    // the result, so one failed file does not stop the later writes.
    if (writeFileAtomically(path, Option::linesToBytes(lines), &why))
        return true;
    reportWriteFailure(path, why);
    return false;
}

// The short date format "yyyy-MM-dd" ("2000-1-1" too), through the one
// date reader; `fallback` when it does not read.
QDate parseShortDate(const QString &text, const QDate &fallback) { return vq::readDate(text).value_or(fallback); }

// The language files: "lang/" beside the program (a build tree keeps
// everything in one folder), else beside this library, else where the
// installed library keeps them (found from the library's own path, so a
// moved tree still finds them). None found: the program's "lang/", and
// every text stays empty.
QString defaultLangFolder(const QString &program)
{
    // This path is also the last fallback, so a missing folder still yields a path; loadLanguage
    // then finds no file and leaves every text empty.
    const QString beside = vq::withTrailingSlash(program) + QStringLiteral("lang/");
    if (QFileInfo(beside).isDir())
        return beside;
    // The address of this function is handed over so the folder of the code that holds it can be
    // found.
    const QString library = vq::folderOfCode(reinterpret_cast<const void *>(&defaultLangFolder));
    if (library.isEmpty())
        return beside;
    for (const QString &folder : {library + QStringLiteral("/lang"), vq::installedLanguageFolder(library)})
        if (QFileInfo(folder).isDir())
            return vq::withTrailingSlash(folder);
    return beside;
}

} // namespace

QString defaultUserFolder()
{
    // Order: XDG_DOCUMENTS_DIR, then the framework's documents location, then home + "/Documents".
    QString docs = qEnvironmentVariable("XDG_DOCUMENTS_DIR");
    if (docs.isEmpty())
        docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (docs.isEmpty())
        docs = QDir::homePath() + QStringLiteral("/Documents");
    return vq::withTrailingSlash(docs) + QStringLiteral("Vondrel Files/");
}

QString programFolder()
{
    const QString folder = vq::runningProgramFolder();
    // An empty executable folder falls back to the current working directory.
    return vq::withTrailingSlash(folder.isEmpty() ? QDir::currentPath() : folder);
}

Option::Option(const QString &path, OptionEnvironment env) : m_env(std::move(env))
{
    // 1. Defaults (the member initialisers hold the rest).
    langIndex = 1;
    iniPath = path;
    // Non-empty environment folders win; the trailing slash lets filePath simply append a file
    // name.
    m_userFolder = vq::withTrailingSlash(m_env.userFolder.isEmpty() ? defaultUserFolder() : m_env.userFolder);
    const QString program = m_env.programFolder.isEmpty() ? programFolder() : m_env.programFolder;
    mediaFolder = vq::joinPath(program, QStringLiteral("media/"));
    m_langFolder = vq::withTrailingSlash(m_env.langFolder.isEmpty() ? defaultLangFolder(program) : m_env.langFolder);

    // 2.-3.
    loadSettings();
    // loadSettings always leaves langIndex at 1, so this loads the table's second entry.
    loadLanguage(langIndex);

    // 4.-6.
    cameraTable.clear();
    // Both sides are clamped to 1..100, so at most 10000 slots; the default 2 x 2 gives four empty
    // slots.
    cameraTable.resize(size_t(gridRows) * size_t(gridCols));
    // Each list file is read only when present; otherwise the list stays empty.
    if (QFileInfo(filePath(QStringLiteral("device.bin"))).isFile())
        excludedDevices = readLines(filePath(QStringLiteral("device.bin")));
    if (QFileInfo(filePath(QStringLiteral("SoruceUrl.bin"))).isFile())
        urlSources = readLines(filePath(QStringLiteral("SoruceUrl.bin")));

    // 7. The log folder is always the user folder's "log/" after construction.
    logFolder = m_userFolder + QStringLiteral("log/");
    QDir().mkpath(logFolder);
    // When the folder cannot be made, the user folder itself takes the logs.
    if (!QFileInfo(logFolder).isDir())
        logFolder = m_userFolder;

    // 9.-10.
    selectCameras();
    // Each list is filled only when the environment supplies its callback; otherwise it stays
    // empty.
    if (m_env.videoCompressors)
        videoCompressors = m_env.videoCompressors();
    if (m_env.audioInputs)
        audioInputs = m_env.audioInputs();
    if (m_env.audioCompressors)
        audioCompressors = m_env.audioCompressors();
}

Option::~Option()
{
    writeLines(filePath(QStringLiteral("device.bin")), excludedDevices);
    writeLines(filePath(QStringLiteral("SoruceUrl.bin")), urlSources);
    saveSettings();
    // Each camera saves its own files as it goes; destroyed in index order
    // while the options (texts, folders, the device and compressor lists
    // their recorders read on their own threads) are still whole.
    for (auto &camera : cameraTable)
        camera.reset();
    // Cameras go before the lists below because, as noted above, their recorders read those lists.
    cameraTable.clear();
    videoCompressors.clear();
    audioInputs.clear();
    audioCompressors.clear();
    excludedDevices.clear();
    deviceIds.clear();
    deviceNames.clear();
    cameraSources.clear();
    urlSources.clear();
    {
        // Released under the lock soundPlayer takes, so it cannot run alongside a call that is
        // creating the player.
        std::lock_guard<std::mutex> guard(m_soundLock);
        m_sound.reset();
    }
    // A getText that has already copied the pointer keeps its table alive until it returns.
    std::lock_guard<std::mutex> guard(m_langLock);
    m_language.reset();
}

void Option::loadSettings()
{
    // A key missing from the file takes the default the text lambda passes.
    const IniFile ini = IniFile::load(iniPath);
    auto text = [&](const char *key, const char *def) {
        return ini.read(kSection, QString::fromLatin1(key), QString::fromUtf8(def));
    };
    hook_key = text("hook_key", "False");
    hook_keycode = text("hook_keycode", "Esc");
    hook_alt = text("hook_alt", "False");
    hook_ctrl = text("hook_ctrl", "False");
    startMode = text("startMode", "False");
    start_powon = text("start_powon", "True");
    TopWindow = text("TopWindow", "False");
    Taskbar_Show_Hide = text("Taskbar_Show_Hide", "False");
    Desktop_Show_Hide = text("Desktop_Show_Hide", "False");
    DisableTaskManager = text("DisableTaskManager", "False");
    DisableTaskSwitching = text("DisableTaskSwitching", "False");
    AppToAll = text("AppToAll", "False");
    // An unrecognised key name leaves hookVirtualKey as it was (0 on a fresh object).
    computeHookKey();
    PowerOff = text("PowerOff", "False");
    PowerOff_daily = text("PowerOff_daily", "False");
    PowerOff_day = text("PowerOff_day", "2000-01-01");
    PowerOff_time = text("PowerOff_time", "00:00:00");
    // "config.bin" is read from the user folder at this point of the key sequence.
    loadConfig();
    logFolder = text("LogPath", "");
    if (!logFolder.isEmpty())
        QDir().mkpath(logFolder);
    // An empty LogPath or one that cannot be created falls back to the user folder.
    if (logFolder.isEmpty() || !QFileInfo(logFolder).isDir())
        logFolder = m_userFolder;
    // Leading digits only: "7days" reads 7, "x" reads 0.
    historyDays = lenientInt(text("historyDays", "7"));
    historyHasDoneDay = parseShortDate(text("historyHasDoneDay", "2000-1-1"), QDate(2000, 1, 1));
    screenMode = lenientInt(text("Screen", "1"));
    // "0" or "abc" (read as 0) become 1; "500" becomes 100.
    gridRows = std::clamp(lenientInt(text("CameraRows", "2")), 1, kMaxGridSide);
    gridCols = std::clamp(lenientInt(text("CameraCols", "2")), 1, kMaxGridSide);
    // saveSettings writes savedRows/savedCols, not gridRows/gridCols, so changing only the grid
    // does not persist it.
    savedRows = gridRows;
    savedCols = gridCols;
    // Missing keys pass empty text, which secondsText reads as 0, so both take their defaults.
    loadWatchdogSettings(text("SignalTimeout", ""), text("ReconnectSteps", ""));
    // Only "any", ignoring case and surrounding spaces, turns this on; "verify", empty or anything
    // else leaves it off.
    rtspsAnyCertificate = text("RtspsCertificate", "verify").trimmed().compare(u"any", Qt::CaseInsensitive) == 0;
    // "Lang" is written but never read: every start uses index 1.
    langIndex = 1;
}

namespace {

// Seconds (fractions allowed) as milliseconds; 0 for a text that is not a
// positive number.
std::int64_t secondsText(const QString &text)
{
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    // Rejects text that does not read as a number, zero, negatives, NaN and anything over one day
    // (86400 s).
    if (!ok || !(seconds > 0) || seconds > 86400)
        return 0;
    // "2.5" gives 2500; "0.0004" gives 0.4 ms, truncated to 0 and raised to 1.
    return std::max<std::int64_t>(1, std::int64_t(seconds * 1000));
}

} // namespace

void Option::loadWatchdogSettings(const QString &timeout, const QString &steps)
{
    const std::int64_t ms = secondsText(timeout);
    // A 0 from secondsText means "use the 10-second default".
    signalTimeoutMs = ms > 0 ? ms : kDefaultSignalTimeoutMs;
    reconnectStepsMs.clear();
    // Empty parts are skipped, so "1,,5" gives {1000, 5000}; "1,x,5" falls back to the whole
    // default list.
    for (const QString &part : steps.split(u',', Qt::SkipEmptyParts)) {
        const std::int64_t step = secondsText(part);
        if (step == 0) {
            reconnectStepsMs.clear();  // one bad step: the whole list is the default
            break;
        }
        reconnectStepsMs.push_back(step);
    }
    if (reconnectStepsMs.empty())
        reconnectStepsMs = defaultReconnectSteps();
}

bool Option::saveSettings()
{
    // Starts from the file as it stands rather than from an empty one.
    IniFile ini = IniFile::load(iniPath);
    auto put = [&](const char *key, const QString &value) { ini.write(kSection, QString::fromLatin1(key), value); };
    put("hook_key", hook_key);
    put("startMode", startMode);
    put("hook_keycode", hook_keycode);
    put("hook_alt", hook_alt);
    put("hook_ctrl", hook_ctrl);
    put("TopWindow", TopWindow);
    put("start_powon", start_powon);
    put("Taskbar_Show_Hide", Taskbar_Show_Hide);
    put("Desktop_Show_Hide", Desktop_Show_Hide);
    put("DisableTaskManager", DisableTaskManager);
    put("DisableTaskSwitching", DisableTaskSwitching);
    put("AppToAll", AppToAll);
    // Refreshes hookVirtualKey from the current hook_keycode; the code itself is not written.
    computeHookKey();
    put("PowerOff", PowerOff);
    put("PowerOff_daily", PowerOff_daily);
    put("PowerOff_day", PowerOff_day);
    put("PowerOff_time", PowerOff_time);
    put("LogPath", logFolder);
    put("historyDays", QString::number(historyDays));
    put("historyHasDoneDay", historyHasDoneDay.toString(QStringLiteral("yyyy-MM-dd")));
    // A config.bin failure makes the result false, but the INI is still saved.
    bool ok = saveConfig();
    put("Screen", QString::number(screenMode));
    put("CameraRows", QString::number(savedRows));
    put("CameraCols", QString::number(savedCols));
    put("Lang", QString::number(langIndex));
    QString why;
    // The INI is written in one go only after every key has been put.
    if (!ini.save(iniPath, &why)) {
        reportWriteFailure(iniPath, why);
        ok = false;
    }
    return ok;
}

void Option::loadConfig()
{
    const QString path = filePath(QStringLiteral("config.bin"));
    // A missing file leaves the defaults: password off and empty.
    if (!QFileInfo(path).isFile())
        return;
    if (auto bytes = readWholeFile(path, kConfigSize))
        setConfigBytes(*bytes);
}

bool Option::saveConfig() const
{
    const QString path = filePath(QStringLiteral("config.bin"));
    QString why;
    if (writeFileAtomically(path, configBytes(), &why))
        return true;
    reportWriteFailure(path, why);
    return false;
}

QByteArray Option::configBytes() const
{
    // Example: password "ab" gives bytes 2..3 = 0x61 0x00 and 4..5 = 0x62 0x00, with zeros up to
    // byte 41.
    QByteArray out(kConfigSize, '\0');
    out[0] = char(passwordEnabled);
    out[1] = 0;
    for (int i = 0; i < kPasswordUnits; ++i) {
        // Each unit is stored low byte first.
        out[2 + 2 * i] = char(lockPassword[i] & 0xff);
        out[3 + 2 * i] = char(lockPassword[i] >> 8);
    }
    // The 66 reserved bytes fill 42..107, ending exactly at kConfigSize.
    std::memcpy(out.data() + 42, configReserved.data(), configReserved.size());
    return out;
}

void Option::setConfigBytes(const QByteArray &bytes)
{
    // The zero-filled block pads a short image; the min cuts a long one to 108 bytes.
    unsigned char block[kConfigSize] = {};
    std::memcpy(block, bytes.constData(), size_t(std::min<qsizetype>(bytes.size(), kConfigSize)));
    passwordEnabled = block[0];
    for (int i = 0; i < kPasswordUnits; ++i)
        lockPassword[i] = char16_t(block[2 + 2 * i] | block[3 + 2 * i] << 8);
    // The password field always ends inside its 20 units.
    lockPassword[kPasswordUnits - 1] = 0;
    std::memcpy(configReserved.data(), block + 42, configReserved.size());
}

QString Option::lockPasswordText() const
{
    // Stops at the first zero unit, or after 19 units at most.
    int n = 0;
    while (n < kPasswordUnits - 1 && lockPassword[n] != 0)
        ++n;
    return QString::fromUtf16(lockPassword, n);
}

void Option::setLockPassword(const QString &password)
{
    // Clearing all 20 units first keeps no units of a longer old password behind a shorter new
    // one.
    std::fill(std::begin(lockPassword), std::end(lockPassword), char16_t(0));
    // A 25-unit password keeps its first 19 units; unit 19 stays zero.
    const qsizetype n = std::min<qsizetype>(password.size(), kPasswordUnits - 1);
    const char16_t *src = reinterpret_cast<const char16_t *>(password.utf16());
    std::copy(src, src + n, lockPassword);
}

void Option::computeHookKey()
{
    // Tested before the names, so "1" gives 0x31 and "A" gives 0x41.
    if (hook_keycode.size() == 1) {
        hookVirtualKey = hook_keycode.at(0).unicode();
        return;
    }
    if (hook_keycode == QStringLiteral("Esc")) {
        hookVirtualKey = 0x1B;
        return;
    }
    // "F3" gives 0x70 + 2 = 0x72; "f3" and "F13" match nothing.
    for (int f = 1; f <= 12; ++f) {
        if (hook_keycode == QStringLiteral("F%1").arg(f)) {
            hookVirtualKey = 0x70 + f - 1;
            return;
        }
    }
}

void Option::selectCameras()
{
    // Rebuilt from scratch on every call; devices come before URLs.
    deviceIds.clear();
    deviceNames.clear();
    cameraSources.clear();
    if (m_env.videoDevices) {
        for (const CaptureDevice &device : m_env.videoDevices()) {
            deviceIds.append(device.displayName);
            deviceNames.append(device.friendlyName);
        }
    }
    for (const QString &url : urlSources) {
        deviceIds.append(url);
        // The id keeps the full address, so exclusion matching still uses it; only the shown name
        // is masked.
        deviceNames.append(QStringLiteral("URL:") + maskedAddress(url));  // shown: no password
    }
    cameraCount = 0;
    // Example: a 2 x 2 grid with five ids, none excluded, takes the first four and stops with
    // cameraCount 4.
    const qsizetype slots = qsizetype(gridRows) * gridCols;
    for (const QString &id : deviceIds) {
        // A whole, case-sensitive string match against the excluded list.
        if (excludedDevices.contains(id, Qt::CaseSensitive))
            continue;
        cameraSources.append(id);
        ++cameraCount;
        if (cameraCount >= slots)
            break;
    }
}

QString Option::languageFileName(int index)
{
    if (index < 0 || index > 14)
        return QString();
    return QString::fromLatin1(kLanguageFiles[index]);
}

bool Option::loadLanguage(int index)
{
    {
        // The old table goes first, so every return below leaves either the new table or none.
        std::lock_guard<std::mutex> guard(m_langLock);
        m_language.reset();
    }
    const QString name = languageFileName(index);
    // An index out of range counts as success with no texts.
    if (name.isEmpty())
        return true;
    const QString path = m_langFolder + name;
    // A file that is missing or cannot be read leaves every text empty and is
    // not reported; only a failure while taking in its texts is.
    if (!QFileInfo(path).isFile())
        return true;
    try {
        auto bytes = readWholeFile(path);
        if (!bytes)
            return true;
        // Parsing happens outside the lock; only the swap is guarded, so getText is never held up
        // by a parse.
        auto table = std::make_shared<const LanguageTable>(LanguageTable::parse(*bytes));
        std::lock_guard<std::mutex> guard(m_langLock);
        m_language = std::move(table);
    } catch (const std::exception &e) {
        // The previous table is already gone, so after a failed parse every text is empty.
        reportException(QString::fromLocal8Bit(e.what()));
        return false;
    }
    return true;
}

QString Option::getText(int id) const
{
    std::shared_ptr<const LanguageTable> table;
    {
        std::lock_guard<std::mutex> guard(m_langLock);
        // A copy is taken under the lock so the table stays alive even if loadLanguage replaces it
        // meanwhile.
        table = m_language;
    }
    if (!table)
        return QString();
    QString text = table->text(id);
    // The lookup buffer holds 256 units (1024 for ID 2010) with the terminator.
    const qsizetype most = id == 2010 ? 1023 : 255;
    if (text.size() > most) {
        text.truncate(most);
        // A cut that leaves a lone high surrogate at the end drops it too, so 255 becomes 254
        // units.
        if (text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

int Option::createUserFolder()
{
    if (!QFileInfo(m_userFolder).isDir()) {
        QDir().mkpath(m_userFolder);
        // Checked again after mkpath, since mkpath can fail silently.
        if (!QFileInfo(m_userFolder).isDir())
            throw LibraryError(QString::fromLatin1(kUserFolderError));
    }
    return 1;
}

bool Option::isTrue(const QString &flagText)
{
    // "True" or " TRUE " and any non-zero integer such as "-3" read true; "0", "False", "yes" or
    // empty read false.
    const QString t = flagText.trimmed();
    if (t.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
        return true;
    bool ok = false;
    const long long n = t.toLongLong(&ok);
    return ok && n != 0;
}

int Option::lenientInt(const QString &text) { return vq::leadingIntOr(text, 0); }

SoundOutput *Option::soundPlayer()
{
    std::lock_guard<std::mutex> guard(m_soundLock);
    // Made once; when the factory returns null, the next call tries again.
    if (!m_sound && m_env.soundOutput)
        m_sound = m_env.soundOutput();
    return m_sound.get();
}

int Option::playSound(const QString &fileName)
{
    if (fileName.isEmpty() || !m_env.soundOutput)
        return 0;
    // A name containing '/' is used as a path unchanged; otherwise it is joined to mediaFolder,
    // which ends in "/".
    QString path = fileName.contains(u'/') ? fileName : mediaFolder + fileName;
    QFileInfo info(path);
    if (!info.isFile()) {
        // Sound names were chosen on a file system that ignores letter case
        // ("拍照咔嚓.WAV" for "拍照咔嚓.wav").
        const QDir dir = info.absoluteDir();
        QString found;
        // Reached only when the exact name is missing; the first case-insensitive match in the
        // folder wins.
        for (const QString &entry : dir.entryList(QDir::Files)) {
            if (entry.compare(info.fileName(), Qt::CaseInsensitive) == 0) {
                found = entry;
                break;
            }
        }
        if (found.isEmpty())
            return 0;
        path = dir.filePath(found);
    }
    SoundOutput *player = soundPlayer();
    if (!player)
        return 0;
    player->play(path);
    // 1 means the path was handed to the player, not that playback succeeded.
    return 1;
}

// One entry per line; CR LF, LF or CR end a line; a last empty line is no
// entry (as the framework's string list reads it).
QStringList Option::linesFromBytes(const QByteArray &bytes)
{
    QByteArray data = bytes;
    // Every byte-order mark at the start is one (files saved over and over
    // by tools that each add one); none becomes part of the first entry.
    while (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    QString text = QString::fromUtf8(data);
    // CR LF must be folded first or it would become two line ends: "a\r\nb\rc\n" becomes
    // ["a","b","c",""], then three entries.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    // Only one trailing empty entry goes: "a\n\n" gives ["a",""], and empty input gives an empty
    // list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

QByteArray Option::linesToBytes(const QStringList &lines)
{
    QByteArray out;
    // Every entry, the last included, gets CR LF, so linesFromBytes reads the same list back; an
    // empty list writes no bytes.
    for (const QString &line : lines) {
        out += line.toUtf8();
        out += "\r\n";
    }
    return out;
}

} // namespace quorvel
