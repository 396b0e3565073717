// Placeholder entry point until the engine lands: it already answers the
// command line the way the daemon will.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  if (std::strcmp(argv[1], "-r") != 0) {
    std::printf("Unknown Switch Usage");
    return 0;
  }
  std::printf("\nProgram terminated successfully.\n\tBye!\n");
  return 0;
}
