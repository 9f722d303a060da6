// A drive over a source the fuzz build serves from memory: its reader
// thread and buffers are set up as the program's are.
#pragma once
#include "storage/Drive.h"

namespace fuzzimage {

// Null when the source cannot be opened.
inline Drive* OpenDrive(WStringView name) {
  Drive* drive = CreateDrive(name);
  if (!drive) return nullptr;
  try {
    drive->InitDrive(name);
  } catch (...) {
    DeleteDrive(&drive);
  }
  return drive;
}

}  // namespace fuzzimage
