// The reader window driven against the simulated reader (offscreen).
#include "CardFolder.h"
#include "CardReaderDialog.h"
#include "CardTestSupport.h"
#include "TFormICR.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>
#include <gtest/gtest.h>

using namespace vondrel;

namespace {

// Default library for open(); tests that pass another path (a missing file, an incomplete library)
// override it.
const QString kStandIn = QStringLiteral(TERMB_STANDIN_PATH);

// Creates one QApplication per process on the first call; later calls find the static pointer
// already set and do nothing, and the application is never deleted, so it outlives every test.
void ensureApp()
{
    // QApplication keeps references to argc and argv for its whole life, so they must be statics,
    // not locals of this function.
    static int argc = 1;
    static char name[] = "idcard_window_tests";
    static char *argv[] = {name, nullptr};
    static QApplication *app = new QApplication(argc, argv);
    (void)app;
}

bool standInLoaded()
{
    void *h = dlopen(TERMB_STANDIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    // A successful RTLD_NOLOAD open still raises the library's reference count, so it is closed
    // again; otherwise the check itself would keep the library loaded and the unload checks would
    // fail.
    if (h)
        dlclose(h);
    return h != nullptr;
}

class ReaderWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureApp();
        ASSERT_TRUE(dir.isValid());
        // Restored in TearDown before the temporary directory is removed.
        saved = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.path()));
    }
    // Closing and then flushing deferred deletes destroys the window, and with it its library
    // handle, before the working directory goes back; the environment variable is cleared so the
    // next test's reader config does not inherit it.
    void TearDown() override
    {
        if (window)
            window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QDir::setCurrent(saved);
        qunsetenv("TERMB_STANDIN_CONFIG");
    }
    TFormICR *open(const cardtest::ReaderConfig &c, const QString &library = kStandIn)
    {
        log = cardtest::useReader(dir.path(), c);
        window = new TFormICR(nullptr, record, library);
        window->show();
        return window;
    }
    // One line per entry-point call in call order, e.g. "InitComm 3 1" for port 3 answering 1.
    QStringList calls() const { return cardtest::readLog(log); }
    // Only the three card file names are listed, sorted by name, so other files in the directory
    // such as keep.bmp are ignored.
    QStringList cardFiles() const
    {
        return QDir(dir.path()).entryList({QStringLiteral("wz.txt"), QStringLiteral("zp.bmp"),
                                           QStringLiteral("xp.wlt")}, QDir::Files, QDir::Name);
    }
    // Texts of the eight result labels, in the order name, sex, birth date, nation, address,
    // number, issuer, validity, as the successful read shows.
    QStringList labels() const
    {
        QStringList out;
        for (QLabel *l : {window->Label1, window->Label2, window->Label3, window->Label4,
                          window->Label5, window->Label6, window->Label7, window->Label8})
            out << l->text();
        return out;
    }

    QTemporaryDir dir;
    QString saved;
    QString log;
    // Owned by the fixture, so it outlives the window and can be checked after the window is gone.
    ICR record;
    // Becomes null when the window deletes itself on close, so TearDown and the lifetime tests
    // never touch a freed window.
    QPointer<TFormICR> window;
};

TEST_F(ReaderWindow, SerialPortThreeAfterTwoFailedCalls)
{
    cardtest::ReaderConfig c;
    c.port = 3;
    c.samId = QStringLiteral("05.01-20101123-77");
    open(c);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("二代身份证读卡"));
    EXPECT_EQ(calls(), (QStringList{QStringLiteral("InitComm 1 0"), QStringLiteral("InitComm 2 0"),
                                    QStringLiteral("InitComm 3 1"), QStringLiteral("GetSAMID")}));
    EXPECT_EQ(window->port(), 3);
    EXPECT_EQ(window->StatusPanel0->text(), QStringLiteral("就绪"));
    EXPECT_EQ(window->StatusPanel1->text(), QStringLiteral("连接232口"));
    EXPECT_EQ(window->StatusPanel2->text(), QStringLiteral("授权号：05.01-20101123-77"));
    EXPECT_TRUE(window->Button1->isEnabled());
    EXPECT_TRUE(window->Button2->isEnabled());
    EXPECT_FALSE(window->Button3->isEnabled());
    EXPECT_FALSE(window->Button5->isEnabled());
    // Fixed widths of the three status panels, in pixels.
    EXPECT_EQ(window->StatusPanel0->width(), 250);
    EXPECT_EQ(window->StatusPanel1->width(), 200);
    EXPECT_EQ(window->StatusPanel2->width(), 200);
}

