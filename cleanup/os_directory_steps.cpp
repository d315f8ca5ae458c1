// The directory policy's steps on the real system, through the platform layer.
#include <random>
#include <system_error>

#include "cleanup/directory_policy.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/remove_tree.hpp"
#include "platform/run_lock.hpp"
#include "platform/this_process.hpp"

namespace cleanup {

namespace fs = std::filesystem;

namespace {

// Carries out the directory policy's steps by handing each one to the platform layer or
// std::filesystem. Locks made or taken over here come back wrapped in an object that owns the
// platform lock file, so later reads, appends and removal go through that one object. The steps
// object itself holds no state. Failure is reported per step: as a Result, a null pointer, an
// empty optional or a shorter list.
class OsRunLock final : public RunLock {
 public:
  explicit OsRunLock(platform::run_lock::LockFile file) : file_(std::move(file)) {}
  platform::Result<std::string> read_all() override { return file_.read_all(); }
  platform::Status append(std::string_view line) override { return file_.append(line); }
  void remove() noexcept override { file_.remove(); }

 private:
  platform::run_lock::LockFile file_;
};

class OsDirectorySteps final : public DirectorySteps {
 public:
  platform::Result<bool> create_directory(const fs::path& path) override {
    return platform::create_directory_exclusive(path);
  }
  std::vector<platform::LeftBehind> remove_tree(const fs::path& path) override { return platform::remove_tree(path); }
  platform::Result<std::unique_ptr<RunLock>> create_lock(const fs::path& file) override {
    auto made = platform::run_lock::LockFile::create(file);
    if (!made) return made.error();
    return std::unique_ptr<RunLock>(std::make_unique<OsRunLock>(std::move(*made)));
  }
  // Null covers every case in which the lock was not taken; unlike create_lock, the caller gets no
  // reason.
  std::unique_ptr<RunLock> take_abandoned_lock(const fs::path& file) override {
    auto taken = platform::run_lock::LockFile::take_abandoned(file);
    if (!taken) return nullptr;
    return std::make_unique<OsRunLock>(std::move(*taken));
  }
  std::optional<fs::path> temp_directory() override {
    auto found = platform::temp_directory();
    if (!found) return std::nullopt;
    return std::move(*found);
  }
  std::vector<std::string> names_in(const fs::path& directory) override {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator entries(directory, ec);
    // increment(ec) reports an error through ec where ++ would throw. A directory that cannot be
    // opened gives an empty list, and an error midway ends the loop with the names read so far.
    for (const fs::directory_iterator end; !ec && entries != end; entries.increment(ec)) {
      names.push_back(platform::path_to_utf8(entries->path().filename()));
    }
    return names;
  }
  bool exists(const fs::path& path) override {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) || ec;
  }
  bool is_own_directory(const fs::path& path) override { return platform::run_lock::is_own_directory(path); }
  std::uint64_t random() override {
    std::random_device os_random;
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. Draws of
    // 1 and 2 give 0x100000002.
    return (static_cast<std::uint64_t>(os_random()) << 32) ^ os_random();
  }
  std::uint32_t process_id() override { return platform::current_process_id(); }
};

}  // namespace

DirectorySteps& os_directory_steps() {
  static auto* steps = new OsDirectorySteps;  // never destroyed: abandoned threads may use it
  return *steps;
}

}  // namespace cleanup
