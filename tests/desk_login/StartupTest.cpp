// The program as a whole, started as a separate process on the offscreen
// platform with its messages on stderr.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include "../engine/XvfbServer.h"

#include <csignal>

namespace {

// Each test gets its own temporary root holding a "docs" folder for the documents and a "run"
// folder for the runtime files. Every process a test starts is kept in `processes`, so TearDown
// can still reach the ones a failed assertion left running.
class Startup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(runtimeDir()));
        // The XDG base directory rules require the runtime directory to be owned by the user with
        // mode 0700. Owner-only rights keep it in line with those rules.
        QFile::setPermissions(runtimeDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    void TearDown() override
    {
        // Kills anything still running, including a copy held by an open box, and waits up to 5 s
        // each. The unique_ptrs then destroy the QProcess objects; `processes` is declared after
        // `root`, so this happens before the temporary root is removed.
        for (auto &p : processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    QString docsDir() const { return root.filePath(QStringLiteral("docs")); }
    QString runtimeDir() const { return root.filePath(QStringLiteral("run")); }
    // The data folder sits inside whatever documents folder the program was given. The trailing
    // slash lets callers append file names directly.
    QString dataDir() const { return docsDir() + QStringLiteral("/Vondrel Files/"); }

    // ToStderr sends the program's messages to stderr. InBoxes removes the variable even if the
    // test's own environment sets it, so the program shows real boxes that keep it running until
    // they are closed or it is signalled.
    enum class Messages { ToStderr, InBoxes };

    QProcess *start(const QString &docs = QString(), Messages messages = Messages::ToStderr)
    {
        return start(environment(docs, messages));
    }
    // Starts from this process's environment, so variables set with qputenv before a start reach
    // the child.
    QProcessEnvironment environment(const QString &docs = QString(), Messages messages = Messages::ToStderr) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (messages == Messages::ToStderr)
            env.insert(QStringLiteral("VONDREL_MESSAGES"), QStringLiteral("stderr"));
        else
            env.remove(QStringLiteral("VONDREL_MESSAGES"));
        // An empty `docs` means the root's own documents folder. Tests pass another path to point
        // a copy elsewhere, including at a plain file.
        env.insert(QStringLiteral("XDG_DOCUMENTS_DIR"), docs.isEmpty() ? docsDir() : docs);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir());
        return env;
    }
    // The program's path comes from the VONDREL_PROGRAM compile definition. A failed start is only
    // a non-fatal expectation: the process is still stored and returned, so TearDown owns it
    // either way.
    QProcess *start(const QProcessEnvironment &env)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(VONDREL_PROGRAM), QStringList());
        EXPECT_TRUE(p->waitForStarted(10000));
        processes.push_back(std::move(p));
        return processes.back().get();
    }

    // The login window is up once the database exists and the program keeps
    // running.
    bool waitForLogin(QProcess *p)
    {
        // Polls every 50 ms for up to 20 s. An early exit, such as a copy that found another one
        // running, returns false at once.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            if (p->state() == QProcess::NotRunning)
                return false;
            // The database file is the sign that start-up got that far. Returning true also needs
            // the process to stay alive for another 500 ms, so a program that ends right after
            // opening counts as a failure.
            if (QFile::exists(dataDir() + QStringLiteral("db.sqlite"))) {
                return !p->waitForFinished(500); // still running after the open
            }
            QThread::msleep(50);
        }
        return false;
    }

    // Waits until the program has written `text` to stderr (message boxes
    // are logged there as they open); what it wrote so far goes to `seen`.
    static bool waitForMessage(QProcess *p, const QString &text, QString *seen)
    {
        QElapsedTimer t;
        t.start();
        // Reads stderr in 100 ms slices and searches all the text gathered so far, because `text`
        // can be split across two reads. The text read here is consumed, so a later
        // readAllStandardError on the same process returns only newer output.
        while (t.elapsed() < 20000 && p->state() != QProcess::NotRunning) {
            p->waitForReadyRead(100);
            *seen += QString::fromUtf8(p->readAllStandardError());
            if (seen->contains(text))
                return true;
        }
        return false;
    }

    // Sends SIGTERM by process id. The tests expect the program to treat it as an orderly end:
    // exit code 0, clean-up done and the lock file removed.
    static void terminate(QProcess *p) { ::kill(pid_t(p->processId()), SIGTERM); }

    QTemporaryDir root;
    std::vector<std::unique_ptr<QProcess>> processes;
};

