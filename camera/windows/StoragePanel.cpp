// Page 5: where recordings and pictures go, the picture format and the
// recording format. Everything is taken over when the window closes.
#include "MediaPanels.h"

#include "CDataClass.h"
#include "DeviceEnum.h"
#include "FolderPath.h"
#include "MediaPanelRules.h"
#include "Option.h"
#include "PanelWidgets.h"
#include "UsbCamera.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Builds a combo box filled with the given items, named so it can be found by its object name. It
// widens to its longest item.
QComboBox *list(const QStringList &items, const QString &name, QWidget *parent)
{
    auto *c = new QComboBox(parent);
    c->setObjectName(name);
    c->addItems(items);
    c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return c;
}

QCheckBox *checkBox(const QString &text, const QString &name, QWidget *parent)
{
    auto *c = new QCheckBox(text, parent);
    c->setObjectName(name);
    return c;
}

// A folder as the records keep it: with a trailing "/".
QString folderText(const QString &folder) { return vq::withTrailingSlash(folder); }

// The stored name when nothing is selected: an absent name stays as it is.
QString chosenName(const QComboBox *list, const QString &stored)
{
    // An index of -1 is what load leaves when the stored name is not in the installed list. For
    // example, a stored compressor missing from the list gives -1, and save then writes the same
    // name back instead of an empty text.
    return list->currentIndex() >= 0 ? list->currentText() : stored;
}

} // namespace

