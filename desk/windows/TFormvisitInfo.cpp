#include "TFormvisitInfo.h"

#include "CameraChoice.h"
#include "CardFolder.h"
#include "CardReaderDialog.h"
#include "CitizenNumber.h"
#include "DataFolder.h"
#include "DateFormat.h"
#include "LimitedTextEdit.h"
#include "DeskOption.h"
#include "Reporter.h"
#include "DocNumberMask.h"
#include "LeadingNumber.h"
#include "PrivacyText.h"
#include "Storemanage_audit.h"
#include "JournalReplay.h"
#include "VisitJournal.h"
#include "Storemanage_settings.h"
#include "Storemanage_watch.h"
#include "Storemanage_visit.h"
#include "TFormCamera.h"
#include "TFormPhoto.h"
#include "TDataModule1.h"

#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace vondrel {

namespace {

// The one leading-number reader; no digits and below 0 give 0 ("12abc" is 12).
int leadingDigits(const QString &text) { return std::max(vq::leadingIntOr(text, 0), 0); }

// The address and remark boxes take at most this many typed characters.
constexpr int kMemoLimit = 200;

QString nowText() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")); }

// Chooses `text` in a fixed-list box, adding it when the list lacks it, so a
// stored value outside the list is shown and saved back unchanged.
void chooseText(QComboBox *box, const QString &text)
{
    int i = box->findText(text, Qt::MatchExactly);
    if (i < 0) {
        box->addItem(text);
        i = box->count() - 1;
    }
    box->setCurrentIndex(i);
}

// The birth date picker's lowest date stands for "not filled in" and shows
// as empty text: a date left alone is never taken for the visitor's.
const QDate kNoBirthDate(1800, 1, 1);

bool isResidentId(const QComboBox *docType) { return docType->currentText() == QStringLiteral("身份证"); }

void limitEdit(QLineEdit *edit, int maxChars) { edit->setMaxLength(qMax<int>(maxChars, int(edit->text().size()))); }

} // namespace

std::optional<CardReading> readCardWithReaderWindow(QWidget *owner)
{
    ICR record;
    if (!readIdCard(owner, record))
        return std::nullopt;
    return CardReading{record.name, record.sex, record.birthDate, record.idNumber, record.address, cardPhotoPath()};
}

TFormvisitInfo::TFormvisitInfo(QWidget *owner, bool leave, bool editable, const QString &visitId,
                               const visitInfo *listed)
    : TFormbase(owner), m_visitId(visitId), m_leave(leave), m_editable(editable)
{
    if (listed)
        m_listed = *listed;
    cardReader = readCardWithReaderWindow;
    cameraWindow = [this](QWidget *owner, int index) { return takeCameraPicture(owner, index, &m_snapshots); };
    buildControls();
    if (!m_editable)
        makeReadOnly();
    if (m_leave)
        setWindowTitle(QStringLiteral("来宾离开登记"));
    else if (m_editable)
        setWindowTitle(QStringLiteral("来宾信息登记"));
    else
        setWindowTitle(QStringLiteral("来宾信息"));
    if (m_leave) {
        BitBtn2->setText(QStringLiteral("离开"));
        BitBtn2->setEnabled(true);
    }
    FormCreate();
}

TFormvisitInfo::~TFormvisitInfo()
{
    storeCameraChoices();
    removeStrayCopies();
}

void TFormvisitInfo::FormClose()
{
    removeStrayCopies();
    TFormbase::FormClose();
}

void TFormvisitInfo::removeStrayCopies()
{
    if (!m_cardFolder.isEmpty()) {
        const QDir dir(m_cardFolder);
        for (const char *name : {"wz.txt", "zp.bmp", "xp.wlt"})
            QFile::remove(dir.filePath(QString::fromLatin1(name)));
        m_cardFolder.clear();
    }
    for (const QString &path : std::as_const(m_snapshots))
        if (isDeskSnapshotFile(path))
            QFile::remove(path);
    m_snapshots.clear();
    // The copies the store made of the stored pictures for this form (only
    // files in the store's temp folder).
    const TDataModule1 *dm = TDataModule1::instance();
    const QString temp = dm ? QDir(dm->tempFolder()).absolutePath() : QString();
    for (const QString &path : std::as_const(m_tempCopies))
        if (!temp.isEmpty() && QFileInfo(path).absolutePath() == temp)
            QFile::remove(path);
    m_tempCopies.clear();
}

bool TFormvisitInfo::serverAway() const
{
    const TDataModule1 *dm = TDataModule1::instance();
    return dm && dm->isServerAway();
}