// Writes one byte so the file exists and is not empty. The ASSERT only returns from this helper;
// the calling test goes on.
void touch(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write("x");
}

} // namespace

TEST_F(Startup, SecondCopySaysSoAndEndsWithZeroTouchingNothing)
{
    QProcess *first = start();
    ASSERT_TRUE(waitForLogin(first)) << first->readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo(dataDir() + QStringLiteral("temp")).isDir());
    // While the first copy runs, the options file does not exist yet. This lets the later check
    // tell whether the second copy wrote one.
    EXPECT_FALSE(QFile::exists(dataDir() + QStringLiteral("Vondrel.ini"))) << "written only at the end";

    QProcess *second = start();
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    // The second copy must report that a copy is already running, exit normally with 0, and leave
    // the first copy running.
    EXPECT_TRUE(QString::fromUtf8(second->readAllStandardError()).contains(QStringLiteral("门禁软件已启动.")));
    EXPECT_FALSE(QFile::exists(dataDir() + QStringLiteral("Vondrel.ini"))) << "the second copy wrote no options";
    EXPECT_EQ(first->state(), QProcess::Running);

    // A copy pointed at another documents folder does not even make it.
    const QString otherDocs = root.filePath(QStringLiteral("other-docs"));
    // The third copy's documents folder differs, yet it still ends with 0 and the folder is never
    // created. So the running-copy check does not depend on the documents folder and happens
    // before any data folder is made.
    QProcess *third = start(otherDocs);
    ASSERT_TRUE(third->waitForFinished(20000));
    EXPECT_EQ(third->exitCode(), 0);
    EXPECT_FALSE(QFileInfo::exists(otherDocs));
}

TEST_F(Startup, SecondCopyBringsTheRunningWindowToTheFrontAndEndsWithoutABox)
{
    QProcess *first = start(QString(), Messages::InBoxes);
    ASSERT_TRUE(waitForLogin(first)) << first->readAllStandardError().toStdString();
    // With message boxes on, a box would keep the second copy running.
    QProcess *second = start(QString(), Messages::InBoxes);
    // Finishing within 20 s with boxes enabled shows that the second copy opened no box. A box
    // would hold it open until TearDown kills it.
    ASSERT_TRUE(second->waitForFinished(20000)) << "the second copy stayed running";
    EXPECT_EQ(second->exitCode(), 0);
    const QString said = QString::fromUtf8(second->readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("门禁软件已启动."))) << said.toStdString();
    EXPECT_FALSE(said.contains(QStringLiteral("could not be brought"))) << said.toStdString();
    QString seen;
    // The first copy's stderr has not been read since waitForLogin, so `seen` collects everything
    // it wrote. Its report that the window was brought forward must appear there.
    EXPECT_TRUE(waitForMessage(first, QStringLiteral("window brought to the front"), &seen)) << seen.toStdString();
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(Startup, OrderlyEndDeletesTempPicturesAndWritesTheOptions)
{
    QProcess *p = start();
    ASSERT_TRUE(waitForLogin(p)) << p->readAllStandardError().toStdString();
    const QString temp = dataDir() + QStringLiteral("temp/");
    // Only the .jpg and .bmp names, in any letter case and including one with braces, are expected
    // to be deleted. The .txt and .png files must survive.
    for (const char *n : {"visit{A}.jpg", "B.JPG", "c.bmp", "D.Bmp", "keep.txt", "keep.png"})
        touch(temp + QLatin1String(n));
    terminate(p); // closes the login window: the same as "取消"
    ASSERT_TRUE(p->waitForFinished(20000));
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), 0);
    // QDir::Name sorts the survivors, which puts keep.png before keep.txt.
    EXPECT_EQ(QDir(temp).entryList(QDir::Files, QDir::Name), (QStringList{"keep.png", "keep.txt"}));
    QFile ini(dataDir() + QStringLiteral("Vondrel.ini"));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    // The whole file is compared byte for byte, so the section name, key order, default values and
    // the empty `connect` value are all fixed.
    EXPECT_EQ(ini.readAll(), QByteArray("[Settings]\nconnect=\nautorefresh=0\nautorefreshTime=30\n"
                                        "peopleComboBoxCamera1=0\nvisitComboBoxCamera1=0\n"
                                        "visitComboBoxCamera2=0\ntitle=人员出入登记软件\n"));
    EXPECT_FALSE(QFile::exists(runtimeDir() + QStringLiteral("/Vondrel.lock")));
}