// A long SAM id must fit in the third panel whole rather than being clipped at the panel's fixed
// width.
TEST_F(ReaderWindow, LongSamIdIsShownWhole)
{
    cardtest::ReaderConfig c;
    c.port = 1;
    c.samId = QStringLiteral("05.01-20101123-0011223344-1234567890");
    open(c);
    window->show();
    QCoreApplication::processEvents();
    const QString text = QStringLiteral("授权号：") + c.samId;
    ASSERT_EQ(window->StatusPanel2->text(), text);
    // The panel's usable width must be at least the pixel advance of the full text in the panel's
    // own font.
    EXPECT_GE(window->StatusPanel2->contentsRect().width(), window->StatusPanel2->fontMetrics().horizontalAdvance(text));
}

// After serial ports 1 to 4 the search goes on with USB ports from 1001, so 1002 is the sixth
// attempt; its success is shown as a USB connection.
TEST_F(ReaderWindow, UsbPort1002AfterFourSerialAndOneUsbFailure)
{
    cardtest::ReaderConfig c;
    c.port = 1002;
    open(c);
    const QStringList expected = {
        QStringLiteral("InitComm 1 0"), QStringLiteral("InitComm 2 0"), QStringLiteral("InitComm 3 0"),
        QStringLiteral("InitComm 4 0"), QStringLiteral("InitComm 1001 0"),
        QStringLiteral("InitComm 1002 1"), QStringLiteral("GetSAMID")};
    EXPECT_EQ(calls(), expected);
    EXPECT_EQ(window->StatusPanel1->text(), QStringLiteral("连接USB口"));
    EXPECT_EQ(window->StatusPanel0->text(), QStringLiteral("就绪"));
    EXPECT_TRUE(window->Button1->isEnabled());
}

// Port 0 makes every open fail; the port stays 0, the ready text is not shown, and only Button4
// (clear) stays usable.
TEST_F(ReaderWindow, NoReaderDisablesReading)
{
    cardtest::ReaderConfig c;
    c.port = 0;
    c.samId = QStringLiteral("none");
    open(c);
    EXPECT_EQ(calls().size(), 9); // eight ports tried, then GetSAMID all the same
    EXPECT_EQ(window->port(), 0);
    EXPECT_EQ(window->StatusPanel0->text(), QString());
    EXPECT_EQ(window->StatusPanel1->text(), QStringLiteral("打开端口失败"));
    EXPECT_EQ(window->StatusPanel2->text(), QStringLiteral("授权号：none"));
    EXPECT_FALSE(window->Button1->isEnabled());
    EXPECT_FALSE(window->Button2->isEnabled());
    EXPECT_FALSE(window->Button3->isEnabled());
    EXPECT_TRUE(window->Button4->isEnabled());
}

struct AuthCase { int result; const char16_t *text; };
// Gives gtest a readable value name, e.g. -3 prints as "result_minus3" instead of raw bytes.
void PrintTo(const AuthCase &c, std::ostream *os) { *os << "result" << (c.result < 0 ? "_minus" : "_") << std::abs(c.result); }
class AuthenticateResult : public ReaderWindow, public ::testing::WithParamInterface<AuthCase> {};

