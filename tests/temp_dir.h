// A temporary folder for one test, and the reading, writing and listing of
// what a test puts there: shared by the unit and the end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace velmo::test {

// A fresh folder under /tmp (mkdtemp), removed with everything in it when the
// object goes, also when a failed assertion ends the test early. The removal
// enters folders that a test left without permissions (mode 0, 0555) and
// never follows a link out of the folder.
class TempDir {
public:
    TempDir();  // throws std::runtime_error when no folder can be made
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Makes the folder `name` inside (mode 0755) and answers its path; throws
    // std::runtime_error when it cannot.
    std::string subfolder(const std::string& name) const;

private:
    std::string path_;
};

// The whole content of a file of any kind and size (read to its end);
// empty when it cannot be opened.
std::string read_file(const std::string& path);

// Makes `path` hold exactly `bytes` (created or emptied first); a failure
// shows in what a later read gives.
void write_file(const std::string& path, const std::string& bytes);

// The names in the folder `path`, "." and ".." left out, in the order the
// listing gives them; none when it cannot be read.
std::vector<std::string> list_dir(const std::string& path);

// Removes `path` with everything below it, as TempDir does. Links are
// removed, never followed; a path that does not exist is no error.
void remove_tree(const std::string& path);

}  // namespace velmo::test
