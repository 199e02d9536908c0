// Public interface of the camera library libQuorvel.so.
//
// Calling order: Quorvel_Init once; Quorvel_open once per camera index, each
// into its own host widget; then the per-camera calls; Quorvel_close once,
// last (it releases every camera). All calls on the host's UI thread (the
// thread of its QApplication).
//
// What comes back: camera event records arrive at the owner object as a
// QuorvelCameraEvent (type QuorvelCameraEventType) carrying the 892-byte
// CameraEventRecord; notifications arrive at the notify object as a
// QuorvelNotifyEvent (see QuorvelEvents.h). Both are delivered on the UI
// thread through the event loop, so the host must keep its loop running.
// No export delivers a record before it returns: the disable and enable
// records of Quorvel_close, Quorvel_open and Quorvel_Init arrive afterwards,
// also when the camera that raised them is gone by then (a record is dropped
// only when its owner object no longer exists).
//
// Calling back from a record handler: every export may be called from the
// owner's handler of a record (and of a notification). Records are handed
// over from the event loop with no library code on the stack, so the call
// runs at once, Quorvel_close, Quorvel_open and Quorvel_Init included.
// Library code on the stack: the exports that release or rebuild cameras,
// Quorvel_Init, Quorvel_open, Quorvel_close, Quorvel_tmd_Broadcast and
// Quorvel_Broadcast_close, are put off when they are called while library
// code runs on the UI thread (from the reporter callback of
// Quorvel_SetReporter, or from a record handler that a nested event loop of
// that callback runs): they return at once with their success value (1 or
// true) and do their work once the library code has returned (a modal
// window opened from there keeps them waiting until it closes). Every other
// export runs at once wherever it is called from on the UI thread.
//
// Ownership: texts are UTF-8 in and out. A text argument is read during the
// call only. A returned char* is never shared: it belongs to the caller,
// who releases it with free() (or quorvelTakeText below); it is null only
// when memory ran out. Objects and widgets the host hands over stay the
// host's: the library keeps guarded pointers to them (owner, notify, host
// of Quorvel_open), uses them during the call only, or makes its windows
// children of theirs (Quorvel_ShowProperty, the settings windows), so the
// host may destroy any of them at any time; see each export.
// Messages the library shows go through its reporter: boxes on the UI
// thread unless the host installs its own callback with Quorvel_SetReporter.
#pragma once

#include "QuorvelEvents.h"

#include <QString>

#include <cstdlib>

class QObject;
class QWidget;

#if defined(QUORVEL_BUILDING)
#define QUORVEL_API __attribute__((visibility("default")))
#else
#define QUORVEL_API
#endif

