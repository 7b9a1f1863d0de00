#pragma once

#include <memory>

#include "main/runtime.hpp"

namespace portwright {

// A handle to the HTTP front end running as a task on the runtime. Dropping the handle leaves the
// task running; cancel aborts it where it stands.
class ServerTask {
 public:
  explicit ServerTask(Runtime& runtime);

  bool finished() const;
  void cancel();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace portwright