// Builds the folder group and the recording group, and wires their controls. It leaves the state
// an unloaded panel shows: the fixed-name field is off, the sound controls are off, and the panel
// for the first video format is visible. chooseFolder is a member, and both folder buttons ask it
// for a folder.
TFrame_Panel5::TFrame_Panel5(UsbCamera *camera, Option *option, QWidget *parent)
    : TFramePanel(camera, option, parent)
{
    chooseFolder = [this](const QString &title, const QString &start) {
        // Returns an empty text when the user cancels, and the choose methods then leave the field
        // as it was.
        return QFileDialog::getExistingDirectory(this, title, start);
    };

    // Folders and pictures.
    auto *folders = new QGroupBox(QStringLiteral("存放路径"), this);
    Edit_VideoPath = new QLineEdit(folders);
    Edit_VideoPath->setObjectName(QStringLiteral("Edit_VideoPath"));
    // The path fields are read-only, so a path changes only through the folder buttons, which
    // always store it with a trailing slash.
    Edit_VideoPath->setReadOnly(true);
    Edit_VideoPath->setMinimumWidth(320);
    BitBtn1 = button(QStringLiteral("选择目录"), QStringLiteral("BitBtn1"), folders);
    Edit_ImagePath = new QLineEdit(folders);
    Edit_ImagePath->setObjectName(QStringLiteral("Edit_ImagePath"));
    Edit_ImagePath->setReadOnly(true);
    BitBtn4 = button(QStringLiteral("选择目录"), QStringLiteral("BitBtn4"), folders);
    // Index 0 is Jpg and index 1 is Bmp. The index itself is what gets stored, so the order of
    // this list must stay as it is.
    ComboBox_GraphFormat = list({QStringLiteral("Jpg"), QStringLiteral("Bmp")}, QStringLiteral("ComboBox_GraphFormat"),
                                folders);
    CheckBox_graph_filename_nochange =
        checkBox(QStringLiteral("图片保存为固定文件名"), QStringLiteral("CheckBox_graph_filename_nochange"), folders);
    Edit_graph_filename_nochange_text = new QLineEdit(folders);
    Edit_graph_filename_nochange_text->setObjectName(QStringLiteral("Edit_graph_filename_nochange_text"));
    auto *fg = new QGridLayout(folders);
    fg->addWidget(new QLabel(QStringLiteral("录像存放"), folders), 0, 0);
    fg->addWidget(Edit_VideoPath, 0, 1);
    fg->addWidget(BitBtn1, 0, 2);
    fg->addWidget(new QLabel(QStringLiteral("图片存放"), folders), 1, 0);
    fg->addWidget(Edit_ImagePath, 1, 1);
    fg->addWidget(BitBtn4, 1, 2);
    fg->addWidget(new QLabel(QStringLiteral("图象格式"), folders), 2, 0);
    fg->addWidget(ComboBox_GraphFormat, 2, 1, Qt::AlignLeft);
    fg->addWidget(CheckBox_graph_filename_nochange, 3, 0, 1, 2);
    fg->addWidget(Edit_graph_filename_nochange_text, 4, 1);

    // Recording format.
    auto *recording = new QGroupBox(QStringLiteral("录像设置"), this);
    // Index 0 is WMV and index 1 is AVI. showFormatPanel and videoFormatRecommended both depend on
    // this order.
    ComboBox_VideoFormat = list({QStringLiteral("WMV"), QStringLiteral("AVI")}, QStringLiteral("ComboBox_VideoFormat"),
                                recording);
    CheckBox_VideoFormat = checkBox(QStringLiteral("使用推荐值"), QStringLiteral("CheckBox_VideoFormat"), recording);
    auto *formatRow = new QHBoxLayout;
    formatRow->addWidget(new QLabel(QStringLiteral("视频格式"), recording));
    formatRow->addWidget(ComboBox_VideoFormat);
    formatRow->addWidget(CheckBox_VideoFormat);
    formatRow->addStretch();

    Panel_wmv = new QWidget(recording);
    Panel_wmv->setObjectName(QStringLiteral("Panel_wmv"));
    ComboBox_WMVSIZE = list(frameSizeNames(), QStringLiteral("ComboBox_WMVSIZE"), Panel_wmv);
    ComboBox_WMVFPS = list(frameRateNames(), QStringLiteral("ComboBox_WMVFPS"), Panel_wmv);
    TrackBar_WMVBitRate = new QSlider(Qt::Horizontal, Panel_wmv);
    TrackBar_WMVBitRate->setObjectName(QStringLiteral("TrackBar_WMVBitRate"));
    // QSlider clamps any value to this range, so a stored bit rate outside it loads as the nearest
    // bound and is saved that way.
    TrackBar_WMVBitRate->setRange(kMinBitRate, kMaxBitRate);
    Label_WMVBitRate = new QLabel(bitRateText(kMaxBitRate), Panel_wmv);
    Label_WMVBitRate->setObjectName(QStringLiteral("Label_WMVBitRate"));
    // The label is sized to the text of the maximum rate, so its width is reserved before the
    // value changes.
    Label_WMVBitRate->setMinimumWidth(Label_WMVBitRate->sizeHint().width());
    CheckBox_WMVAudio = checkBox(QStringLiteral("包括音频"), QStringLiteral("CheckBox_WMVAudio"), Panel_wmv);
    auto *wg = new QGridLayout(Panel_wmv);
    wg->setContentsMargins(0, 0, 0, 0);
    wg->addWidget(new QLabel(QStringLiteral("视频大小"), Panel_wmv), 0, 0);
    wg->addWidget(ComboBox_WMVSIZE, 0, 1, Qt::AlignLeft);
    wg->addWidget(new QLabel(QStringLiteral("帧率"), Panel_wmv), 1, 0);
    wg->addWidget(ComboBox_WMVFPS, 1, 1, Qt::AlignLeft);
    wg->addWidget(new QLabel(QStringLiteral("视频质量（码率）"), Panel_wmv), 2, 0);
    wg->addWidget(TrackBar_WMVBitRate, 2, 1);
    wg->addWidget(Label_WMVBitRate, 2, 2);
    wg->addWidget(CheckBox_WMVAudio, 3, 0, 1, 2);
    wg->setColumnStretch(1, 1);

    Panel_avi = new QWidget(recording);
    Panel_avi->setObjectName(QStringLiteral("Panel_avi"));
    // Without an option the compressor and audio lists are empty. load then selects nothing in
    // them, and save keeps the stored names.
    ComboBox_CompressFilter =
        list(m_option ? m_option->videoCompressors : QStringList(), QStringLiteral("ComboBox_CompressFilter"), Panel_avi);
    CheckBox_CompressFilter = checkBox(QStringLiteral("使用推荐值"), QStringLiteral("CheckBox_CompressFilter"), Panel_avi);
    auto *sound = new QGroupBox(QStringLiteral("音频录制"), Panel_avi);
    CheckBox_Audio = checkBox(QStringLiteral("启用"), QStringLiteral("CheckBox_Audio"), sound);
    m_soundControls = new QWidget(sound);
    ComboBox_AudioFilter =
        list(m_option ? m_option->audioInputs : QStringList(), QStringLiteral("ComboBox_AudioFilter"), m_soundControls);
    ComboBox_CompressFilter_Audio = list(m_option ? m_option->audioCompressors : QStringList(),
                                         QStringLiteral("ComboBox_CompressFilter_Audio"), m_soundControls);
    CheckBox_CompressFilter_Audio =
        checkBox(QStringLiteral("使用推荐值"), QStringLiteral("CheckBox_CompressFilter_Audio"), m_soundControls);
    auto *sg = new QGridLayout(m_soundControls);
    sg->setContentsMargins(0, 0, 0, 0);
    sg->addWidget(new QLabel(QStringLiteral("音频输入设备"), m_soundControls), 0, 0);
    sg->addWidget(ComboBox_AudioFilter, 0, 1);
    sg->addWidget(new QLabel(QStringLiteral("音频压缩"), m_soundControls), 1, 0);
    sg->addWidget(ComboBox_CompressFilter_Audio, 1, 1);
    sg->addWidget(CheckBox_CompressFilter_Audio, 1, 2);
    sg->setColumnStretch(1, 1);
    auto *sl = new QVBoxLayout(sound);
    sl->addWidget(CheckBox_Audio);
    sl->addWidget(m_soundControls);
    auto *ag = new QGridLayout(Panel_avi);
    ag->setContentsMargins(0, 0, 0, 0);
    ag->addWidget(new QLabel(QStringLiteral("视频压缩"), Panel_avi), 0, 0);
    ag->addWidget(ComboBox_CompressFilter, 0, 1);
    ag->addWidget(CheckBox_CompressFilter, 0, 2);
    ag->addWidget(sound, 1, 0, 1, 3);
    ag->setColumnStretch(1, 1);

    auto *rl = new QVBoxLayout(recording);
    rl->addLayout(formatRow);
    rl->addWidget(Panel_wmv);
    rl->addWidget(Panel_avi);
    rl->addStretch();

    auto *main = new QVBoxLayout(this);
    main->addWidget(folders);
    main->addWidget(recording, 1);

    connect(BitBtn1, &QPushButton::clicked, this, &TFrame_Panel5::chooseVideoFolder);
    connect(BitBtn4, &QPushButton::clicked, this, &TFrame_Panel5::chooseImageFolder);
    connect(CheckBox_graph_filename_nochange, &QCheckBox::toggled, Edit_graph_filename_nochange_text,
            &QWidget::setEnabled);
    // Connected to currentIndexChanged, which also fires on changes made in code, so load's
    // setCurrentIndex switches the panels too.
    connect(ComboBox_VideoFormat, &QComboBox::currentIndexChanged, this, [this] { showFormatPanel(); });
    // Connected to clicked and not toggled, so setChecked in load does not fire it. That is why
    // load calls videoFormatRecommended itself.
    connect(CheckBox_VideoFormat, &QCheckBox::clicked, this, &TFrame_Panel5::videoFormatRecommended);
    connect(TrackBar_WMVBitRate, &QSlider::valueChanged, this,
            [this](int v) { Label_WMVBitRate->setText(bitRateText(v)); });
    // Also connected to clicked only, so load sets the lock of these lists through
    // lockIfRecommended.
    connect(CheckBox_CompressFilter, &QCheckBox::clicked, this, [this](bool on) {
        useRecommended(ComboBox_CompressFilter, on,
                       recommendedVideoCompressor(m_option ? m_option->videoCompressors : QStringList()));
    });
    connect(CheckBox_CompressFilter_Audio, &QCheckBox::clicked, this, [this](bool on) {
        useRecommended(ComboBox_CompressFilter_Audio, on,
                       recommendedAudioCompressor(m_option ? m_option->audioCompressors : QStringList()));
    });
    connect(CheckBox_Audio, &QCheckBox::clicked, this, &TFrame_Panel5::soundSwitched);

    Edit_graph_filename_nochange_text->setEnabled(false);
    m_soundControls->setEnabled(false);
    // Only the first of the items added has been selected at this point, so this shows the WMV
    // panel.
    showFormatPanel();
}