extern "C" {

// Creates the library options from "qxCamera.ini" in the user folder. A
// second call first releases everything of the first (every camera, as
// Quorvel_close). Returns 1.
QUORVEL_API int Quorvel_Init(void);

// Creates the camera of `index` and starts its live picture in `host`,
// scaled to it and following its size. `owner` receives the event records,
// `notify` the notifications (either may be null). Does nothing for an index
// not below the number of configured cameras.
// Ownership: the three stay the host's, and need not outlive the camera.
// The picture is a child widget the library puts into `host`; it goes with
// `host` when the host destroys it first, else the library removes it when
// the camera closes. Records for an `owner` that is gone, and notifications
// for a `notify` that is gone, are dropped. Put off (see above), the call
// makes no camera when `owner` or `host` is gone by then.
QUORVEL_API void Quorvel_open(QWidget *owner, QObject *notify, QWidget *host, int index);

// Enables the camera of `index` when it is disabled, else disables it; then
// releases the whole library state (every camera stops and saves its
// settings, its picture leaves its host widget, its settings windows close).
// `host` is not used. Returns true.
QUORVEL_API bool Quorvel_close(QWidget *host, int index);

// Beyond the sixteen: enables the camera of `index` when it is disabled (a
// stream camera starts disabled, so the host decides when it connects), or
// disables it when it runs; each sends its "enabled" or "disabled" record
// (type 3). Nothing when it already is so. A stream address that cannot be
// opened (spaces, no host, a port outside 1..65535, non-ASCII characters)
// is reported and the camera stays disabled. False when there is no camera
// at `index`. Called from inside library code, put off like
// Quorvel_tmd_Broadcast (true).
QUORVEL_API bool Quorvel_EnableCamera(int index);
QUORVEL_API bool Quorvel_DisableCamera(int index);

// Requests a snapshot from the next frame; its path arrives in a type-4
// event record. `caller` is not used. Runs at once also from inside library
// code.
QUORVEL_API void Quorvel_Capture(QObject *caller, int index);

// Shows the properties of the camera's video source in a window owned by
// `parent`'s top-level window ("设备属性/Device Properties"), modal to it,
// and returns at once; nothing while the camera has no running pipeline.
// The window frees itself when closed, or goes with that window; `parent`
// may be null (a window of its own).
QUORVEL_API void Quorvel_ShowProperty(QWidget *parent, int index);

// Settings windows (pages 1..7), device manager, system settings, desktop
// lock-down. The three windows are modal and the calls return when they
// close; each window frees itself. Its parent is `owner`'s top-level window
// when `owner` is a widget (else none): destroying that window while the
// settings window is open closes the settings window, whose values are
// taken over as by any close. The host's handlers keep running meanwhile
// and may call any export; a camera closed meanwhile closes its window.
QUORVEL_API void Quorvel_OpenSettings(QObject *owner, int index, int page);
QUORVEL_API void Quorvel_OpenDeviceManage(QObject *owner);
// The system settings window ("系统设置"), modal; returns its result
// (QDialog::Accepted after "确定"). Needs Quorvel_Init.
QUORVEL_API int Quorvel_SysSettings(QObject *owner);
// Applies the stored lock-down switches through libWinLock.so (desktop,
// task bar, task manager, task switching, in that order) and keeps
// `window`'s top-level window above the others when "TopWindow" is on.
// Non-zero on success; 0 without Init, without a window, or when a stored
// switch does not read as a boolean (then reported through the reporter).
// `window` is used during the call only.
QUORVEL_API int Quorvel_DoWinLock(QWidget *window);

// Network broadcast of a camera. Both rebuild the camera's pipeline.
// Quorvel_tmd_Broadcast returns false when there is no camera at index or
// the broadcast could not start (the reason is reported; the preview goes
// on). Called from inside library code (see above), either is put off until
// that code has returned and returns true.
QUORVEL_API bool Quorvel_tmd_Broadcast(int index, int port, int maxClients, bool withRecording);
// The broadcast's local address ("http://address:port"), empty without a
// broadcast. The caller frees the text (free() or quorvelTakeText).
QUORVEL_API char *Quorvel_tmd_Broadcast_getLocalUrl(int index);
QUORVEL_API bool Quorvel_Broadcast_close(int index);
// Beyond the sixteen: the broadcast settings stored for the camera of
// `index` (its settings page 7, "直播端口" and "允许最多客户端"), for a host
// that starts the broadcast with them. False (and nothing written) without
// such a camera; either pointer may be null.
QUORVEL_API bool Quorvel_GetBroadcastSettings(int index, int *port, int *maxClients);
// Beyond the sixteen: asks the public-address service (the "Settings" key
// "PublicAddressService" of the library's options) for the address the
// internet sees, on a thread of the library's own, and returns at once:
// false without such a camera. When the answer is in, the camera's public
// broadcast address is set ("http://address:port", empty on any failure)
// and a WM_CAMERA_PUBLICURL notification goes to the camera's notify
// object (wParam 1 with an address, 0 without); an answer for a camera
// closed meanwhile is dropped.
QUORVEL_API bool Quorvel_tmd_Broadcast_LookUpPublicUrl(int index);
// The camera's public broadcast address from the last look-up, empty
// before one or without an address. The caller frees the text (free() or
// quorvelTakeText).
QUORVEL_API char *Quorvel_tmd_Broadcast_getPublicUrl(int index);

// Recording and snapshot root folders of a camera. The setters return false
// (and change nothing) for a null or blank folder text, or when the camera
// does not exist; the folder is copied, stored untrimmed. The getters
// return an empty text when the camera does not exist; the caller frees
// the text (free() or quorvelTakeText).
QUORVEL_API bool Quorvel_setCapDir_root(int index, const char *folder);
QUORVEL_API char *Quorvel_getCapDir_root(int index);
QUORVEL_API bool Quorvel_setImgDir_root(int index, const char *folder);
QUORVEL_API char *Quorvel_getImgDir_root(int index);

// Kinds of the messages the library reports.
enum QuorvelMessageKind {
    QuorvelMessage_Error = 0,      // an error box, titled "Error!"
    QuorvelMessage_PlayCap = 1,    // titled "PlayCap Message"
    QuorvelMessage_Plain = 2,      // a plain message; title empty (the host's own)
    QuorvelMessage_Exception = 3,  // a library error; title empty
};

// A message of the library: `kind` one of QuorvelMessageKind; `title` and
// `text` UTF-8, zero-terminated, valid only during the call; `userData` as
// given to Quorvel_SetReporter. Called on any thread: the UI thread and the
// cameras' streaming threads alike, possibly on several at once. It must not
// wait for the UI thread (queue the message there instead). On the UI
// thread it may call any export; called there from inside the library, the
// exports that release or rebuild cameras are put off until the library
// code has returned (see the top of this file). On any other thread it
// calls no export: it queues the work to the UI thread.
typedef void (*QuorvelReportFunction)(void *userData, int kind, const char *title, const char *text);

// Beyond the sixteen: makes `report` receive every message of the library
// instead of the library's own boxes; a null `report` restores the boxes.
// `userData` must stay valid while the callback may run: a call that another
// thread has already begun can end after Quorvel_SetReporter returns.
QUORVEL_API void Quorvel_SetReporter(QuorvelReportFunction report, void *userData);

// Beyond the sixteen: what a host needs to act on the options the library
// keeps for it. All four run at once on the UI thread and need Quorvel_Init
// (before it: empty text, false, 0).
//
// The stored text of the option `key` (UTF-8, read during the call only):
// "hook_key", "hook_keycode", "hook_alt", "hook_ctrl", "startMode",
// "start_powon", "TopWindow", "PowerOff", "PowerOff_daily", "PowerOff_day",
// "PowerOff_time", "passwordEnabled" ("True"/"False"), "LogPath",
// "historyDays", "historyHasDoneDay" ("yyyy-MM-dd"), "Screen", "CameraRows"
// and "CameraCols" (the grid in effect), "UserFolder" (the data folder, with
// a trailing "/"). Empty for an unknown key. The caller frees the text
// (free() or quorvelTakeText).
QUORVEL_API char *Quorvel_GetOption(const char *key);
// Stores `value` as the text of `key` and saves the options; only
// "historyHasDoneDay" ("yyyy-MM-dd") is accepted. False for any other key,
// a value that does not read, or a failed save (reported).
QUORVEL_API bool Quorvel_SetOption(const char *key, const char *value);
// True when protection is off, or `password` (UTF-8, null reads as empty)
// is the stored protection password.
QUORVEL_API bool Quorvel_CheckPassword(const char *password);
// Number of cameras of the source list in effect (at most the grid's cells).
QUORVEL_API int Quorvel_CameraCount(void);
// Name of the camera of `index`: its own name once opened and named, else
// its source's device name; empty for an index out of range. The caller
// frees the text (free() or quorvelTakeText).
QUORVEL_API char *Quorvel_CameraName(int index);

// True while the camera of `index` has a running pipeline (its source
// opened); false without one, when its source could not be opened, and
// while it is lost (no picture; its source is being tried again).
QUORVEL_API bool Quorvel_CameraRunning(int index);
// Motion detection of the camera of `index` switched on or off (kept in
// the camera's settings); false when there is no such camera.
QUORVEL_API bool Quorvel_SetMotionDetection(int index, bool on);
// The watched region of the camera of `index`, in video pixels (kept in
// its settings; the detector keeps it inside the frame). False without such
// a camera or for an empty region.
QUORVEL_API bool Quorvel_SetMotionRegion(int index, int left, int top, int right, int bottom);
// Whether motion detection of the camera of `index` is on (false without one).
QUORVEL_API bool Quorvel_GetMotionDetection(int index);

// Beyond the sixteen: recording by hand. Quorvel_StartRecording starts a
// recording of the camera of `index` in the format of its settings (page 5)
// into its dated Record folder, Quorvel_StopRecording ends it; both return
// at once (false without such a camera, or for a disabled camera's start),
// the recording starts and stops on the camera's own thread, and its start
// and stop arrive as event records of types 8 and 9 through the event loop.
// A recording also runs while a recording window of the schedule or a
// motion with its quiet time lasts; stopping by hand ends only the part
// asked for by hand. Quorvel_IsRecording: a file is being written, or a
// start asked for is on its way.
QUORVEL_API bool Quorvel_StartRecording(int index);
QUORVEL_API bool Quorvel_StopRecording(int index);
QUORVEL_API bool Quorvel_IsRecording(int index);

} // extern "C"

// Takes a text returned by the library (null allowed) and releases it.
inline QString quorvelTakeText(char *text)
{
    const QString s = text ? QString::fromUtf8(text) : QString();
    std::free(text);
    return s;
}
