// Targets that read an ext or UFS volume over the input start with the
// start-up root's registrations and the in-memory image source.
#pragma once
#include "app/Startup.h"
#include "fuzz/ExtFuzzDrive.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallSubsystems();
  extfuzz::Initialize();
  return 0;
}