bool TFormvisitInfo::checkWatchlist(const QString &docNumber, const QString &name, bool saving)
{
    // While the server is away: the desk's copy of its list (the hit waits
    // in the journal for the server's operation log).
    const ArrayOfwatchInfo hits = matchWatchlist(docNumber, name);
    if (hits.empty())
        return true;
    for (const auto &h : hits)
        appendAudit(audit::WatchHit, m_visitId, watchHitDetail(*h, saving ? QStringLiteral("保存") : QStringLiteral("读卡")));
    if (saving && anyForbidden(hits))
        return askYesNo(watchWarningText(hits, true));
    reportWarning(watchWarningText(hits, false));
    return true;
}

void TFormvisitInfo::buildControls()
{
    auto *client = clientArea();
    auto *outer = new QHBoxLayout(client);
    auto *grid = new QGridLayout;
    outer->addLayout(grid, 3);

    int row = 0;
    auto label = [&](const char *text, int r, int c, bool multiLine = false) {
        auto *l = new QLabel(QString::fromUtf8(text), client);
        grid->addWidget(l, r, c, Qt::AlignRight | (multiLine ? Qt::AlignTop : Qt::AlignVCenter));
        return l;
    };

    label("姓        名", row, 0);
    Edit1 = new QLineEdit(client);
    grid->addWidget(Edit1, row, 1);
    label("性        别", row, 2);
    ComboBox1 = new QComboBox(client);
    ComboBox1->addItems({QStringLiteral("男"), QStringLiteral("女")});
    grid->addWidget(ComboBox1, row, 3);
    ++row;

    label("出生年月", row, 0);
    DateTimePicker1 = new QDateEdit(client);
    DateTimePicker1->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    DateTimePicker1->setCalendarPopup(true);
    DateTimePicker1->setMinimumDate(kNoBirthDate);
    DateTimePicker1->setSpecialValueText(QStringLiteral("未填写"));
    DateTimePicker1->setDate(kNoBirthDate);
    // An empty date opens its calendar near a likely birth year, not in 1800.
    DateTimePicker1->calendarWidget()->installEventFilter(this);
    grid->addWidget(DateTimePicker1, row, 1);
    Edit_birthMasked = new QLineEdit(QStringLiteral("****-**-**"), client);
    Edit_birthMasked->setReadOnly(true);
    Edit_birthMasked->setToolTip(QStringLiteral("证件号码脱敏显示时不显示出生年月"));
    Edit_birthMasked->hide();
    grid->addWidget(Edit_birthMasked, row, 1);
    label("联系电话", row, 2);
    Edit2 = new QLineEdit(client);
    grid->addWidget(Edit2, row, 3);
    ++row;

    label("证件类型", row, 0);
    ComboBox2 = new QComboBox(client);
    ComboBox2->addItems({QStringLiteral("身份证"), QStringLiteral("军官证"), QStringLiteral("驾驶执照"),
                         QStringLiteral("护照"), QStringLiteral("其他")});
    grid->addWidget(ComboBox2, row, 1);
    label("证件号码", row, 2);
    Edit3 = new QLineEdit(client);
    grid->addWidget(Edit3, row, 3);
    ++row;

    label("工作单位", row, 0);
    Edit4 = new QLineEdit(client);
    grid->addWidget(Edit4, row, 1, 1, 3);
    ++row;

    label("住       址", row, 0, true);
    Memo1 = new LimitedTextEdit(kMemoLimit, client);
    Memo1->setPlaceholderText(QStringLiteral("不超过200"));
    Memo1->setToolTip(QStringLiteral("不超过200"));
    Memo1->setFixedHeight(52);
    grid->addWidget(Memo1, row, 1, 1, 3);
    ++row;

    label("来访事由", row, 0);
    ComboBox3 = new QComboBox(client);
    ComboBox3->setEditable(true);
    ComboBox3->setInsertPolicy(QComboBox::NoInsert);
    grid->addWidget(ComboBox3, row, 1);
    label("被访者", row, 2);
    Edit5 = new QLineEdit(client);
    grid->addWidget(Edit5, row, 3);
    ++row;

    label("备注信息", row, 0, true);
    Memo3 = new LimitedTextEdit(kMemoLimit, client);
    Memo3->setPlaceholderText(QStringLiteral("不超过200"));
    Memo3->setToolTip(QStringLiteral("不超过200"));
    Memo3->setFixedHeight(52);
    grid->addWidget(Memo3, row, 1, 1, 3);
    ++row;

    label("随行人数", row, 0);
    Edit10 = new QLineEdit(QStringLiteral("0"), client);
    Edit10->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), Edit10));
    grid->addWidget(Edit10, row, 1);
    label("当班门卫", row, 2);
    Edit6 = new QLineEdit(client);
    Edit6->setReadOnly(true);
    grid->addWidget(Edit6, row, 3);
    ++row;

    label("登记时间", row, 0);
    Edit7 = new QLineEdit(client);
    Edit7->setReadOnly(true);
    grid->addWidget(Edit7, row, 1);
    label("离开时间", row, 2);
    Edit8 = new QLineEdit(client);
    Edit8->setReadOnly(true);
    grid->addWidget(Edit8, row, 3);
    ++row;
    auto *hint = new QLabel(QStringLiteral("例如：2011-08-09 10:21:00"), client);
    grid->addWidget(hint, row, 1, 1, 3);
    ++row;
    grid->setRowStretch(row, 1);

    // Photos.
    auto *photos = new QVBoxLayout;
    outer->addLayout(photos, 2);
    auto *top = new QHBoxLayout;
    Panel2 = new QFrame(client);
    Panel2->setFrameShape(QFrame::StyledPanel);
    Panel2->setFixedSize(176, 144);
    auto *panelLayout = new QVBoxLayout(Panel2);
    panelLayout->setContentsMargins(1, 1, 1, 1);
    Image1 = new QLabel(Panel2);
    Image1->setScaledContents(true);
    Image1->installEventFilter(this);
    panelLayout->addWidget(Image1);
    top->addWidget(Panel2);
    Image_sfz = new QLabel(client);
    Image_sfz->setFrameShape(QFrame::StyledPanel);
    Image_sfz->setScaledContents(true);
    Image_sfz->setFixedSize(102, 126);
    top->addWidget(Image_sfz);
    photos->addLayout(top);

    auto *camera1 = new QHBoxLayout;
    camera1->addWidget(new QLabel(QStringLiteral("选择摄像头"), client));
    ComboBoxCamera1 = new QComboBox(client);
    camera1->addWidget(ComboBoxCamera1);
    SpeedButton1 = new QPushButton(QStringLiteral("拍照"), client);
    SpeedButton1->setAutoDefault(false);
    camera1->addWidget(SpeedButton1);
    camera1->addStretch();
    photos->addLayout(camera1);

    auto *companions = new QGroupBox(QStringLiteral("随行人员"), client);
    auto *cl = new QVBoxLayout(companions);
    ListView_photo = new QListWidget(companions);
    ListView_photo->setViewMode(QListView::IconMode);
    ListView_photo->setIconSize(QSize(64, 64));
    ListView_photo->setMovement(QListView::Static);
    ListView_photo->setResizeMode(QListView::Adjust);
    ListView_photo->setToolTip(QStringLiteral("鼠标右键：可以选择打开、删除。或者双击打开"));
    ListView_photo->setContextMenuPolicy(Qt::CustomContextMenu);
    cl->addWidget(ListView_photo);
    auto *camera2 = new QHBoxLayout;
    camera2->addWidget(new QLabel(QStringLiteral("随行人员姓名"), companions));
    Edit_Camera = new QLineEdit(companions);
    Edit_Camera->setMaxLength(20);
    camera2->addWidget(Edit_Camera);
    cl->addLayout(camera2);
    auto *camera2b = new QHBoxLayout;
    camera2b->addWidget(new QLabel(QStringLiteral("选择摄像头"), companions));
    ComboBoxCamera2 = new QComboBox(companions);
    camera2b->addWidget(ComboBoxCamera2);
    SpeedButton2 = new QPushButton(QStringLiteral("拍照"), companions);
    SpeedButton2->setAutoDefault(false);
    camera2b->addWidget(SpeedButton2);
    camera2b->addStretch();
    cl->addLayout(camera2b);
    photos->addWidget(companions, 1);

    auto *buttons = new QHBoxLayout;
    BitBtn5 = new QPushButton(QStringLiteral("读卡"), client);
    BitBtn2 = new QPushButton(QStringLiteral("保存"), client);
    BitBtn3 = new QPushButton(QStringLiteral("关闭"), client);
    for (QPushButton *b : {BitBtn5, BitBtn2, BitBtn3}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    photos->addLayout(buttons);

    PopupMenu1 = new QMenu(this);
    N1 = PopupMenu1->addAction(QStringLiteral("打开"));
    N4 = PopupMenu1->addAction(QStringLiteral("删除"));

    connect(BitBtn2, &QPushButton::clicked, this, &TFormvisitInfo::BitBtn2Click);
    connect(Edit3, &QLineEdit::editingFinished, this, &TFormvisitInfo::Edit3Exit);
    connect(ComboBox1, &QComboBox::activated, this, [this] { m_sexChosen = true; });
    connect(BitBtn3, &QPushButton::clicked, this, &TFormvisitInfo::BitBtn3Click);
    connect(BitBtn5, &QPushButton::clicked, this, &TFormvisitInfo::BitBtn5Click);
    connect(SpeedButton1, &QPushButton::clicked, this, &TFormvisitInfo::SpeedButton1Click);
    connect(SpeedButton2, &QPushButton::clicked, this, &TFormvisitInfo::SpeedButton2Click);
    connect(N1, &QAction::triggered, this, &TFormvisitInfo::N1Click);
    connect(N4, &QAction::triggered, this, &TFormvisitInfo::N4Click);
    connect(ListView_photo, &QListWidget::itemDoubleClicked, this, &TFormvisitInfo::N1Click);
    connect(ListView_photo, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupMenu1->popup(ListView_photo->viewport()->mapToGlobal(pos)); });

    resize(900, 520);
}

