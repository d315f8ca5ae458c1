// Generated worlds: a world is remade from its choices alone, the short lists
// of choices are spread over a walk, the covering rows meet every pair of
// classes, and a failing world is shrunk to its smallest and reruns from the
// choices its failure names.
#include "contract_generated.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/system.hpp"
#include "platform/utf8.hpp"
#include "runner/check.hpp"
#include "scoped_env.hpp"

namespace {

namespace contract = handoff_integration::contract;
using contract::Choices;

// A few decisions of every kind, as a generator makes them.
std::vector<std::size_t> decisions(Choices& c) {
  std::vector<std::size_t> made;
  made.push_back(c.below(7, "below"));
  made.push_back(c.size(3, 90, "size"));
  made.push_back(c.sometimes(50, "sometimes") ? 1 : 0);
  made.push_back(c.one_of(std::vector<std::size_t>{10, 20, 30}, "one of"));
  made.push_back(contract::generated_id(c, true).size());
  return made;
}

TEST(Choices, ReplayedValuesMakeTheSameDecisionsAndTheSimplestPastTheirEnd) {
  for (std::uint64_t seed = 1; seed <= 50; ++seed) {
    Choices fresh(seed);
    const std::vector<std::size_t> first = decisions(fresh);
    Choices again(fresh.values());
    EXPECT_EQ(decisions(again), first) << "seed " << seed;
    EXPECT_EQ(again.values(), fresh.values());
  }
  Choices none(std::vector<std::uint32_t>{});
  EXPECT_EQ(decisions(none), (std::vector<std::size_t>{0, 3, 0, 10, 1}));
  // A value beyond its bound is taken modulo it, as a hand-edited rerun line may hold.
  Choices beyond(std::vector<std::uint32_t>{9});
  EXPECT_EQ(beyond.below(7, "below"), 2U);
}

TEST(Choices, TheirTextReadsBackAndOtherTextIsRefused) {
  const std::vector<std::uint32_t> values = {3, 0, 17, 4294967295U};
  EXPECT_EQ(contract::choices_text(values), "3.0.17.4294967295");
  EXPECT_EQ(contract::choices_from_text("3.0.17.4294967295"), values);
  EXPECT_EQ(contract::choices_from_text(""), std::vector<std::uint32_t>{});
  for (const char* bad : {"x", "1.", ".1", "1..2", "1.-2", "4294967296", "1 2"}) {
    EXPECT_FALSE(contract::choices_from_text(bad)) << bad;
  }
}

TEST(Spread, EveryValueOfAShortListComesOnceBeforeAnyComesTwice) {
  contract::Spread spread;
  for (const std::uint32_t bound : {2U, 9U, 64U}) {
    std::vector<std::uint32_t> drawn;
    for (std::uint64_t k = 0; k < 3 * bound; ++k) {
      Choices c({}, 1000 + k, spread);
      drawn.push_back(c.below(bound, fmt::format("list of {}", bound)));
    }
    for (std::uint32_t round = 0; round < 3; ++round) {
      std::vector<std::uint32_t> part(drawn.begin() + round * bound, drawn.begin() + (round + 1) * bound);
      std::sort(part.begin(), part.end());
      for (std::uint32_t v = 0; v < bound; ++v) EXPECT_EQ(part[v], v) << "bound " << bound << ", round " << round;
    }
  }
  // Decisions of other names keep counts of their own, and still replay.
  Choices a({}, 7, spread);
  const std::uint32_t value = a.below(5, "another list");
  Choices replayed(a.values());
  EXPECT_EQ(replayed.below(5, "another list"), value);
}

TEST(PairwiseRows, MeetEveryPairOfClassesOfTwoDifferentAxes) {
  const std::vector<std::vector<std::uint32_t>> tables = {
      {2, 2}, {5, 3, 2, 4}, {8, 1, 7, 2, 2, 3}, {1, 1, 1}, {12, 11, 3, 2, 2, 2, 2, 2, 4}};
  for (const auto& sizes : tables) {
    for (std::uint64_t seed : {1ULL, 2ULL, 99ULL}) {
      const auto rows = contract::pairwise_rows(sizes, seed);
      std::set<std::vector<std::uint32_t>> met;
      for (const auto& row : rows) {
        ASSERT_EQ(row.size(), sizes.size());
        for (std::size_t a = 0; a < sizes.size(); ++a) {
          ASSERT_LT(row[a], sizes[a]);
          for (std::size_t b = a + 1; b < sizes.size(); ++b) {
            met.insert({static_cast<std::uint32_t>(a), row[a], static_cast<std::uint32_t>(b), row[b]});
          }
        }
      }
      for (std::size_t a = 0; a < sizes.size(); ++a) {
        for (std::size_t b = a + 1; b < sizes.size(); ++b) {
          for (std::uint32_t i = 0; i < sizes[a]; ++i) {
            for (std::uint32_t j = 0; j < sizes[b]; ++j) {
              EXPECT_TRUE(met.count({static_cast<std::uint32_t>(a), i, static_cast<std::uint32_t>(b), j}))
                  << "axes " << a << " and " << b << ", classes " << i << " and " << j;
            }
          }
        }
      }
      // Few rows: not much more than the two largest axes make together.
      std::vector<std::uint32_t> sorted = sizes;
      std::sort(sorted.rbegin(), sorted.rend());
      EXPECT_LE(rows.size(), 2 * sorted[0] * (sorted.size() > 1 ? sorted[1] : 1));
    }
  }
}

TEST(PairwiseRows, KeepAMaskingAxisAtItsSimplestWhereNoPairNeedsAnother) {
  // The first axis masks the others: beyond the pairs it must meet (two
  // other classes with each of the fourteen and the fours), it stays at 0.
  const std::vector<std::uint32_t> sizes = {3, 14, 4, 2, 2};
  const auto rows = contract::pairwise_rows(sizes, 5, {true});
  const auto others =
      static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row[0] != 0; }));
  EXPECT_LE(others, 2U * 14U);
  EXPECT_GE(rows.size() - others, 14U) << "every class of the largest axis meets the masking axis at its simplest";
}

