#pragma once
// A camera library for a benchmark, on the user folder the benchmark wrote
// (BenchCameraFolder.h): quiet (its messages kept, not printed), with no
// capture devices listed, released before its reporter goes.
#include "CameraLibrary.h"
#include "DeviceEnum.h"
#include "LibReporter.h"
#include "UsbCamera.h"

#include <QList>
#include <QObject>
#include <QString>

namespace vqbench {

struct BenchCameraLibrary {
    explicit BenchCameraLibrary(const QString &folder)
    {
        quorvel::OptionEnvironment env;
        env.videoDevices = [] { return QList<quorvel::CaptureDevice>{}; };
        env.userFolder = folder;
        lib.Init(env);
    }
    ~BenchCameraLibrary() { lib.release(); }
    BenchCameraLibrary(const BenchCameraLibrary &) = delete;
    BenchCameraLibrary &operator=(const BenchCameraLibrary &) = delete;

    // Opens camera `index`; its records and notifications go to `owner`
    // and `notify` (this library's own object when not given).
    quorvel::UsbCamera *open(int index = 0, QObject *owner = nullptr, QObject *notify = nullptr)
    {
        lib.open(owner ? owner : &sink, owner ? notify : &sink, 1, nullptr, index);
        return lib.camera(index);
    }

    quorvel::RecordingLibReporter quiet;
    quorvel::ScopedLibReporter scoped{&quiet};
    quorvel::CameraLibrary lib;
    QObject sink;
};

} // namespace vqbench
