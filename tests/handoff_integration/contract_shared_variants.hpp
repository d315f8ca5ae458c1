#pragma once
// The lists of variants that several contract rules share: one change to a
// base setup each, named, with the input it varies.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "contract_shapes.hpp"
#include "contract_world.hpp"

namespace handoff_integration::contract {

// The inputs that variants vary, as a listing names them.
inline constexpr std::string_view kManifest = "manifest";
inline constexpr std::string_view kHostFiles = "host files";
inline constexpr std::string_view kInstall = "install directory";
inline constexpr std::string_view kArguments = "arguments";
inline constexpr std::string_view kHome = "home";
inline constexpr std::string_view kStart = "how the tool is started";
inline constexpr std::string_view kId = "id";
inline constexpr std::string_view kInterval = "pulse interval";
inline constexpr std::string_view kRegistration = "registration";
inline constexpr std::string_view kEnvironment = "environment";
inline constexpr std::string_view kInbox = "inbox";
inline constexpr std::string_view kCommand = "command";
inline constexpr std::string_view kCopyExit = "installed copy's exit code";
inline constexpr std::string_view kRuns = "runs";

// `base` with one change, named.
Setup vary(const Setup& base, std::string_view input, std::string_view name, const std::function<void(Setup&)>& change);

// Where a variant can be set up.
enum class Where {
  everywhere,
  posix,     // POSIX only
  windows,   // Windows only
  symlinks,  // where this system lets us make symbolic links
};

// One variant in a table: where it is set up, the input it varies, its name
// and its change to the base.
struct Row {
  Where where;
  std::string_view input;
  std::string name;
  std::function<void(Setup&)> change;
};

// One variant of `base` for each row that can be set up here, in table order.
std::vector<Setup> varied(const Setup& base, const std::vector<Row>& rows);

// The lists, one after the other.
template <class First, class... Lists>
auto joined(First&& first, Lists&&... lists) {
  std::vector<typename std::decay_t<First>::value_type> all(first.begin(), first.end());
  (all.insert(all.end(), lists.begin(), lists.end()), ...);
  return all;
}

// `base` with a home whose path holds blanks, a quote, '$HOME' and non-ASCII letters.
Setup odd_home(const Setup& base);

// `base` with the tool started by its bare name, found through PATH.
Setup by_name(const Setup& base);

// `base` with the tool started in a directory that holds host files of its
// own, naming the decoy.
Setup in_a_project(const Setup& base);

// The variants of the home's path and of how the tool is started.
std::vector<Setup> place_variants(const Setup& base);

// One variant of the manifest for each shape, each with the decoy it needs.
std::vector<Setup> shaped_variants(const Setup& base, const std::vector<NamedShape>& shapes);

// A hand-over pending: the manifest names an install directory with the recorder.
Setup pending_base(std::vector<std::string> args);

// The variants that keep a hand-over pending: manifest shapes, what lies
// beside the copy, the install directory's own path, places.
std::vector<Setup> pending_variants(const Setup& base);

// Ids as a listener may be named: one name, letters of any case, digits,
// dots, underscores and letters outside ASCII.
std::vector<Setup> id_variants(const Setup& base);

// Pulse intervals other than the base's.
std::vector<Setup> interval_variants(const Setup& base);

// A deferral owes nothing to the pulse: it comes at once, however long the interval.
Setup long_interval(const Setup& base);

// Manifests that leave no hand-over pending, for the rules that need none.
std::vector<Setup> quiet_manifest_variants(const Setup& base);

// Links in place of the directories that hold a registration.
std::vector<Setup> registration_link_variants(const Setup& base);

// `base` with the guard set in the environment.
Setup guard_set(const Setup& base);

}  // namespace handoff_integration::contract
