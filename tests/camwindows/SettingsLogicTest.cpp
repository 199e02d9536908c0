// The rules behind the camera settings windows, without any window.
#include "CAutoFont.h"
#include "MediaPanelRules.h"
#include "ParamName.h"
#include "SettingsLogic.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>

using namespace quorvel;

namespace {

// One row of the overlay-move table: the text's top-left corner before the key press, the arrow
// key, the step in pixels and the corner expected afterwards. The name becomes the generated test
// name.
struct MoveCase {
    const char *name;
    QPoint at;
    Arrow arrow;
    int step;
    QPoint expected;
};

class OverlayMove : public testing::TestWithParam<MoveCase> {};

// Frame 640 x 480, text 100 x 20.
TEST_P(OverlayMove, StepsAndKeepsTheTextInsideTheFrame)
{
    // With a 640 x 480 frame and 100 x 20 text, the largest corner allowed is (540, 460). For
    // example, 539 moved right by 5 gives 544, and the table expects that cut back to 540.
    const MoveCase &c = GetParam();
    EXPECT_EQ(movedOverlay(c.at, c.arrow, c.step, {640, 480}, {100, 20}), c.expected);
}

// StepZeroStillClamps shows the clamp runs even when nothing moves. FarOutsideComesBack shows each
// axis is clamped on its own: x goes from -4998 up to 0, and y from 99999 down to 460. The lambda
// turns each case name into its test name through paramName.
INSTANTIATE_TEST_SUITE_P(Cases, OverlayMove,
                         testing::Values(MoveCase{"LeftByTwoAtOneGivesZero", {1, 50}, Arrow::Left, 2, {0, 50}},
                                         MoveCase{"RightAtTheEdgeStays", {540, 50}, Arrow::Right, 2, {540, 50}},
                                         MoveCase{"RightNearTheEdgeStopsAtIt", {539, 50}, Arrow::Right, 5, {540, 50}},
                                         MoveCase{"UpAtTopStays", {10, 0}, Arrow::Up, 2, {10, 0}},
                                         MoveCase{"DownAtBottomStays", {10, 460}, Arrow::Down, 2, {10, 460}},
                                         MoveCase{"DownInside", {10, 100}, Arrow::Down, 7, {10, 107}},
                                         MoveCase{"StepZeroStillClamps", {900, 900}, Arrow::Up, 0, {540, 460}},
                                         MoveCase{"FarOutsideComesBack", {-5000, 99999}, Arrow::Right, 2, {0, 460}}),
                         [](const auto &info) { return vq::test::paramName(info.param.name); });

TEST(OverlayMove, TextWiderThanTheFrameSitsAtZero)
{
    // Text larger than the frame would give a negative upper limit on both axes. The expected (0,
    // 0) shows zero wins over that limit.
    EXPECT_EQ(movedOverlay({30, 30}, Arrow::Right, 2, {640, 480}, {800, 600}), QPoint(0, 0));
}

TEST(RegionLoad, ClampsEachAxisThatLeavesTheFrame)
{
    // Both x ends lie past the width of 640, so the whole x span is reset to 0..639 while y keeps
    // 10..100.
    MoveRect r{5000, 10, 9000, 100};
    clampRegionOnLoad(r, {640, 480});
    EXPECT_EQ(r, (MoveRect{0, 10, 639, 100}));
    // The same reset on the y axis: 600..700 becomes 0..479, and x is left alone.
    MoveRect r2{10, 600, 100, 700};
    clampRegionOnLoad(r2, {640, 480});
    EXPECT_EQ(r2, (MoveRect{10, 0, 100, 479}));
    MoveRect inside{20, 20, 640, 480};  // edges on the border stay
    clampRegionOnLoad(inside, {640, 480});
    EXPECT_EQ(inside, (MoveRect{20, 20, 640, 480}));
}

TEST(RegionLoad, FrameSizeBeforeTheFirstFrameIsTheStoredOne)
{
    // Case fields: the frame size seen so far, the stored value and the size expected for editing.
    struct Case {
        QSize seen;
        int stored;
        QSize used;
    };
    // An empty seen size falls back on the stored value: 7 gives 1024 x 768 and 0 gives 176 x 144.
    // The values 4, -1 and 8 all give 640 x 480. A non-empty seen size wins whatever is stored,
    // and streaming c.stored tells the failing case apart.
    for (const Case c : {Case{{1920, 1080}, 1, {1920, 1080}}, Case{{}, 7, {1024, 768}}, Case{{}, 0, {176, 144}},
                         Case{{}, 4, {640, 480}}, Case{{}, -1, {640, 480}}, Case{{}, 8, {640, 480}}})
        EXPECT_EQ(editingFrameSize(c.seen, c.stored), c.used) << c.stored;
}

TEST(RegionEditor, CursorsNearEdgesAndInside)
{
    // The region spans 100..200 on both axes, so the edges sit at 100 and 200.
    const MoveRect r{100, 100, 200, 200};
    using C = RegionEditor::Cursor;
    // 97 is 3 pixels outside the left edge and still grabs it, while 96 at 4 pixels away gives
    // Normal. That bounds the grab band on the outside.
    EXPECT_EQ(RegionEditor::cursorAt({97, 150}, r), C::SizeHorizontal);
    EXPECT_EQ(RegionEditor::cursorAt({96, 150}, r), C::Normal);
    EXPECT_EQ(RegionEditor::cursorAt({203, 10}, r), C::SizeHorizontal);  // the x value alone counts
    // Points 3 pixels inside the top or bottom edge give vertical sizing; the centre gives Move
    // and a point outside gives Normal.
    EXPECT_EQ(RegionEditor::cursorAt({150, 103}, r), C::SizeVertical);
    EXPECT_EQ(RegionEditor::cursorAt({150, 197}, r), C::SizeVertical);
    EXPECT_EQ(RegionEditor::cursorAt({150, 150}, r), C::Move);
    EXPECT_EQ(RegionEditor::cursorAt({300, 300}, r), C::Normal);
}

// One drag case: the region before, the press point, the point dragged to and the region expected
// after release.
struct DragCase {
    const char *name;
    MoveRect region;
    QPoint press;
    QPoint to;
    MoveRect expected;
};

class RegionDrag : public testing::TestWithParam<DragCase> {};

TEST_P(RegionDrag, FollowsTheRulesOfEdgesAndMoves)
{
    const DragCase &c = GetParam();
    MoveRect r = c.region;
    RegionEditor editor;
    // The cursor from cursorAt decides what the press grabs. A press outside the region gets
    // Normal, so the drag changes nothing.
    editor.press(c.press, RegionEditor::cursorAt(c.press, r), r);
    editor.drag(c.to, r, {640, 480});
    editor.release();
    EXPECT_EQ(r, c.expected);
    // After release the editor must hold no drag and report edge 0, so a later drag cannot
    // continue the old one.
    EXPECT_FALSE(editor.dragging());
    EXPECT_EQ(editor.edge(), 0);
}

// A left edge dragged from 100 to 115 on a 30-wide region leaves 15 and is refused, while 109
// leaves 21 and is taken. A bottom edge at 119 leaves 19 and is refused too. An edge or move
// reaching x = 0 or the width 640 is refused whole. A move whose bottom would pass 480 keeps only
// its x part: 100..200 shifts by 20 to 120..220.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionDrag,
    testing::Values(
        DragCase{"NarrowLeftEdgeBy15Refused", {100, 100, 130, 200}, {100, 150}, {115, 150}, {100, 100, 130, 200}},
        DragCase{"LeftEdgeBy9Taken", {100, 100, 130, 200}, {100, 150}, {109, 150}, {109, 100, 130, 200}},
        DragCase{"RightEdgeOutOfFrameRefused", {100, 100, 600, 200}, {600, 150}, {640, 150}, {100, 100, 600, 200}},
        DragCase{"TopEdgeUp", {100, 100, 200, 200}, {150, 100}, {150, 60}, {100, 60, 200, 200}},
        DragCase{"BottomEdgeDown", {100, 100, 200, 200}, {150, 200}, {150, 260}, {100, 100, 200, 260}},
        DragCase{"BottomTooCloseToTopRefused", {100, 100, 200, 200}, {150, 200}, {150, 119}, {100, 100, 200, 200}},
        DragCase{"MoveWhole", {100, 100, 200, 200}, {150, 150}, {170, 130}, {120, 80, 220, 180}},
        DragCase{"MoveToLeftZeroRefusedEntirely", {10, 100, 110, 200}, {60, 150}, {50, 140}, {10, 100, 110, 200}},
        DragCase{"MoveBottomOutMovesHorizontallyOnly", {100, 400, 200, 470}, {150, 430}, {170, 450},
                 {120, 400, 220, 470}},
        DragCase{"MoveRightToWidthRefused", {500, 100, 600, 200}, {550, 150}, {590, 150}, {500, 100, 600, 200}},
        DragCase{"PressOutsideDoesNothing", {100, 100, 200, 200}, {300, 300}, {350, 350}, {100, 100, 200, 200}}),
    [](const auto &info) { return vq::test::paramName(info.param.name); });

