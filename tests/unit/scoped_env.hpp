#pragma once
// An environment variable of the test process, set for one scope.
#include <optional>
#include <string>
#include <utility>

#include "platform/environment.hpp"

// Sets a variable for the length of a scope, restoring the old value.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)), old_(platform::get_env(name_)) {
    platform::set_env(name_, value);
  }
  ~ScopedEnv() {
    if (old_)
      platform::set_env(name_, *old_);
    else
      platform::unset_env(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};
