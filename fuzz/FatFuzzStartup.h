// Targets that read a FAT or exFAT volume laid out by the input start with
// the start-up root's registrations and the in-memory image source.
#pragma once
#include "fuzz/FatFuzzImage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fatfuzz::Start();
  return 0;
}