// Any Authenticate result other than success shows its status and must not reach Read_Content:
// record, labels, confirm button and card files all stay as they were after opening.
TEST_P(AuthenticateResult, ShowsItsStatusAndReadsNothing)
{
    cardtest::ReaderConfig c;
    c.authenticate = QString::number(GetParam().result);
    open(c);
    QTest::mouseClick(window->Button1, Qt::LeftButton);
    EXPECT_EQ(window->StatusPanel0->text(), QString::fromUtf16(GetParam().text));
    EXPECT_FALSE(calls().contains(QStringLiteral("Read_Content 1 0")));
    EXPECT_FALSE(calls().contains(QStringLiteral("Read_Content 1 1")));
    EXPECT_EQ(record, ICR{});
    EXPECT_EQ(labels(), QStringList(8, QString()));
    EXPECT_FALSE(window->Button5->isEnabled());
    EXPECT_TRUE(cardFiles().isEmpty());
}

// -9 and 3 share the generic failure text, so a code without its own message falls back to it.
INSTANTIATE_TEST_SUITE_P(Results, AuthenticateResult, ::testing::Values(
    AuthCase{0, u"请放卡（或者将卡拿开，再放下）..."}, AuthCase{-1, u"相片解码错误!"},
    AuthCase{-2, u"wlt文件后缀错误!"}, AuthCase{-3, u"wlt文件打开错误!"},
    AuthCase{-4, u"wlt文件格式错误!"}, AuthCase{-5, u"读卡器未授权!请检查读卡器..."},
    AuthCase{-9, u"读卡失败!请重新放卡..."}, AuthCase{3, u"读卡失败!请重新放卡..."}),
    [](const auto &info) {
        // Test names cannot contain '-', so -3 becomes "ResultMinus3" and 3 "Result3".
        return std::string(info.param.result < 0 ? "ResultMinus" : "Result") + std::to_string(std::abs(info.param.result));
    });

// The record keeps the birth date as yyyy-MM-dd while the label shows it with year, month and day
// characters; nation code "05" is shown by name; validity joins the start date and end text with
// '-'. The photo is 102 by 126 pixels.
TEST_F(ReaderWindow, SuccessfulReadFillsRecordLabelsLineAndPhoto)
{
    cardtest::ReaderConfig c;
    c.card.nation = QStringLiteral("05");
    c.card.validTo = QStringLiteral("长期");
    open(c);
    QTest::mouseClick(window->Button1, Qt::LeftButton);
    EXPECT_EQ(window->StatusPanel0->text(), QStringLiteral("读卡成功!请放下一张卡..."));
    EXPECT_EQ(record.name, QStringLiteral("张伟"));
    EXPECT_EQ(record.birthDate, QStringLiteral("1980-05-02"));
    const QStringList expected = {
        QStringLiteral("张伟"), QStringLiteral("男"), QStringLiteral("1980年05月02日"),
        QStringLiteral("维吾尔"), c.card.address, c.card.id, c.card.issuer,
        QStringLiteral("2011.08.09-长期")};
    EXPECT_EQ(labels(), expected);
    EXPECT_TRUE(window->Edit1->text().startsWith(QStringLiteral("张伟")));
    EXPECT_TRUE(window->Edit1->isReadOnly());
    EXPECT_EQ(window->Image1->pixmap().size(), QSize(102, 126));
    EXPECT_TRUE(window->Button5->isEnabled());
    EXPECT_TRUE(window->LabelIdCheck->isHidden());
    EXPECT_EQ(cardFiles(), (QStringList{QStringLiteral("wz.txt"), QStringLiteral("xp.wlt"),
                                        QStringLiteral("zp.bmp")}));
}

