// Removing a sandbox that a hostile tool left on Linux: deeper than any path,
// under a low descriptor limit; with directories that refuse their owner;
// with file systems mounted in it. Each removal runs in a child process of
// the test, which can lower its limits, drop its privileges and make mounts
// of its own without touching the test program.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "cleanup/directories.hpp"
#include "ending.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/remove_tree.hpp"
#include "sandbox_names.hpp"
#include "temp_dir.hpp"
#include "text_checks.hpp"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

bool present(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

void write(const fs::path& file, const std::string& text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << file;
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// What remove_tree left, for a failure message in a child process.
void tell(const std::vector<platform::LeftBehind>& left) {
  for (const auto& item : left) {
    std::fprintf(stderr, "left %s: %s\n", item.path.c_str(),
                 item.mount_point ? "mount point" : item.error.describe().c_str());
  }
}

// A chain of `depth` directories "d" below `root`, made one level at a time
// from the one above, so that no path is ever spelt out; a file at the bottom.
void make_deep_tree(const fs::path& root, int depth) {
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << level;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << level;
    fd = next;
  }
  const int file = ::openat(fd, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ::close(file);
  ::close(fd);
}

// The lowest descriptor number free now.
int next_descriptor() {
  const int fd = ::dup(0);
  ::close(fd);
  return fd;
}

TEST(RemoveTreeDeathTest, AnyDepthWithAFewDescriptors) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const int depth : {2000, 10000}) {
    const TempDir dir;
    const fs::path root = dir.path() / "deep";
    make_deep_tree(root, depth);
    const auto remove_with_few_descriptors = [&] {
      // Four descriptors beyond those open now.
      struct rlimit old {};
      ::getrlimit(RLIMIT_NOFILE, &old);
      const rlimit lowered{static_cast<rlim_t>(next_descriptor() + 4), old.rlim_max};
      if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) std::_Exit(2);
      const auto left = platform::remove_tree(root);
      tell(left);
      std::_Exit(left.empty() && !present(root) ? 0 : 1);
    };
    EXPECT_EXIT(remove_with_few_descriptors(), ::testing::ExitedWithCode(0), "") << depth << " levels";
    // A failed removal must not leave the tree behind.
    (void)platform::remove_tree(root);
  }
}

// Takes away the capabilities that let root ignore permissions, so that the
// modes below stop this process as they stop any owner.
bool drop_permission_overrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    data[cap / 32].effective &= ~(1U << (cap % 32));
  }
  return ::syscall(SYS_capset, &header, data) == 0;
}

