#pragma once
// Generated worlds: besides its enumerated variants, each contract rule walks
// worlds drawn from the whole domain of every input it leaves open, all
// inputs at once. A rule states its open inputs as axes, each a list of
// classes (the first the simplest); a class draws its value from the domain
// the contract states for it (ids, names of any script, arguments, manifests
// however written, ...). The first worlds of a seed cover every pair of
// classes of two different axes; the rest draw classes freely. A failed
// world is shrunk, choice by choice, toward the simplest world that still
// fails, and reported with its seed and choices so that it reruns exactly.
//
// Settings: CONTRACT_SEED={number|random} (default 1), CONTRACT_WORLDS={n}
// worlds per rule (default: the pairwise covering set), CONTRACT_WORLD={choices}
// replays one world exactly (with CONTRACT_VARIANTS naming it).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contract_choices.hpp"
#include "contract_judges.hpp"
#include "contract_shared_variants.hpp"
#include "contract_world.hpp"

namespace handoff_integration::contract {

inline constexpr const char* kSeedSetting = "CONTRACT_SEED";
inline constexpr const char* kWorldsSetting = "CONTRACT_WORLDS";
inline constexpr const char* kWorldSetting = "CONTRACT_WORLD";
inline constexpr std::uint64_t kDefaultSeed = 1;

// One class of an axis: its name, where it can be set up, and what it does
// to the world; it may draw further choices and tells what it chose.
struct AxisClass {
  std::string name;
  Where where = Where::everywhere;
  std::function<void(Setup&, Choices&, std::vector<std::string>& told)> apply;
};

struct Axis {
  std::string name;
  std::vector<AxisClass> classes;
  // Its classes but the first hide what other axes' classes would show (the
  // guard hides a hand-over wrongly found pending) or cost a world more runs
  // of the tool (histories, runs at once): it keeps its simplest class
  // wherever no pair of the covering rows needs another.
  bool masks = false;
};

// A rule's generator: the world every generated one starts from, its axes,
// and the fewest worlds its default walk makes (more than the covering set
// where a world is cheap and its inputs many).
struct WorldGenerator {
  Setup base;
  std::vector<Axis> axes;
  std::size_t least = 0;
};

// Rows of class indices (one per axis, each below its size) in which every
// pair of classes of two different axes appears at least once.
// Where `masking` marks an axis, its class 0 is taken wherever any would do.
std::vector<std::vector<std::uint32_t>> pairwise_rows(const std::vector<std::uint32_t>& sizes, std::uint64_t seed,
                                                      const std::vector<bool>& masking = {});

// The world `choices` make: every axis's class first, in axis order, then
// what each class draws. `told` gets a description of what is not the simplest.
// With `spans`, also where in the choices each axis's class drew its own
// (from, to), in axis order.
Setup generate_world(const WorldGenerator& generator, Choices& choices, std::vector<std::string>& told,
                     std::vector<std::pair<std::size_t, std::size_t>>* spans = nullptr);

// The generated worlds of a rule as variants judged by `judge`, for this
// run's settings. `make` builds the generator (once per call).
std::vector<Variant> generated_variants(const std::function<WorldGenerator()>& make, Judge judge);

// The generators of the eight rules.
WorldGenerator trampoline_generator();
WorldGenerator pass_through_generator();
WorldGenerator guard_generator();
WorldGenerator duplicate_generator();
WorldGenerator child_bypass_generator();
WorldGenerator child_defer_generator();
WorldGenerator wrapped_defer_generator();
WorldGenerator wrapped_pulse_generator();

// Values of the domains the contract states, biased toward their edges.
std::string generated_id(Choices& choices, bool a_file_name);
// `kind`: which characters every other place holds: 0 ASCII letters, 1 odd
// ASCII, 2 letters beyond ASCII, 3 POSIX-only characters, 5 letters beyond the
// first plane; 4: any mix.
std::string generated_name(Choices& choices, bool any_bytes, unsigned kind = 4);

// The seed this run's setting gives.
std::uint64_t generation_seed();

}  // namespace handoff_integration::contract