void TFormvisitInfo::makeReadOnly()
{
    // Photos can be looked at, nothing can be changed, read or taken.
    for (QLineEdit *e : clientArea()->findChildren<QLineEdit *>())
        e->setReadOnly(true);
    for (QPlainTextEdit *m : clientArea()->findChildren<QPlainTextEdit *>())
        m->setReadOnly(true);
    for (QWidget *w : std::initializer_list<QWidget *>{ComboBox1, DateTimePicker1, ComboBox2, ComboBox3,
                                                       ComboBoxCamera1, ComboBoxCamera2, SpeedButton1,
                                                       SpeedButton2, BitBtn5, BitBtn2})
        w->setEnabled(false);
    BitBtn3->setEnabled(true);
    Image1->setEnabled(true);
    Panel2->setEnabled(true);
    ListView_photo->setEnabled(true);
    N4->setEnabled(false);
}

void TFormvisitInfo::FormCreate()
{
    // While the server is away: the reasons read from it last (the guard
    // may type another).
    ComboBox3->addItems(visitReasons());
    ComboBox3->setCurrentIndex(-1);
    ComboBox3->setEditText(QString());

    Option *o = currentOption();
    // Only the cameras the library has a source for can be chosen; a stored
    // choice beyond them falls back to the first.
    if (m_editable) {
        const QStringList cameras = configuredCameras(filesFolder());
        const bool any = fillCameraChoice(ComboBoxCamera1, cameras, o ? o->visitComboBoxCamera1 : QString());
        fillCameraChoice(ComboBoxCamera2, cameras, o ? o->visitComboBoxCamera2 : QString());
        for (QPushButton *b : {SpeedButton1, SpeedButton2}) {
            b->setEnabled(any);
            b->setToolTip(any ? QString() : QStringLiteral("摄像头库没有配置摄像头"));
        }
    } else {
        // Nothing is photographed here: the stored choice is only shown.
        const QStringList stored = {QStringLiteral("%1#摄像头").arg(leadingDigits(o ? o->visitComboBoxCamera1 : QString()) + 1),
                                    QStringLiteral("%1#摄像头").arg(leadingDigits(o ? o->visitComboBoxCamera2 : QString()) + 1)};
        ComboBoxCamera1->addItem(stored[0]);
        ComboBoxCamera2->addItem(stored[1]);
    }
    Edit6->setText(o ? o->guard.name : QString());

    Label_ID.clear();
    Label1_camera.clear();
    Label1_cameraGUID.clear();
    Label1_camera_sfz.clear();
    Label1_camera_sfzGUID.clear();
    Label2_camera.clear();

    Edit7->setText(nowText());
    Edit8->clear();
    if (!m_visitId.isEmpty())
        loadVisit();
    if (m_leave)
        Edit8->setText(nowText());
    applyLimits();
    m_openedState = enteredState();
}