TEST(RegionEditor, PositionIsKeptBetweenMoves)
{
    // Two drags of 10 pixels end at 120..220, not 130..230. Each drag therefore moves by the
    // distance from the previous drag point, not from the press point.
    MoveRect r{100, 100, 200, 200};
    RegionEditor editor;
    editor.press({150, 150}, RegionEditor::Cursor::Move, r);
    editor.drag({160, 150}, r, {640, 480});
    editor.drag({170, 150}, r, {640, 480});
    EXPECT_EQ(r, (MoveRect{120, 100, 220, 200}));
}

TEST(RegionEditor, MouseToVideoPixels)
{
    // Points scale from preview size to frame size: a 320 x 240 preview doubles (50, 75) to (100,
    // 150).
    EXPECT_EQ(RegionEditor::toVideo({50, 75}, {320, 240}, {640, 480}), QPoint(100, 150));
    EXPECT_EQ(RegionEditor::toVideo({50, 75}, {640, 480}, {640, 480}), QPoint(50, 75));
    // A preview larger than the frame still maps onto the frame.
    EXPECT_EQ(RegionEditor::toVideo({400, 300}, {800, 600}, {640, 480}), QPoint(320, 240));
    // A zero-sized preview maps to (0, 0) instead of dividing by zero.
    EXPECT_EQ(RegionEditor::toVideo({5, 5}, {0, 0}, {640, 480}), QPoint(0, 0));
}

