#include "components/updater/update_component.h"

namespace webshell::components {

Component update_component() {
  Component component;
  component.name = "updater";
  // The program drives updates itself; pages get no commands of this component.
  component.invoke = [](CommandCall&) { return false; };
  return component;
}

}  // namespace webshell::components
