#pragma once
// The one rule for putting a folder text in front of a name. Folder texts
// come from settings with or without their last '/', and sometimes empty.
//
// An empty folder means "no folder": the name stays bare (relative to the
// working folder), it never becomes "/name" at the top of the file system,
// where nothing of ours may be written or read.
#include <QString>

namespace vq {

// `folder` ending in exactly the one '/' it needs: "a" -> "a/", "a/" -> "a/",
// "/" -> "/"; "" stays "".
QString withTrailingSlash(const QString &folder);

// `folder` and `name` joined by one '/': ("a", "b") and ("a/", "b") give
// "a/b", ("", "b") gives "b".
QString joinPath(const QString &folder, const QString &name);

} // namespace vq
