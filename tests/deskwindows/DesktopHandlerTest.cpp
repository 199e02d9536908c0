// Whether the desktop has a program for an exported file: desktop entries and
// mimeapps.list associations in a desktop set up by the test (its folders
// replace the system's, so the MIME database is asked before).
#include "DesktopHandler.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vondrel;

namespace {

class DesktopHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        for (const char *var : kVars)
            saved.push_back(qgetenv(var));
        qputenv("XDG_DATA_HOME", path("data").toUtf8());
        qputenv("XDG_DATA_DIRS", path("system").toUtf8());
        qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
        qputenv("XDG_CONFIG_DIRS", path("etc").toUtf8());
    }
    void TearDown() override
    {
        for (size_t i = 0; i < std::size(kVars); ++i)
            qputenv(kVars[i], saved[i]);
    }
    QString path(const char *relative) const { return dir.filePath(QString::fromUtf8(relative)); }
    void write(const char *relative, const char *text) const
    {
        const QString file = path(relative);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    static constexpr const char *kVars[] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"};
    QTemporaryDir dir;
    std::vector<QByteArray> saved;
};

const char kWorkbookType[] = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The types of the two export files, as the desktop's MIME database names them.
QStringList workbook() { return {QString::fromLatin1(kWorkbookType)}; }
QStringList tabText() { return {QStringLiteral("application/vnd.ms-excel"), QStringLiteral("application/msexcel")}; }

TEST(DesktopTypes, TheExportFilesAreSpreadsheets)
{
    EXPECT_EQ(desktopTypesOf(QStringLiteral("/x/来访记录.xlsx")).value(0), workbook().value(0));
    EXPECT_EQ(desktopTypesOf(QStringLiteral("/x/来访记录.xls")).value(0), tabText().value(0));
}

TEST_F(DesktopHandlerTest, NoProgramNoArchiverAndHiddenEntriesDoNotCount)
{
    EXPECT_TRUE(desktopHandlerForTypes(workbook()).isEmpty()) << "an empty desktop";
    // A workbook is a zip archive, but an archive manager is no program for it.
    write("system/applications/archiver.desktop", "[Desktop Entry]\nName=A\nMimeType=application/zip;\n");
    write("data/applications/hidden.desktop",
          (QByteArray("[Desktop Entry]\nHidden=true\nMimeType=") + kWorkbookType + ";\n").constData());
    EXPECT_TRUE(desktopHandlerForTypes(workbook()).isEmpty());
}

TEST_F(DesktopHandlerTest, DeclaredTypesAndAssociationsFindTheProgram)
{
    write("system/applications/office/calc.desktop",
          (QByteArray("[Desktop Entry]\nName=Calc\nMimeType=text/csv;") + kWorkbookType + ";\n").constData());
    EXPECT_EQ(desktopHandlerForTypes(workbook()), QStringLiteral("office-calc.desktop"));
    EXPECT_TRUE(desktopHandlerForTypes(tabText()).isEmpty()) << "no program declares the old Excel type";

    // The user's choice names it for the tab-separated ".xls" too; a choice
    // of an entry that is not installed is no program.
    write("config/mimeapps.list", "[Default Applications]\napplication/vnd.ms-excel=gone.desktop;\n");
    EXPECT_TRUE(desktopHandlerForTypes(tabText()).isEmpty());
    write("config/mimeapps.list",
          "[Added Associations]\napplication/vnd.ms-excel=gone.desktop;office-calc.desktop;\n");
    EXPECT_EQ(desktopHandlerForTypes(tabText()), QStringLiteral("office-calc.desktop"));
}

} // namespace
