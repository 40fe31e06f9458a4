#pragma once
// Action-script variables: they keep their values from line to line and from component to
// component for the whole run.
#include <string>

struct ActionState {
  std::string FirstArgument;
  std::string SecondArgument;
  std::string PathToken;
  std::string ProgramGroup;
};
