#pragma once
// The desk's camera choice: one entry per camera of the camera library's
// source list ("1#摄像头" is camera index 0, as the guards count), so a
// guard can only pick a camera that exists.
#include <QString>
#include <QStringList>

class QComboBox;

namespace vondrel {

// The captions of the configured cameras, in index order: "N#摄像头",
// followed by the source's name in brackets when the library names it
// otherwise. On a machine without any camera the library's test picture is
// set up first (prepareCameraSources), as for the camera window. Starts and
// releases the library's state: not while a camera window is open.
QStringList configuredCameras(const QString &dataFolder);

// Fills `box` with `cameras` and selects the stored choice (an index as
// text); a choice outside the list selects the first camera. Without any
// camera the box shows "没有摄像头" and is disabled. Returns whether a camera
// can be chosen.
bool fillCameraChoice(QComboBox *box, const QStringList &cameras, const QString &storedChoice);

} // namespace vondrel
