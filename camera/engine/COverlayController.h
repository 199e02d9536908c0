// One text overlay of a camera: the camera's name or the date and time,
// rendered into a one-bit mask and painted into every frame in the text's
// colour through the pixel writer of the frame's pixel format. The camera
// creates two at every graph start (name and time); the frame path calls
// drawInto for each frame on the streaming thread.
#pragma once

#include "CAutoFont.h"
#include "CBasePixel.h"
#include "CDataClass.h"
#include "FontThread.h"
#include "FrameHooks.h"
#include "TextMask.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvel {

class COverlayController : public FrameOverlay {
public:
    enum class Role { Name, Time };
    using Clock = std::function<QDateTime()>;

    // The record must outlive the controller; only the thread that owns it
    // (the UI thread) prepares the name from it. Frames are drawn with the
    // settings each frame loaded. The clock defaults to now; the text shows
    // its local time.
    COverlayController(CDataClass &record, Role role, Clock clock = {});
    ~COverlayController() override;

    // The per-frame draw of its role (name or time).
    void drawInto(VideoFrame &frame, const CDataClass &settings) override;

    bool PrepareName();
    void StopName();
    void DrawName(VideoFrame &frame, const CDataClass &settings);
    void DrawTime(VideoFrame &frame, const CDataClass &settings);
    // With the controller's own record (a thread that owns it).
    void DrawName(VideoFrame &frame) { DrawName(frame, m_Record); }
    void DrawTime(VideoFrame &frame) { DrawTime(frame, m_Record); }
    void ArmTime();
    void StopTime();
    void CreateNameWriter();
    void CreateTimeWriter();
    void ResetNameFontAngles();
    void ResetTimeFontAngles();

    void SetNamePixelFormat(int format);
    void SetTimePixelFormat(int format);
    // From the video header: the height is negative for a top-down frame.
    void SetFrameGeometry(int width, int signedHeight, int bitsPerPixel);
    void ArmName();
    void ArmTimeFonts();
    // Store the colour in the record; the next frame shows it.
    void SetNameColor(std::uint8_t r, std::uint8_t g, std::uint8_t b);

    // The time text of a layout (0 to 3); empty for any other layout.
    static QString TimeText(int format, const QDateTime &when);

    bool prepared() const
    {
        std::lock_guard guard(m_DrawLock);
        return m_Prepared;
    }
    // A copy of the current mask (tests).
    TextMask mask() const
    {
        std::lock_guard guard(m_DrawLock);
        return m_Mask;
    }
    int frameStride() const { return m_FrameStride; }
    // How many time masks were rendered (once per new text, not per frame).
    std::uint64_t renderCount() const { return m_RenderCount; }

    // The message shown when a time mask cannot be rendered.
    static constexpr const char *kRenderError = "er";

private:
    struct TimeSettings {
        std::uint8_t show = 0;
        std::int32_t format = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
        LogFont font;
        std::uint8_t r = 0, g = 0, b = 0;
    };
    struct Placement {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::uint8_t r = 0, g = 0, b = 0;
    };
    static TimeSettings readTimeSettings(const CDataClass &record);
    static Placement readNamePlacement(const CDataClass &record);
    bool renderMask(const QString &text, const LogFont &font, bool armed, TextMask &out) const;
    // With m_DrawLock held. The row of the time text in a frame of that
    // height.
    int timeRow(const CDataClass &settings, int frameHeight);
    void paintMask(VideoFrame &frame, std::int64_t x, std::int64_t y);
    void useColor(std::uint8_t r, std::uint8_t g, std::uint8_t b);
    void createWriter(std::uint8_t r, std::uint8_t g, std::uint8_t b);

    // Every font use of the overlay runs there, never on the streaming
    // thread that draws the frame.
    std::shared_ptr<FontThread> m_pFonts;

    // Guards the writer, the mask, prepared and armed: the camera prepares
    // the name on the UI thread while frames may already be drawn.
    mutable std::mutex m_DrawLock;

    // In the order of the class's description.
    std::unique_ptr<CBasePixel> m_pPixel;
    bool m_Prepared = false;
    TextMask m_Mask;
    bool m_Armed = false;
    std::uint8_t m_PixelFormat = 0;
    int m_FrameWidth = 0;
    int m_FrameHeight = 0;
    int m_FrameStride = 0;
    std::uint16_t m_BitsPerPixel = 0;
    bool m_BottomUp = false;
    // The frame height the name mask was rendered for (0: not known yet).
    int m_NameMaskHeight = 0;
    // The time's row below a name of a size never chosen, for that height.
    int m_TimeRowFrameHeight = 0;
    int m_TimeRowBelowName = 0;
    CDataClass &m_Record;

    const Role m_Role;
    Clock m_Clock;
    // What the time mask shows, so it is rendered only when it changes.
    bool m_HaveTimeKey = false;
    std::int64_t m_TimeKeySecond = 0;
    std::int32_t m_TimeKeyFormat = 0;
    LogFont m_TimeKeyFont;
    bool m_TimeKeyArmed = false;
    bool m_TimeKeyRendered = false;
    // "er" is shown once per failure run: again only after a render worked.
    bool m_ErrorShown = false;
    std::uint64_t m_RenderCount = 0;
};

} // namespace quorvel