void TFrame_Panel5::showFormatPanel()
{
    // With no selection (-1) both panels are hidden.
    const int format = ComboBox_VideoFormat->currentIndex();
    Panel_wmv->setVisible(format == 0);
    Panel_avi->setVisible(format == 1);
}

void TFrame_Panel5::videoFormatRecommended(bool on)
{
    // Ticking the box forces WMV and locks the list. Unticking only unlocks it and keeps the
    // format chosen.
    if (on)
        ComboBox_VideoFormat->setCurrentIndex(0);
    ComboBox_VideoFormat->setEnabled(!on);
}

void TFrame_Panel5::useRecommended(QComboBox *names, bool on, const QString &recommended)
{
    if (!on) {
        names->setEnabled(true);
        return;
    }
    // recommendedChoice works on the names shown right now. A negative index leaves the selection
    // alone, and lockList alone decides whether the list stays editable.
    const RecommendedChoice choice = recommendedChoice(
        [names] {
            QStringList items;
            for (int i = 0; i < names->count(); ++i)
                items << names->itemText(i);
            return items;
        }(),
        recommended);
    if (choice.index >= 0)
        names->setCurrentIndex(choice.index);
    names->setEnabled(!choice.lockList);
}

void TFrame_Panel5::soundSwitched(bool on)
{
    m_soundControls->setEnabled(on);
    // Turning sound on with nothing selected picks the first input, if there is any. Turning it
    // off keeps the selection, so save still writes the device name.
    if (on && ComboBox_AudioFilter->currentIndex() < 0 && ComboBox_AudioFilter->count() > 0)
        ComboBox_AudioFilter->setCurrentIndex(0);
}