TEST(GeneratedWorlds, EveryRuleRemakesAWorldFromItsChoicesAlone) {
  const std::vector<std::pair<const char*, std::function<contract::WorldGenerator()>>> rules = {
      {"trampoline", contract::trampoline_generator},
      {"pass-through", contract::pass_through_generator},
      {"guard", contract::guard_generator},
      {"duplicate", contract::duplicate_generator},
      {"child bypass", contract::child_bypass_generator},
      {"child defer", contract::child_defer_generator},
      {"wrapped defer", contract::wrapped_defer_generator},
      {"wrapped pulse", contract::wrapped_pulse_generator}};
  for (const auto& [name, make] : rules) {
    const contract::WorldGenerator generator = make();
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      Choices fresh(seed);
      std::vector<std::string> told;
      const contract::Setup world = contract::generate_world(generator, fresh, told);
      Choices again(fresh.values());
      std::vector<std::string> told_again;
      const contract::Setup remade = contract::generate_world(generator, again, told_again);
      EXPECT_EQ(told_again, told) << name << ", seed " << seed;
      EXPECT_EQ(remade.args, world.args) << name << ", seed " << seed;
      EXPECT_EQ(remade.id, world.id) << name << ", seed " << seed;
      EXPECT_EQ(remade.home_dir, world.home_dir) << name << ", seed " << seed;
      EXPECT_EQ(remade.env, world.env) << name << ", seed " << seed;
    }
  }
}

TEST(GeneratedWorlds, ADrawnInstallDirectoryStaysWithinTheSystemsLimitsAndReachesTheirEdges) {
  // Each name at most 255 bytes, never "." or ".."; on Windows the whole
  // within 200 bytes, so that with the temporary directory before it the
  // copy is within MAX_PATH (UTF-16 needs no more units than UTF-8 needs
  // bytes), and no name ends with a blank or a dot, which Windows strips.
  // Elsewhere names end with either too: a reader that trims loses them.
  std::size_t longest = 0;
  std::set<char> last_characters;
  for (const auto& make : {contract::trampoline_generator, contract::guard_generator, contract::child_defer_generator,
                           contract::wrapped_defer_generator}) {
    const contract::WorldGenerator generator = make();
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
      Choices fresh(seed);
      std::vector<std::string> told;
      const contract::Setup world = contract::generate_world(generator, fresh, told);
      longest = std::max(longest, world.install_dir.size());
      if (world.install_dir.empty()) continue;
      std::string name;
      for (const char ch : world.install_dir + platform::kPathSeparator) {
        if (ch != platform::kPathSeparator) {
          name += ch;
          ASSERT_LE(name.size(), 255U) << world.install_dir;
          continue;
        }
        ASSERT_FALSE(name.empty() || name == "." || name == "..") << world.install_dir;
        last_characters.insert(name.back());
        name.clear();
      }
      if (platform::kIsWindows) {
        EXPECT_LE(world.install_dir.size(), 200U) << world.install_dir;
      }
    }
  }
  EXPECT_GT(longest, platform::kIsWindows ? 150U : 1024U) << "no long install path was drawn";
  EXPECT_EQ(last_characters.contains(' '), !platform::kIsWindows);
  EXPECT_EQ(last_characters.contains('.'), !platform::kIsWindows);
}

