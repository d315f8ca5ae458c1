// Removing a directory tree on Linux without leaving its mount: every step is
// relative to an open directory (openat, unlinkat, statx) and never follows a
// link; only the directory being emptied is held open, so any depth needs a
// few descriptors. Going back up opens ".." and checks that it is the
// directory that was left.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/remove_tree.hpp"
#include "posix_fd.hpp"
#include "remove_tree_steps.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// More entries are not listed: the warning only has to say what is wrong.
constexpr std::size_t kMostListed = 64;

// What statx tells about one entry, taken without following a link.
struct Node {
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t mode = 0;
  std::optional<std::uint64_t> mount;  // the mount's id, where the kernel tells it
};

// 0 or the error number.
int look(int dir, const char* name, int flags, Node& node) {
  struct statx sx {};
  if (::statx(dir, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_MODE | STATX_INO | STATX_MNT_ID, &sx) != 0) {
    return errno;
  }
  node.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  node.ino = sx.stx_ino;
  node.mode = sx.stx_mode;
  node.mount.reset();
  if ((sx.stx_mask & STATX_MNT_ID) != 0) node.mount = sx.stx_mnt_id;
  return 0;
}

// The mount id of an open descriptor from /proc, for kernels whose statx
// does not tell it (before 5.8).
std::optional<std::uint64_t> mount_from_proc(int fd) {
  const std::string file = "/proc/self/fdinfo/" + std::to_string(fd);
  std::FILE* info = std::fopen(file.c_str(), "re");
  if (info == nullptr) return std::nullopt;
  std::optional<std::uint64_t> mount;
  char line[256];
  while (std::fgets(line, sizeof line, info) != nullptr) {
    unsigned long long id = 0;
    if (std::sscanf(line, "mnt_id: %llu", &id) == 1) mount = id;
  }
  std::fclose(info);
  return mount;
}

