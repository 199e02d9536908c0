/*
 * Wraps the termb reader library loaded at run time. The constructor loads it from the chosen
 * places and resolves its four entry points into function pointers. Each thin call checks its
 * pointer first, so a missing library or entry point shows up as that call's failure value. unload
 * clears the pointers before freeing the library.
 */
#include "TermbLibrary.h"

#include "InstallDirs.h"

namespace vondrel {

TermbLibrary::TermbLibrary(const QString &location)
{
    // An explicit location is the only place tried; the usual places also search the running
    // program's own folder.
    const QStringList places = location.isEmpty()
        ? vq::RuntimeLibrary::usualPlaces(QStringLiteral("libtermb.so"), QStringLiteral("termb"),
                                          {vq::runningProgramFolder()})
        : QStringList{location};
    // If loading fails, every pointer stays null.
    if (!m_lib.load(places))
        return;
    m_initComm = reinterpret_cast<InitCommFn>(m_lib.resolve("InitComm"));
    m_getSamId = reinterpret_cast<GetSAMIDFn>(m_lib.resolve("GetSAMID"));
    m_authenticate = reinterpret_cast<AuthenticateFn>(m_lib.resolve("Authenticate"));
    m_readContent = reinterpret_cast<ReadContentFn>(m_lib.resolve("Read_Content"));
}

TermbLibrary::~TermbLibrary() { unload(); }

void TermbLibrary::unload()
{
    // The pointers are cleared before the library is freed, so no later call jumps into unloaded
    // code. Both the destructor and the window's stopReading come here, and a second call finds
    // nothing left to clear.
    m_initComm = nullptr;
    m_getSamId = nullptr;
    m_authenticate = nullptr;
    m_readContent = nullptr;
    m_lib.unload();
}

QString TermbLibrary::problemText() const
{
    if (!isLoaded())
        return QStringLiteral("找不到读卡器库 termb (libtermb.so)，不能读卡");
    if (!missingEntryPoints().isEmpty())
        return QStringLiteral("读卡器库缺少入口 %1，不能读卡").arg(missingEntryPoints().join(QStringLiteral(", ")));
    return {};
}

int TermbLibrary::findPort()
{
    if (!m_initComm)
        return 0;
    // Serial ports are tried before USB ones, and each try is a call into the library, so when no
    // port answers the scan makes eight calls.
    for (int port : {1, 2, 3, 4, 1001, 1002, 1003, 1004})
        if (m_initComm(port) == 1)
            return port;
    return 0;
}

int TermbLibrary::initComm(int port) { return m_initComm ? m_initComm(port) : 0; }

QString TermbLibrary::samId()
{
    if (!m_getSamId)
        return {};
    const char *id = m_getSamId();
    // A null from the library gives empty text; otherwise the bytes are read in the local 8-bit
    // encoding.
    return id ? QString::fromLocal8Bit(id) : QString();
}

int TermbLibrary::authenticate() { return m_authenticate ? m_authenticate() : 0; }

int TermbLibrary::readContent(int active) { return m_readContent ? m_readContent(active) : 0; }

QString authenticateStatusText(int result)
{
    // Codes 1 down to -5 each have their own text; any other value reads as a general read
    // failure.
    switch (result) {
    case 1: return QStringLiteral("读卡成功!请放下一张卡...");
    case 0: return QStringLiteral("请放卡（或者将卡拿开，再放下）...");
    case -1: return QStringLiteral("相片解码错误!");
    case -2: return QStringLiteral("wlt文件后缀错误!");
    case -3: return QStringLiteral("wlt文件打开错误!");
    case -4: return QStringLiteral("wlt文件格式错误!");
    case -5: return QStringLiteral("读卡器未授权!请检查读卡器...");
    default: return QStringLiteral("读卡失败!请重新放卡...");
    }
}

} // namespace vondrel
