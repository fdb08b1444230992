// The temporary folder that every test stands on: a fault in its removal
// would leave folders behind on every run, or remove what lies outside.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "temp_dir.h"

using velmo::test::TempDir;

namespace {

bool exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// Folders that a fault test closed, FIFOs and links go with it; a link's
// target outside stays as it was.
TEST(TempDir, GoesWithEverythingInItAndNothingOutside) {
    TempDir outside;
    const std::string kept = outside / "kept.txt";
    std::ofstream(kept) << "kept";
    std::string path;
    {
        TempDir dir;
        path = dir.path();
        const std::string closed = dir.subfolder("closed"), read_only = dir.subfolder("read-only");
        std::ofstream(closed + "/file") << "x";
        ASSERT_EQ(::mkdir((read_only + "/inner").c_str(), 0755), 0);
        std::ofstream(read_only + "/inner/file") << "x";
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
        ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "to-folder").c_str()), 0);
        ASSERT_EQ(::symlink(kept.c_str(), (dir / "to-file").c_str()), 0);
        ASSERT_EQ(::chmod((read_only + "/inner").c_str(), 0), 0);
        ASSERT_EQ(::chmod(read_only.c_str(), 0555), 0);
        ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
        ASSERT_EQ(::chmod(path.c_str(), 0555), 0);
    }
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(exists(kept));
}
