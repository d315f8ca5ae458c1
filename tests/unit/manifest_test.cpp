/*
 * Checks which install path is read from a plugin manifest given as JSON text. Each table row is
 * parsed, the parsed document goes to the extractor, and the result is compared with the row's
 * path or with none. The rows vary the plugin key, the type at each level, the case of keys and
 * the version number. Where a path is found, the test also checks that it points into the parsed
 * document, which therefore has to stay alive while the result is used.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "handoff/handoff.hpp"

namespace {

struct ManifestRow {
  // Becomes the last part of the test's name, so it must be unique in the table and hold just
  // letters, digits and underscores.
  const char* name;
  const char* json;
  // No value means that no path may be found; an empty string means that a path is found and is
  // empty, as in the path_empty row.
  std::optional<std::string> expected;
};

class ExtractInstallPath : public testing::TestWithParam<ManifestRow> {};

TEST_P(ExtractInstallPath, FindsOnlyTheFirstRecordOfTheToolsPlugin) {
  const ManifestRow& row = GetParam();
  const auto manifest = handoff::PluginManifest::parse(row.json);
  const auto result = handoff::extract_install_path(manifest);
  ASSERT_EQ(result.has_value(), row.expected.has_value());
  // After the assertion above, an empty result means that the row expected none, and there is
  // nothing to dereference.
  if (!result) return;
  EXPECT_EQ(*result, *row.expected);
  // The result is a view into the document, not a copy.
  const auto& stored =
      manifest["plugins"]["zarn@mokett"][0]["installPath"].get_ref<const handoff::PluginManifest::string_t&>();
  // Equal text could also come from a copy, so the addresses are compared.
  EXPECT_EQ(result->data(), stored.data());
}

const char* const kValid =
    R"({"version":2,"plugins":{"zarn@mokett":[{"installPath":"/path/to/zarn","version":"1.8.5"}]}})";

INSTANTIATE_TEST_SUITE_P(
    Table, ExtractInstallPath,
    testing::Values(
        ManifestRow{"valid", kValid, "/path/to/zarn"},
        ManifestRow{"other_plugin_only", R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})",
                    std::nullopt},
        ManifestRow{"empty_records", R"({"plugins":{"zarn@mokett":[]}})", std::nullopt},
        ManifestRow{"first_record_without_path",
                    R"({"plugins":{"zarn@mokett":[{"version":"1"},{"installPath":"/second"}]}})", std::nullopt},
        ManifestRow{"path_number", R"({"plugins":{"zarn@mokett":[{"installPath":3}]}})", std::nullopt},
        ManifestRow{"path_null", R"({"plugins":{"zarn@mokett":[{"installPath":null}]}})", std::nullopt},
        ManifestRow{"path_object", R"({"plugins":{"zarn@mokett":[{"installPath":{}}]}})", std::nullopt},
        ManifestRow{"path_empty", R"({"plugins":{"zarn@mokett":[{"installPath":""}]}})", ""},
        ManifestRow{"top_level_array", R"([{"plugins":{}}])", std::nullopt},
        ManifestRow{"top_level_text", R"("plugins")", std::nullopt},
        ManifestRow{"plugins_array", R"({"plugins":[{"zarn@mokett":[{"installPath":"/x"}]}]})", std::nullopt},
        ManifestRow{"records_object", R"({"plugins":{"zarn@mokett":{"installPath":"/x"}}})", std::nullopt},
        ManifestRow{"first_record_array", R"({"plugins":{"zarn@mokett":[["/x"]]}})", std::nullopt},
        ManifestRow{"version_1", R"({"version":1,"plugins":{"zarn@mokett":[{"installPath":"/v1"}]}})", "/v1"},
        ManifestRow{"no_version", R"({"plugins":{"zarn@mokett":[{"installPath":"/nv"}]}})", "/nv"},
        ManifestRow{"key_case_installpath", R"({"plugins":{"zarn@mokett":[{"installpath":"/x"}]}})", std::nullopt},
        ManifestRow{"key_case_plugins", R"({"Plugins":{"zarn@mokett":[{"installPath":"/x"}]}})", std::nullopt},
        ManifestRow{"key_case_plugin", R"({"plugins":{"ZARN@mokett":[{"installPath":"/x"}]}})", std::nullopt},
        ManifestRow{"backslashes", R"({"plugins":{"zarn@mokett":[{"installPath":"C:\\x\\y"}]}})", "C:\\x\\y"}),
    [](const testing::TestParamInfo<ManifestRow>& row) { return std::string(row.param.name); });

}  // namespace