TEST(RemoveTreeDeathTest, DirectoriesThatRefuseTheirOwnerGetTheirRightsBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const TempDir dir;
  const fs::path outside = dir.path() / "outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0700), 0);
  write(outside / "sentinel", "keep");
  ASSERT_EQ(::chmod(outside.c_str(), 0500), 0);
  const fs::path root = dir.path() / "home";
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (root / "link").c_str()), 0);
  // Each directory refuses one right or all: listing, entering, changing.
  for (const auto& [name, mode] : std::vector<std::pair<const char*, mode_t>>{
           {"none", 0000}, {"no-read", 0300}, {"no-search", 0600}, {"no-write", 0500}}) {
    const fs::path sub = root / name;
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((sub / "inner").c_str(), 0700), 0);
    write(sub / "inner" / "file", "x");
    write(sub / "file", "x");
    ASSERT_EQ(::chmod((sub / "inner").c_str(), 0000), 0);
    ASSERT_EQ(::chmod(sub.c_str(), mode), 0);
  }
  ASSERT_EQ(::chmod(root.c_str(), 0000), 0);  // the tool's own home, last
  EXPECT_EXIT(
      {
        if (!drop_permission_overrides()) std::_Exit(2);
        // The modes must really stop this process now, as without the fix.
        if (::open(root.c_str(), O_RDONLY | O_DIRECTORY) >= 0) std::_Exit(3);
        const auto left = platform::remove_tree(root);
        tell(left);
        struct stat info {};
        const bool outside_untouched =
            ::stat(outside.c_str(), &info) == 0 && (info.st_mode & 07777) == 0500 && present(outside / "sentinel");
        std::_Exit(left.empty() && !present(root) && outside_untouched ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::chmod(outside.c_str(), 0700);
}

bool write_proc(const char* file, std::string_view text) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// The maps that make this user root of a user namespace, "0 {id} 1".
struct IdMaps {
  std::string uid = "0 " + std::to_string(::geteuid()) + " 1";
  std::string gid = "0 " + std::to_string(::getegid()) + " 1";
};

// Gives this (single-threaded) process mount points of its own: a mount
// namespace when it may make one, else a user namespace with one; mounts
// made then end with the process. Allocates nothing, so that a child forked
// from a threaded process may call it.
bool enter_own_mount_namespace(const IdMaps& maps) {
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!write_proc("/proc/self/setgroups", "deny") || !write_proc("/proc/self/uid_map", maps.uid) ||
        !write_proc("/proc/self/gid_map", maps.gid)) {
      return false;
    }
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool mount_namespaces_available() {
  const IdMaps maps;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(enter_own_mount_namespace(maps) ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string text_of(const fs::path& file) {
  auto content = platform::read_file(file);
  return content ? *content : "";
}

TEST(RemoveTreeDeathTest, MountsInASandboxAreLeftAndNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!mount_namespaces_available()) GTEST_SKIP() << "no mount namespace can be made here (root or user namespaces)";
  const TempDir base;
  // The directory that a tool mounts into its home: on the same file system
  // as the sandbox, bind-mounted, so only the mount tells them apart.
  const fs::path victim = base.path() / "victim";
  fs::create_directories(victim / "inner");
  write(victim / "sentinel", "keep");
  write(victim / "inner" / "sentinel", "keep");
  EXPECT_EXIT(
      {
        if (!enter_own_mount_namespace(IdMaps{})) std::_Exit(2);
        const fs::path sandbox = base.path() / ".tmpMount1";
        if (!cleanup::create_live_directory(sandbox, &handoff_integration::kLeftoverNames).value()) std::_Exit(3);
        const fs::path bound = sandbox / "bound";
        const fs::path tmpfs = sandbox / "deeper" / "tmpfs";
        fs::create_directories(bound);
        fs::create_directories(tmpfs);
        write(sandbox / "own", "x");
        if (::mount(victim.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount("tmpfs", tmpfs.c_str(), "tmpfs", 0, nullptr) != 0) {
          std::_Exit(4);
        }
        write(tmpfs / "kept", "keep");
        // What the run says at its end, caught in a file.
        const fs::path said = base.path() / "said";
        const int saved = ::dup(2);
        const int to_file = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(to_file, 2);
        runner::release_everything(0ms);
        ::dup2(saved, 2);
        const std::string warning = text_of(said);
        std::fputs(warning.c_str(), stderr);
        const std::string head = "warning: failed to remove temporary directory " + sandbox.string() + "\n";
        const std::string bound_line = "  left: another file system is mounted at " + bound.string() + "\n";
        const std::string tmpfs_line = "  left: another file system is mounted at " + tmpfs.string() + "\n";
        const bool said_so = warning.size() == head.size() + bound_line.size() + tmpfs_line.size() &&
                             warning.starts_with(head) && warning.find(bound_line) != std::string::npos &&
                             warning.find(tmpfs_line) != std::string::npos;
        const bool kept = text_of(victim / "sentinel") == "keep" && text_of(victim / "inner" / "sentinel") == "keep" &&
                          text_of(bound / "inner" / "sentinel") == "keep" && text_of(tmpfs / "kept") == "keep";
        // The sandbox's own files went; its lock file stays for a later run.
        bool lock_kept = false;
        for (const auto& entry : fs::directory_iterator(base.path())) {
          lock_kept = lock_kept || entry.path().filename().string().starts_with(".handoff_integration-run-");
        }
        std::fprintf(stderr, "said %d kept %d own %d lock %d\n", said_so, kept, present(sandbox / "own"), lock_kept);
        std::_Exit(said_so && kept && !present(sandbox / "own") && lock_kept ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(text_of(victim / "sentinel"), "keep");
  EXPECT_EQ(text_of(victim / "inner" / "sentinel"), "keep");
}

}  // namespace
