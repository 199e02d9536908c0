// Folder texts in front of names: one '/' between, and an empty folder
// keeps the name bare instead of putting it at the top of the file system.
#include "FolderPath.h"

#include "ParamName.h"

#include <gtest/gtest.h>

namespace {

struct JoinCase {
    const char *name;
    const char *folder;
    const char *withSlash;
    const char *joined; // with "f.jpg"
};

void PrintTo(const JoinCase &c, std::ostream *os) { *os << c.name; }

class FolderJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(FolderJoin, PutsOneSlashBetween)
{
    const JoinCase &c = GetParam();
    const QString folder = QString::fromUtf8(c.folder);
    EXPECT_EQ(vq::withTrailingSlash(folder), QString::fromUtf8(c.withSlash));
    EXPECT_EQ(vq::joinPath(folder, QStringLiteral("f.jpg")), QString::fromUtf8(c.joined));
}

INSTANTIATE_TEST_SUITE_P(Folders, FolderJoin, ::testing::Values(
    JoinCase{"NoSlash", "/data/pics", "/data/pics/", "/data/pics/f.jpg"},
    JoinCase{"Slash", "/data/pics/", "/data/pics/", "/data/pics/f.jpg"},
    JoinCase{"Relative", "pics", "pics/", "pics/f.jpg"},
    JoinCase{"Empty", "", "", "f.jpg"},
    JoinCase{"Root", "/", "/", "/f.jpg"},
    JoinCase{"Chinese", "/数据/图片", "/数据/图片/", "/数据/图片/f.jpg"},
    JoinCase{"Blank", " ", " /", " /f.jpg"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
