/*
 * Builds the common desk dialog: a fixed-height framed title panel with a stretched banner picture
 * and a title label, above a client widget that takes all remaining height. The banner label is
 * kept at the panel's contents rectangle by an event filter on the panel and again on each show,
 * and the first show centres the dialog over its owner's window or the screen. Closing goes
 * through mayClose(), which asks FormCloseQuery() unless m_closeAllowed or the process-wide
 * suppression flag is set. m_closeAllowed is raised around the inner close so that nested reject()
 * and closeEvent() calls do not ask a second time.
 */
#include "TFormbase.h"

#include "DeskOption.h"

#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

namespace vondrel {

namespace {

// The banner behind the title: a soft cream-to-blue band with a thin rule,
// drawn once at the panel's height.
QPixmap bannerPixmap()
{
    // Built on the first call and shared by every window afterwards; 1024 pixels wide because
    // ImageTitle scales it to whatever width the panel has.
    static QPixmap pm;
    if (pm.isNull()) {
        QImage img(1024, TFormbase::titlePanelHeight, QImage::Format_RGB32);
        QPainter p(&img);
        QLinearGradient g(0, 0, img.width(), 0);
        g.setColorAt(0.0, QColor(0xFF, 0xFB, 0xF0));
        g.setColorAt(0.55, QColor(0xF4, 0xF1, 0xE4));
        g.setColorAt(1.0, QColor(0xB8, 0xCF, 0xE8));
        p.fillRect(img.rect(), g);
        p.setPen(QColor(0x9A, 0xB4, 0xD4));
        // The rule runs across the full width, three pixels above the bottom row.
        p.drawLine(0, img.height() - 3, img.width(), img.height() - 3);
        p.end();
        pm = QPixmap::fromImage(img);
    }
    return pm;
}

} // namespace

TFormbase::TFormbase(QWidget *owner)
    : QDialog(owner)
{
    // Set at construction so the window is deleted when closed even if no close handler runs;
    // FormClose() sets it again.
    setAttribute(Qt::WA_DeleteOnClose);

    PanelTitle = new QFrame(this);
    PanelTitle->setObjectName(QStringLiteral("PanelTitle"));
    // Uses the same constant as the banner image, so the pixmap's height matches the panel.
    PanelTitle->setFixedHeight(titlePanelHeight);
    PanelTitle->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // Auto-fill paints the palette's Window colour wherever the banner does not cover the panel.
    PanelTitle->setAutoFillBackground(true);
    QPalette pal = PanelTitle->palette();
    pal.setColor(QPalette::Window, QColor(0xFF, 0xFB, 0xF0)); // cream
    PanelTitle->setPalette(pal);

    ImageTitle = new QLabel(PanelTitle);
    ImageTitle->setObjectName(QStringLiteral("ImageTitle"));
    ImageTitle->setPixmap(bannerPixmap());
    // Stretches the banner to the label's geometry, which eventFilter() and showEvent() set.
    ImageTitle->setScaledContents(true);
    // The banner follows the panel's size on every resize, not only the first.
    PanelTitle->installEventFilter(this);

    Label_Title = new QLabel(PanelTitle);
    Label_Title->setObjectName(QStringLiteral("Label_Title"));
    // Placed by fixed geometry, not by a layout, so the title does not move or grow with the
    // window.
    Label_Title->setGeometry(11, 9, 591, 29);
    // Lets the banner show through behind the title text.
    Label_Title->setAttribute(Qt::WA_TranslucentBackground);
    QFont font;
    // The families are tried in order, and the first one installed is used.
    font.setFamilies({QStringLiteral("黑体"), QStringLiteral("SimHei"),
                      QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC")});
    font.setPixelSize(29);
    Label_Title->setFont(font);
    Label_Title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    m_client = new QWidget(this);
    m_client->setObjectName(QStringLiteral("clientArea"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(PanelTitle);
    // Stretch factor 1 gives the client area all height beyond the fixed panel.
    layout->addWidget(m_client, 1);

    const Option *option = currentOption();
    // Without a current option, the built-in title text is used.
    setTitleText(option ? option->title : QStringLiteral("人员出入登记软件"));
}

TFormbase::~TFormbase() = default;

void TFormbase::setTitleText(const QString &text)
{
    Label_Title->setText(text);
}

QString TFormbase::titleText() const
{
    return Label_Title->text();
}

bool TFormbase::eventFilter(QObject *watched, QEvent *event)
{
    // Reacts only to resizes of the title panel; every event still goes on to QDialog's filter, so
    // nothing is swallowed.
    if (watched == PanelTitle && event->type() == QEvent::Resize)
        ImageTitle->setGeometry(PanelTitle->contentsRect());
    return QDialog::eventFilter(watched, event);
}

void TFormbase::showEvent(QShowEvent *event)
{
    // Sets the banner geometry once more before the window is painted, whatever resize events the
    // filter has seen.
    ImageTitle->setGeometry(PanelTitle->contentsRect());
    // Keeps the title above the banner whatever order the children were raised in.
    Label_Title->raise();
    // Centres only on the first show; later shows keep wherever the window was moved.
    if (!m_centred) {
        m_centred = true;
        // The owner's top-level window is used, so a dialog owned by a child widget centres over
        // the whole window.
        QWidget *owner = parentWidget() ? parentWidget()->window() : nullptr;
        const QRect frame = frameGeometry();
        QRect area;
        // A hidden owner falls back to the screen's available area; with neither, area stays
        // invalid and the window is not moved.
        if (owner && owner->isVisible())
            area = owner->frameGeometry();
        else if (screen())
            area = screen()->availableGeometry();
        if (area.isValid())
            move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
    QDialog::showEvent(event);
}

namespace {
// Process-wide and shared by every window; only suppressCloseQuestions() changes it.
bool g_closeQuestionsSuppressed = false;
} // namespace

void TFormbase::suppressCloseQuestions(bool suppress) { g_closeQuestionsSuppressed = suppress; }
bool TFormbase::closeQuestionsSuppressed() { return g_closeQuestionsSuppressed; }

bool TFormbase::mayClose()
{
    // Either flag skips the question entirely.
    if (m_closeAllowed || g_closeQuestionsSuppressed)
        return true;
    return FormCloseQuery();
}

void TFormbase::closeWithoutQuestion()
{
    // Raised only for the length of close(), so the nested closeEvent() does not ask; it is reset
    // so that a later close asks again.
    m_closeAllowed = true;
    close();
    m_closeAllowed = false;
}

void TFormbase::reject()
{
    // A no from FormCloseQuery() leaves the dialog open.
    if (!mayClose())
        return;
    // QDialog's close handling calls reject() again: one question per close.
    m_closeAllowed = true;
    QDialog::reject();
    m_closeAllowed = false;
}

void TFormbase::closeEvent(QCloseEvent *event)
{
    if (!mayClose()) {
        event->ignore();
        return;
    }
    // Raised before FormClose() and QDialog::closeEvent(), so any reject() they trigger skips the
    // question.
    m_closeAllowed = true;
    FormClose();
    QDialog::closeEvent(event);
    m_closeAllowed = false;
}

void TFormbase::FormClose()
{
    // Sets the attribute again just before QDialog's close handling, so a window that cleared it
    // is still deleted; an override that does not call this keeps whatever attribute the window
    // has.
    setAttribute(Qt::WA_DeleteOnClose);
}

} // namespace vondrel
