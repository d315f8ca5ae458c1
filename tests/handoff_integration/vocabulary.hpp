#pragma once
// The tool's words as the suite writes and looks for them: its control
// variables, the markers and texts it prints, its exit codes and the 20 s of
// a deferral, where the host's manifest and the listeners lie below a home,
// and the suite's own file names beside the copies it installs. The named
// cases, the judges, the fixtures and the generators all take them from here;
// the stand-in spells them itself, since it is the thing judged.

#include <array>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace handoff_integration {

// The variables that tell the tool its role in a hand-over.
inline constexpr const char* kGuardVariable = "ZARN_TRAMPOLINE_GUARD";
inline constexpr const char* kHandoffChildVariable = "QUIB_HANDOFF_CHILD";
inline constexpr const char* kUnderWrapperVariable = "QUIB_UNDER_WRAPPER";
inline constexpr std::array<const char*, 3> kControlVariables = {kHandoffChildVariable, kUnderWrapperVariable,
                                                                 kGuardVariable};

// What the tool prints on standard error about a hand-over: every marker
// starts with the first; the trampoline's names the copy after its arrow.
inline constexpr std::string_view kHandoffMarker = "HANDOFF:";
inline constexpr std::string_view kTrampolineMarker = "HANDOFF: trampoline ->";
inline constexpr std::string_view kTrampolineWord = "trampoline";
// What it says when the copy cannot be started.
inline constexpr std::array<std::string_view, 2> kTrampolineFailures = {"trampoline exec failed",
                                                                        "trampoline spawn failed"};
// A poll refused since a live process listens under its id.
inline constexpr std::string_view kDuplicateMarker = "DUPLICATE:";
// A deferral's marker, followed by the polled id: a handoff child's, and a wrapped run's.
inline constexpr std::string_view kBubbleMarker = "HANDOFF_BUBBLE:";
inline constexpr std::string_view kDeferMarker = "HANDOFF_DEFER:";
// What a wrapped poll without a hand-over prints on standard output.
inline constexpr std::string_view kPulseTrigger = "PULSE_TRIGGER";
// The first words of the tool's help.
inline constexpr std::string_view kHelpBanner = "Vezedud quib messaging";
// What `list` says on stderr when no listener is online.
inline constexpr std::string_view kNoListenersHint = "No online listeners. Pass --all to include offline.";

// The exit codes of a deferral: a handoff child's to its parent, a wrapped run's to its wrapper.
inline constexpr int HANDOFF_DEFER_EXIT_CODE = 42;
inline constexpr int kWrappedDeferExitCode = 2;
// How long a handoff child may take to defer.
inline constexpr std::chrono::seconds kDeferralLimit(20);

// Below a home: the host's directory, its plugins and the manifest in them.
inline std::filesystem::path host_dir() { return ".claude"; }
inline std::filesystem::path plugins_dir() { return host_dir() / "plugins"; }
inline std::filesystem::path manifest_file() { return plugins_dir() / "installed_plugins.json"; }
// Below a home: the tool's directory, and its listeners' registrations.
inline std::filesystem::path zarn_dir() { return ".zarn"; }
inline std::filesystem::path listeners_dir() { return zarn_dir() / "quibery"; }

// Beside a copy the suite installs: the recorder's record of how it was
// started, and the exit code it is to end with.
inline constexpr std::string_view kRecordFile = "recorded.txt";
inline constexpr std::string_view kCopyExitFile = "exit-code.txt";
// Runs of the copy at the same moment keep a record each: the first claimed
// is kRecordFile, the n-th (from 0) "recorded-{n + 1}.txt". Each claims its
// number by making the directory of that number in kRecordClaims.
inline constexpr std::string_view kRecordClaims = "record-claims";
inline std::string record_file_name(std::size_t n) {
  return n == 0 ? std::string(kRecordFile) : "recorded-" + std::to_string(n + 1) + ".txt";
}

}  // namespace handoff_integration
