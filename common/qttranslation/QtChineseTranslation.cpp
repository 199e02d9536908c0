#include "QtChineseTranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstring>

namespace vq {

namespace {
const char kCatalogue[] = "qtbase_zh_CN";

// Texts Qt asks for that its Chinese catalogue lacks: Qt 6 moved the file
// type names of the file dialog's list ("Folder") to a context the
// catalogue does not have yet, so they showed in English.
struct Supplement {
    const char *context;
    const char *source;
    const char *chinese;
};
const Supplement kSupplements[] = {
    {"QAbstractFileIconProvider", "Folder", "文件夹"},
    {"QAbstractFileIconProvider", "File Folder", "文件夹"},
    {"QAbstractFileIconProvider", "Drive", "驱动器"},
    {"QAbstractFileIconProvider", "File", "文件"},
    {"QAbstractFileIconProvider", "%1 File", "%1 文件"},
    {"QAbstractFileIconProvider", "Shortcut", "快捷方式"},
    {"QAbstractFileIconProvider", "Alias", "别名"},
    {"QAbstractFileIconProvider", "Unknown", "未知"},
};

class SupplementTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        if (!context || !source)
            return {};
        for (const Supplement &s : kSupplements)
            if (std::strcmp(context, s.context) == 0 && std::strcmp(source, s.source) == 0)
                return QString::fromUtf8(s.chinese);
        return {};
    }
};
} // namespace

bool qtTextsAreChinese()
{
    // The standard "OK" button text, as message boxes and dialog button
    // boxes ask for it.
    return QCoreApplication::translate("QPlatformTheme", "OK") == QStringLiteral("确定");
}

bool installQtChineseTranslation(const QString &folder)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    if (qtTextsAreChinese())
        return true;
    const QString where = folder.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : folder;
    // Owned by the application, so it lives as long as the windows it serves,
    // also after a library that installed it is unloaded (the object's code
    // is Qt's).
    auto *translator = new QTranslator(app);
    if (!translator->load(QLatin1String(kCatalogue), where)) {
        qWarning("Qt's Chinese texts (%s.qm) not found in %s: Qt's own texts stay English", kCatalogue,
                 qPrintable(where));
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return qtTextsAreChinese();
}

void installQtTextSupplement()
{
    static bool installed = false;
    QCoreApplication *app = QCoreApplication::instance();
    if (installed || !app)
        return;
    installed = true;
    QCoreApplication::installTranslator(new SupplementTranslator(app));
}

} // namespace vq
