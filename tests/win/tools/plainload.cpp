// Control for the planted-library test: loads a library by its bare name with
// the default search order, the way a careless program would.
#include <stdio.h>
#include <windows.h>

int main(int argc, char** argv) {
  SetEnvironmentVariableA("sfxname", argv[0]);  // as the module does before its loads
  for (int i = 1; i < argc; i++) {
    HMODULE h = LoadLibraryA(argv[i]);
    printf("%s: %s\n", argv[i], h ? "loaded" : "not loaded");
  }
  return 0;
}