// One input case: the entries already scheduled, the values typed in and the result expected.
struct InputCase {
    const char *name;
    std::vector<ScheduleEntry> existing;
    RecordInputValues values;
    RecordInputResult expected;
};

// Only start and end are set; kind, day and date keep their defaults.
RecordInputValues daily(QTime start, QTime end)
{
    RecordInputValues v;
    v.start = start;
    v.end = end;
    return v;
}

class RecordInput : public testing::TestWithParam<InputCase> {};

TEST_P(RecordInput, StartBeforeEndAndNoOverlap)
{
    const InputCase &c = GetParam();
    // The entry starts empty, so an empty kind text afterwards proves a refused input left it
    // unfilled.
    ScheduleEntry entry;
    EXPECT_EQ(checkRecordInput(c.values, c.existing, entry), c.expected);
    if (c.expected != RecordInputResult::Accepted) {
        EXPECT_TRUE(entry.kindText().isEmpty());
    }
}

// make takes kind, day, start and end as texts; this is one kind-0 entry from 08:00:00 to
// 09:00:00.
const std::vector<ScheduleEntry> kEightToNine{ScheduleEntry::make("0", "", "08:00:00", "09:00:00")};

// Touching ends count as overlap, while one second apart is accepted. Equal times report
// StartNotBeforeEnd even when they also overlap, so the order check comes first. A weekly entry on
// day 3 clashes with a kind-0 entry, and an existing entry whose start cannot be read is skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordInput,
    testing::Values(
        InputCase{"TouchingEndRefused", kEightToNine, daily({9, 0, 0}, {10, 0, 0}), RecordInputResult::Overlaps},
        InputCase{"OneSecondLaterAccepted", kEightToNine, daily({9, 0, 1}, {10, 0, 0}), RecordInputResult::Accepted},
        InputCase{"SurroundingRefused", kEightToNine, daily({7, 0, 0}, {10, 0, 0}), RecordInputResult::Overlaps},
        InputCase{"InsideRefused", kEightToNine, daily({8, 10, 0}, {8, 20, 0}), RecordInputResult::Overlaps},
        InputCase{"TouchingStartRefused", kEightToNine, daily({7, 0, 0}, {8, 0, 0}), RecordInputResult::Overlaps},
        InputCase{"BeforeAccepted", kEightToNine, daily({7, 0, 0}, {7, 59, 59}), RecordInputResult::Accepted},
        InputCase{"EqualTimes", {}, daily({12, 0, 0}, {12, 0, 0}), RecordInputResult::StartNotBeforeEnd},
        InputCase{"EqualTimesBeforeOverlap", kEightToNine, daily({8, 30, 0}, {8, 30, 0}),
                  RecordInputResult::StartNotBeforeEnd},
        InputCase{"EndBeforeStart", {}, daily({13, 0, 0}, {12, 0, 0}), RecordInputResult::StartNotBeforeEnd},
        InputCase{"WeeklyAgainstDaily",
                  {ScheduleEntry::make("0", "", "08:30:00", "08:45:00")},
                  RecordInputValues{1, 3, {}, {8, 0, 0}, {9, 0, 0}},
                  RecordInputResult::Overlaps},
        InputCase{"UnreadableExistingSkipped",
                  {ScheduleEntry::make("0", "", "garbage", "09:00:00")},
                  daily({8, 0, 0}, {9, 0, 0}),
                  RecordInputResult::Accepted}),
    [](const auto &info) { return vq::test::paramName(info.param.name); });