int open_at(int dir, const char* name, int flags) {
  int fd = -1;
  do {
    fd = ::openat(dir, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One directory on the way down: its name in its parent, who it is, and the
// directories in it still to be removed.
struct Frame {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<std::string> pending;
  bool keeps_something = false;  // something below it stays, so it stays too
};

class TreeRemoval {
 public:
  // A trailing separator would make the last name be followed if it is a link.
  explicit TreeRemoval(fs::path root) : root_(root.has_filename() ? std::move(root) : root.parent_path()) {}

  std::vector<LeftBehind> run() {
    if (!open_root()) return std::move(left_);
    while (!frames_.empty()) {
      Frame& top = frames_.back();
      if (!top.pending.empty()) {
        std::string name = std::move(top.pending.back());
        top.pending.pop_back();
        remove_directory(name);
      } else if (frames_.size() > 1) {
        if (!climb()) break;
      } else {
        break;
      }
    }
    const bool keeps_something = !frames_.empty() && frames_.front().keeps_something;
    current_ = posix::Fd();
    if (!keeps_something && ::rmdir(root_.c_str()) != 0 && errno != ENOENT) note_error("rmdir", errno, root_);
    return std::move(left_);
  }

 private:
  // Opens the root, giving the owner back what it needs to empty it. false:
  // there is nothing to walk (gone, a file or a link, which is removed, or an
  // error, which is noted).
  bool open_root() {
    int fd = open_at(AT_FDCWD, root_.c_str(), kDirectoryFlags);
    if (fd < 0 && errno == EACCES) {
      Node node;
      if (look(AT_FDCWD, root_.c_str(), 0, node) == 0 && S_ISDIR(node.mode)) {
        give_owner_access(AT_FDCWD, root_.c_str(), node.mode);
        fd = open_at(AT_FDCWD, root_.c_str(), kDirectoryFlags);
      }
    }
    if (fd < 0) {
      const int err = errno;
      if (err == ENOENT) return false;
      if (err == ENOTDIR || err == ELOOP) {
        // Not a directory: the name itself goes, whatever it points to.
        if (::unlink(root_.c_str()) != 0 && errno != ENOENT) note_error("unlink", errno, root_);
        return false;
      }
      note_error("open", err, root_);
      return false;
    }
    current_ = posix::Fd(fd);
    Node node;
    if (const int err = look(fd, "", AT_EMPTY_PATH, node); err != 0) {
      note_error("statx", err, root_);
      return false;
    }
    if ((node.mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, (node.mode & 07777) | S_IRWXU);
    root_dev_ = node.dev;
    root_mount_ = node.mount ? node.mount : mount_from_proc(fd);
    frames_.push_back(Frame{{}, node.dev, node.ino, {}, false});
    list_current();
    return true;
  }

  // Lists the current directory; removes what is not a directory at once and
  // keeps the directories for later, so that no listing stays open.
  void list_current() {
    const int copy = ::fcntl(current_.get(), F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
      const int err = errno;
      if (copy >= 0) ::close(copy);
      note_error("opendir", err, here());
      return;
    }
    std::vector<std::pair<std::string, unsigned char>> entries;
    int err = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) {
        err = errno;
        break;
      }
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.emplace_back(name, entry->d_type);
    }
    ::closedir(dir);
    if (err != 0) note_error("readdir", err, here());
    Frame& top = frames_.back();
    for (auto& [name, type] : entries) {
      if (type == DT_DIR) {
        top.pending.push_back(std::move(name));
        continue;
      }
      if (::unlinkat(current_.get(), name.c_str(), 0) == 0 || errno == ENOENT) continue;
      // EISDIR: the listing did not tell (DT_UNKNOWN); anything else: see why.
      const int unlink_error = errno;
      Node node;
      if (look(current_.get(), name.c_str(), 0, node) != 0) continue;
      if (S_ISDIR(node.mode)) {
        top.pending.push_back(std::move(name));
      } else if (elsewhere(node)) {
        note_mount(here() / name);
      } else {
        note_error("unlink", unlink_error, here() / name);
      }
    }
  }

  // Removes directory `name` of the current directory: at once when it is
  // empty, else by going down into it. A directory of another mount is left.
  void remove_directory(const std::string& name) {
    const int dir = current_.get();
    Node node;
    if (const int err = look(dir, name.c_str(), 0, node); err != 0) {
      if (err != ENOENT) note_error("statx", err, here() / name);
      return;
    }
    if (elsewhere(node)) {
      note_mount(here() / name);
      return;
    }
    if (!S_ISDIR(node.mode)) {
      if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) note_error("unlink", errno, here() / name);
      return;
    }
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return;
    if ((node.mode & S_IRWXU) != S_IRWXU) give_owner_access(dir, name.c_str(), node.mode);
    posix::Fd child(open_at(dir, name.c_str(), kDirectoryFlags));
    if (!child.open()) {
      note_error("open", errno, here() / name);
      return;
    }
    struct stat opened {};
    if (::fstat(child.get(), &opened) != 0 || opened.st_dev != node.dev || opened.st_ino != node.ino) {
      note_error("open", ESTALE, here() / name);  // replaced while it was looked at
      return;
    }
    if (!node.mount && root_mount_) {
      const auto mount = mount_from_proc(child.get());
      if (mount && *mount != *root_mount_) {
        note_mount(here() / name);
        return;
      }
    }
    current_ = std::move(child);
    frames_.push_back(Frame{name, node.dev, node.ino, {}, false});
    list_current();
  }

  // Back to the parent of the current directory, which is then removed.
  // false: the parent is not the directory we came from (the tree was moved
  // meanwhile); the walk stops there.
  bool climb() {
    Frame done = std::move(frames_.back());
    frames_.pop_back();
    posix::Fd parent(open_at(current_.get(), "..", kDirectoryFlags));
    struct stat info {};
    if (!parent.open() || ::fstat(parent.get(), &info) != 0 || info.st_dev != frames_.back().dev ||
        info.st_ino != frames_.back().ino) {
      note_error("open", parent.open() ? ESTALE : errno, here() / "..");
      for (Frame& frame : frames_) frame.keeps_something = true;
      return false;
    }
    current_ = std::move(parent);
    if (done.keeps_something) {
      frames_.back().keeps_something = true;
    } else if (::unlinkat(current_.get(), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      note_error("rmdir", errno, here() / done.name);
    }
    return true;
  }

  // Gives the owner read, write and search on a directory of the tree that
  // refuses one of them, without following a link.
  static void give_owner_access(int dir, const char* name, mode_t mode) {
    const mode_t wanted = (mode & 07777) | S_IRWXU;
    if (::fchmodat(dir, name, wanted, AT_SYMLINK_NOFOLLOW) == 0) return;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return;
    // Without /proc the C library cannot change a mode without following;
    // the name was a directory a moment ago and no tool runs any more.
    Node again;
    if (look(dir, name, 0, again) == 0 && S_ISDIR(again.mode)) ::fchmodat(dir, name, wanted, 0);
  }

  // Whether `node` lies on another file system or another mount than the root.
  [[nodiscard]] bool elsewhere(const Node& node) const {
    return node.dev != root_dev_ || (node.mount && root_mount_ && *node.mount != *root_mount_);
  }

  // The path of the current directory.
  [[nodiscard]] fs::path here() const {
    fs::path path = root_;
    for (std::size_t i = 1; i < frames_.size(); ++i) path /= frames_[i].name;
    return path;
  }

  void note_mount(fs::path path) {
    frames_.back().keeps_something = true;
    if (left_.size() < kMostListed) left_.push_back(LeftBehind{std::move(path), true, {}});
  }

  void note_error(const char* call, int err, fs::path path) {
    if (!frames_.empty()) frames_.back().keeps_something = true;
    if (left_.size() < kMostListed) {
      std::string subject = path.string();
      left_.push_back(LeftBehind{std::move(path), false, errno_error(call, err, subject)});
    }
  }

  fs::path root_;
  posix::Fd current_;
  dev_t root_dev_ = 0;
  std::optional<std::uint64_t> root_mount_;
  std::vector<Frame> frames_;
  std::vector<LeftBehind> left_;
};

}  // namespace

std::vector<LeftBehind> remove_tree_walk(const fs::path& root) { return TreeRemoval(root).run(); }

Error out_of_memory() { return Error{"remove", ENOMEM, "out of memory"}; }

}  // namespace platform
