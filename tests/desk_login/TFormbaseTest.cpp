/*
 * Checks the common window base without any store. Its title panel has a fixed height and fills
 * the window width, and a banner image fills the panel's contents after every resize. The title
 * text comes from the current option, or a default when none is set. Closing the window destroys
 * it, each new window reads the option's title at that moment, and a window with an owner opens
 * centred on it.
 */
#include "AppFixture.h"
#include "DeskOption.h"
#include "TFormbase.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vondrel;

TEST(TFormbase, TitlePanelAndBanner)
{
    testApp();
    QPointer<TFormbase> w = new TFormbase;
    w->resize(700, 300);
    w->show();
    // The panel is 42 px high at the top and as wide as the window, and the client area starts
    // below it.
    EXPECT_EQ(w->PanelTitle->height(), 42);
    EXPECT_EQ(w->PanelTitle->y(), 0);
    EXPECT_EQ(w->PanelTitle->width(), w->width());
    EXPECT_EQ(w->Label_Title->geometry(), QRect(11, 9, 591, 29));
    EXPECT_EQ(w->Label_Title->font().pixelSize(), 29);
    EXPECT_FALSE(w->ImageTitle->pixmap().isNull());
    EXPECT_EQ(w->ImageTitle->geometry(), w->PanelTitle->contentsRect());
    EXPECT_GE(w->clientArea()->y(), 42);
    // No option is current in this test, so the default title is expected.
    EXPECT_EQ(w->titleText(), QStringLiteral("人员出入登记软件")) << "without options: the default title";
    w->close();
    // Closing deletes the window once deferred deletions run, which nulls the QPointer.
    flushDeletes();
    EXPECT_FALSE(w);
}

TEST(TFormbase, BannerFillsThePanelAfterEveryResize)
{
    testApp();
    QPointer<TFormbase> w = new TFormbase;
    w->resize(500, 300);
    w->show();
    // The widths both grow and shrink the window, so the banner must follow in both directions.
    for (const int width : {900, 420, 1300}) {
        w->resize(width, 300);
        // Delivers the pending resize events so the panel and banner geometry are up to date
        // before the checks.
        QCoreApplication::processEvents();
        EXPECT_EQ(w->PanelTitle->width(), width);
        EXPECT_EQ(w->ImageTitle->width(), w->PanelTitle->contentsRect().width()) << "window width " << width;
        EXPECT_EQ(w->ImageTitle->geometry(), w->PanelTitle->contentsRect()) << "window width " << width;
    }
    w->close();
    flushDeletes();
}

TEST(TFormbase, ShowsTheOptionTitleAndEachOpeningIsANewWindow)
{
    testApp();
    QTemporaryDir dir;
    Option option(dir.filePath(QStringLiteral("Vondrel.ini")));
    setCurrentOption(&option);
    option.title = QStringLiteral("东门岗");
    QPointer<TFormbase> first = new TFormbase;
    EXPECT_EQ(first->titleText(), QStringLiteral("东门岗"));
    first->show();
    first->close();
    flushDeletes();
    EXPECT_FALSE(first) << "closed means destroyed";

    // The second window picks up the changed title, so the title is read at each construction.
    option.title = QStringLiteral("西门岗");
    QPointer<TFormbase> second = new TFormbase;
    EXPECT_EQ(second->titleText(), QStringLiteral("西门岗"));
    second->setTitleText(QStringLiteral("新标题"));
    EXPECT_EQ(second->Label_Title->text(), QStringLiteral("新标题"));
    // Deleted directly because it was never shown, so no close would free it.
    delete second;
    // Cleared before `option` goes out of scope, so nothing keeps a pointer to the destroyed
    // option.
    setCurrentOption(nullptr);
}

TEST(TFormbase, IsCentredOnItsOwner)
{
    testApp();
    QWidget owner;
    owner.setGeometry(100, 100, 800, 600);
    owner.show();
    QPointer<TFormbase> w = new TFormbase(&owner);
    w->resize(400, 200);
    w->show();
    // Centring is allowed up to 2 px off in each direction.
    const QPoint diff = w->frameGeometry().center() - owner.frameGeometry().center();
    EXPECT_LE(std::abs(diff.x()), 2);
    EXPECT_LE(std::abs(diff.y()), 2);
    w->close();
    flushDeletes();
}
