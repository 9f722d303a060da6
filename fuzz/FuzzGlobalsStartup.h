// Targets that read through the program's global objects start with the
// start-up root's registrations and those objects made once for the run.
#pragma once
#include "app/Startup.h"
#include "foundation/Globals.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallSubsystems();
  static GlobalObjectsScope* scope = new GlobalObjectsScope();
  (void)scope;
  return 0;
}
