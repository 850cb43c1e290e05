// clefdex with its reads made one way throughout, for the benchmark to
// time beside the program's own choice and for the tests whose point is not
// that choice: CLEFDEX_FIXED_READ_MODE names the ReadMode (Ahead: the pool
// forced on, workers at the first reads the storage keeps waiting;
// WorkersFromTheFirstMatch: whatever the storage; OneAtATime: never).

#include "app/run.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  clefdex::platform::StartProcess(argc, argv);
  return clefdex::RunToc(clefdex::ReadMode::CLEFDEX_FIXED_READ_MODE);
}