TEST(RecordInput, FillsKindDayAndTimes)
{
    ScheduleEntry entry;
    // Values in order: kind, weekday, date, start, end. The 600 ms on the start are dropped from
    // its text, and kind 2 writes the date as yyyy-MM-dd.
    ASSERT_EQ(checkRecordInput({2, 0, {2024, 3, 5}, {8, 0, 0, 600}, {9, 30, 15}}, {}, entry),
              RecordInputResult::Accepted);
    EXPECT_EQ(entry.kindText(), "2");
    EXPECT_EQ(entry.dayText(), "2024-03-05");
    EXPECT_EQ(entry.startText(), "08:00:00");
    EXPECT_EQ(entry.endText(), "09:30:15");
    // Kind 1 stores the weekday number as the day text. Kind 0 stores an empty day even though a
    // weekday and a date were given.
    ASSERT_EQ(checkRecordInput({1, 6, {2024, 3, 5}, {20, 0, 0}, {23, 0, 0}}, {}, entry), RecordInputResult::Accepted);
    EXPECT_EQ(entry.kindText(), "1");
    EXPECT_EQ(entry.dayText(), "6");
    EXPECT_EQ(entry.endText(), "23:00:00");
    ASSERT_EQ(checkRecordInput({0, 6, {2024, 3, 5}, {0, 0, 0}, {23, 59, 59}}, {}, entry), RecordInputResult::Accepted);
    EXPECT_EQ(entry.kindText(), "0");
    EXPECT_EQ(entry.dayText(), "");
}