// "1,0" makes the first Read_Content succeed and the second fail, so the second click must leave
// the first card's data and the confirm button in place.
TEST_F(ReaderWindow, FailedReadContentChangesNothing)
{
    cardtest::ReaderConfig c;
    c.readContent = QStringLiteral("1,0");
    open(c);
    QTest::mouseClick(window->Button1, Qt::LeftButton);
    // Asserted so that the later equality checks really compare against a first successful read.
    ASSERT_EQ(record.name, QStringLiteral("张伟"));
    const QStringList before = labels();
    const ICR kept = record;
    // The card on the reader changes, but the second read fails.
    QTest::mouseClick(window->Button1, Qt::LeftButton);
    EXPECT_EQ(window->StatusPanel0->text(), QStringLiteral("读卡成功!请放下一张卡..."));
    EXPECT_EQ(record, kept);
    EXPECT_EQ(labels(), before);
    EXPECT_TRUE(window->Button5->isEnabled());
}

// The last character 9 differs from the default card's valid number ending in 8; the number is
// still stored and shown, only the warning label appears, and clearing hides it.
TEST_F(ReaderWindow, WrongCheckCharacterWarnsButKeepsTheNumber)
{
    cardtest::ReaderConfig c;
    c.card.id = QStringLiteral("110108198005020019");
    open(c);
    QTest::mouseClick(window->Button1, Qt::LeftButton);
    EXPECT_EQ(record.idNumber, c.card.id);
    EXPECT_EQ(window->Label6->text(), c.card.id);
    EXPECT_FALSE(window->LabelIdCheck->isHidden());
    EXPECT_EQ(window->LabelIdCheck->text(), QStringLiteral("号码校验不符，请核对"));
    QTest::mouseClick(window->Button4, Qt::LeftButton);
    EXPECT_TRUE(window->LabelIdCheck->isHidden());
}

// Clearing empties the record except its birth date, the labels, line and photo, and deletes only
// the three card file names.
TEST_F(ReaderWindow, ClearEmptiesEverythingButBirthDateAndDeletesFiles)
{
    open(cardtest::ReaderConfig{});
    QTest::mouseClick(window->Button1, Qt::LeftButton);
    ASSERT_FALSE(cardFiles().isEmpty());
    // A file beside the card files proves that clearing deletes by name only.
    ASSERT_TRUE(cardtest::writeBytes(dir.filePath(QStringLiteral("keep.bmp")), "x"));
    QTest::mouseClick(window->Button4, Qt::LeftButton);
    ICR expected;
    expected.birthDate = QStringLiteral("1980-05-02");
    EXPECT_EQ(record, expected);
    EXPECT_EQ(labels(), QStringList(8, QString()));
    EXPECT_TRUE(window->Edit1->text().isEmpty());
    EXPECT_TRUE(window->Image1->pixmap().isNull());
    EXPECT_FALSE(window->Button5->isEnabled());
    EXPECT_TRUE(cardFiles().isEmpty());
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("keep.bmp"))));
}

// Files and record data left by an earlier card are removed when the window opens; the birth date
// is kept, as it is on clearing.
TEST_F(ReaderWindow, OpeningDeletesFilesOfAnEarlierCard)
{
    for (const char *n : {"wz.txt", "zp.bmp", "xp.wlt"})
        ASSERT_TRUE(cardtest::writeBytes(dir.filePath(QString::fromLatin1(n)), "old"));
    record.birthDate = QStringLiteral("1999-09-09");
    record.name = QStringLiteral("旧");
    open(cardtest::ReaderConfig{});
    EXPECT_TRUE(cardFiles().isEmpty());
    EXPECT_EQ(record.name, QString());
    EXPECT_EQ(record.birthDate, QStringLiteral("1999-09-09"));
}