void TFormvisitInfo::applyLimits()
{
    limitEdit(Edit1, 20);
    for (QLineEdit *e : {Edit2, Edit3, Edit4, Edit5})
        limitEdit(e, 50);
}

void TFormvisitInfo::loadVisit()
{
    ArrayOfvisitInfo found;
    const bool away = serverAway();
    if (away) {
        // The journal's newest state, else the list's (pictures stay on the server).
        if (VisitJournal *journal = TDataModule1::instance()->journal()) {
            for (visitInfo &pending : journal->pendingVisits())
                if (pending.id == m_visitId)
                    m_listed = std::move(pending);
        }
        if (m_listed && m_listed->id == m_visitId)
            found.push_back(std::make_unique<visitInfo>(*m_listed));
    } else {
        found = listVisits(QStringLiteral(" where ID=?"), {m_visitId});
    }
    if (found.empty() || !found.front())
        return;
    const visitInfo &v = *found.front();
    // A guard other than admin sees neither the whole number nor the birth
    // date (its digits are the ones the mask hides), in every mode.
    const Option *o = currentOption();
    m_docMasked = masksDocNumbersFor(o ? o->guard.name : QString(), !o || o->masksIdNumbers());
    Edit1->setText(v.name);
    chooseText(ComboBox1, v.sex);
    m_sexChosen = !v.sex.isEmpty();
    m_loadedBirthDate = v.birthDate;
    m_loadedEntryGate = v.entryGate;
    m_loadedLeaveGate = v.leaveGate;
    if (!v.birthDate.isEmpty() && !m_docMasked) {
        const QDate d = strToDate(v.birthDate);
        if (d.isValid())
            DateTimePicker1->setDate(d);
    }
    m_loadedBirthPickerDate = DateTimePicker1->date();
    m_visitLoaded = true;
    Edit2->setText(v.phone);
    chooseText(ComboBox2, v.docType);
    m_storedDocNumber = v.docNumber;
    Edit3->setText(m_docMasked ? maskDocNumber(v.docNumber) : v.docNumber);
    showIdentityMasked(m_docMasked);
    Edit4->setText(v.workUnit);
    Memo1->setPlainText(v.address);
    ComboBox3->setEditText(v.reason);
    Memo3->setPlainText(v.remark);
    Edit5->setText(v.visitee);
    Edit6->setText(v.guardOnDuty);
    Edit10->setText(QString::number(v.companions));
    Edit7->setText(v.entryTime);
    Edit8->setText(v.leaveTime);

    for (auto &img : away ? ArrayOfimgInfo() : listImages(QStringLiteral(" where USERID=?"), {m_visitId})) {
        if (!img)
            continue;
        if (!img->path.isEmpty())
            m_tempCopies << img->path;
        if (img->title == QLatin1String("Main")) {
            showPicture(Image1, m_mainPicture, img->path);
            Label1_camera = img->path;
            Label1_cameraGUID = img->id;
        } else if (img->title == QLatin1String("sfz")) {
            showPicture(Image_sfz, m_cardPicture, img->path);
            Label1_camera_sfz = img->path;
            Label1_camera_sfzGUID = img->id;
        } else {
            addCompanionEntry(std::move(img));
        }
    }
}

