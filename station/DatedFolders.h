// The camera library's dated picture and recording folders, as it lays them
// out under a camera's root: "<root>/<NN>/<yyyyMMdd><kind>", NN the camera
// number (its index) in two digits, kind "AlarmCapture", "TimingCapture" or
// "Record". The station opens today's and removes old ones.
#pragma once

#include <QDate>
#include <QStringList>

namespace station {

// Today's folder of `kind` for camera `index` under `root`.
QString datedFolder(const QString &root, int index, const QDate &day, const QString &kind);
// The picture folder to open for camera `index` today: the alarm pictures,
// else the timed ones, else the camera's folder, else `root`.
QString todayPictureFolder(const QString &root, int index, const QDate &today);
// The recording folder to open for camera `index` today: its Record folder,
// else the camera's folder, else `root`.
QString todayRecordingFolder(const QString &root, int index, const QDate &today);
// Removes every dated folder (with its files) under each root whose day is
// more than `days` days before `today`. Returns the folders removed; a folder
// that could not be removed completely is listed in `failed`.
QStringList removeOldDatedFolders(const QStringList &roots, const QDate &today, int days,
                                  QStringList *failed = nullptr);

} // namespace station
