/*
 * Checks the sandbox homes, host files, manifest text and tool command that integration cases are
 * built on, against real directories on disk. A removal test copies a sandbox's path into a
 * variable outside a block, lets the block's end destroy the owner, and then looks at the disk
 * through that copy. The blocks are therefore part of each test: they fix when a sandbox is
 * released and whether a pool is in scope at that moment. The later tests compare generated files
 * and text exactly, so a change of key order or spacing fails them.
 */
#include "fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "handoff/handoff.hpp"
#include "platform/paths.hpp"
#include "platform/system.hpp"
#include "platform/this_process.hpp"
#include "runner/check.hpp"
#include "sandbox_names.hpp"
#include "schedule.hpp"
#include "text_checks.hpp"
#include "tool_exe_path.hpp"

namespace fs = std::filesystem;
using namespace handoff_integration;

namespace {

TEST(Sandbox, NamedUniquelyInTheTemporaryDirectory) {
  std::set<fs::path> seen;
  // All twenty exist at the same time, so uniqueness is tested among live directories and not
  // among names freed by an earlier removal.
  std::vector<SandboxHome> homes(20);
  const std::regex name(R"(\.tmp[A-Za-z0-9]{6})");
  for (const auto& h : homes) {
    EXPECT_TRUE(std::regex_match(platform::path_to_utf8(h.path().filename()), name)) << h.path();
    // The form by which a later run knows the sandboxes of a killed one.
    EXPECT_TRUE(handoff_integration::is_sandbox_name(platform::path_to_utf8(h.path().filename()))) << h.path();
    EXPECT_TRUE(fs::is_directory(h.path()));
    EXPECT_TRUE(fs::is_empty(h.path()));
    // insert reports false in second when the path is already in the set, so a repeated name fails
    // here.
    EXPECT_TRUE(seen.insert(h.path()).second);
  }
}

TEST(Sandbox, RemovedWithItsContentsAndMovable) {
  fs::path kept;
  {
    SandboxHome home;
    kept = home.path();
    fs::create_directories(kept / "a" / "b");
    std::ofstream(kept / "a" / "b" / "f") << "x";
    // Both objects end at the brace below, the new owner first, though there is only one directory
    // to remove.
    SandboxHome moved = std::move(home);
    EXPECT_EQ(moved.path(), kept);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(Sandbox, RemovalDoesNotFollowLinksOutOfTheSandbox) {
  // Declared outside the block so that it outlives the sandbox that links to it; otherwise the
  // sentinel's absence would prove nothing.
  const SandboxHome outside;
  std::ofstream(outside.path() / "sentinel") << "keep";
  {
    SandboxHome home;
    std::error_code ec;
    fs::create_directory_symlink(outside.path(), home.path() / "link", ec);
    if (ec) GTEST_SKIP() << "symbolic links are not available here: " << ec.message();
    fs::create_symlink(outside.path() / "sentinel", home.path() / "file-link", ec);
  }
  EXPECT_TRUE(fs::exists(outside.path() / "sentinel"));
}

// Within a pool's scope a released sandbox is the next one's, emptied of
// files, directories and links (never followed); a kept one, or one whose
// permissions a tool changed, is not reused; nothing outlives the pool.
TEST(SandboxPool, ReusesAReleasedSandboxEmptiedAndRemovesWhatItHoldsWhenItGoes) {
  const SandboxHome outside;
  std::ofstream(outside.path() / "sentinel") << "keep";
  fs::path first;
  fs::path changed;
  fs::path kept;
  fs::path held;
  {
    // Each inner block below releases its sandbox before the next one asks, which is what makes
    // reuse possible. Two sandboxes held at once could not share a directory.
    const SandboxPool pool;
    {
      const SandboxHome home;
      first = home.path();
      fs::create_directories(first / "a" / "b");
      std::ofstream(first / "a" / "b" / "f") << "x";
      std::ofstream(first / "g") << "y";
      std::error_code ec;
      // The error is deliberately not looked at: where links cannot be made, the emptying of files
      // and directories is still tested.
      fs::create_directory_symlink(outside.path(), first / "link", ec);
    }
    EXPECT_TRUE(fs::exists(first)) << "held for the next sandbox";
    {
      SandboxHome again;
      EXPECT_EQ(again.path(), first);
      EXPECT_TRUE(fs::is_empty(again.path()));
      SandboxHome moved = std::move(again);  // the pool takes it back from whoever holds it
      EXPECT_EQ(moved.path(), first);
    }
    {
      SandboxHome third;
      EXPECT_EQ(third.path(), first);
      kept = third.path();  // `first` stays, kept
      // The path now has to survive both the release and the pool's end, so the test deletes it by
      // hand in its last line.
      third.keep();
    }
    {
      const SandboxHome fresh;
      EXPECT_NE(fresh.path(), kept) << "a kept sandbox is nobody's to reuse";
      changed = fresh.path();
      fs::permissions(changed, fs::perms::others_read, fs::perm_options::add);
    }
    // On Windows the added permission bit need not change anything, so there the same directory
    // may be handed out again. The check after the pool's end holds on either platform.
    if (!platform::kIsWindows) {
      const SandboxHome next;
      EXPECT_NE(next.path(), changed) << "a sandbox whose permissions changed is no fresh one";
      EXPECT_FALSE(fs::exists(changed));
    }
    { held = SandboxHome().path(); }
    EXPECT_TRUE(fs::exists(held));
  }
  EXPECT_FALSE(fs::exists(held)) << "removed with the pool";
  EXPECT_FALSE(fs::exists(changed));
  EXPECT_TRUE(fs::exists(outside.path() / "sentinel"));
  EXPECT_TRUE(fs::exists(kept));
  fs::remove_all(kept);
}

TEST(SandboxPool, OnlyTheThreadItIsInScopeOnReuses) {
  fs::path released;
  {
    const SandboxHome home;
    released = home.path();
  }
  EXPECT_FALSE(fs::exists(released)) << "no pool: removed at once";
  const SandboxPool pool;
  // Joined at once, so the pool on the main thread is in scope for the whole life of the other
  // thread, and the sandbox is removed in spite of it.
  std::thread([&] {
    fs::path other;
    { other = SandboxHome().path(); }
    EXPECT_FALSE(fs::exists(other)) << "another thread has no pool";
  }).join();
}

// The runner's own way of running a case removes the sandboxes of a passing
// and of a failing case alike.
fs::path g_sandbox_of_case;

// A case takes and returns nothing, so it hands its sandbox's path to the test through the global.
// The temporary home is gone once the statement ends.
void case_that_passes() { g_sandbox_of_case = setup_host_home(std::nullopt).path(); }
void case_that_fails() {
  const SandboxHome home = setup_host_home("{}");
  // Stored before the failing check, as nothing after that check can be relied on to run. The home
  // is still in scope then, so its removal has to happen as the failure leaves the case.
  g_sandbox_of_case = home.path();
  runner::check(false, "failing on purpose");
}

TEST(Sandbox, GoneAfterPassingAndFailingCases) {
  for (auto* body : {&case_that_passes, &case_that_fails}) {
    const runner::CaseDescriptor d{.name = "sandbox_case", .run = body};
    const auto record = runner::run_case({&d, false}, /*capture=*/true, std::nullopt);
    EXPECT_EQ(record.outcome, body == &case_that_passes ? runner::CaseOutcome::Ok : runner::CaseOutcome::Failed);
    // An empty path does not exist either, so without this the next check would pass for a first
    // case that never made its sandbox.
    ASSERT_FALSE(g_sandbox_of_case.empty());
    EXPECT_FALSE(fs::exists(g_sandbox_of_case)) << g_sandbox_of_case;
  }
}

TEST(HostHome, ExactBytesOfEveryFile) {
  const SandboxHome home = setup_host_home(std::nullopt);
  const fs::path claude = home.path() / ".claude";
  // With no manifest text given, the plugins directory is made but left empty; the last check of
  // this test shows that given text is written as it stands, valid JSON or not.
  EXPECT_TRUE(fs::is_empty(claude / "plugins"));
  EXPECT_FALSE(fs::exists(home.path() / ".zarn"));
  const std::string tool = tool_exe_path_forward();
  EXPECT_EQ(file_text(claude / "settings.json"),
            R"({"env":{"QUIB":")" + tool + R"(","LIVE":")" + tool + R"( live"},"hooks":{}})");
  EXPECT_EQ(file_text(claude / "LIVE_AGENT_IDS.json"), R"({"ids":[],"last_used":""})");
  // The 25 characters end at the closing brace, so there is no trailing newline.
  EXPECT_EQ(file_text(claude / "LIVE_AGENT_IDS.json").size(), 25U);

  const SandboxHome with_text = setup_host_home("NOT JSON");
  EXPECT_EQ(file_text(with_text.path() / ".claude" / "plugins" / "installed_plugins.json"), "NOT JSON");
}

TEST(Manifest, ExactTextAndRoundTrip) {
  EXPECT_EQ(
      manifest_json("/tmp/x"),
      R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":"/tmp/x","version":"test-bin-b","scope":"user"}]}})");
  // Backslashes, quotes and a tab must be escaped in JSON, while the last entry holds a two-byte
  // UTF-8 letter; each has to come back from the parser unchanged.
  for (const char* dir : {"/plain/dir", R"(C:\Users\a b\inst)", R"(\\server\share\x)", "/with \"quote\"/d",
                          "/tab\there", "/caf\xc3\xa9"}) {
    const auto manifest = handoff::PluginManifest::parse(manifest_json(platform::path_from_utf8(dir)));
    EXPECT_EQ(handoff::extract_install_path(manifest), std::optional<std::string_view>(dir)) << dir;
  }
  // n backslashes become 2n in the text.
  const std::string text = manifest_json(R"(C:\a\b)");
  EXPECT_CONTAINS(text, R"("C:\\a\\b")");
}

TEST(Listener, RegisteredTwiceInTheSameHome) {
  const SandboxHome home = setup_host_home(std::nullopt);
  const fs::path first = register_listener(home.path(), "dup-bypass-test");
  // Written between the two calls, so that a second registration which cleared the inbox would be
  // noticed.
  std::ofstream(first / "inbox" / "m.msg") << "kept";
  const fs::path second = register_listener(home.path(), "dup-bypass-test");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, home.path() / ".zarn" / "quibery" / "dup-bypass-test");
  EXPECT_EQ(file_text(first / "ready"), "");
  EXPECT_EQ(file_text(first / "inbox" / "m.msg"), "kept");
  EXPECT_EQ(file_text(first / "info.json"),
            R"({"quib_id":"dup-bypass-test","started":"2026-04-19T00:00:00Z","mode":"listen","pid":)" +
                std::to_string(platform::current_process_id()) + R"(,"session_id":"test","state":"listener"})");
}

TEST(ToolCopy, ReplacesAndReturnsTheSamePath) {
  const SandboxHome dir;
  const fs::path first = copy_tool_binary(dir.path());
  EXPECT_EQ(first, dir.path() / platform::path_from_utf8(tool_exe_path()).filename());
  // The target already exists at this second call, so the copy has to overwrite it.
  EXPECT_EQ(copy_tool_binary(dir.path()), first);
  EXPECT_EQ(fs::file_size(first), fs::file_size(platform::path_from_utf8(tool_exe_path())));
}

TEST(ToolCommand, PointsTheToolAtTheHome) {
  const platform::Command c = tool_command("/h");
  EXPECT_EQ(c.program, platform::path_from_utf8(tool_exe_path()));
  EXPECT_TRUE(c.args.empty());
  // Fatal on a mismatch, because the lines below index the list. They also fix its order.
  ASSERT_EQ(c.env.size(), 3U);
  EXPECT_EQ(c.env[0], (std::pair<std::string, std::string>{"HOME", "/h"}));
  EXPECT_EQ(c.env[1], (std::pair<std::string, std::string>{"USERPROFILE", "/h"}));
  EXPECT_EQ(c.env[2].first, "ZARN_HOME");
  // Compared as paths and not as text, since joining with / may put a backslash in the string on
  // Windows.
  EXPECT_EQ(platform::path_from_utf8(c.env[2].second), fs::path("/h") / ".zarn");
  EXPECT_FALSE(c.stdin_data);
  EXPECT_FALSE(c.time_limit);
}

}  // namespace