TEST_F(Startup, LockOfACrashedCopyDoesNotBlockTheNextStart)
{
    QProcess *crashed = start();
    ASSERT_TRUE(waitForLogin(crashed));
    // After SIGKILL the lock file is still on disk. The assertion below proves the next start
    // really meets a lock left by a dead copy.
    crashed->kill(); // SIGKILL: no clean-up at all
    ASSERT_TRUE(crashed->waitForFinished(10000));
    ASSERT_TRUE(QFile::exists(runtimeDir() + QStringLiteral("/Vondrel.lock")));

    QProcess *next = start();
    ASSERT_TRUE(waitForLogin(next)) << next->readAllStandardError().toStdString();
    // The next copy must treat that lock as stale. It reaches the login and never prints the
    // already-running message.
    EXPECT_FALSE(QString::fromUtf8(next->readAllStandardError()).contains(QStringLiteral("门禁软件已启动.")));
    terminate(next);
    ASSERT_TRUE(next->waitForFinished(20000));
    EXPECT_EQ(next->exitCode(), 0);
}

TEST_F(Startup, DataFolderThatCannotBeMadeEndsStartUp)
{
    const QString blocker = root.filePath(QStringLiteral("file"));
    touch(blocker);
    // Because the "documents folder" is a plain file, the data folder cannot be created under it.
    // The copy must end with a non-zero code and report the temporary-folder message on stderr.
    QProcess *p = start(blocker); // the documents folder is a plain file
    ASSERT_TRUE(p->waitForFinished(20000));
    EXPECT_NE(p->exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(p->readAllStandardError()).contains(QStringLiteral("不能建立临时文件夹.")));
}