// Authenticate returns 0, 0, then 1, so the third automatic read finds the card. readStarted and
// readFinished bracket each read: depth counts reads in progress, and a maximum of 1 shows the 5
// ms timer never starts a read inside another.
TEST_F(ReaderWindow, AutomaticReadingNeverOverlapsAndDisablesManualButtons)
{
    cardtest::ReaderConfig c;
    c.authenticate = QStringLiteral("0,0,1,0");
    open(c);
    window->Timer1->setInterval(5);

    // Snapshot at each read start: the timer must be stopped and the manual buttons disabled while
    // a read runs, with only the stop button enabled.
    struct Seen { bool timerActive, button1, button2, button3; QString status; };
    QList<Seen> seen;
    int depth = 0, maxDepth = 0;
    QObject::connect(window, &TFormICR::readStarted, window, [&] {
        maxDepth = std::max(maxDepth, ++depth);
        seen.push_back({window->Timer1->isActive(), window->Button1->isEnabled(),
                        window->Button2->isEnabled(), window->Button3->isEnabled(),
                        window->StatusPanel0->text()});
    });
    QObject::connect(window, &TFormICR::readFinished, window, [&] { --depth; });

    QTest::mouseClick(window->Button2, Qt::LeftButton);
    EXPECT_TRUE(window->Timer1->isActive());
    EXPECT_FALSE(window->Button1->isEnabled());
    EXPECT_FALSE(window->Button2->isEnabled());
    EXPECT_TRUE(window->Button3->isEnabled());

    // Four read starts within 5000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 4; }, 5000));
    EXPECT_EQ(maxDepth, 1);
    for (const Seen &s : seen) {
        EXPECT_FALSE(s.timerActive);
        EXPECT_FALSE(s.button1);
        EXPECT_FALSE(s.button2);
        EXPECT_TRUE(s.button3);
        EXPECT_EQ(s.status, QStringLiteral("自动读卡..."));
    }
    EXPECT_TRUE(window->Timer1->isActive()); // running again between reads
    EXPECT_EQ(record.name, QStringLiteral("张伟")); // the third read found the card
    EXPECT_TRUE(window->Button5->isEnabled());

    // Button3 stops automatic reading and gives back the manual buttons.
    QTest::mouseClick(window->Button3, Qt::LeftButton);
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_TRUE(window->Button1->isEnabled());
    EXPECT_TRUE(window->Button2->isEnabled());
    EXPECT_FALSE(window->Button3->isEnabled());
    EXPECT_EQ(window->StatusPanel0->text(), QStringLiteral("手动读卡..."));
    // Ten timer intervals of 5 ms pass after stopping with no new read start.
    const qsizetype reads = seen.size();
    QTest::qWait(50);
    EXPECT_EQ(seen.size(), reads);
}

// A library path that does not exist: the window names the library, leaves only Button4 usable,
// and a direct Button1Click, which bypasses the disabled button, reads nothing.
TEST_F(ReaderWindow, MissingLibraryIsNamedAndReadingStaysDisabled)
{
    open(cardtest::ReaderConfig{}, dir.filePath(QStringLiteral("gone/libtermb.so")));
    EXPECT_FALSE(window->readerUsable());
    EXPECT_EQ(window->StatusPanel0->text(), QStringLiteral("找不到读卡器库 libtermb.so"));
    EXPECT_EQ(window->StatusPanel1->text(), QStringLiteral("不能读卡"));
    EXPECT_EQ(window->Edit1->placeholderText(), QStringLiteral("找不到读卡器库 termb (libtermb.so)，不能读卡"));
    EXPECT_FALSE(window->Button1->isEnabled());
    EXPECT_FALSE(window->Button2->isEnabled());
    EXPECT_FALSE(window->Button3->isEnabled());
    EXPECT_FALSE(window->Button5->isEnabled());
    EXPECT_TRUE(window->Button4->isEnabled());
    window->Button1Click(); // no crash, nothing read
    EXPECT_EQ(record, ICR{});
}

// TERMB_INCOMPLETE_PATH lacks two entry points; the third panel and the placeholder list the
// missing names comma-separated.
TEST_F(ReaderWindow, MissingEntryPointsAreNamed)
{
    open(cardtest::ReaderConfig{}, QStringLiteral(TERMB_INCOMPLETE_PATH));
    EXPECT_EQ(window->StatusPanel0->text(), QStringLiteral("读卡器库缺少入口"));
    EXPECT_EQ(window->StatusPanel1->text(), QStringLiteral("不能读卡"));
    EXPECT_EQ(window->StatusPanel2->text(), QStringLiteral("Authenticate, Read_Content"));
    EXPECT_EQ(window->Edit1->placeholderText(),
              QStringLiteral("读卡器库缺少入口 Authenticate, Read_Content，不能读卡"));
    EXPECT_FALSE(window->Button1->isEnabled());
    EXPECT_FALSE(window->Button2->isEnabled());
}