bool TFormvisitInfo::showPicture(QLabel *target, QImage &store, const QString &path)
{
    QImage image;
    if (path.isEmpty() || !image.load(path))
        return false;
    store = image;
    target->setPixmap(QPixmap::fromImage(image));
    return true;
}

void TFormvisitInfo::addCompanionEntry(std::unique_ptr<imgInfo> img)
{
    // The photo itself as the entry's icon; a file that does not load shows
    // the plain file icon.
    QIcon icon;
    QImage picture;
    if (!img->path.isEmpty() && picture.load(img->path))
        icon = QIcon(QPixmap::fromImage(picture.scaled(ListView_photo->iconSize(), Qt::KeepAspectRatio,
                                                       Qt::SmoothTransformation)));
    else
        icon = style()->standardIcon(QStyle::SP_FileIcon);
    auto *item = new QListWidgetItem(icon, img->title);
    ListView_photo->addItem(item);
    m_photos.push_back(std::move(img));
}

void TFormvisitInfo::BitBtn5Click()
{
    Label1_camera_sfz.clear();
    const std::optional<CardReading> card = cardReader ? cardReader(this) : std::nullopt;
    if (!card || card->name.isEmpty())
        return;
    // The number and birth date now come from the card in the guard's hand.
    if (m_docMasked)
        showIdentityMasked(false);
    Edit1->setText(card->name);
    if (!card->sex.isEmpty()) {
        chooseText(ComboBox1, card->sex);
        m_sexChosen = true;
    }
    const QDate birth = strToDate(card->birthDate.trimmed());
    if (birth.isValid())
        DateTimePicker1->setDate(birth);
    Edit3->setText(card->idNumber);
    m_cardNumber = card->idNumber; // checked in the reader window already
    // The address goes in as a new line; what was typed stays. Program text
    // is never cut, so a long result is kept whole and the guard is told.
    Memo1->appendPlainText(card->address);
    if (Memo1->toPlainText().size() > kMemoLimit)
        reportWarning(QStringLiteral("读卡地址已加入住址，住址现超过%1字，请删减。").arg(kMemoLimit));
    if (!card->photoPath.isEmpty() && QFileInfo::exists(card->photoPath)) {
        if (showPicture(Image_sfz, m_cardPicture, card->photoPath))
            Label1_camera_sfz = QFileInfo(card->photoPath).absoluteFilePath();
    }
    // The card's files are only needed until the form closes.
    m_cardFolder = card->photoPath.isEmpty() ? cardFilesFolder() : QFileInfo(card->photoPath).absolutePath();
    checkWatchlist(card->idNumber, card->name, false);
}

void TFormvisitInfo::SpeedButton1Click()
{
    const std::optional<QString> path = cameraWindow ? cameraWindow(this, ComboBoxCamera1->currentIndex()) : std::nullopt;
    if (!path || path->isEmpty() || !QFileInfo::exists(*path))
        return;
    if (!m_snapshots.contains(*path))
        m_snapshots << *path;
    if (showPicture(Image1, m_mainPicture, *path)) {
        // The main photo keeps its stored key, so saving replaces it.
        Label1_camera = *path;
    } else {
        Label1_camera.clear();
        reportError(QStringLiteral("无法读取图片文件：%1").arg(*path));
    }
}