void TFrame_Panel5::chooseVideoFolder()
{
    // The dialog opens at the folder now shown. Text 486 is used, or the fallback when it is
    // missing.
    const QString chosen = chooseFolder(text(486, QStringLiteral("选择录像存放目录")), Edit_VideoPath->text());
    if (!chosen.isEmpty())
        Edit_VideoPath->setText(folderText(chosen));
}

void TFrame_Panel5::chooseImageFolder()
{
    const QString chosen = chooseFolder(text(487, QStringLiteral("选择图片存放目录")), Edit_ImagePath->text());
    if (!chosen.isEmpty())
        Edit_ImagePath->setText(folderText(chosen));
}

void TFrame_Panel5::load()
{
    // Without a camera the controls keep the state the constructor gave them.
    if (!m_cam)
        return;
    Edit_VideoPath->setText(m_cam->CapDirRoot());
    Edit_ImagePath->setText(m_cam->ImgDirRoot());
    const CDataClass &d = m_cam->Data();
    // A value outside 0..count-1 becomes -1, which selects nothing. For example, m_GraphFormat 2
    // with 2 items gives -1, and save then keeps the stored 2 instead of overwriting it.
    const auto inRange = [](int v, int count) { return v >= 0 && v < count ? v : -1; };
    ComboBox_GraphFormat->setCurrentIndex(inRange(d.m_GraphFormat, 2));
    CheckBox_graph_filename_nochange->setChecked(d.m_FixedFileName);
    Edit_graph_filename_nochange_text->setText(d.m_FixedFileNameText);
    Edit_graph_filename_nochange_text->setEnabled(d.m_FixedFileName);

    ComboBox_VideoFormat->setCurrentIndex(inRange(d.m_VideoFormat, 2));
    CheckBox_VideoFormat->setChecked(d.m_VideoFormatRecommended);
    // setChecked does not emit clicked, so the lock is applied here by hand.
    if (d.m_VideoFormatRecommended)
        videoFormatRecommended(true);
    ComboBox_WMVSIZE->setCurrentIndex(inRange(d.m_WMVSize, ComboBox_WMVSIZE->count()));
    ComboBox_WMVFPS->setCurrentIndex(inRange(d.m_WMVFPS, ComboBox_WMVFPS->count()));
    TrackBar_WMVBitRate->setValue(d.m_WMVBitRate);
    // The label reads back the slider's value, so it shows the clamped rate and not the stored
    // one.
    Label_WMVBitRate->setText(bitRateText(TrackBar_WMVBitRate->value()));
    CheckBox_WMVAudio->setChecked(d.m_WMVAudio);

    // Stored names are found by their position in the installed lists;
    // one that is not installed selects nothing.
    ComboBox_CompressFilter->setCurrentIndex(positionOf(m_option ? m_option->videoCompressors : QStringList(),
                                                        d.m_VideoCompressor));
    CheckBox_CompressFilter->setChecked(d.m_VideoCompressorRecommended);
    ComboBox_AudioFilter->setCurrentIndex(positionOf(m_option ? m_option->audioInputs : QStringList(),
                                                     d.m_AudioDevice));
    ComboBox_CompressFilter_Audio->setCurrentIndex(
        positionOf(m_option ? m_option->audioCompressors : QStringList(), d.m_AudioCompressor));
    CheckBox_CompressFilter_Audio->setChecked(d.m_AudioCompressorRecommended);
    // A ticked box keeps its list locked as it was when ticked.
    const auto lockIfRecommended = [](QComboBox *names, bool on) {
        // The list is locked only when the box is ticked and an entry after the first is selected.
        // A ticked box with index 0 or with nothing selected leaves the list editable.
        names->setEnabled(!(on && names->currentIndex() > 0));
    };
    lockIfRecommended(ComboBox_CompressFilter, d.m_VideoCompressorRecommended);
    lockIfRecommended(ComboBox_CompressFilter_Audio, d.m_AudioCompressorRecommended);
    CheckBox_Audio->setChecked(d.m_Audio);
    // The sound controls are enabled directly rather than through soundSwitched, so loading never
    // picks a first input that was not stored.
    m_soundControls->setEnabled(d.m_Audio);
    // Called again because setCurrentIndex emits nothing when the stored index equals the current
    // one, for example WMV when index 0 is already selected.
    showFormatPanel();
}

