#pragma once
// An outside library opened by name at run time, as vendors ship them
// (libtermb.so, libWinLock.so). One loader for all of them, so that every
// such library is looked for in the same places, in the same order, and
// tells in the same way why it cannot be used.
#include <QLibrary>
#include <QString>
#include <QStringList>

namespace vq {

class RuntimeLibrary {
public:
    RuntimeLibrary() = default;
    RuntimeLibrary(const RuntimeLibrary &) = delete;
    RuntimeLibrary &operator=(const RuntimeLibrary &) = delete;

    // Where `fileName` ("libtermb.so") is looked for, in order: in each of
    // `folders` where the file exists (a build tree, or a vendor library
    // dropped beside the program), then `searchName` ("termb") through the
    // system's library search (a vendor library installed on the machine),
    // then the installed stand-in beside the installed program, which a
    // site with the real library leaves out. No place twice.
    static QStringList usualPlaces(const QString &fileName, const QString &searchName, const QStringList &folders);

    // Tries `places` in order until one loads. The loader's error of the
    // first failure is kept: it says most (the library beside the program,
    // or the system's when nothing else is there).
    bool load(const QStringList &places);

    bool isLoaded() const { return m_lib.isLoaded(); }
    // The place that loaded, else the last one tried.
    QString fileName() const { return m_fileName; }
    // The file the loader opened (a full path also for a library found by
    // the system's search); empty while none is loaded.
    QString loadedPath() const { return m_lib.isLoaded() ? m_lib.fileName() : QString(); }
    // Why no place loaded; empty once one did.
    QString loadError() const { return m_loadError; }

    // The entry point `name`, or null; a missing one is added to
    // missingEntryPoints() (in lookup order).
    QFunctionPointer resolve(const char *name);
    QStringList missingEntryPoints() const { return m_missing; }

    // Frees the library (a library that keeps hooks alive is simply never
    // unloaded by its owner).
    void unload();

private:
    QLibrary m_lib;
    QString m_fileName;
    QString m_loadError;
    QStringList m_missing;
};

} // namespace vq
