// The hand-over on POSIX: execve replaces the process image.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/hand_over.hpp"

extern char** environ;

namespace platform {

const char* const kHandOverVerb = "exec";

Result<std::int32_t> hand_over(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::vector<std::pair<std::string, std::string>>& env) {
  // These change this process's own environment, which execve then passes on through environ. If
  // one fails, those set before it stay set.
  for (const auto& [name, value] : env) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) return errno_error("setenv", errno, name);
  }
  std::vector<std::string> texts{program.string()};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into texts, so texts must not change from here on. Program /bin/ls with argument
  // -l gives "/bin/ls", "-l", null.
  for (auto& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  ::execve(texts[0].c_str(), argv.data(), environ);
  // execve returns only when it fails, so reaching this line is already the error.
  return errno_error("execve", errno, texts[0]);
}

}  // namespace platform