void TFrame_Panel5::save()
{
    // Without a camera nothing is written.
    if (!m_cam)
        return;
    // One change: the snapshot path sees all of it or none.
    m_cam->ChangeSettings([this](CDataClass &d) {
        d.m_CapDir_root = Edit_VideoPath->text();
        d.m_ImgDir_root = Edit_ImagePath->text();
        // A list with nothing selected keeps the stored value. This covers the -1 that load sets
        // for values out of range.
        if (ComboBox_GraphFormat->currentIndex() >= 0)
            d.m_GraphFormat = ComboBox_GraphFormat->currentIndex();
        d.m_FixedFileName = CheckBox_graph_filename_nochange->isChecked();
        d.m_FixedFileNameText = Edit_graph_filename_nochange_text->text();
        if (ComboBox_VideoFormat->currentIndex() >= 0)
            d.m_VideoFormat = ComboBox_VideoFormat->currentIndex();
        d.m_VideoFormatRecommended = CheckBox_VideoFormat->isChecked();
        if (ComboBox_WMVSIZE->currentIndex() >= 0)
            d.m_WMVSize = ComboBox_WMVSIZE->currentIndex();
        if (ComboBox_WMVFPS->currentIndex() >= 0)
            d.m_WMVFPS = ComboBox_WMVFPS->currentIndex();
        // The slider value is always inside kMinBitRate..kMaxBitRate, so no check is needed here.
        d.m_WMVBitRate = TrackBar_WMVBitRate->value();
        d.m_WMVAudio = CheckBox_WMVAudio->isChecked();
        // Keeps the stored name when nothing is selected. The same holds for the audio device and
        // the audio compressor.
        d.m_VideoCompressor = chosenName(ComboBox_CompressFilter, d.m_VideoCompressor);
        d.m_VideoCompressorRecommended = CheckBox_CompressFilter->isChecked();
        d.m_Audio = CheckBox_Audio->isChecked();
        d.m_AudioDevice = chosenName(ComboBox_AudioFilter, d.m_AudioDevice);
        d.m_AudioCompressor = chosenName(ComboBox_CompressFilter_Audio, d.m_AudioCompressor);
        d.m_AudioCompressorRecommended = CheckBox_CompressFilter_Audio->isChecked();
    });
}

} // namespace quorvel