// Asserted first because a library already loaded by something else would make the later checks
// meaningless; after the window is closed and deleted the library is unloaded.
TEST_F(ReaderWindow, LibraryLoadedExactlyWhileTheWindowLives)
{
    ASSERT_FALSE(standInLoaded());
    open(cardtest::ReaderConfig{});
    EXPECT_TRUE(standInLoaded());
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull()); // the window frees itself when closed
    EXPECT_FALSE(standInLoaded());
}

// The library is already freed when the Escape key press returns; the window is checked only if it
// still exists, since it may already be gone.
TEST_F(ReaderWindow, EscapeClosesFreesTheLibraryAndStopsTheTimer)
{
    open(cardtest::ReaderConfig{});
    window->Button2Click();
    ASSERT_TRUE(window->Timer1->isActive());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_FALSE(standInLoaded());
    if (window) {
        EXPECT_FALSE(window->Timer1->isActive());
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
}

// Automatic mode disables Button1, so it is enabled by hand to click a manual read; closing the
// window afterwards keeps what was read.
TEST_F(ReaderWindow, CloseBoxAfterReadKeepsTheRecord)
{
    open(cardtest::ReaderConfig{});
    window->Button2Click();
    window->Button1->setEnabled(true);
    QTest::mouseClick(window->Button1, Qt::LeftButton);
    window->close();
    EXPECT_EQ(record.name, QStringLiteral("张伟"));
    EXPECT_EQ(record.idNumber, QStringLiteral("110108198005020018"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The registration form's call: modal, driven from a timer as a guard would.
class CardReaderCall : public ReaderWindow {
protected:
    // Queues the steps with a zero-delay single shot so they run once readIdCard's modal loop has
    // started and the reader window is the active modal widget; the ASSERT only leaves this
    // lambda.
    void drive(std::function<void(TFormICR *)> steps)
    {
        QTimer::singleShot(0, [steps] {
            auto *w = qobject_cast<TFormICR *>(QApplication::activeModalWidget());
            ASSERT_NE(w, nullptr);
            steps(w);
        });
    }
};

// Reading and then confirming with Button5 makes readIdCard return true, fill the record and point
// the photo path at zp.bmp in the card folder; after deferred deletes the library is unloaded.
TEST_F(CardReaderCall, ConfirmedReadIsTakenOverWithPhoto)
{
    cardtest::useReader(dir.path(), cardtest::ReaderConfig{});
    drive([](TFormICR *w) {
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        QTest::mouseClick(w->Button5, Qt::LeftButton);
    });
    ICR r;
    EXPECT_TRUE(readIdCard(nullptr, r));
    EXPECT_EQ(r.name, QStringLiteral("张伟"));
    EXPECT_EQ(r.birthDate, QStringLiteral("1980-05-02"));
    EXPECT_EQ(cardPhotoPath(), cardFilesFolder() + QStringLiteral("zp.bmp"));
    EXPECT_FALSE(QPixmap(cardPhotoPath()).isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(standInLoaded());
}

// Authenticate returns 0, so no card is read; closing then returns false, leaves r empty and sets
// no photo path.
TEST_F(CardReaderCall, ClosingWithoutACardTakesNothing)
{
    cardtest::ReaderConfig c;
    c.authenticate = QStringLiteral("0");
    cardtest::useReader(dir.path(), c);
    drive([](TFormICR *w) {
        QTest::mouseClick(w->Button1, Qt::LeftButton);
        w->close();
    });
    ICR r;
    EXPECT_FALSE(readIdCard(nullptr, r));
    EXPECT_EQ(r, ICR{});
    EXPECT_TRUE(cardPhotoPath().isEmpty());
}

} // namespace
