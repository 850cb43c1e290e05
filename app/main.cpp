// The process entry: starts the platform, then the run.

#include "app/run.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  clefdex::platform::StartProcess(argc, argv);
  return clefdex::RunToc();
}