void TFormvisitInfo::SpeedButton2Click()
{
    const std::optional<QString> path = cameraWindow ? cameraWindow(this, ComboBoxCamera2->currentIndex()) : std::nullopt;
    if (!path || path->isEmpty() || !QFileInfo::exists(*path))
        return;
    if (!m_snapshots.contains(*path))
        m_snapshots << *path;
    QImage probe;
    if (!probe.load(*path)) {
        Label2_camera.clear();
        reportError(QStringLiteral("无法读取图片文件：%1").arg(*path));
        return;
    }
    Label2_camera = *path;
    auto img = std::make_unique<imgInfo>();
    img->path = Label2_camera;
    img->title = Edit_Camera->text().trimmed().isEmpty() ? QStringLiteral("随行人员") : Edit_Camera->text();
    addCompanionEntry(std::move(img));
    // Ready for the next companion's name; the count is at least the photos.
    Edit_Camera->clear();
    const int photos = int(m_photos.size());
    if (leadingDigits(Edit10->text()) < photos)
        Edit10->setText(QString::number(photos));
}

int TFormvisitInfo::selectedPhotoRow() const
{
    // The selected entry only: after a click on empty space the list still
    // has a current entry, but nothing is selected and nothing is acted on.
    const QList<QListWidgetItem *> selected = ListView_photo->selectedItems();
    if (selected.isEmpty())
        return -1;
    const int row = ListView_photo->row(selected.front());
    return (row >= 0 && size_t(row) < m_photos.size()) ? row : -1;
}

void TFormvisitInfo::N1Click()
{
    const int row = selectedPhotoRow();
    if (row < 0)
        return;
    const imgInfo &img = *m_photos[size_t(row)];
    if (img.path.isEmpty() || !QFileInfo::exists(img.path))
        return;
    auto *viewer = new TFormPhoto(this, img.path);
    viewer->setWindowTitle(img.title);
    viewer->exec();
}

QString TFormvisitInfo::photoDeleteAwayText()
{
    return QStringLiteral("服务器连接中断，已保存的随行人员照片现在不能删除。请在服务器恢复连接后再删除。");
}

void TFormvisitInfo::N4Click()
{
    if (!N4->isEnabled())
        return;
    const int row = selectedPhotoRow();
    if (row < 0)
        return;
    const imgInfo &img = *m_photos[size_t(row)];
    // Removed from the store at once, before any save. A stored photo is
    // the server's: while it is away it stays, and the guard is told why.
    if (!img.id.isEmpty()) {
        if (serverAway()) {
            reportWarning(photoDeleteAwayText());
            return;
        }
        if (!deleteImage(img.id))
            return; // the store said why; the photo stays listed as it is stored
        appendAudit(audit::PhotoDeleted, m_visitId, img.title);
    }
    delete ListView_photo->takeItem(row);
    m_photos.erase(m_photos.begin() + row);
    // A count that followed the photos follows them down.
    if (m_editable && leadingDigits(Edit10->text()) == int(m_photos.size()) + 1)
        Edit10->setText(QString::number(m_photos.size()));
}

void TFormvisitInfo::Image1DblClick()
{
    if (m_mainPicture.isNull())
        return;
    auto *viewer = new TFormPhoto(this, m_mainPicture);
    viewer->exec();
}

bool TFormvisitInfo::eventFilter(QObject *watched, QEvent *event)
{
    if (DateTimePicker1 && watched == DateTimePicker1->calendarWidget() && event->type() == QEvent::Show
        && birthDateEmpty()) {
        const QDate likely = QDate::currentDate().addYears(-30);
        DateTimePicker1->calendarWidget()->setCurrentPage(likely.year(), likely.month());
    }
    if (watched == Image1 && event->type() == QEvent::MouseButtonDblClick) {
        Image1DblClick();
        return true;
    }
    return TFormbase::eventFilter(watched, event);
}

