// The steps of removing a directory tree on Linux without leaving its mount:
// every step is relative to an open directory (openat, unlinkat, statx) and
// never follows a link; only the directory being emptied is held open, so any
// depth needs a few descriptors. Going back up opens ".." and checks that it
// is the directory that was left.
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

namespace platform::removal {

namespace fs = std::filesystem;

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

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

// Gives the owner read, write and search on a directory of the tree that
// refuses one of them, without following a link.
void give_owner_access(int dir, const char* name, mode_t mode) {
  const mode_t wanted = (mode & 07777) | S_IRWXU;
  if (::fchmodat(dir, name, wanted, AT_SYMLINK_NOFOLLOW) == 0) return;
  if (errno != EOPNOTSUPP && errno != ENOSYS) return;
  // Without /proc the C library cannot change a mode without following;
  // the name was a directory a moment ago and no tool runs any more.
  Node again;
  if (look(dir, name, 0, again) == 0 && S_ISDIR(again.mode)) ::fchmodat(dir, name, wanted, 0);
}

// Who a directory on the way down is, to check the way back up.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
};

}  // namespace

// Every step is relative to the one directory held open, the current one.
struct Walk {
  fs::path root;
  fs::path here;  // the path of the current directory
  posix::Fd current;
  dev_t root_dev = 0;
  std::optional<std::uint64_t> root_mount;
  std::vector<Identity> way_down;  // the root first, the current directory last

  // Whether `node` lies on another file system or another mount than the root.
  [[nodiscard]] bool elsewhere(const Node& node) const {
    return node.dev != root_dev || (node.mount && root_mount && *node.mount != *root_mount);
  }
};

namespace {

void note_error(Left& left, const char* call, int err, fs::path path) {
  std::string subject = path.string();
  left.keep(LeftBehind{std::move(path), false, errno_error(call, err, subject)});
}

void note_mount(Left& left, fs::path path) { left.keep(LeftBehind{std::move(path), true, {}}); }

}  // namespace

void WalkDeleter::operator()(Walk* walk) const noexcept { delete walk; }

WalkPtr start_walk(const fs::path& root) {
  WalkPtr walk(new Walk);
  // A trailing separator would make the last name be followed if it is a link.
  walk->root = root.has_filename() ? root : root.parent_path();
  walk->here = walk->root;
  return walk;
}

Root enter_root(Walk& walk, Left& left) {
  const char* root = walk.root.c_str();
  int fd = open_at(AT_FDCWD, root, kDirectoryFlags);
  if (fd < 0 && errno == EACCES) {
    Node node;
    if (look(AT_FDCWD, root, 0, node) == 0 && S_ISDIR(node.mode)) {
      give_owner_access(AT_FDCWD, root, node.mode);
      fd = open_at(AT_FDCWD, root, kDirectoryFlags);
    }
  }
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return Root::gone;
    if (err == ENOTDIR || err == ELOOP) {
      // Not a directory: the name itself goes, whatever it points to.
      if (::unlink(root) != 0 && errno != ENOENT) note_error(left, "unlink", errno, walk.root);
      return Root::unopened;
    }
    note_error(left, "open", err, walk.root);
    return Root::unopened;
  }
  walk.current = posix::Fd(fd);
  Node node;
  if (const int err = look(fd, "", AT_EMPTY_PATH, node); err != 0) {
    note_error(left, "statx", err, walk.root);
    return Root::unopened;
  }
  if ((node.mode & S_IRWXU) != S_IRWXU) ::fchmod(fd, (node.mode & 07777) | S_IRWXU);
  walk.root_dev = node.dev;
  walk.root_mount = node.mount ? node.mount : mount_from_proc(fd);
  walk.way_down.push_back(Identity{node.dev, node.ino});
  return Root::walk;
}

// Lists the whole directory before anything in it is removed, so that no
// listing stays open.
std::vector<Name> list_and_remove_others(Walk& walk, Left& left) {
  std::vector<Name> directories;
  const int copy = ::fcntl(walk.current.get(), F_DUPFD_CLOEXEC, 0);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (dir == nullptr) {
    const int err = errno;
    if (copy >= 0) ::close(copy);
    note_error(left, "opendir", err, walk.here);
    return directories;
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
  if (err != 0) note_error(left, "readdir", err, walk.here);
  for (auto& [name, type] : entries) {
    if (type == DT_DIR) {
      directories.push_back(std::move(name));
      continue;
    }
    if (::unlinkat(walk.current.get(), name.c_str(), 0) == 0 || errno == ENOENT) continue;
    // EISDIR: the listing did not tell (DT_UNKNOWN); anything else: see why.
    const int unlink_error = errno;
    Node node;
    if (look(walk.current.get(), name.c_str(), 0, node) != 0) continue;
    if (S_ISDIR(node.mode)) {
      directories.push_back(std::move(name));
    } else if (walk.elsewhere(node)) {
      note_mount(left, walk.here / name);
    } else {
      note_error(left, "unlink", unlink_error, walk.here / name);
    }
  }
  return directories;
}

bool remove_or_enter(Walk& walk, const Name& name, Left& left) {
  const int dir = walk.current.get();
  Node node;
  if (const int err = look(dir, name.c_str(), 0, node); err != 0) {
    if (err != ENOENT) note_error(left, "statx", err, walk.here / name);
    return false;
  }
  if (walk.elsewhere(node)) {
    note_mount(left, walk.here / name);
    return false;
  }
  if (!S_ISDIR(node.mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) note_error(left, "unlink", errno, walk.here / name);
    return false;
  }
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return false;
  if ((node.mode & S_IRWXU) != S_IRWXU) give_owner_access(dir, name.c_str(), node.mode);
  posix::Fd child(open_at(dir, name.c_str(), kDirectoryFlags));
  if (!child.open()) {
    note_error(left, "open", errno, walk.here / name);
    return false;
  }
  struct stat opened {};
  if (::fstat(child.get(), &opened) != 0 || opened.st_dev != node.dev || opened.st_ino != node.ino) {
    note_error(left, "open", ESTALE, walk.here / name);  // replaced while it was looked at
    return false;
  }
  if (!node.mount && walk.root_mount) {
    const auto mount = mount_from_proc(child.get());
    if (mount && *mount != *walk.root_mount) {
      note_mount(left, walk.here / name);
      return false;
    }
  }
  walk.current = std::move(child);
  walk.here /= name;
  walk.way_down.push_back(Identity{node.dev, node.ino});
  return true;
}

// Opens ".." and checks that it is the directory that was left.
bool leave(Walk& walk, Left& left) {
  walk.way_down.pop_back();
  walk.here = walk.here.parent_path();
  posix::Fd parent(open_at(walk.current.get(), "..", kDirectoryFlags));
  struct stat info {};
  const Identity& expected = walk.way_down.back();
  if (!parent.open() || ::fstat(parent.get(), &info) != 0 || info.st_dev != expected.dev ||
      info.st_ino != expected.ino) {
    note_error(left, "open", parent.open() ? ESTALE : errno, walk.here / "..");
    return false;
  }
  walk.current = std::move(parent);
  return true;
}

void remove_emptied(Walk& walk, const Name& name, Left& left) {
  if (::unlinkat(walk.current.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
    note_error(left, "rmdir", errno, walk.here / name);
  }
}

void remove_root(Walk& walk, Left& left) {
  walk.current = posix::Fd();
  if (::rmdir(walk.root.c_str()) != 0 && errno != ENOENT) note_error(left, "rmdir", errno, walk.root);
}

Error out_of_memory() { return Error{"remove", ENOMEM, "out of memory"}; }

}  // namespace platform::removal