TEST(ScheduleRows, KindAndDayTextsWithLanguageAndDefaults)
{
    // An empty lookup uses the built-in texts. lang answers only id 477, and its empty answers
    // fall back to those texts too.
    const TextLookup none;
    const TextLookup lang = [](int id) { return id == 477 ? QStringLiteral("Weekly") : QString(); };
    EXPECT_EQ(scheduleRowTexts(ScheduleEntry::make("0", "", "08:00:00", "09:00:00"), none),
              (QStringList{"每天", "", "08:00:00", "09:00:00"}));
    EXPECT_EQ(scheduleRowTexts(ScheduleEntry::make("1", "3", "08:00:00", "09:00:00"), lang),
              (QStringList{"Weekly", "星期三", "08:00:00", "09:00:00"}));
    EXPECT_EQ(scheduleRowTexts(ScheduleEntry::make("2", "2024-03-05", "a", "b"), none),
              (QStringList{"指定", "2024-03-05", "a", "b"}));
    // Damaged entries are shown as stored.
    EXPECT_EQ(scheduleRowTexts(ScheduleEntry::make("9", "x", "", ""), none), (QStringList{"9", "", "", ""}));
    // A weekday outside the known names is shown as the raw digit, while an unknown kind 9 also
    // loses its day text.
    EXPECT_EQ(scheduleRowTexts(ScheduleEntry::make("1", "8", "", ""), none), (QStringList{"每周", "8", "", ""}));
}

TEST(SoundChoice, NameInsideTheMediaFolderPathElsewhere)
{
    // The folder match ignores letter case and a trailing slash. Only files directly inside the
    // folder are cut to their name; files in subfolders, files elsewhere, and any file when the
    // folder is empty keep the full path.
    EXPECT_EQ(soundChoice("/opt/media/Bell.wav", "/opt/media/"), "Bell.wav");
    EXPECT_EQ(soundChoice("/opt/MEDIA/Bell.wav", "/opt/media"), "Bell.wav");
    EXPECT_EQ(soundChoice("/opt/media/sub/Bell.wav", "/opt/media/"), "/opt/media/sub/Bell.wav");
    EXPECT_EQ(soundChoice("/home/a/Bell.wav", "/opt/media/"), "/home/a/Bell.wav");
    EXPECT_EQ(soundChoice("/home/a/Bell.wav", ""), "/home/a/Bell.wav");
}

class FontRecord : public testing::Test {
protected:
    // QFontDatabase and QFontInfo need a QGuiApplication, so one is made once if none exists. The
    // statics keep argc, argv and the app alive for the whole run, since Qt keeps references to
    // argc and argv.
    static void SetUpTestSuite()
    {
        if (!QGuiApplication::instance()) {
            static int argc = 1;
            static char name[] = "camwindows_logic_test";
            static char *argv[] = {name, nullptr};
            static QGuiApplication app(argc, argv);
        }
    }
};

TEST_F(FontRecord, ReadBackAsTheSameFaceSizeAndWeight)
{
    const QStringList families = QFontDatabase::families();
    ASSERT_FALSE(families.isEmpty());
    // Prefer this family when it is installed; otherwise take the first one, so the test runs on
    // any machine with a font.
    const QString face = families.contains("WenQuanYi Zen Hei") ? QStringLiteral("WenQuanYi Zen Hei") : families.front();
    for (const int weight : {int(QFont::Normal), int(QFont::Bold)}) {
        QFont chosen(face);
        chosen.setPointSize(18);  // as a font dialog gives it: in points
        chosen.setWeight(QFont::Weight(weight));
        // Tying italic to bold covers both italic states across the two passes.
        chosen.setItalic(weight == QFont::Bold);
        const LogFont record = logFontFor(chosen);
        EXPECT_EQ(record.faceName(), face);
        // The record must carry the height as a negative number, and the weight unchanged.
        EXPECT_LT(record.lfHeight, 0);
        EXPECT_EQ(record.lfWeight, weight);
        const QFont drawn = CAutoFont::fontFor(record);
        // The fonts are compared as resolved by QFontInfo, so the record must bring back the same
        // face that was really drawn, not just the same request.
        const QFontInfo chosenInfo(chosen), drawnInfo(drawn);
        EXPECT_EQ(drawnInfo.family(), chosenInfo.family());
        EXPECT_EQ(drawnInfo.pixelSize(), chosenInfo.pixelSize());
        EXPECT_EQ(drawnInfo.weight(), chosenInfo.weight());
        EXPECT_EQ(drawnInfo.italic(), chosenInfo.italic());
    }
}