void TFormvisitInfo::BitBtn2Click()
{
    BitBtn2->setEnabled(false);

    visitInfo v;
    v.id = m_visitId;
    v.name = Edit1->text();
    v.sex = ComboBox1->currentText();
    v.birthDate = birthDateEmpty() ? QString() : DateTimePicker1->date().toString(QStringLiteral("yyyy-MM-dd"));
    if (m_visitLoaded && DateTimePicker1->date() == m_loadedBirthPickerDate)
        v.birthDate = m_loadedBirthDate;
    v.phone = Edit2->text();
    v.docType = ComboBox2->currentText();
    v.docNumber = m_docMasked ? m_storedDocNumber : Edit3->text();
    // A form that only views or closes a visit writes the stored values back.
    if (m_editable && !m_docMasked && isResidentId(ComboBox2)) {
        v.docNumber = normalizedCitizenNumber(v.docNumber);
        fillFromIdNumber(v.docNumber);
        v.sex = ComboBox1->currentText();
        if (v.birthDate.isEmpty() && !birthDateEmpty())
            v.birthDate = DateTimePicker1->date().toString(QStringLiteral("yyyy-MM-dd"));
    }
    v.visitee = Edit5->text();
    v.address = Memo1->toPlainText();
    v.reason = ComboBox3->currentText();
    v.remark = Memo3->toPlainText();
    v.companions = leadingDigits(Edit10->text());
    v.workUnit = Edit4->text();
    v.guardOnDuty = Edit6->text();
    v.entryTime = Edit7->text();
    v.leaveTime = Edit8->text();
    v.visitState.clear();
    // The gate is this desk's: where the visit was registered, and where the
    // leave was; an edit keeps what was stored. Any gate may sign out a
    // visit registered at another.
    const QString gate = currentOption() ? currentOption()->gateName.trimmed() : QString();
    v.entryGate = m_visitId.isEmpty() ? gate : m_loadedEntryGate;
    v.leaveGate = m_leave ? gate : m_loadedLeaveGate;

    if (Edit1->text().trimmed().isEmpty()) {
        reportWarning(QStringLiteral("姓名必填！"));
        // The guard fixes the name and saves again.
        BitBtn2->setEnabled(true);
        return;
    }

    if (!confirmIdNumber(v.docNumber)) {
        BitBtn2->setEnabled(true);
        Edit3->setFocus();
        return;
    }

    // A new visit of someone on the watchlist: "禁止进入" is saved only
    // when the guard confirms.
    if (m_visitId.isEmpty() && !checkWatchlist(v.docNumber, v.name, true)) {
        BitBtn2->setEnabled(true);
        return;
    }

    if (const TDataModule1 *dm = TDataModule1::instance(); dm && dm->engine() == StoreEngine::Postgres) {
        submitToServer(v);
        return;
    }
    const QString key = saveVisit(v);
    // The form closes after the save, also after a failed one (the store has
    // said why); either way there is nothing left to ask about.
    m_saving = true;
    if (key.isEmpty()) {
        reportError(QStringLiteral("操作失败。"));
        close();
        return;
    }
    Label_ID = key;
    appendAudit(m_leave ? audit::VisitLeft : (m_visitId.isEmpty() ? audit::VisitSaved : audit::VisitChanged), key,
                m_leave ? QStringLiteral("%1 离开 %2").arg(v.name, v.leaveTime)
                        : QStringLiteral("%1，被访人 %2，事由 %3").arg(v.name, v.visitee, v.reason));

    auto savePhoto = [this](imgInfo &img) {
        if (img.path.isEmpty() || !QFileInfo::exists(img.path))
            return;
        img.visitId = Label_ID;
        if (saveImage(img).isEmpty())
            reportError(QStringLiteral("照片保存失败。"));
    };
    imgInfo card{Label1_camera_sfzGUID, Label_ID, Label1_camera_sfz, QStringLiteral("sfz")};
    savePhoto(card);
    if (!card.id.isEmpty())
        Label1_camera_sfzGUID = card.id;
    imgInfo main{Label1_cameraGUID, Label_ID, Label1_camera, QStringLiteral("Main")};
    savePhoto(main);
    if (!main.id.isEmpty())
        Label1_cameraGUID = main.id;
    for (auto &img : m_photos)
        savePhoto(*img);

    close();
}

void TFormvisitInfo::submitToServer(visitInfo &v)
{
    JournalEntry entry;
    entry.kind = m_leave ? JournalEntry::Kind::Leave
                         : (m_visitId.isEmpty() ? JournalEntry::Kind::Register : JournalEntry::Kind::Change);
    // The key is chosen here: the server takes the visit under it whenever
    // it gets it, once.
    if (v.id.isEmpty())
        v.id = newKey();
    const Option *o = currentOption();
    entry.guard = o ? o->guard.name : QString();
    entry.deskTime = nowText();
    // Pictures in the order the file store saves them; one that cannot be
    // read is said and left out, as there.
    auto addPicture = [&](QString &key, const QString &path, const QString &title) {
        if (path.isEmpty() || !QFileInfo::exists(path))
            return;
        JournalPicture p;
        QString why;
        if (!readPictureFile(path, p, why)) {
            reportError(why);
            reportError(QStringLiteral("照片保存失败。"));
            return;
        }
        if (key.isEmpty())
            key = newKey();
        p.id = key;
        p.title = title;
        entry.pictures.push_back(std::move(p));
    };
    QString cardKey = Label1_camera_sfzGUID, mainKey = Label1_cameraGUID;
    addPicture(cardKey, Label1_camera_sfz, QStringLiteral("sfz"));
    addPicture(mainKey, Label1_camera, QStringLiteral("Main"));
    std::vector<QString> companionKeys;
    for (auto &img : m_photos) {
        companionKeys.push_back(img->id);
        addPicture(companionKeys.back(), img->path, img->title);
    }
    entry.visit = v;

    QString error;
    const SubmitResult result = submitVisit(entry, error);
    if (result == SubmitResult::NotKept) {
        // Neither the server nor this computer has it: the form keeps
        // everything the guard typed.
        reportError(error);
        BitBtn2->setEnabled(true);
        return;
    }
    m_saving = true;
    if (result == SubmitResult::Failed) {
        if (!error.isEmpty())
            reportError(error);
        reportError(QStringLiteral("操作失败。"));
        close();
        return;
    }
    // A journal entry the server refused meanwhile is said; this save is kept.
    if (!error.isEmpty())
        reportError(error);
    Label_ID = v.id;
    Label1_camera_sfzGUID = cardKey;
    Label1_cameraGUID = mainKey;
    for (size_t i = 0; i < m_photos.size(); ++i) {
        m_photos[i]->id = companionKeys[i];
        m_photos[i]->visitId = Label_ID;
    }
    close();
}

