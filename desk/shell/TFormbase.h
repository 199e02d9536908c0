#pragma once
// Base of every desk window: a title panel at the top (PanelTitle, 42 pixels,
// cream, with the banner picture ImageTitle and the label Label_Title showing
// the desk option `title`), centred on its owner, and destroyed when closed
// (Qt::WA_DeleteOnClose), so a window opened again is a new instance.
//
// Subclasses put their controls into clientArea() (a plain QWidget below the
// panel; give it a layout or place children by geometry). Open modally with
// exec(); results go back through variables owned by the caller, since the
// window is gone after exec() returns.
#include <QDialog>

class QFrame;
class QLabel;

namespace vondrel {

class TFormbase : public QDialog {
    Q_OBJECT
public:
    explicit TFormbase(QWidget *owner = nullptr);
    ~TFormbase() override;

    QWidget *clientArea() const { return m_client; }

    // Shows `text` in Label_Title (windows that change the title option call
    // it again with the new text).
    void setTitleText(const QString &text);
    QString titleText() const;

    QFrame *PanelTitle = nullptr;
    QLabel *ImageTitle = nullptr;
    QLabel *Label_Title = nullptr;

    static constexpr int titlePanelHeight = 42;

    // Whether the window may close now; asks the guard where closing would
    // drop what was entered (close box, Escape, close()). Always true while
    // questions are suppressed.
    bool mayClose();
    // Closes after the question was asked elsewhere (the shift change asks
    // every open window first, then closes them).
    void closeWithoutQuestion();
    // Program end (SIGTERM, log-out): windows close without asking.
    static void suppressCloseQuestions(bool suppress);
    static bool closeQuestionsSuppressed();

public Q_SLOTS:
    // Escape and the cancel paths ask like the close box does.
    void reject() override;

protected:
    // The question itself; the default never asks.
    virtual bool FormCloseQuery() { return true; }
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // The close handler: every desk window frees itself when closed.
    virtual void FormClose();

private:
    QWidget *m_client = nullptr;
    bool m_centred = false;
    bool m_closeAllowed = false; // the question was answered yes for this close
};

} // namespace vondrel
