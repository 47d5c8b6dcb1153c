// Placeholder main job until the simulator program exists: exercises the library.
#include <iostream>

#include "base/message.h"

int main() {
  base::Message message;
  message.Inform(__LINE__, "tools/demo_main", "libtvsim loaded");
  std::cout << "libtvsim built; errors recorded: " << message.GetNumOfErrors() << std::endl;
  return 0;
}