void TFormvisitInfo::BitBtn3Click() { close(); }

bool TFormvisitInfo::birthDateEmpty() const { return DateTimePicker1->date() <= kNoBirthDate; }

void TFormvisitInfo::Edit3Exit()
{
    if (m_docMasked || !m_editable || !isResidentId(ComboBox2))
        return;
    const QString number = normalizedCitizenNumber(Edit3->text());
    if (number != Edit3->text())
        Edit3->setText(number);
    fillFromIdNumber(number);
}

void TFormvisitInfo::fillFromIdNumber(const QString &number)
{
    // Only what the guard left empty: a date or sex chosen by hand or read
    // from a card stays as it is.
    const QDate birth = citizenNumberBirthDate(number);
    if (birthDateEmpty() && birth.isValid() && birth > kNoBirthDate && birth <= QDate::currentDate())
        DateTimePicker1->setDate(birth);
    const QString sex = citizenNumberSex(number);
    if (!m_sexChosen && !sex.isEmpty())
        chooseText(ComboBox1, sex);
}

bool TFormvisitInfo::confirmIdNumber(const QString &number)
{
    // A number typed by hand is checked as a card's is; one read from the
    // card, or kept as stored, was checked (or accepted) before.
    if (!m_editable || m_docMasked || !isResidentId(ComboBox2) || number.isEmpty() || number == m_cardNumber
        || (m_visitLoaded && number == m_storedDocNumber))
        return true;
    const QString problem = citizenNumberProblemText(number);
    if (problem.isEmpty())
        return true;
    // Old and foreign documents exist: the guard may keep the number.
    return askYesNo(QStringLiteral("身份证号码“%1”有误：%2。\n请核对证件。仍然按此号码保存吗？").arg(number, problem));
}

void TFormvisitInfo::keyPressEvent(QKeyEvent *event)
{
    // The form ends only through its buttons: an Escape meant for a drop-down
    // or typed by habit must not throw away a card read, photos and fields.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    TFormbase::keyPressEvent(event);
}

void TFormvisitInfo::showIdentityMasked(bool masked)
{
    m_docMasked = masked;
    DateTimePicker1->setVisible(!masked);
    Edit_birthMasked->setVisible(masked);
    if (masked) {
        // The masked text is never edited into a number; a card read
        // replaces it, and saving keeps the stored number.
        Edit3->setReadOnly(true);
        Edit3->setToolTip(QStringLiteral("证件号码已脱敏显示，保存时保留原号码；读卡可更新"));
    } else {
        Edit3->setReadOnly(!m_editable);
        Edit3->setToolTip(QString());
    }
}

QString TFormvisitInfo::enteredState() const
{
    QStringList parts = {Edit1->text(),          ComboBox1->currentText(), DateTimePicker1->date().toString(Qt::ISODate),
                         Edit2->text(),          ComboBox2->currentText(), Edit3->text(),
                         Edit4->text(),          Memo1->toPlainText(),     ComboBox3->currentText(),
                         Memo3->toPlainText(),   Edit5->text(),            Edit10->text(),
                         Label1_camera,          Label1_camera_sfz};
    for (const auto &img : m_photos)
        parts << img->path << img->title;
    return parts.join(QChar(0x1f));
}

bool TFormvisitInfo::FormCloseQuery()
{
    // Only a form that takes input can lose it; a save closes without asking.
    if (m_saving || !m_editable || enteredState() == m_openedState)
        return true;
    return askYesNo(QStringLiteral("登记信息尚未保存，关闭将丢失已填写的内容。确实要关闭吗？"));
}

void TFormvisitInfo::storeCameraChoices()
{
    // A form without a camera to choose keeps the stored choice.
    if (Option *o = currentOption(); o && ComboBoxCamera1->isEnabled()) {
        o->visitComboBoxCamera1 = QString::number(ComboBoxCamera1->currentIndex());
        o->visitComboBoxCamera2 = QString::number(ComboBoxCamera2->currentIndex());
    }
}

} // namespace vondrel