TEST_F(FontRecord, HugeFontIsCutToTheLargestDrawnSize)
{
    QFont f("Sans");
    f.setPixelSize(5000);
    // 5000 pixels is cut to kMaxPixelSize and stored negated, like any other height.
    EXPECT_EQ(logFontFor(f).lfHeight, -CAutoFont::kMaxPixelSize);
}

} // namespace

// --- The storage, FTP and broadcast panels' rules ----------------------------

TEST(MediaPanelRules, FolderPathOfATreeNodeFromTheRootDown)
{
    // The root node "/" alone stays "/". Otherwise each name is joined after it with a trailing
    // slash, keeping spaces and non-Latin letters.
    EXPECT_EQ(ftpFolderPath({QStringLiteral("/")}), QStringLiteral("/"));
    EXPECT_EQ(ftpFolderPath({QStringLiteral("/"), QStringLiteral("a"), QStringLiteral("b")}), QStringLiteral("/a/b/"));
    EXPECT_EQ(ftpFolderPath({QStringLiteral("/"), QStringLiteral("门卫 照片")}), QStringLiteral("/门卫 照片/"));
}

TEST(MediaPanelRules, BroadcastPortTexts)
{
    struct Case {
        const char *text;
        std::optional<int> port;
    };
    // Only 1..65535 is accepted, with surrounding spaces trimmed. Zero, 65536, signs, letters,
    // empty text and too many digits give nullopt.
    for (const Case c : {Case{"8080", 8080}, Case{" 21 ", 21}, Case{"1", 1}, Case{"65535", 65535},
                         Case{"0", std::nullopt}, Case{"65536", std::nullopt}, Case{"", std::nullopt},
                         Case{"80a", std::nullopt}, Case{"-80", std::nullopt}, Case{"99999999999", std::nullopt}})
        EXPECT_EQ(readPortNumber(QString::fromLatin1(c.text)), c.port) << c.text;
}

TEST(MediaPanelRules, RecommendedEntryLocksTheListOnlyAfterTheFirst)
{
    const QStringList names{QStringLiteral("MPEG Layer-3"), QStringLiteral("lame")};
    // The recommended name is found at index 1 and locks the list; at index 0 it does not lock. An
    // empty name gives index -1.
    EXPECT_EQ(recommendedChoice(names, QStringLiteral("lame")).index, 1);
    EXPECT_TRUE(recommendedChoice(names, QStringLiteral("lame")).lockList);
    EXPECT_FALSE(recommendedChoice(names, QStringLiteral("MPEG Layer-3")).lockList);
    EXPECT_EQ(recommendedChoice(names, QString()).index, -1);
    EXPECT_FALSE(recommendedChoice({}, QString()).lockList);
    // Stored values out of range are replaced: intervals of 0 or -5 become 3, and a batch of 0
    // becomes 1, while 30 is kept.
    EXPECT_EQ(storedSnapInterval(0), 3);
    EXPECT_EQ(storedUploadInterval(-5), 3);
    EXPECT_EQ(storedUploadBatch(0), 1);
    EXPECT_EQ(storedUploadBatch(30), 30);
}
