#include "CameraChoice.h"

#include "CameraSourceSetup.h"
#include "LeadingNumber.h"

#include <Quorvel.h>

#include <QComboBox>

namespace vondrel {

QStringList configuredCameras(const QString &dataFolder)
{
    prepareCameraSources(dataFolder);
    // The library lists its sources only while its options exist; they are
    // released again at once, as the camera window starts them anew.
    Quorvel_Init();
    QStringList cameras;
    const int count = Quorvel_CameraCount();
    for (int i = 0; i < count; ++i) {
        QString caption = QStringLiteral("%1#摄像头").arg(i + 1);
        const QString name = quorvelTakeText(Quorvel_CameraName(i)).trimmed();
        if (!name.isEmpty() && name != caption)
            caption += QStringLiteral(" (%1)").arg(name);
        cameras << caption;
    }
    Quorvel_close(nullptr, -1);
    return cameras;
}

bool fillCameraChoice(QComboBox *box, const QStringList &cameras, const QString &storedChoice)
{
    box->clear();
    if (cameras.isEmpty()) {
        box->addItem(QStringLiteral("没有摄像头"));
        box->setEnabled(false);
        return false;
    }
    box->addItems(cameras);
    const int stored = vq::leadingIntOr(storedChoice, 0);
    box->setCurrentIndex(stored >= 0 && stored < cameras.size() ? stored : 0);
    return true;
}

} // namespace vondrel