TEST(GeneratedWorlds, ADrawnIdIsOneNameThatOutsideWindowsMayEndWithADot) {
  bool ends_with_a_dot = false;
  for (std::uint64_t seed = 1; seed <= 500; ++seed) {
    Choices fresh(seed);
    const std::string id = contract::generated_id(fresh, true);
    ASSERT_FALSE(id.empty() || id == "." || id == "..") << id;
    ASSERT_EQ(id.find_first_of("/\\ "), std::string::npos) << id;
    ends_with_a_dot = ends_with_a_dot || id.back() == '.';
  }
  // Windows strips a dot from the end of a name; elsewhere it is an edge of its own.
  EXPECT_EQ(ends_with_a_dot, !platform::kIsWindows);
}

// A rule whose only open input is the id, judged wrong when the id holds a
// letter beyond ASCII: what a tool does that mangles such letters.
contract::WorldGenerator id_rule() {
  contract::WorldGenerator g;
  g.axes.push_back({"id",
                    {{"plain", contract::Where::everywhere, [](contract::Setup&, Choices&, auto&) {}},
                     {"drawn", contract::Where::everywhere, [](contract::Setup& s, Choices& c, auto& told) {
                        s.id = contract::generated_id(c, true);
                        told.push_back("id: '" + s.id + "'");
                      }}}});
  return g;
}

void judge_ascii_id(const contract::Setup& setup, contract::Originals&) {
  const bool ascii = std::all_of(setup.id.begin(), setup.id.end(), [](char ch) { return (ch & 0x80) == 0; });
  if (!ascii) runner::fail("the id came back mangled: " + setup.id);
}

// The first generated world that fails: what it drew, and its failure.
struct Failed {
  std::string drawn;
  std::string message;
};

std::optional<Failed> first_failure(const std::vector<handoff_integration::Variant>& variants) {
  for (const auto& variant : variants) {
    if (auto failure = runner::catch_failure(variant.run)) return Failed{variant.input, failure->message};
  }
  return std::nullopt;
}

std::string line_after(const std::string& text, const std::string& start) {
  const std::size_t at = text.find(start);
  if (at == std::string::npos) return {};
  const std::size_t from = at + start.size();
  return text.substr(from, text.find('\n', from) - from);
}

// The id a world's description names.
std::string id_of(const std::string& described) {
  const std::size_t from = described.find("id: '");
  if (from == std::string::npos) return {};
  return described.substr(from + 5, described.rfind('\'') - from - 5);
}

TEST(GeneratedWorlds, AFailingWorldShrinksAndRerunsFromTheChoicesItNames) {
  const ScopedEnv seed(contract::kSeedSetting, "3");
  const ScopedEnv worlds(contract::kWorldsSetting, "30");
  const std::optional<Failed> failed = first_failure(contract::generated_variants(id_rule, judge_ascii_id));
  ASSERT_TRUE(failed) << "thirty worlds drew no id beyond ASCII";
  const std::string& failure = failed->message;
  EXPECT_NE(failure.find("of seed 3, "), std::string::npos) << failure;
  // The smallest world found still fails, and is smaller than the world drawn.
  const std::string smallest = line_after(failure, "tries to shrink it): ");
  const std::string id = id_of(smallest);
  ASSERT_FALSE(id.empty()) << failure;
  EXPECT_LT(id.size(), id_of(failed->drawn).size()) << failure;
  EXPECT_NE(failure.find("the id came back mangled: " + id), std::string::npos) << failure;
  // Its choices, given back (whatever the seed), make exactly that world and that failure.
  const std::string choices = line_after(failure, "its choices: ");
  ASSERT_TRUE(contract::choices_from_text(choices)) << failure;
  const ScopedEnv other_seed(contract::kSeedSetting, "4");
  const ScopedEnv world(contract::kWorldSetting, choices);
  const std::optional<Failed> again = first_failure(contract::generated_variants(id_rule, judge_ascii_id));
  ASSERT_TRUE(again);
  EXPECT_EQ(line_after(again->message, "tries to shrink it): "), smallest);
  EXPECT_NE(again->message.find("the id came back mangled: " + id), std::string::npos) << again->message;
}

TEST(GeneratedWorlds, AToolThatKeepsTheRulePassesEveryWorld) {
  const ScopedEnv worlds(contract::kWorldsSetting, "60");
  const auto variants = contract::generated_variants(id_rule, [](const contract::Setup&, contract::Originals&) {});
  EXPECT_EQ(variants.size(), 60U);
  EXPECT_FALSE(first_failure(variants).has_value());
}

}  // namespace