TEST_F(Startup, BrokenDatabaseIsReportedAndTheLoginStillComes)
{
    ASSERT_TRUE(QDir().mkpath(dataDir()));
    // 100 repeats of a 15-byte line make 1500 bytes that are not an SQLite database.
    const QByteArray garbage = QByteArray("not a database\n").repeated(100);
    {
        QFile f(dataDir() + QStringLiteral("db.sqlite"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    QProcess *p = start();
    // The file exists from the start: the report is what says the desk has
    // come that far (a stop before it would meet the start-up half done).
    QString seen;
    ASSERT_TRUE(waitForMessage(p, QStringLiteral("db.sqlite"), &seen)) << seen.toStdString();
    ASSERT_TRUE(waitForLogin(p));
    terminate(p);
    ASSERT_TRUE(p->waitForFinished(20000));
    EXPECT_EQ(p->exitCode(), 0);
    QFile f(dataDir() + QStringLiteral("db.sqlite"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // After an orderly end the broken file must be byte-identical. The program may neither repair
    // nor replace it.
    EXPECT_EQ(f.readAll(), garbage);
}

TEST_F(Startup, DiagnosticsNameTheDataFolderTheCardReaderAndTheLoginWindow)
{
    // Set only around the start, because environment() copies this process's environment.
    // Unsetting it right away keeps later tests from inheriting it.
    qputenv("VONDREL_DIAGNOSTICS", "stderr");
    QProcess *p = start();
    qunsetenv("VONDREL_DIAGNOSTICS");
    const QString login = QStringLiteral("Vondrel: window shown: vondrel::TFormLogin \"当班门卫登录\"");
    QString err;
    QElapsedTimer t;
    t.start();
    // Reads until the login window's line appears, the program ends, or 20 s pass. After terminate
    // the remaining output is appended, so lines written late still count.
    while (!err.contains(login) && p->state() == QProcess::Running && t.elapsed() < 20000) {
        p->waitForReadyRead(200);
        err += QString::fromUtf8(p->readAllStandardError());
    }
    terminate(p);
    ASSERT_TRUE(p->waitForFinished(20000));
    err += QString::fromUtf8(p->readAllStandardError());
    EXPECT_EQ(p->exitCode(), 0);
    EXPECT_TRUE(err.contains(login)) << err.toStdString();
    // The data folder line must end with the same trailing slash dataDir() uses, followed by a
    // newline.
    EXPECT_TRUE(err.contains(QStringLiteral("Vondrel: data folder: ") + dataDir() + u'\n')) << err.toStdString();
    // In a build tree the stand-in lies beside the program.
    const QString reader = QFileInfo(QStringLiteral(VONDREL_PROGRAM)).absolutePath() + QStringLiteral("/libtermb.so");
    EXPECT_TRUE(err.contains(QStringLiteral("Vondrel: card reader library: ") + reader + QStringLiteral(" (usable)\n")))
        << err.toStdString();
}

namespace {

// A start-up error box is up when the system asks the program to end.
struct BoxAtStartUp {
    // `name` becomes the test instance name. `brokenDatabase` picks how the box is provoked.
    // `exitCode` is what SIGTERM must leave while that box is up.
    const char *name;
    const char *message; // part of the box's text
    bool brokenDatabase;
    int exitCode;
};

class StartupBox : public Startup, public ::testing::WithParamInterface<BoxAtStartUp> {};

TEST_P(StartupBox, SigtermWhileTheBoxIsShownEndsTheProgram)
{
    // An empty `docs` gives the default documents folder, which the broken-database case needs;
    // the other case points it at a plain file.
    QString docs;
    if (GetParam().brokenDatabase) {
        ASSERT_TRUE(QDir().mkpath(dataDir()));
        QFile f(dataDir() + QStringLiteral("db.sqlite"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("not a database\n").repeated(100));
    } else {
        docs = root.filePath(QStringLiteral("file"));
        touch(docs); // the documents folder is a plain file
    }
    QProcess *p = start(docs, Messages::InBoxes);
    QString seen;
    ASSERT_TRUE(waitForMessage(p, QString::fromUtf8(GetParam().message), &seen)) << seen.toStdString();
    // With boxes on, the process must still be running once the message is logged, because the
    // open box holds it.
    ASSERT_EQ(p->state(), QProcess::Running) << "the box holds the program";
    terminate(p);
    ASSERT_TRUE(p->waitForFinished(20000)) << "SIGTERM did not end the program";
    EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p->exitCode(), GetParam().exitCode);
    // The lock file is gone in both cases, whichever exit code the program ends with.
    EXPECT_FALSE(QFile::exists(runtimeDir() + QStringLiteral("/Vondrel.lock")));
    if (GetParam().brokenDatabase) {
        // The normal clean-up ran: the options were written back.
        EXPECT_TRUE(QFile::exists(dataDir() + QStringLiteral("Vondrel.ini")));
    }
}

// The broken database ends with 0 because start-up carries on past that box. The data folder that
// cannot be made ends with 1.
const BoxAtStartUp kBoxes[] = {
    {"BrokenDatabase", "db.sqlite", true, 0},
    {"DataFolderCannotBeMade", "不能建立临时文件夹.", false, 1},
};
// Each instance is named after its `name` field, which must therefore be a unique, valid test
// name.
INSTANTIATE_TEST_SUITE_P(Boxes, StartupBox, ::testing::ValuesIn(kBoxes),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

TEST_F(Startup, EmptyOrGarbageLockFileDoesNotBlockTheStart)
{
    // Two lock files, one empty and one holding arbitrary bytes. Neither may block a start or
    // bring the already-running message.
    for (const QByteArray &content : {QByteArray(), QByteArray("\x7f\x01garbage")}) {
        QFile f(runtimeDir() + QStringLiteral("/Vondrel.lock"));
        // Truncate matters: each run is expected to remove the lock at its orderly end, so the
        // file is written afresh every time.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        QProcess *p = start();
        ASSERT_TRUE(waitForLogin(p)) << p->readAllStandardError().toStdString();
        terminate(p);
        ASSERT_TRUE(p->waitForFinished(20000));
        EXPECT_EQ(p->exitCode(), 0);
        EXPECT_FALSE(QString::fromUtf8(p->readAllStandardError()).contains(QStringLiteral("门禁软件已启动.")));
    }
}

TEST_F(Startup, LockThatCannotBeMadeIsToldOnceAndTheDeskStillStarts)
{
    // Something that is no lock file sits where the lock goes.
    ASSERT_TRUE(QDir().mkpath(runtimeDir() + QStringLiteral("/Vondrel.lock")));
    QProcess *p = start();
    ASSERT_TRUE(waitForLogin(p)) << p->readAllStandardError().toStdString();
    terminate(p);
    ASSERT_TRUE(p->waitForFinished(20000));
    EXPECT_EQ(p->exitCode(), 0);
    const QString err = QString::fromUtf8(p->readAllStandardError());
    // The failure must be reported exactly once, naming the full lock path, and the copy must
    // still reach the login.
    EXPECT_EQ(err.count(QStringLiteral("无法建立锁文件")), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(runtimeDir() + QStringLiteral("/Vondrel.lock"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("门禁软件已启动.")));
}

TEST_F(Startup, TempFilesOfAKilledWriterAreRemovedAtStartUp)
{
    ASSERT_TRUE(QDir().mkpath(dataDir() + QStringLiteral("temp")));
    // Left by writers that died before their rename (process 999999999 is gone).
    const QStringList leftovers = {dataDir() + QStringLiteral(".Vondrel.ini.999999999.aB3dE5.tmp"),
                                   dataDir() + QStringLiteral("temp/.visit{A}.jpg.999999999.Zz9Yy8.tmp")};
    for (const QString &path : leftovers)
        touch(path);
    // "keep.tmp" lacks that naming pattern, so start-up must leave it alone.
    touch(dataDir() + QStringLiteral("keep.tmp"));
    QProcess *p = start();
    ASSERT_TRUE(waitForLogin(p)) << p->readAllStandardError().toStdString();
    for (const QString &path : leftovers)
        EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFile::exists(dataDir() + QStringLiteral("keep.tmp")));
    terminate(p);
    ASSERT_TRUE(p->waitForFinished(20000));
}

namespace {

// On a real X server the window system shows the product name after every
// window's caption: one name for the program in titles, boxes and the menu.
TEST_F(Startup, WindowTitlesCarryTheProductName)
{
    // The test is skipped unless both Xvfb and xwininfo are available.
    enginetest::XvfbServer xvfb;
    if (!xvfb.available() || QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
        GTEST_SKIP() << "Xvfb or xwininfo missing";
    ASSERT_TRUE(xvfb.start());
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The child gets whatever DISPLAY value this process holds after xvfb.start().
    env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
    start(env);
    QString windows;
    const QString title = QStringLiteral("当班门卫登录 — 岚拓人员出入登记软件");
    QElapsedTimer t;
    t.start();
    // Lists the whole X window tree every 200 ms for up to 30 s. Each pass replaces `windows`, so
    // a failure prints the latest tree.
    while (t.elapsed() < 30000 && !windows.contains(title)) {
        QProcess list;
        list.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
        list.waitForFinished(5000);
        windows = QString::fromUtf8(list.readAllStandardOutput());
        QThread::msleep(200);
    }
    EXPECT_TRUE(windows.contains(title)) << windows.toStdString();
}

} // namespace
